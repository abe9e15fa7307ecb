// The store-lookup port: the application's record at the application store
// (its current version and page), asked by the store identifier.
#pragma once

#include "pavo/appcore/ports/HttpTransportPort.h"

class CSStoreLookup {
public:
    virtual ~CSStoreLookup() = default;
    // The store's JSON answer ("resultCount", "results") unchanged, or the
    // failure; callbacks follow the transport's rules.
    virtual WFRequestOperationPtr reqCheckITunesUpdates(const QString& storeId, WFHttpSuccess success,
                                                        WFHttpFailure failure) = 0;
};
