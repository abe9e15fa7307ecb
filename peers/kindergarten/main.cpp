// kindergarten-peer: the local kindergarten service and its neighbour hosts for the demo.
//
//   kindergarten-peer --data-dir DIR [--port N] [--upload-port N] [--download-port N]
//                     [--lookup-port N] [--distribution-port N] [--bind ADDR] [--host NAME]
//                     [--cert PEM --key PEM [--ca PEM]] [--data FILE] [--print-ports]
//
// Without --cert/--key a fresh test CA and server certificate are made in the data dir.
// The chosen addresses and the CA path are written to <data dir>/kindergarten-peer.json,
// and once more as the app's REST settings file <data dir>/rest_settings.json.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "peers_kindergarten/kindergarten_peer.h"

using namespace peers::kindergarten;

namespace {

void usage() {
    std::cerr << "usage: kindergarten-peer --data-dir DIR [--port N] [--upload-port N] [--download-port N]\n"
                 "       [--lookup-port N] [--distribution-port N] [--bind ADDR] [--host NAME]\n"
                 "       [--cert PEM --key PEM [--ca PEM]] [--data FILE] [--print-ports]\n";
}

bool parsePort(const char* text, uint16_t& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 65535) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    PeerSettings settings;
    std::string dataDir, caPath;
    bool printPorts = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        bool ok = true;
        if (arg == "--port") ok = parsePort(next(), settings.servicePort);
        else if (arg == "--upload-port") ok = parsePort(next(), settings.uploadPort);
        else if (arg == "--download-port") ok = parsePort(next(), settings.downloadPort);
        else if (arg == "--lookup-port") ok = parsePort(next(), settings.lookupPort);
        else if (arg == "--distribution-port") ok = parsePort(next(), settings.distributionPort);
        else if (arg == "--bind") settings.bindAddress = next();
        else if (arg == "--host") settings.publicHost = next();
        else if (arg == "--cert") settings.certPath = next();
        else if (arg == "--key") settings.keyPath = next();
        else if (arg == "--ca") caPath = next();
        else if (arg == "--data") settings.dataFile = next();
        else if (arg == "--data-dir") dataDir = next();
        else if (arg == "--print-ports") printPorts = true;
        else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "kindergarten-peer: bad argument " << arg << "\n";
            usage();
            return 2;
        }
    }
    if (dataDir.empty()) {
        usage();
        return 2;
    }

    // Block the stop signals before any thread starts, then wait for them below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        std::filesystem::create_directories(dataDir);
        if (settings.certPath.empty() != settings.keyPath.empty()) {
            std::cerr << "kindergarten-peer: --cert and --key go together\n";
            return 2;
        }
        if (settings.certPath.empty()) {
            CaFiles ca = makeTestCa(dataDir);
            std::vector<std::string> names = {"localhost", "127.0.0.1"};
            if (settings.publicHost != "localhost" && settings.publicHost != "127.0.0.1")
                names.push_back(settings.publicHost);
            ServerCertFiles cert = issueServerCert(ca, dataDir, names);
            settings.certPath = cert.certPath;
            settings.keyPath = cert.keyPath;
            caPath = ca.certPath;
        }

        KindergartenPeer peer(settings);
        peer.start();

        std::string info = "{\n  \"ca\": " + jsonString(caPath);
        for (int i = 0; i < kHostCount; ++i) {
            Host host = static_cast<Host>(i);
            info += ",\n  " + jsonString(hostName(host)) + ": " + jsonString(peer.baseUrl(host));
        }
        info += "\n}\n";
        std::filesystem::path infoPath = std::filesystem::path(dataDir) / "kindergarten-peer.json";
        std::ofstream(infoPath.string() + ".tmp") << info;
        std::filesystem::rename(infoPath.string() + ".tmp", infoPath);

        // The same addresses in the form the app's REST settings file takes
        // (PAVO_REST_SETTINGS=<data dir>/rest_settings.json).
        std::string rest = "{\n  \"service_url\": " + jsonString(peer.baseUrl(Host::Service)) +
                           ",\n  \"upload_url\": " + jsonString(peer.baseUrl(Host::Upload)) +
                           ",\n  \"download_url\": " + jsonString(peer.baseUrl(Host::Download)) +
                           ",\n  \"lookup_url\": " + jsonString(peer.baseUrl(Host::Lookup)) +
                           ",\n  \"distribution_url\": " + jsonString(peer.baseUrl(Host::Distribution)) +
                           ",\n  \"extra_ca_file\": " + jsonString(caPath) + "\n}\n";
        std::filesystem::path restPath = std::filesystem::path(dataDir) / "rest_settings.json";
        std::ofstream(restPath.string() + ".tmp") << rest;
        std::filesystem::rename(restPath.string() + ".tmp", restPath);

        if (printPorts) {
            for (int i = 0; i < kHostCount; ++i) {
                Host host = static_cast<Host>(i);
                std::cout << hostName(host) << "=" << peer.port(host) << "\n";
            }
            std::cout << "ca=" << caPath << std::endl;
        }
        std::cerr << "kindergarten-peer: serving " << peer.baseUrl(Host::Service) << " (details in " << infoPath.string()
                  << ")\n";

        int received = 0;
        sigwait(&signals, &received);
        peer.stop();
    } catch (const std::exception& e) {
        std::cerr << "kindergarten-peer: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
