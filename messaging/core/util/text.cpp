// Text helpers.
#include <algorithm>

#include "messaging/core_util.h"

namespace Corvane {

// Searching resumes after the inserted text, so a replacement that contains the search text is not
// replaced again. For example, "aa" with "a" → "aa" finds positions 0 and 2, gives "aaaa" and
// returns a count of 2.
int replaceAll(std::string& text, std::string_view search, std::string_view replacement) {
    if (search.empty()) return 0;
    int count = 0;
    std::size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        pos += replacement.size();
        ++count;
    }
    return count;
}

void cutAfterLastBrace(std::string& text) {
    std::size_t pos = text.rfind('}');
    // Erasing from pos + 1 keeps the last brace itself, so '{"a":1}xyz' becomes '{"a":1}'.
    if (pos != std::string::npos) text.erase(pos + 1);
}

std::string cutAfterLastBrace(std::string_view text) {
    std::string copy(text);
    cutAfterLastBrace(copy);
    return copy;
}

std::int64_t decimalToInt64(std::string_view text) {
    // Unsigned arithmetic: overlong texts wrap instead of overflowing a signed value.
    std::uint64_t value = 0;
    // A non-digit still adds c - '0', so "1a" gives 1 * 10 + 49 = 59.
    for (char c : text) value = value * 10 + static_cast<std::uint64_t>(static_cast<std::int64_t>(c - '0'));
    return static_cast<std::int64_t>(value);
}

std::string betweenTags(std::string_view text, std::string_view open, std::string_view close) {
    std::size_t start = text.find(open);
    if (start == std::string_view::npos) return {};
    start += open.size();
    // The close tag is searched only after the open tag, so in "</a><a>y</a>" the leading "</a>"
    // is skipped and the result is "y".
    std::size_t end = text.find(close, start);
    if (end == std::string_view::npos) return {};
    std::string_view inner = text.substr(start, end - start);
    while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
    return std::string(inner);
}

void hostAndPort(std::string_view text, std::string* host, int& port) {
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        int value = 0;
        // Reading stops at the first non-digit, so "h:1:2" yields port 1.
        for (char c : text.substr(colon + 1)) {
            if (c < '0' || c > '9') break;
            value = value * 10 + (c - '0');
            if (value > 65535) break;
        }
        port = value;
    }
    // With no colon, substr(0, npos) copies the whole text, so "plainhost" becomes the host.
    if (host) *host = std::string(text.substr(0, colon));
}

void sortIds(std::vector<std::string>& ids) { std::sort(ids.begin(), ids.end()); }

}  // namespace Corvane
