// The five HTTPS hosts, the request log and the fault switches.
#include "peers_kindergarten/kindergarten_peer.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "peer_internal.h"

namespace peers::kindergarten {

using detail::Call;
using detail::Reply;

// Gives the lowercase name of each host for error messages; a value outside the enum falls through
// to "?".
const char* hostName(Host host) {
    switch (host) {
        case Host::Service: return "service";
        case Host::Upload: return "upload";
        case Host::Download: return "download";
        case Host::Lookup: return "lookup";
        case Host::Distribution: return "distribution";
    }
    return "?";
}

namespace {

// Lengths must match first, then each pair of chars is compared after std::tolower; header lookups
// use this because HTTP header names are case-insensitive.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// One fault switch as setFault stores it: host, method and path pattern form the key, and the
// Fault carries the reply changes and the remaining hit count.
struct FaultEntry {
    Host host;
    std::string method;
    std::string path;
    Fault fault;
};

bool pathMatches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*') return path.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return pattern == path;
}

}  // namespace

// Linear scan that returns the first match, so a missing header and a header with an empty value
// both give ""; use hasHeader to tell them apart.
std::string LoggedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name)) return v;
    return {};
}

bool LoggedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

// Keys compare exactly; when a key repeats, the first item in request order wins.
std::optional<std::string> LoggedRequest::queryValue(const std::string& key) const {
    for (const auto& [k, v] : queryItems)
        if (k == key) return v;
    return std::nullopt;
}

std::vector<std::string> LoggedRequest::partNames() const {
    std::vector<std::string> names;
    for (const LoggedPart& p : parts) names.push_back(p.name);
    return names;
}

// The servers, threads and ports arrays are indexed by the Host value. Handlers run on several
// pool threads at once, so the log, the fault list and the stop flag each have their own mutex.
// logChanged wakes waitForRequests, and stopSignal cuts fault delays short when stop() runs.
struct KindergartenPeer::Impl {
    PeerSettings settings;
    std::unique_ptr<detail::State> state;
    std::array<std::unique_ptr<httplib::SSLServer>, kHostCount> servers;
    std::array<std::thread, kHostCount> threads;
    std::array<uint16_t, kHostCount> ports{};

    mutable std::mutex logMutex;
    mutable std::condition_variable logChanged;
    std::vector<LoggedRequest> log;

    std::mutex faultMutex;
    std::vector<FaultEntry> faults;

    std::mutex stopMutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    bool running = false;

    // Entries are tried in insertion order and the first match wins. An entry whose times reached
    // 0 stays in the list but is skipped. A positive count drops under the lock, so with times = 1
    // exactly one request gets the fault even under concurrent requests; -1 never changes. The
    // caller gets a copy.
    std::optional<Fault> takeFault(Host host, const std::string& method, const std::string& path) {
        std::lock_guard lock(faultMutex);
        for (FaultEntry& f : faults) {
            if (f.host != host || f.fault.times == 0) continue;
            if (!f.method.empty() && f.method != method) continue;
            if (!pathMatches(f.path, path)) continue;
            if (f.fault.times > 0) --f.fault.times;
            return f.fault;
        }
        return std::nullopt;
    }

