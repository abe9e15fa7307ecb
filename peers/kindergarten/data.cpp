// Demo data loading and small helpers.
#include "peer_internal.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace peers::kindergarten::detail {

namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
// Because this offset is fixed, every day lasts exactly 24 hours in the calculations below.
constexpr int64_t kLocalOffsetMs = 8LL * 3600 * 1000;  // the school's time zone, UTC+8 all year

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Floors to local midnight and returns it as UTC milliseconds. Integer division truncates toward
// zero, so negative times are rounded down explicitly. For a reference of 0, local time is +8 h,
// giving day 0 and a result of -28800000.
int64_t dayStartMs(int64_t referenceMs) {
    int64_t local = referenceMs + kLocalOffsetMs;
    int64_t day = local >= 0 ? local / kDayMs : (local - kDayMs + 1) / kDayMs;
    return day * kDayMs - kLocalOffsetMs;
}

// "@D HH:MM" -> milliseconds since 1970, D days from the reference day.
std::optional<int64_t> relativeTime(const std::string& text, int64_t referenceMs) {
    int days = 0, hours = 0, minutes = 0;
    char extra = 0;
    // A trailing character fills extra and makes the count 4, so "@-1 07:30" is accepted
    // (yesterday at 07:30) but "@0 07:30x" is rejected.
    if (std::sscanf(text.c_str(), "@%d %d:%d%c", &days, &hours, &minutes, &extra) != 3) return std::nullopt;
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
    return dayStartMs(referenceMs) + days * kDayMs + (hours * 60LL + minutes) * 60000LL;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

// Walks objects and arrays recursively. Strings starting with '@' become integer milliseconds, and
// strings containing '{' have their placeholders replaced. For a string starting "{media}/", the
// part after the media base and '/' is recorded as a key; with mediaBase "M", "{media}/a.jpg"
// becomes "M/a.jpg" and records "a.jpg".
void resolve(Json& j, const DataContext& ctx, std::set<std::string>* keys) {
    if (j.is_object() || j.is_array()) {
        for (auto& item : j) resolve(item, ctx, keys);
        return;
    }
    if (!j.is_string()) return;
    std::string s = j.get<std::string>();
    if (!s.empty() && s[0] == '@') {
        auto ms = relativeTime(s, ctx.referenceMs);
        // One malformed relative time makes loading fail as a whole.
        if (!ms) throw std::runtime_error("demo data: bad relative time '" + s + "'");
        j = *ms;
        return;
    }
    if (s.find('{') == std::string::npos) return;
    bool media = s.rfind("{media}/", 0) == 0;
    replaceAll(s, "{media}", ctx.mediaBase);
    replaceAll(s, "{service}", ctx.serviceBase);
    replaceAll(s, "{distribution}", ctx.distributionBase);
    if (media && keys) keys->insert(s.substr(ctx.mediaBase.size() + 1));
    j = s;
}

// Card swipes over the last days, one list for the whole school.
Json cardSwipes(const Json& plan, const DataContext& ctx, std::set<std::string>* keys) {
    Json out = Json::array();
    if (!plan.is_object()) return out;
    int days = plan.value("days", 31);
    bool skipWeekends = plan.value("skip_weekends", true);
    int64_t today = dayStartMs(ctx.referenceMs);
    const Json& children = plan.value("children", Json::object());
    // Days run from the oldest to today, so swipes come out in day order.
    for (int back = days - 1; back >= 0; --back) {
        int64_t day = today - back * kDayMs;
        // 1970-01-01 was a Thursday; weekday 0 = Monday.
        int64_t dayIndex = (day + kLocalOffsetMs) / kDayMs;
        // Day index 0 gives (0 + 3) % 7 = 3, which is Thursday when Monday is 0; values 5 and 6
        // are the weekend.
        int weekday = static_cast<int>((dayIndex + 3) % 7);
        if (skipWeekends && weekday >= 5) continue;
        // Passing local time to gmtime_r yields the local calendar date, written as YYYYMMDD.
        time_t secs = static_cast<time_t>((day + kLocalOffsetMs) / 1000);
        std::tm tm{};
        gmtime_r(&secs, &tm);
        char date[40];
        std::snprintf(date, sizeof date, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        for (auto it = children.begin(); it != children.end(); ++it) {
            int n = 0;
            for (const Json& entry : it.value()) {
                int h = 0, m = 0;
                std::sscanf(entry.value("time", "08:00").c_str(), "%d:%d", &h, &m);
                // A deterministic offset from -4 to +4 minutes; for day index 10 and entry 0, 70 %
                // 9 = 7, giving +3.
                int jitter = static_cast<int>((dayIndex * 7 + n * 3) % 9) - 4;  // a few minutes either way
                // Each entry also gets n * 17 + 5 seconds, so entries set to the same time still
                // differ.
                int64_t ts = day + ((h * 60LL + m + jitter) * 60000LL) + (n * 17 + 5) * 1000LL;
                // Only today's entries that lie after the reference time are skipped.
                if (ts > ctx.referenceMs && back == 0) continue;  // nothing from later today
                int type = entry.value("notice_type", 1);
                // Entries with the same type on the same day share one media key.
                std::string key = "swipe/" + it.key() + "/" + date + "-" + std::to_string(type) + ".jpg";
                if (keys) keys->insert(key);
                out.push_back(Json{{"timestamp", ts},
                                   {"notice_type", type},
                                   {"child_id", it.key()},
                                   {"pushid", "push-" + it.key() + "-" + date + "-" + std::to_string(n)},
                                   {"record_url", ctx.mediaBase + "/" + key},
                                   {"parent_name", entry.value("parent_name", "")},
                                   {"device", entry.value("device", 1)}});
                ++n;
            }
        }
    }
    return out;
}

}  // namespace

Reply jsonReply(int status, const Json& body) {
    Reply r;
    r.status = status;
    // The replace handler substitutes invalid UTF-8 instead of letting dump throw.
    r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

Reply errorReply(int status, int errorCode, const std::string& message) {
    return jsonReply(status, Json{{"error_code", errorCode}, {"error_msg", message}});
}

std::string percentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A '%' is decoded only when two valid hex digits follow; otherwise it is kept as is.
        // "%41" gives "A", while a trailing "%4" stays unchanged.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

Pairs parseQuery(const std::string& rawQuery) {
    Pairs out;
    size_t start = 0;
    // Splits on '&', keeping order and duplicates. Empty items such as the gap in "a=1&&b" are
    // skipped, and an item with no '=' gets an empty value.
    while (start <= rawQuery.size() && !rawQuery.empty()) {
        size_t end = rawQuery.find('&', start);
        if (end == std::string::npos) end = rawQuery.size();
        std::string item = rawQuery.substr(start, end - start);
        if (!item.empty()) {
            size_t eq = item.find('=');
            if (eq == std::string::npos)
                out.emplace_back(percentDecode(item, true), std::string());
            else
                out.emplace_back(percentDecode(item.substr(0, eq), true), percentDecode(item.substr(eq + 1), true));
        }
        start = end + 1;
    }
    return out;
}

std::string randomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    // Throws if OpenSSL cannot supply random bytes; on success the result has twice as many hex
    // characters as there are bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Json loadDemoData(const std::string& text, const DataContext& ctx, std::set<std::string>* mediaKeys) {
    // Parsing without exceptions returns a discarded value on malformed text, which the next line
    // rejects.
    Json data = Json::parse(text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) throw std::runtime_error("demo data: not a JSON object");
    for (const char* key : {"school", "accounts", "parents", "children", "relationships"})
        if (!data.contains(key)) throw std::runtime_error(std::string("demo data: missing \"") + key + "\"");
    if (!data["school"].value("school_id", Json()).is_number_integer())
        throw std::runtime_error("demo data: school.school_id must be an integer");
    // Placeholders are resolved before card_swipes is built, so the generated list is not resolved
    // again, and it replaces any card_swipes already in the data.
    resolve(data, ctx, mediaKeys);
    data["card_swipes"] = cardSwipes(data.value("card_swipe_plan", Json()), ctx, mediaKeys);
    return data;
}

}  // namespace peers::kindergarten::detail
