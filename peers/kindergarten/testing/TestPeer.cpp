#include "peers_kindergarten/testing/TestPeer.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace peers::kindergarten::testing {

namespace {

// A private folder under the system's temporary folder with the CA and the
// server certificate, removed at exit.
struct CaFolder {
    CaFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pavo-test-ca-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the test CA");
        path = pattern;
        ca = makeTestCa(path);
        server = issueServerCert(ca, path);
    }
    ~CaFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    CaFiles ca;
    ServerCertFiles server;
};

const CaFolder& folder() {
    static const CaFolder f;  // made once, thread-safe; removed at exit
    return f;
}

}  // namespace

std::unique_ptr<KindergartenPeer> startPeer(PeerSettings settings) {
    settings.certPath = folder().server.certPath;
    settings.keyPath = folder().server.keyPath;
    auto peer = std::make_unique<KindergartenPeer>(settings);
    peer->start();
    return peer;
}

const CaFiles& testCa() { return folder().ca; }
const std::string& caPath() { return folder().ca.certPath; }

}  // namespace peers::kindergarten::testing