    // Every method and path of every host lands here. The log entry and the Call are built from
    // the request, the body is read, the service host resolves the session, and a fault is taken.
    // Then one of four replies is chosen and sent, and the entry is logged with the status
    // actually answered.
    void serve(Host host, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        LoggedRequest entry;
        entry.host = host;
        entry.method = req.method;
        entry.target = req.target;
        // With no "?", find gives npos, so rawPath is the whole target and query stays empty.
        size_t q = req.target.find('?');
        entry.rawPath = req.target.substr(0, q);
        entry.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        entry.queryItems = detail::parseQuery(entry.query);
        // The whole path is decoded at once, so "/a%2Fb" becomes "/a/b" here.
        entry.path = detail::percentDecode(entry.rawPath, false);
        for (const auto& [k, v] : req.headers) entry.headers.emplace_back(k, v);

        Call call;
        call.host = host;
        call.method = req.method;
        call.path = entry.path;
        call.rawQuery = entry.query;
        call.query = entry.queryItems;
        call.contentType = req.get_header_value("Content-Type");
        {
            // Segments are split on the still-encoded path and decoded one by one. This keeps
            // "%2F" inside its segment: ".../relationship/a%2Fb" ends in the segment "a/b". Empty
            // pieces from the leading or doubled slashes are dropped.
            std::string segment;
            std::istringstream in(entry.rawPath);
            while (std::getline(in, segment, '/'))
                if (!segment.empty()) call.segments.push_back(detail::percentDecode(segment, false));
        }

        // Becomes false when a reader callback returns false or the stream fails; it is acted on
        // only after any fault delay.
        bool bodyOk = true;
        if (reader) {
            // The first callback opens a part from its headers and the second appends bytes to the
            // newest part. Bytes arriving before any part header make the body malformed, so the
            // read is aborted.
            if (req.is_multipart_form_data()) {
                call.multipart = true;
                bodyOk = (*reader)(
                    [&](const httplib::MultipartFormData& part) {
                        entry.parts.push_back(LoggedPart{part.name, part.filename, part.content_type, {}});
                        return true;
                    },
                    [&](const char* data, size_t size) {
                        if (entry.parts.empty()) return false;
                        entry.parts.back().value.append(data, size);
                        return true;
                    });
            } else {
                bodyOk = (*reader)([&](const char* data, size_t size) {
                    entry.body.append(data, size);
                    return true;
                });
            }
        } else {
            // The GET, DELETE and OPTIONS routes pass no reader, and httplib has already read any
            // body into req.body.
            entry.body = req.body;
        }
        call.body = entry.body;
        call.parts = entry.parts;

        // Only the service host checks sessions. Several Cookie headers are joined with "; ", so a
        // session cookie in any of them is found. hasSession is true when the state maps the
        // cookies to a non-empty account.
        if (host == Host::Service) {
            std::string cookies;
            for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
                if (!cookies.empty()) cookies += "; ";
                cookies += req.get_header_value("Cookie", i);
            }
            call.sessionAccount = state->sessionAccount(cookies);
            entry.hasSession = !call.sessionAccount.empty();
        }

        Reply reply;
        // The fault is taken, and its count spent, before the body and header checks, so a request
        // rejected with 400 still uses up one hit.
        std::optional<Fault> fault = takeFault(host, req.method, entry.path);
        // The wait ends early once stopping is set, so stop() does not have to sit out a long
        // delay.
        if (fault && fault->delay.count() > 0) {
            std::unique_lock lock(stopMutex);
            stopSignal.wait_for(lock, fault->delay, [&] { return stopping; });
        }
        // The order of precedence is unreadable body, then missing client headers, then a status
        // or body fault, then normal handling. A fault with only contentType or only delay reaches
        // the last branch.
        if (!bodyOk) {
            reply = detail::errorReply(400, 400, call.multipart ? "malformed multipart body" : "unreadable body");
        } else if (host == Host::Service && settings.requireClientHeaders &&
                   (!req.has_header("versioncode") || !req.has_header("source"))) {
            reply = detail::errorReply(400, 400, "the \"versioncode\" and \"source\" headers are required");
        } else if (fault && (fault->status || fault->body)) {
            // A status or body fault replaces the whole reply: the status defaults to 200, the
            // body to empty and the type to JSON, and the normal reply's extra headers are not
            // sent.
            reply.status = fault->status.value_or(200);
            reply.body = fault->body.value_or(std::string());
            reply.contentType = fault->contentType.value_or("application/json; charset=utf-8");
        } else {
            reply = state->handle(call);
            // A type-only fault keeps the normal status and body but relabels them.
            if (fault && fault->contentType) reply.contentType = *fault->contentType;
        }

        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        res.set_content(reply.body, reply.contentType);

        // The entry is appended only after the response is filled in, and waiters are notified
        // outside the lock.
        entry.status = reply.status;
        {
            std::lock_guard lock(logMutex);
            log.push_back(std::move(entry));
        }
        logChanged.notify_all();
    }
};

// Only stores the settings; nothing is bound until start().
KindergartenPeer::KindergartenPeer(PeerSettings settings) : d(std::make_unique<Impl>()) {
    d->settings = std::move(settings);
}

// Joining every thread here is what keeps the raw Impl pointer in the handlers valid. On a peer
// that never started there are no servers and no joinable threads.
KindergartenPeer::~KindergartenPeer() { stop(); }

const char* KindergartenPeer::sessionCookieName() { return "PAVOSESSION"; }

