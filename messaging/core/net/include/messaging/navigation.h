// Navigation: which messaging server to use, asked of the navigation endpoint with an HTTP POST
// of the user token, with two file caches in the navigation cache directory: the last answer
// ("navcache", for the same application key and token) and the address of the endpoint's host
// (a file named after the host).
//
// "navcache" keeps a digest of the token, never the token itself, and is readable by the owner
// only. Timestamps in both files are netCacheTimestamp() of the connection clock.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace Corvane {

struct NaviTarget {
    std::string host;  // messaging server
    int port = 0;
    std::string uploadHost;  // media upload server, when the answer names one
    int uploadPort = 0;
};

// Letters, digits and -_.!~*'() stay; every other byte becomes %XX (upper-case hex).
std::string naviPercentEncode(std::string_view text);

// Reads `server` (and `uploadServer`) of a navigation XML into target: "host:port", trimmed;
// without ":" the port keeps its value. 0, or 30008 when there is no non-empty server.
[[nodiscard]] int naviParseXml(const std::string& xml, NaviTarget& target);

struct NaviAnswer {
    int status = 0;        // HTTP status, 0 when the answer is not HTTP
    std::string xml;       // status 200: the navigation XML
    std::string code;      // status 401/403: the text of <code>
};
// Splits a whole HTTP answer: status, de-chunked body or the text from <navi> to </navi>.
[[nodiscard]] NaviAnswer naviReadAnswer(const std::string& answer);
// Joins the chunks of a chunked body; stops at a zero size or at the first malformed chunk.
[[nodiscard]] std::string naviDechunk(std::string_view body);

struct NaviRequest {
    std::string appKey;
    std::string token;
    std::string cacheDir;  // empty: no cache is read or written
    std::string endpointHost;  // from the settings
    int endpointPort = 80;
};

struct NaviOutcome {
    int code = 0;  // 0, or 30004..30009 / 31004
    NaviTarget target;
    bool requested = false;  // an answer came from the endpoint (not from the cache)
    std::string xml;         // the XML of that answer
};

// The navigation lookup; blocks up to the navigation time-outs, or until *cancel becomes true
// (then 30005 or 30006).
NaviOutcome naviFetch(const NaviRequest& request, const std::atomic<bool>* cancel = nullptr);

// Path of the answer cache in a directory ("" for an empty directory).
std::string naviCachePath(const std::string& cacheDir);

}  // namespace Corvane
