// kindergarten-peer: the local kindergarten service and its neighbour hosts for the demo.
//
//   kindergarten-peer --data-dir DIR [--port N] [--upload-port N] [--download-port N]
//                     [--lookup-port N] [--distribution-port N] [--bind ADDR] [--host NAME]
//                     [--cert PEM --key PEM [--ca PEM]] [--data FILE] [--print-ports]
//                     [--push-inbox DIR [--push-after SECONDS]]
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

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

using namespace peers::kindergarten;

namespace {

// Prints the usage text to stderr only. Each caller picks the exit code: 0 after --help, 2 after a
// bad or missing argument.
void usage() {
    std::cerr << "usage: kindergarten-peer --data-dir DIR [--port N] [--upload-port N] [--download-port N]\n"
                 "       [--lookup-port N] [--distribution-port N] [--bind ADDR] [--host NAME]\n"
                 "       [--cert PEM --key PEM [--ca PEM]] [--data FILE] [--print-ports]\n"
                 "       [--push-inbox DIR [--push-after SECONDS]]\n";
}

// Accepts only a decimal number that uses the whole text. For example "8080" gives 8080, but
// "8080x" fails because strtol stops at 'x', and "70000" fails the range check.
bool parsePort(const char* text, uint16_t& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 65535) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// Quotes a string for the hand-built JSON files by putting a backslash before each quote and
// backslash. For example a path C:\ca becomes "C:\\ca".
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

// Limits --push-after to whole seconds from 0 to 3600. std::stoi throws on text that is not a
// number and on values outside int, and both become false. A used count short of the text size
// rejects input such as "20s".
bool parseSeconds(const std::string& text, int& out) {
    try {
        size_t used = 0;
        const int v = std::stoi(text, &used);
        if (used != text.size() || v < 0 || v > 3600) return false;
        out = v;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Writes the newest card swipe of the data set into the push inbox: a
// temporary name first, then the final ".json" name, so the app never reads
// half a file.
bool pushLatestCardSwipe(const std::string& folder, const std::string& snapshot, std::string& error) {
    // Parsing without exceptions gives a discarded value for malformed JSON, so a bad snapshot
    // becomes an error message instead of a throw.
    const nlohmann::json data = nlohmann::json::parse(snapshot, nullptr, false);
    if (data.is_discarded() || !data.contains("card_swipes") || !data["card_swipes"].is_array() ||
        data["card_swipes"].empty()) {
        error = "the data set has no card swipes";
        return false;
    }
    const nlohmann::json* latest = nullptr;
    // Keeps the swipe with the largest "timestamp". A missing timestamp counts as 0, entries that
    // are not objects are skipped, and on ties the earlier swipe stays.
    for (const auto& swipe : data["card_swipes"]) {
        if (!swipe.is_object()) continue;
        if (!latest || swipe.value("timestamp", int64_t(0)) > latest->value("timestamp", int64_t(0))) latest = &swipe;
    }
    // Reached when every entry of a non-empty array is a non-object.
    if (!latest) {
        error = "the data set has no card swipes";
        return false;
    }
    std::error_code ec;
    // A failure here is not reported on its own. It shows up as the write error below.
    std::filesystem::create_directories(folder, ec);
    // Milliseconds since the epoch make file names that sort by push time. For example, stamp 1234
    // gives "1234-card.json", first written as "1234-card.json.part".
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::filesystem::path target = std::filesystem::path(folder) / (std::to_string(stamp) + "-card.json");
    const std::string temp = target.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary);
        out << latest->dump();
        if (!out) {
            error = "cannot write " + temp;
            return false;
        }
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        error = "cannot rename into " + target.string();
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    PeerSettings settings;
    std::string dataDir, caPath;
    bool printPorts = false;
    std::string pushInbox;
    int pushAfter = 20;
    // Arguments are read left to right, so a repeated flag keeps its last value.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the value after a flag. A flag at the end of the line with no value prints the
        // usage and exits with 2 at once.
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
        else if (arg == "--push-inbox") pushInbox = next();
        else if (arg == "--push-after") ok = parseSeconds(next(), pushAfter);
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
    // Threads started later inherit this mask. The stop signal then stays pending for sigwait
    // below, instead of ending the process or reaching a server thread.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        std::filesystem::create_directories(dataDir);
        // A certificate without its key, or a key without its certificate, is rejected. Only both
        // or neither are allowed.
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

        // The "ca" key comes first, then one key per host in enum order from 0 to kHostCount-1,
        // each holding that host's base URL.
        std::string info = "{\n  \"ca\": " + jsonString(caPath);
        for (int i = 0; i < kHostCount; ++i) {
            Host host = static_cast<Host>(i);
            info += ",\n  " + jsonString(hostName(host)) + ": " + jsonString(peer.baseUrl(host));
        }
        info += "\n}\n";
        std::filesystem::path infoPath = std::filesystem::path(dataDir) / "kindergarten-peer.json";
        // Writing to ".tmp" and then renaming means a reader sees either the old file or the whole
        // new one.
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

        // Writes one "name=port" line per host, then "ca=path". std::endl flushes, so a parent
        // process reading stdout gets the lines while the peer keeps running.
        if (printPorts) {
            for (int i = 0; i < kHostCount; ++i) {
                Host host = static_cast<Host>(i);
                std::cout << hostName(host) << "=" << peer.port(host) << "\n";
            }
            std::cout << "ca=" << caPath << std::endl;
        }
        std::cerr << "kindergarten-peer: serving " << peer.baseUrl(Host::Service) << " (details in " << infoPath.string()
                  << ")\n";

        // The app's push inbox: one card-swipe notice some seconds after start,
        // as the service's push would bring it (its stop signals stay blocked).
        std::thread pusher;
        if (!pushInbox.empty()) {
            // The data is copied now, so the push uses the data set as it was at start, whatever
            // changes during the wait.
            const std::string snapshot = peer.dataSnapshot();
            // The lambda captures by value because the thread is detached and outlives this block.
            pusher = std::thread([pushInbox, pushAfter, snapshot] {
                std::this_thread::sleep_for(std::chrono::seconds(pushAfter));
                std::string error;
                if (!pushLatestCardSwipe(pushInbox, snapshot, error))
                    std::cerr << "kindergarten-peer: no push: " << error << "\n";
            });
            // Not joined. A stop signal during the wait ends the process without the push.
            pusher.detach();
        }

        int received = 0;
        // Blocks until SIGINT or SIGTERM arrives, then stops the peer before main returns 0.
        sigwait(&signals, &received);
        peer.stop();
    } catch (const std::exception& e) {
        std::cerr << "kindergarten-peer: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
