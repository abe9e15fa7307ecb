// The navigation answer cache ("navcache"): a file on disk that a lookup reads before it asks the
// endpoint. Most inputs get the right application key and token digest in front, so that the
// stamp and the cached XML are read; the endpoint is a closed local port, so a lookup that goes
// past the cache ends quickly.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messaging/core_util.h"
#include "messaging/navigation.h"
#include "messaging/net_settings.h"

using namespace Corvane;

namespace {

const std::string& cacheDir() {
    static const std::string dir = [] {
        struct stat st {};
        std::string pattern = ::stat("/dev/shm", &st) == 0 ? "/dev/shm/pavo-fuzz-navi-XXXXXX" : "/tmp/pavo-fuzz-navi-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

int closedPort() {
    // Navigation exchanges against a port nobody listens on fail at once; keep the limit short anyway.
    static const int port = [] {
        NetSettings s = netSettings();
        s.naviTimeoutMs = 50;
        setNetSettings(s);
        return 9;  // discard: not served on this machine
    }();
    return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    NaviRequest request;
    request.appKey = "fuzz-app";
    request.token = "fuzz-token";
    request.cacheDir = cacheDir();
    request.endpointHost = "127.0.0.1";
    request.endpointPort = closedPort();

    std::string text;
    if (in.ConsumeBool()) text = request.appKey + "\n" + md5Hex(request.token) + "\n";
    text += in.ConsumeRemainingBytesAsString();
    const std::string path = naviCachePath(request.cacheDir);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    const NaviOutcome out = naviFetch(request);
    if (out.requested) __builtin_trap();  // nothing answers on the closed port
    ::unlink(path.c_str());
    return 0;
}
