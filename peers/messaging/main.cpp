// messaging-peer: the simulated messaging service for the demo.
//
//   messaging-peer [--host 127.0.0.1] [--navi-port N] [--session-port N]
//                  [--token TOKEN=USERID]... [--tokens FILE] [--scramble HEX16]
//                  [--upload-server HOST:PORT] [--storage-port N] [--location JSON]
//                  [--class-script FILE]
//
// FILE holds one "token user-id" pair a line ('#' starts a comment). Prints
// "navi HOST:PORT" and "session HOST:PORT" (and "storage HOST:PORT" when --storage-port starts
// the media-storage host; 0 picks a free port), then serves until SIGINT/SIGTERM.
// --class-script runs a scripted class (peers_messaging/scripted_class.h): its
// members post and answer as the file says.
#include "peers_messaging/messaging_peer.h"
#include "peers_messaging/scripted_class.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Prints the reason and the option summary to standard error, then returns 2 so that main can hand
// it straight back as the exit status for any bad command line.
int usage(const char* why) {
    std::cerr << "messaging-peer: " << why << "\n"
              << "usage: messaging-peer [--host ADDR] [--navi-port N] [--session-port N]"
                 " [--token TOKEN=USERID]... [--tokens FILE] [--scramble HEX16]"
                 " [--upload-server HOST:PORT] [--storage-port N] [--location JSON]"
                 " [--class-script FILE]\n";
    return 2;
}

// Accepts only a complete decimal number from 0 to 65535. The end pointer must reach the
// terminator, so "80x" and "" fail, and "-1" wraps to a huge value that fails the range check. On
// failure *out is left unchanged. The value 0 is accepted and asks the listener for a free port.
bool parse_port(const std::string& s, uint16_t* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v > 65535) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace peers::messaging;
    PeerSettings settings;
    std::optional<ClassScript> script;
    // Options are read in order, and each one that takes a value consumes the next argument. A
    // later --token, --tokens or --class-script overwrites what an earlier one set.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Advances i past the option's value. It returns false when the option is the last
        // argument, so the if-chain falls through to the final else and reports the option as
        // incomplete.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--host" && value(&v)) {
            settings.host = v;
        } else if (arg == "--navi-port" && value(&v)) {
            if (!parse_port(v, &settings.navi_port)) return usage("bad navi port");
        } else if (arg == "--session-port" && value(&v)) {
            if (!parse_port(v, &settings.session_port)) return usage("bad session port");
        } else if (arg == "--token" && value(&v)) {
            // The split is at the first '=', so a user id may itself contain '=' or be empty. Only
            // an empty token (eq == 0) or a missing '=' is refused.
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return usage("--token needs TOKEN=USERID");
            settings.tokens[v.substr(0, eq)] = v.substr(eq + 1);
        } else if (arg == "--tokens" && value(&v)) {
            std::ifstream in(v);
            if (!in) return usage("cannot read the tokens file");
            std::string line;
            // After the text from '#' onward is cut off, the first two whitespace-separated fields
            // become a token and its user id. Lines with fewer fields are skipped without error,
            // and extra fields are ignored.
            while (std::getline(in, line)) {
                if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
                std::istringstream fields(line);
                std::string token, user;
                if (fields >> token >> user) settings.tokens[token] = user;
            }
        } else if (arg == "--scramble" && value(&v)) {
            auto t = parse_scramble_table(v);
            if (!t) return usage("--scramble needs 16 hexadecimal digits");
            settings.scramble = *t;
        } else if (arg == "--upload-server" && value(&v)) {
            settings.upload_server = v;
        } else if (arg == "--storage-port" && value(&v)) {
            // Giving a storage port is what turns the storage host on. Port 0 is valid here and
            // picks a free port.
            if (!parse_port(v, &settings.storage_settings.port)) return usage("bad storage port");
            settings.storage = true;
        } else if (arg == "--location" && value(&v)) {
            settings.location_json = v;
        } else if (arg == "--class-script" && value(&v)) {
            std::ifstream in(v);
            if (!in) return usage("cannot read the class script");
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            // The whole file is parsed at once. On a parse failure the returned optional is empty
            // and error holds the reason that goes into the usage message.
            script = ClassScript::parse(text.str(), &error);
            if (!script) return usage(("class script: " + error).c_str());
        } else {
            return usage(("unknown or incomplete option " + arg).c_str());
        }
    }

    // SIGINT and SIGTERM are blocked in this thread before any other thread exists, so every later
    // thread inherits the mask. The signals then stay pending until sigwait below collects them,
    // instead of ending the process or landing on the peer thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the peer thread starts

    // The script must change the settings before the peer is built, because MessagingPeer takes
    // its own copy of the settings in its constructor.
    if (script) script->apply(settings);
    MessagingPeer peer(settings);
    if (!peer.start()) {
        std::cerr << "messaging-peer: " << peer.error() << "\n";
        return 1;
    }
    std::unique_ptr<ScriptedClass> scripted;
    if (script) {
        scripted = std::make_unique<ScriptedClass>(peer, std::move(*script));
        scripted->start();
    }
    // The tokens count is read from the local settings, after the script has applied its changes
    // to them.
    std::cout << "navi " << peer.navi_endpoint() << "\n"
              << "session " << peer.session_endpoint() << "\n"
              << "tokens " << settings.tokens.size() << "\n";
    if (peer.storage()) std::cout << "storage " << peer.storage()->endpoint() << "\n";
    // Flushing makes the endpoint lines reach a reader on a pipe before the process blocks in
    // sigwait.
    std::cout
              << std::flush;
    int sig = 0;
    // Blocks until one of the two blocked signals arrives. The scripted class is stopped before
    // the peer it was given.
    sigwait(&set, &sig);
    if (scripted) scripted->stop();
    peer.stop();
    return 0;
}
