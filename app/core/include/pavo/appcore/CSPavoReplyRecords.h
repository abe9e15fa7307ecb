// Small records of the service's replies whose screens read one or two
// fields: the outcome every reply may carry ("error_code", "error_msg"), the
// phone check, the store lookup, the share token and an uploaded file's name.
// The decoder (CSPavoInterpreter) fills them; a missing or null key leaves
// the default (0, an absent text, an empty list).
#pragma once

#include "pavo/appcore/RecordProperty.h"

#include <QList>

#include <memory>

// "error_code" (0: no error) and "error_msg".
class CSPavoReplyStatus {
    CS_PROPERTY(qint64, errorCode, setErrorCode)
    CS_PROPERTY(QString, errorMsg, setErrorMsg)

public:
    bool succeeded() const { return errorCode_ == 0; }
    // What a refusal says: "error_msg", or `fallback` when it has none.
    QString errorText(const QString& fallback) const { return errorMsg_.isEmpty() ? fallback : errorMsg_; }
};

// The reply of checking a phone number: "check_phone_result".
class CSPavoPhoneCheck {
    CS_PROPERTY(qint64, checkPhoneResult, setCheckPhoneResult)
};

// One release in the store lookup: "version" and "trackViewUrl".
class CSPavoStoreRelease {
    CS_PROPERTY(QString, version, setVersion)
    CS_PROPERTY(QString, trackViewUrl, setTrackViewUrl)
};

// The store lookup: "resultCount" and "results" (every element read as a
// release; an element that is no object reads as an empty release).
class CSPavoStoreLookup {
    CS_PROPERTY(qint64, resultCount, setResultCount)
    CS_PROPERTY(QList<std::shared_ptr<CSPavoStoreRelease>>, results, setResults)
};

// The share link's "token".
class CSPavoShareToken {
    CS_PROPERTY(QString, token, setToken)
};

// The file store's reply to an upload: the stored file's "name".
class CSPavoUploadedFile {
    CS_PROPERTY(QString, name, setName)
};
