// The navigation endpoint's whole HTTP answer: status line, headers, chunked or plain body, the
// navigation XML and the server addresses in it.
#include <cstdint>
#include <string>

#include "messaging/navigation.h"

using namespace Corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    NaviAnswer a = naviReadAnswer(answer);
    NaviTarget target;
    const int code = naviParseXml(a.xml, target);
    if (code != 0 && code != 30008) __builtin_trap();
    // The answer text read as an XML or as a chunked body directly, too.
    NaviTarget direct;
    (void)naviParseXml(answer, direct);
    const std::string joined = naviDechunk(answer);
    if (joined.size() > answer.size()) __builtin_trap();  // chunks only ever shrink the text
    return 0;
}