// Order: check the certificate paths, create and bind all five servers, load the data (which needs
// the bound ports for its links), start the listener threads, then wait until each one runs. Every
// failure path calls stop() before throwing, so servers that are already bound are released. A
// running peer returns at once.
void KindergartenPeer::start() {
    if (d->running) return;
    const PeerSettings& s = d->settings;
    if (s.certPath.empty() || s.keyPath.empty())
        throw std::runtime_error("kindergarten peer: a certificate and key are required");
    // Must follow the order of the Host enum, since i is cast to Host below.
    const uint16_t wanted[kHostCount] = {s.servicePort, s.uploadPort, s.downloadPort, s.lookupPort, s.distributionPort};
    {
        // Clears the flag a previous stop() left set, so fault delays after a restart are not cut
        // short.
        std::lock_guard lock(d->stopMutex);
        d->stopping = false;
    }

    for (int i = 0; i < kHostCount; ++i) {
        auto server = std::make_unique<httplib::SSLServer>(s.certPath.c_str(), s.keyPath.c_str());
        if (!server->is_valid())
            throw std::runtime_error("kindergarten peer: cannot load the certificate " + s.certPath + " / " + s.keyPath);
        // Values below 1 are raised to 1.
        const int threads = std::max(1, s.threadsPerHost);
        server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
        server->set_payload_max_length(s.maxBodyBytes);
        Host host = static_cast<Host>(i);
        Impl* impl = d.get();
        auto plain = [impl, host](const httplib::Request& req, httplib::Response& res) {
            impl->serve(host, req, res, nullptr);
        };
        auto withBody = [impl, host](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) { impl->serve(host, req, res, &reader); };
        // ".*" sends every path to serve. POST and PUT use the reader form, so multipart bodies
        // arrive part by part.
        server->Get(".*", plain);
        server->Delete(".*", plain);
        server->Options(".*", plain);
        server->Post(".*", withBody);
        server->Put(".*", withBody);
        server->Delete(".*", withBody);
        // With a fixed port, the bool from bind_to_port becomes that port or -1. With port 0,
        // bind_to_any_port returns the chosen port, and a non-positive result means failure. For
        // an any-port failure the message shows port 0.
        int port = wanted[i] ? (server->bind_to_port(s.bindAddress.c_str(), wanted[i]) ? wanted[i] : -1)
                             : server->bind_to_any_port(s.bindAddress.c_str());
        if (port <= 0) {
            stop();
            throw std::runtime_error(std::string("kindergarten peer: cannot bind the ") + hostName(host) + " host on " +
                                     s.bindAddress + ":" + std::to_string(wanted[i]));
        }
        d->ports[i] = static_cast<uint16_t>(port);
        d->servers[i] = std::move(server);
    }

    detail::DataContext ctx;
    // A referenceTimeMs of 0 anchors the relative times at the moment of start.
    ctx.referenceMs = s.referenceTimeMs ? s.referenceTimeMs : detail::wallClockMs();
    ctx.mediaBase = baseUrl(Host::Download);
    ctx.serviceBase = baseUrl(Host::Service);
    ctx.distributionBase = baseUrl(Host::Distribution);
    std::string text;
    if (s.dataFile.empty()) {
        text = detail::builtinDemoData();
    } else {
        std::ifstream in(s.dataFile, std::ios::binary);
        if (!in) {
            stop();
            throw std::runtime_error("kindergarten peer: cannot read " + s.dataFile);
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // loadDemoData fills keys through the pointer, and State then receives that set.
    std::set<std::string> keys;
    try {
        d->state = std::make_unique<detail::State>(detail::loadDemoData(text, ctx, &keys), std::move(keys), ctx);
    } catch (...) {
        stop();
        throw;
    }

    for (int i = 0; i < kHostCount; ++i) {
        httplib::SSLServer* server = d->servers[i].get();
        d->threads[i] = std::thread([server] { server->listen_after_bind(); });
    }
    // A server that is stopped before its loop runs would never see the stop, so
    // start() returns only once every host is listening.
    for (int i = 0; i < kHostCount; ++i) {
        // Polls each host every millisecond for at most ten seconds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!d->servers[i]->is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error(std::string("kindergarten peer: the ") + hostName(static_cast<Host>(i)) +
                                         " host did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Set last, so a start that throws leaves the peer marked as not running.
    d->running = true;
}

// Sets the flag and wakes delayed handlers first, so stopping and joining each server does not
// wait out a fault delay. Each host is stopped, joined and destroyed in turn. A repeated call
// finds no servers and no joinable threads.
void KindergartenPeer::stop() {
    {
        std::lock_guard lock(d->stopMutex);
        d->stopping = true;
    }
    d->stopSignal.notify_all();
    for (int i = 0; i < kHostCount; ++i) {
        if (d->servers[i]) d->servers[i]->stop();
        if (d->threads[i].joinable()) d->threads[i].join();
        d->servers[i].reset();
    }
    d->running = false;
}

// Zero before the first start, since ports is zero-initialised; stop() keeps the last bound
// values.
uint16_t KindergartenPeer::port(Host host) const { return d->ports[static_cast<int>(host)]; }

// Uses publicHost, not bindAddress, so the handed-out addresses match the certificate names.
std::string KindergartenPeer::baseUrl(Host host) const {
    return "https://" + d->settings.publicHost + ":" + std::to_string(port(host));
}

// Returns a copy, so callers can read it while handlers keep appending.
std::vector<LoggedRequest> KindergartenPeer::requests() const {
    std::lock_guard lock(d->logMutex);
    return d->log;
}

std::vector<LoggedRequest> KindergartenPeer::requests(Host host) const {
    std::lock_guard lock(d->logMutex);
    std::vector<LoggedRequest> out;
    for (const LoggedRequest& r : d->log)
        if (r.host == host) out.push_back(r);
    return out;
}

// Searches from the newest entry; an empty path matches any entry of the host.
std::optional<LoggedRequest> KindergartenPeer::lastRequest(Host host, const std::string& path) const {
    std::lock_guard lock(d->logMutex);
    for (auto it = d->log.rbegin(); it != d->log.rend(); ++it)
        if (it->host == host && (path.empty() || it->path == path)) return *it;
    return std::nullopt;
}

void KindergartenPeer::clearLog() {
    std::lock_guard lock(d->logMutex);
    d->log.clear();
}

// The predicate is checked once before waiting and again after each notification, so requests
// logged before the call count too. match runs under logMutex. A count of 0 returns true at once,
// and at the timeout the last predicate result is returned.
bool KindergartenPeer::waitForRequests(const std::function<bool(const LoggedRequest&)>& match, size_t count,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(d->logMutex);
    return d->logChanged.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(d->log.begin(), d->log.end(), match)) >= count;
    });
}

