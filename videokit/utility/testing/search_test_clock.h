// The fixed local time of the search tests: 2024-01-02 03:04:05.
#pragma once

#include <ctime>

namespace lan_test {

inline std::time_t fixed_search_time() {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace lan_test
