// Clock helpers.
#include <poll.h>
#include <sys/time.h>

#include <ctime>

#include "messaging/core_util.h"

namespace Corvane {

// Wall-clock milliseconds since the epoch, so it moves with changes to the system clock.
std::int64_t nowMillis() {
    timeval tv;
    ::gettimeofday(&tv, nullptr);
    return std::int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

std::int64_t cacheTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc;
    ::gmtime_r(&now, &utc);
    // mktime reads the UTC fields as local time, so the result is shifted by the local offset; -1
    // lets it decide daylight saving.
    utc.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&utc));
}

void sleepMillis(std::int64_t millis) {
    if (millis <= 0) return;
    std::int64_t deadline = nowMillis() + millis;
    // poll may return early, so the wait repeats until the deadline, each wait capped at 1000000
    // ms to fit an int.
    for (;;) {
        std::int64_t left = deadline - nowMillis();
        if (left <= 0) return;
        ::poll(nullptr, 0, static_cast<int>(left > 1000000 ? 1000000 : left));
    }
}

}  // namespace Corvane
