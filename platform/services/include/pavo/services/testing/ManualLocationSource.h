// A position source a test moves by hand: positions are delivered only
// between start and stop, inside move().
#pragma once

#include "pavo/services/LocationService.h"

namespace pavo::testing {

struct ManualLocationSource : LocationSource {
    void start(std::function<void(const GeoCoordinate&)> d) override {
        deliver = std::move(d);
        running = true;
    }
    void stop() override {
        deliver = nullptr;
        running = false;
    }
    void move(const GeoCoordinate& c) {
        if (deliver) deliver(c);
    }
    std::function<void(const GeoCoordinate&)> deliver;
    bool running = false;
};

}  // namespace pavo::testing