// The key is the exact host, method and pattern strings. Setting the same key again replaces the
// fault and resets its times. A new key is appended, and takeFault prefers older entries when
// patterns overlap.
void KindergartenPeer::setFault(Host host, const std::string& method, const std::string& path, Fault fault) {
    std::lock_guard lock(d->faultMutex);
    for (FaultEntry& f : d->faults)
        if (f.host == host && f.method == method && f.path == path) {
            f.fault = std::move(fault);
            return;
        }
    d->faults.push_back(FaultEntry{host, method, path, std::move(fault)});
}

// Removes only entries with exactly this key; a prefix pattern covering the same path stays in
// place.
void KindergartenPeer::clearFault(Host host, const std::string& method, const std::string& path) {
    std::lock_guard lock(d->faultMutex);
    d->faults.erase(std::remove_if(d->faults.begin(), d->faults.end(),
                                   [&](const FaultEntry& f) {
                                       return f.host == host && f.method == method && f.path == path;
                                   }),
                    d->faults.end());
}

void KindergartenPeer::clearFaults() {
    std::lock_guard lock(d->faultMutex);
    d->faults.clear();
}

namespace {
// State exists only after start(), so these accessors throw std::logic_error before then. stop()
// does not reset the state.
detail::State& requireState(const std::unique_ptr<detail::State>& state) {
    if (!state) throw std::logic_error("kindergarten peer: not started");
    return *state;
}
}  // namespace

void KindergartenPeer::expireSessions() { requireState(d->state).expireSessions(); }
std::string KindergartenPeer::openSession(const std::string& accountName) {
    return requireState(d->state).openSession(accountName);
}
std::vector<DemoAccount> KindergartenPeer::accounts() const { return requireState(d->state).accounts(); }
int64_t KindergartenPeer::schoolId() const { return requireState(d->state).schoolId(); }
std::string KindergartenPeer::smsCode() const { return requireState(d->state).code("sms_code"); }
std::string KindergartenPeer::invitationCode() const { return requireState(d->state).code("invitation_code"); }
std::optional<std::string> KindergartenPeer::storedObject(const std::string& key) const {
    return requireState(d->state).storedObject(key);
}
void KindergartenPeer::putObject(const std::string& key, std::string bytes, const std::string& contentType) {
    requireState(d->state).putObject(key, std::move(bytes), contentType);
}
std::string KindergartenPeer::issueUploadToken(const std::string& key) {
    return requireState(d->state).issueUploadToken(key);
}
std::string KindergartenPeer::dataSnapshot() const { return requireState(d->state).snapshot(); }

}  // namespace peers::kindergarten
