// The maps port: the map package's location service.
#pragma once


// The map package's location service (made at launch, started by the map).
class CSLocationService {
public:
    virtual ~CSLocationService() = default;
};
