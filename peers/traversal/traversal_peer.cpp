// Simulated traversal server and scripted camera side.
#include "traversal_peer/traversal_peer.h"

#include <fcntl.h>
#include <linux/if_ether.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/generic/datagram_protocol.hpp>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace traversal_peer {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using rec_bytes = std::array<uint8_t, 384>;

// ----- the peer's own record codec -----

namespace {

// Header and value fields are stored low byte first, e.g. w16(p, 0x1234) writes 0x34 then 0x12;
// only the transport port in ip_port is written high byte first.
void w16(uint8_t* p, uint16_t v) {
    p[0] = v & 0xff;
    p[1] = v >> 8;
}
void w32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xff;
}
void w64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = (v >> (8 * i)) & 0xff;
}
uint16_t r16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// p[3] is widened before the shift by 24, so values of 128 and above don't shift into an int's
// sign bit.
uint32_t r32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t r64(const uint8_t* p) { return r32(p) | (uint64_t(r32(p + 4)) << 32); }

// System clock rather than steady clock, since these values are compared with the kit's clock
// carried in the time slot.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Builds a 384-byte record in place: a 24-byte header (type at 0, zero at 2, magic at 4,
// transaction id at 8, slot count at 20) and then up to ten 36-byte slots at 24 + 36*i; 24 + 36*10
// is exactly 384.
struct builder {
    rec_bytes b{};
    int n = 0;
    // tsx must hold at least 12 bytes; transaction_id always returns 12.
    builder(uint16_t type, const std::string& tsx) {
        w16(&b[0], type);
        w32(&b[4], 0x2112A442);
        std::memcpy(&b[8], tsx.data(), 12);
    }
    // Claims the next slot, writes its type and rewrites the count after each claim, so the header
    // always matches the slots used; answers the 32-byte value area. The callers here claim at
    // most five slots.
    uint8_t* slot(uint16_t type) {
        uint8_t* s = &b[24 + 36 * n];
        w16(s, type);
        ++n;
        w32(&b[20], static_cast<uint32_t>(n));
        return s + 4;
    }
    // Serials longer than 32 bytes are truncated; shorter ones are left zero padded by the zeroed
    // buffer.
    void serial(const std::string& s) { std::memcpy(slot(0xC004), s.data(), std::min<size_t>(s.size(), 32)); }
    // Value layout of address slots: byte 1 family, bytes 2-3 port in network order, bytes 4-7 the
    // IPv4 address, the rest left zero. a.ip must be a dotted IPv4 string, or make_address_v4
    // throws.
    void ip_port(uint8_t* v, const address& a) {
        v[2] = a.port >> 8;
        v[3] = a.port & 0xff;
        const auto ip = asio::ip::make_address_v4(a.ip).to_bytes();
        std::memcpy(v + 4, ip.data(), 4);
    }
    void mapped(const address& a) {
        uint8_t* v = slot(0x0001);
        v[1] = 1;
        ip_port(v, a);
    }
    void transport(uint16_t type, const address& a) {
        uint8_t* v = slot(type);
        v[1] = 1;
        ip_port(v, a);
    }
};

// Inverse of ip_port: port from bytes 2-3 high byte first, address from bytes 4-7.
address read_transport(const uint8_t* v) {
    address a;
    a.port = static_cast<uint16_t>((v[2] << 8) | v[3]);
    a.ip = asio::ip::address_v4(asio::ip::address_v4::bytes_type{v[4], v[5], v[6], v[7]}).to_string();
    return a;
}

// Stops at the first zero or after max bytes, so a value filling all 32 bytes with no terminator
// is still read whole.
std::string zstr(const uint8_t* v, size_t max) {
    size_t n = 0;
    while (n < max && v[n]) ++n;
    return std::string(reinterpret_cast<const char*>(v), n);
}

// Lenient decode for the log: the count is capped at 10 so a bad count cannot read past the
// buffer, unknown slot types are skipped, and a repeated type keeps its last value. Strict format
// checking is left to check_record.
record parse(const rec_bytes& b, const std::string& constant) {
    record r;
    r.type = r16(&b[0]);
    const uint32_t count = std::min<uint32_t>(r32(&b[20]), 10);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = &b[24 + 36 * i];
        const uint8_t* v = s + 4;
        switch (r16(s)) {
            case 0xC004: r.serial = zstr(v, 32); break;
            case 0xC000: r.local = read_transport(v); break;
            case 0xC001: r.predict = read_transport(v); break;
            case 0xC008: r.relay_server = read_transport(v); break;
            case 0xC002: r.relay = read_transport(v); break;
            case 0xC003: r.upnp = read_transport(v); break;
            case 0xC005:
                r.predict_delta = static_cast<int16_t>(r16(v + 2));
                r.constant_field = r32(v + 4);
                r.policy = r32(v + 8);
                r.time_path = r32(v + 20);
                break;
            case 0xC007:
                r.has_time = true;
                // Seconds sit in bytes 4-11 and milliseconds in bytes 12-19, e.g. 12 s and 250 ms
                // give 12250.
                r.time_ms = static_cast<int64_t>(r64(v + 4)) * 1000 + static_cast<int64_t>(r64(v + 12));
                break;
            case 0xC00B: r.text1 = zstr(v, 32); break;
            case 0xC00A: r.text2 = zstr(v, 32); break;
            case 0xC00E:
                r.status = r32(v);
                r.own_delta = r32(v + 8);
                r.peer_delta = r32(v + 12);
                r.elapsed = r32(v + 16);
                break;
            default: break;
        }
    }
    // True only with a non-empty serial, a transaction id matching that serial under the constant,
    // and the magic in place.
    r.tsx_ok = !r.serial.empty() &&
               std::memcmp(&b[8], transaction_id(r.serial, constant).data(), 12) == 0 && r32(&b[4]) == 0x2112A442;
    return r;
}

// ----- the record checks -----

std::mutex& all_violations_m() {
    // Allocated once and never freed, so the mutex and the shared list stay usable even from
    // destructors that run at static teardown.
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::string>& all_violations() {
    static auto* v = new std::vector<std::string>;
    return *v;
}

bool zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// At least four hex digits after "0x", e.g. 0x8003 gives "0x8003"; 16 bytes fit any 32-bit value's
// eight digits plus prefix and terminator.
std::string hex16(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%04X", v);
    return t;
}

// What the server told the kit of its mapping, for checking its NOTIFY.
struct told {
    // first is the mapping reported for the PREDICT on P, second the one reported for the PREDICT
    // on P+2.
    address first, second;
};

// Checks one record from the kit against the record format: the header, the
// slots of its type in order, and every value byte the type fixes.
std::vector<std::string> check_record(const rec_bytes& b, const record& r, const std::string& constant,
                                      const told* mapping) {
    std::vector<std::string> why;
    auto bad = [&](const std::string& w) { why.push_back(hex16(r.type) + ": " + w); };
    if (r16(&b[2]) != 0) bad("header length is not 0");
    if (r32(&b[4]) != 0x2112A442) bad("magic");
    const uint32_t count = r32(&b[20]);
    // A count above 10 would place slots past the 384 bytes, so nothing further is checked.
    if (count > 10) {
        bad("count " + std::to_string(count));
        return why;
    }
    // Unused slots must be all zero: with a count of 3, bytes 132 to 383 are checked.
    if (!zero(&b[24 + 36 * count], 36 * (10 - count))) bad("bytes in the slots beyond count");
    std::vector<uint16_t> types;
    for (uint32_t i = 0; i < count; ++i) types.push_back(r16(&b[24 + 36 * i]));
    // Exact slot order each record type must carry; the names of the types are those handle()
    // uses.
    static const std::vector<uint16_t> pingpong{0xC004}, predict{0xC004, 0xC007},
        notify{0xC004, 0xC000, 0xC001, 0xC008, 0xC002, 0xC003, 0xC005}, report{0xC00B, 0xC00A, 0xC004, 0xC00E};
    const std::vector<uint16_t>* want = r.type == 0x8002   ? &pingpong
                                        : r.type == 0x8003 ? &predict
                                        : r.type == 0x8004 ? &notify
                                        : r.type == 0x8008 ? &report
                                                           : nullptr;
    if (!want) {
        bad("a type the kit never sends");
        return why;
    }
    // Order matters as well as content, and on a mismatch the per-slot value checks are skipped,
    // as slot positions no longer match the type.
    if (types != *want) {
        std::string t;
        for (auto x : types) t += hex16(x) + " ";
        bad("slots " + t);
        return why;
    }
    if (r.serial.empty()) bad("no serial");
    if (std::memcmp(&b[8], transaction_id(r.serial, constant).data(), 12) != 0) bad("transaction id");
    // A text value must be printable ASCII followed only by zero bytes up to 32.
    auto text_value = [&](const uint8_t* v, const char* what) {
        size_t n = 0;
        while (n < 32 && v[n]) ++n;
        if (!zero(v + n, 32 - n)) bad(std::string(what) + " not zero padded");
        for (size_t i = 0; i < n; ++i)
            if (v[i] < 0x20 || v[i] > 0x7e) bad(std::string(what) + " not printable");
    };
    // Every address slot needs byte 0 zero, family 1 and zeros after the address, whatever the
    // slot.
    auto transport = [&](const uint8_t* v, const char* what) {
        if (v[0] != 0 || v[1] != 1) bad(std::string(what) + ": byte 0 not 0 or family not 1");
        if (!zero(v + 8, 24)) bad(std::string(what) + ": bytes 8-31 not zero");
        return read_transport(v);
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = &b[24 + 36 * i];
        const uint8_t* v = s + 4;
        if (r16(s + 2) != 0) bad("attribute length not 0");
        switch (r16(s)) {
            case 0xC004: text_value(v, "serial"); break;
            case 0xC00A: text_value(v, "report text 2"); break;
            case 0xC00B: text_value(v, "report text 1"); break;
            case 0xC000: {
                const address a = transport(v, "local");
                if (a.port == 0 || a.ip == "0.0.0.0") bad("local address " + a.ip + ":" + std::to_string(a.port));
                break;
            }
            case 0xC001: {
                const address a = transport(v, "predicted");
                // Checked only for NOTIFY when this server answered PREDICTs for the serial: the
                // predicted address must equal what the PREDICT on P+2 was told.
                if (mapping && (a.ip != mapping->second.ip || a.port != mapping->second.port))
                    bad("predicted " + a.ip + ":" + std::to_string(a.port) + " is not the second mapping " +
                        mapping->second.ip + ":" + std::to_string(mapping->second.port));
                break;
            }
            case 0xC008: {
                const address a = transport(v, "relay server");
                if (a.ip != "0.0.0.0" || a.port != 9768) bad("relay server " + a.ip + ":" + std::to_string(a.port));
                break;
            }
            case 0xC002: {
                const address a = transport(v, "relay");
                if (a.ip != "127.0.0.1" || a.port != 9768) bad("relay " + a.ip + ":" + std::to_string(a.port));
                break;
            }
            case 0xC003: {
                const address a = transport(v, "UPnP");
                if ((a.ip == "0.0.0.0") != (a.port == 0)) bad("UPnP " + a.ip + ":" + std::to_string(a.port));
                break;
            }
            case 0xC005: {
                if (r16(v) != 0) bad("is_nated not 0");
                // predict_delta must equal the second mapped port less the first in signed 16-bit
                // arithmetic: mappings 5000 then 5002 give 2, 5002 then 5000 give -2.
                if (mapping && static_cast<int16_t>(r16(v + 2)) !=
                                   static_cast<int16_t>(mapping->second.port - mapping->first.port))
                    bad("predict_delta " + std::to_string(static_cast<int16_t>(r16(v + 2))) +
                        " is not the second mapping's port less the first's");
                if (r32(v + 4) != 1) bad("howconn bytes 4-7 not 1");
                if (r32(v + 8) == 0) bad("policy 0 (sent as 7)");
                if (!zero(v + 12, 8)) bad("start time not zero");
                if (!zero(v + 24, 8)) bad("howconn bytes 24-31 not zero");
                break;
            }
            case 0xC007: {
                if (!zero(v, 4)) bad("time bytes 0-3 not zero");
                const int64_t ms = static_cast<int64_t>(r64(v + 12));
                // The milliseconds must be 0 to 999, and the whole time within 60 s of this host's
                // clock, so kit and peer need nearly matching clocks.
                if (ms < 0 || ms > 999) bad("time milliseconds " + std::to_string(ms));
                if (std::llabs(r.time_ms - now_ms()) > 60000) bad("first time is not the kit's clock");
                if (!zero(v + 20, 12)) bad("second time not zero");
                break;
            }
            case 0xC00E: {
                if (r32(v + 4) != 1) bad("report bytes 4-7 not 1");
                const uint32_t st = r32(v);
                // Status values 0 to 4 and 7 pass; every other value is reported.
                if (st > 4 && st != 7) bad("report status " + std::to_string(st));
                if (!zero(v + 20, 12)) bad("report bytes 20-31 not zero");
                break;
            }
            default: break;
        }
    }
    return why;
}

// Runs make() with the calling thread inside /run/netns/<name> (empty: where it
// is), so that the sockets it opens belong there; false when the namespace
// cannot be entered. make() must not throw.
template <class F>
bool in_netns(const std::string& name, F&& make) {
    if (name.empty()) {
        make();
        return true;
    }
    // The thread's current namespace is saved first so the thread can return to it after make();
    // setns moves only the calling thread.
    const int self = ::open("/proc/thread-self/ns/net", O_RDONLY);
    const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY);
    // If either open or setns fails, make() is not run and false is answered, so the sockets it
    // would have opened stay closed.
    const bool ok = self >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (ok) {
        make();
        ::setns(self, CLONE_NEWNET);
    }
    if (self >= 0) ::close(self);
    if (target >= 0) ::close(target);
    return ok;
}

// A bare TCP SYN (no ACK) to `port` inside an IPv4 packet: its source.
bool syn_to(const uint8_t* p, size_t n, uint16_t port, address* from) {
    if (n < 20 || (p[0] >> 4) != 4 || p[9] != 6) return false;
    // IHL counts 32-bit words: the usual 5 means a 20-byte header.
    const size_t ihl = static_cast<size_t>(p[0] & 0x0f) * 4;
    // At least 14 TCP bytes are needed to reach the flags byte at offset 13.
    if (ihl < 20 || n < ihl + 14) return false;
    const uint8_t* t = p + ihl;
    // Masking with 0x12 keeps SYN and ACK; only SYN alone passes, so SYN-ACKs and later segments
    // to the port are ignored.
    if (((t[2] << 8) | t[3]) != port || (t[13] & 0x12) != 0x02) return false;
    from->ip = asio::ip::address_v4(asio::ip::address_v4::bytes_type{p[12], p[13], p[14], p[15]}).to_string();
    from->port = static_cast<uint16_t>((t[0] << 8) | t[1]);
    return true;
}

// Binds port 0 to get a free port and closes the acceptor on return, so nothing listens on the
// port it answers.
uint16_t closed_port(const std::string& ip) {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4(ip), 0));
    return a.local_endpoint().port();  // nothing listens there once a closes
}

}  // namespace

// Fills 256 bytes with the constant repeated, overwrites the first 32 at most with the upper-cased
// serial, then derives 12 bytes. The constant is indexed up to [3], so it needs four characters.
std::string transaction_id(const std::string& serial, const std::string& constant) {
    std::string work(256, ' ');
    for (size_t i = 0; i < 256; ++i) work[i] = constant[i % 4];
    for (size_t i = 0; i < serial.size() && i < 32; ++i)
        work[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(serial[i])));
    std::string id(12, '\0');
    // Each of these bytes adds work[i] and work[256 / (12 - i)]: i=0 uses work[21], a serial byte
    // when the serial has 22 or more, else constant[1]; i=4 uses work[32], which is always
    // constant[0], as are the partners for all later i.
    const int mixed[] = {0, 2, 4, 5, 6, 8, 9, 10};
    for (int i : mixed)
        id[i] = static_cast<char>(static_cast<uint8_t>(work[i]) + static_cast<uint8_t>(work[256 / (12 - i)]));
    // The remaining four id bytes carry the constant verbatim.
    id[1] = constant[0];
    id[3] = constant[1];
    id[7] = constant[2];
    id[11] = constant[3];
    return id;
}

// ----- server -----

struct server::impl {
    script sc;
    asio::io_context io;
    // a1 listens on P and a2 on P+2; handle tells them apart by port.
    tcp::acceptor a1{io}, a2{io};
    tcp::acceptor camera_listener{io};
    std::thread thread;
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::vector<record> log;
    std::string cam_received, cam_serial;
    bool stranger_closed = false;
    address syn_from;
    bool cam_connected = false;
    // Touched only on the io thread, so no lock: PREDICT answers write it and NOTIFY checks read
    // it.
    std::map<std::string, told> mappings;  // io thread, by serial
    start_timing timing;                   // under m
    std::vector<std::string> bad;          // under m
    // Holds sockets so they stay open between async operations; drop closes one and removes it.
    // Used only on the io thread.
    std::set<std::shared_ptr<tcp::socket>> keep;
    std::unique_ptr<asio::generic::datagram_protocol::socket> syn_watch;

    std::string cam_ip() const { return sc.camera_ip.empty() ? sc.bind_ip : sc.camera_ip; }

    // Closing cancels the socket's pending operations, whose handlers then see an error and may
    // call drop again; the second close and erase do nothing.
    void drop(const std::shared_ptr<tcp::socket>& s) {
        boost::system::error_code ec;
        s->close(ec);
        keep.erase(s);
    }

    // Runs f under m and then wakes every waiter, so wait_for and camera_connected recheck their
    // predicates after each change.
    void note(std::function<void()> f) {
        {
            std::lock_guard lock(m);
            f();
        }
        cv.notify_all();
    }

    // Re-arms after each accepted connection, so each acceptor serves any number of kits; an
    // accept error ends that acceptor's loop.
    void accept(tcp::acceptor& a) {
        auto s = std::make_shared<tcp::socket>(io);
        a.async_accept(*s, [this, &a, s](const boost::system::error_code& ec) {
            if (ec) return;
            keep.insert(s);
            session(s, a.local_endpoint().port());
            accept(a);
        });
    }

    // The copy in buf is held by the completion handler, so the bytes live until the write
    // finishes; write errors are ignored.
    void send(const std::shared_ptr<tcp::socket>& s, const rec_bytes& b) {
        auto buf = std::make_shared<rec_bytes>(b);
        asio::async_write(*s, asio::buffer(*buf), [buf](const boost::system::error_code&, size_t) {});
    }

    // async_read fills all 384 bytes before its handler runs, so records are handled one at a time
    // in order; a close or a short read ends the session through drop.
    void session(const std::shared_ptr<tcp::socket>& s, uint16_t port) {
        auto buf = std::make_shared<rec_bytes>();
        asio::async_read(*s, asio::buffer(*buf), [this, s, buf, port](const boost::system::error_code& ec, size_t) {
            if (ec) {
                drop(s);
                return;
            }
            record r = parse(*buf, sc.constant);
            r.server_port = port;
            boost::system::error_code rec;
            const auto from = s->remote_endpoint(rec);
            r.from = {from.address().to_string(), from.port()};
            const auto it = mappings.find(r.serial);
            // Only NOTIFY is compared against the mappings; other types and serials without a
            // PREDICT answer get the format checks alone.
            const auto why = check_record(*buf, r, sc.constant,
                                          r.type == 0x8004 && it != mappings.end() ? &it->second : nullptr);
            // Log and violations change in one locked step, so a waiter never sees the record
            // without its violations.
            note([&] {
                log.push_back(r);
                bad.insert(bad.end(), why.begin(), why.end());
            });
            if (!why.empty()) {
                std::lock_guard lock(all_violations_m());
                all_violations().insert(all_violations().end(), why.begin(), why.end());
            }
            // Only REPORT answers false; every other record leads to the next read on the same
            // connection.
            if (!handle(s, r, *buf)) return;
            session(s, port);
        });
    }

    // Answers one record; false ends the session.
    bool handle(const std::shared_ptr<tcp::socket>& s, const record& r, const rec_bytes& in) {
        const std::string tsx = transaction_id(r.serial, sc.constant);
        // True for records that arrived on P+2, i.e. on any port other than a1's.
        const bool second = r.server_port != a1.local_endpoint().port();
        switch (r.type) {
            case 0x8003: {  // PREDICT
                // Answers true, so the session keeps reading although this PREDICT gets no reply.
                if (second && sc.mode == server_mode::silent_after_first_predict) return true;
                builder b(0x8103, tsx);
                b.serial(r.serial);
                address mapped = r.from;
                // Only the port is replaced; the address stays the kit's address as seen here.
                if (sc.mode == server_mode::fixed_mapped_ports) mapped.port = second ? sc.mapped_port2 : sc.mapped_port1;
                b.mapped(mapped);
                (second ? mappings[r.serial].second : mappings[r.serial].first) = mapped;
                // Time: the kit's own clock echoed first, ours second (its
                // milliseconds in the four bytes inside the value), so that the
                // kit's offset (first less second) is its clock less ours.
                uint8_t* t = b.slot(0xC007);
                const int64_t ms = now_ms();
                (void)in;
                w64(t + 4, static_cast<uint64_t>(r.time_ms / 1000));
                w64(t + 12, static_cast<uint64_t>(r.time_ms % 1000));
                // Bytes 4-11 and 12-19 echo the kit's seconds and milliseconds; bytes 20-27 and
                // 28-31 carry ours, e.g. 12250 ms writes 12 and 250.
                w64(t + 20, static_cast<uint64_t>(ms / 1000));
                w32(t + 28, static_cast<uint32_t>(ms % 1000));
                // Set only on the second PREDICT: e.g. a kit time of 12000 arriving at 12040 gives
                // 40 ms, any clock offset included.
                if (second) note([&] { timing.predict_latency_ms = ms - r.time_ms; });
                send(s, b.b);
                return true;
            }
            case 0x8002: {  // PING-PONG
                builder b(0x8102, tsx);
                b.serial(r.serial);
                send(s, b.b);
                return true;
            }
            case 0x8004: {  // NOTIFY-CONTROLLED
                // register_then_silent sends REGISTER even when send_register is false.
                if (sc.send_register || sc.mode == server_mode::register_then_silent) {
                    builder reg(0x8101, tsx);
                    reg.serial(r.serial);
                    send(s, reg.b);
                }
                // After the optional REGISTER, only the failure record goes out; no CTRLLED-INFO
                // follows.
                if (sc.mode == server_mode::fail_after_notify) {
                    builder f(0x8107, tsx);
                    f.serial(r.serial);
                    send(s, f.b);
                    return true;
                }
                if (sc.mode == server_mode::register_then_silent) return true;
                if (sc.ctrlled_delay_ms == 0) {
                    send(s, ctrlled_info(r, tsx));
                    return true;
                }
                // The timer keeps itself alive through its own shared_ptr in the handler, and r
                // and tsx are copied, as the caller's record is gone by then.
                auto t = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(sc.ctrlled_delay_ms));
                t->async_wait([this, t, s, r, tsx](const boost::system::error_code& ec) {
                    if (!ec) send(s, ctrlled_info(r, tsx));
                });
                return true;
            }
            case 0x8008:  // REPORT: read, then close
                drop(s);
                return false;
            // Unknown types get no answer but keep the session reading.
            default: return true;
        }
    }

    // Sets up the camera side for the chosen mode before building CTRLLED-INFO, so any listener or
    // SYN watch exists before the kit learns where to go.
    rec_bytes ctrlled_info(const record& kit, const std::string& tsx) {
        // Used as the camera's local address and as the default predicted one, so connects to
        // those find nothing listening.
        const uint16_t closed = closed_port(sc.bind_ip);
        address predict{cam_ip(), closed};
        address upnp{"0.0.0.0", 0};
        // The kit's first connect goes to predicted + clamped delta.
        const int d = sc.camera_delta > 1 ? 1 : sc.camera_delta;
        if (sc.camera == camera_mode::listen_predicted) {
            predict.port = static_cast<uint16_t>(camera_listen() - d);
        } else if (sc.camera == camera_mode::simultaneous_open) {
            predict.port = static_cast<uint16_t>(simultaneous_side() - d);
        } else if (sc.camera == camera_mode::upnp) {
            // In UPnP mode the predicted address stays the closed port, so only the UPnP mapping
            // reaches the listener.
            upnp = {sc.bind_ip, camera_listen()};
        } else if (sc.camera == camera_mode::connect_to_kit || sc.camera == camera_mode::stranger_first) {
            // The kit's address as the outside sees it (its NAT's mapping);
            // the same as its local one when nothing translates.
            const bool predicted = kit.predict.port != 0 && kit.predict.ip != "0.0.0.0" && !kit.predict.ip.empty();
            // The kit's predicted address when it sent a usable one, else its local address.
            const address to = predicted ? kit.predict : kit.local;
            // Posted, so the connect starts only after the current handler has returned.
            asio::post(io, [this, to] { connect_to(to, sc.camera == camera_mode::stranger_first); });
        }
        builder b(0x8105, tsx);
        b.serial(kit.serial);
        b.transport(0xC000, address{sc.bind_ip, closed});
        b.transport(0xC001, predict);
        b.transport(0xC003, upnp);
        uint8_t* h = b.slot(0xC005);
        w16(h, 1);
        // The unclamped camera_delta is reported, while the predicted port above used the clamped
        // one.
        w16(h + 2, static_cast<uint16_t>(sc.camera_delta));
        w32(h + 4, 1);
        w32(h + 8, sc.camera_policy);
        // The agreed start on our clock.
        const int64_t start = now_ms() + sc.start_after_ms;
        w32(h + 12, static_cast<uint32_t>(start / 1000));
        w32(h + 16, static_cast<uint32_t>(start % 1000));
        w32(h + 20, 10);
        note([&] {
            timing.start_ms = start;
            // Resetting first contact lets each CTRLLED-INFO start a fresh measurement that
            // contact() fills once.
            timing.first_contact_ms = 0;
        });
        return b.b;
    }

    // Replaces any earlier listener (closing it cancels its accept), opens it in camera_netns,
    // binds a free port on bind_ip and takes one connection, after which it stops listening.
    uint16_t camera_listen() {
        boost::system::error_code ec;
        camera_listener.close(ec);
        in_netns(sc.camera_netns, [&] { camera_listener.open(tcp::v4(), ec); });
        camera_listener.set_option(asio::socket_base::reuse_address(true));
        camera_listener.bind(tcp::endpoint(asio::ip::make_address_v4(sc.bind_ip), 0));
        camera_listener.listen();
        auto s = std::make_shared<tcp::socket>(io);
        camera_listener.async_accept(*s, [this, s](const boost::system::error_code& ec) {
            if (ec) return;
            contact();
            keep.insert(s);
            camera_listener.close();
            if (sc.camera == camera_mode::upnp) {
                auto sn = std::make_shared<std::array<char, 32>>();
                // Exactly 32 bytes must arrive; a close before that is an error and drops the
                // connection without serving it.
                asio::async_read(*s, asio::buffer(*sn), [this, s, sn](const boost::system::error_code& rec, size_t n) {
                    if (rec) {
                        drop(s);
                        return;
                    }
                    note([&] { cam_serial = zstr(reinterpret_cast<const uint8_t*>(sn->data()), n); });
                    serve(s);
                });
            } else {
                serve(s);
            }
        });
        return camera_listener.local_endpoint().port();
    }

    // Binds the camera's port (no listener) and starts watching for the kit's
    // SYN to it; answers the port. Both exist before CTRLLED-INFO goes out, so
    // the SYN cannot be missed.
    uint16_t simultaneous_side() {
        boost::system::error_code ec;
        auto s = std::make_shared<tcp::socket>(io);
        syn_watch = std::make_unique<asio::generic::datagram_protocol::socket>(io);
        // The packet socket is opened in the camera's namespace too, so it sees packets arriving
        // at the camera's port there.
        in_netns(sc.camera_netns, [&] {
            s->open(tcp::v4(), ec);
            syn_watch->open(asio::generic::datagram_protocol(AF_PACKET, htons(ETH_P_IP)), ec);
        });
        s->set_option(asio::socket_base::reuse_address(true), ec);
        // With camera_port 0 the system picks a free port, which is then read back from the
        // socket.
        s->bind(tcp::endpoint(tcp::v4(), sc.camera_port), ec);
        const uint16_t port = s->local_endpoint(ec).port();
        keep.insert(s);
        watch_syn(s, port);
        return port;
    }

    // Receives IPv4 packets and re-arms after each one that isn't a bare SYN to port; the first
    // match stops the watch.
    void watch_syn(const std::shared_ptr<tcp::socket>& s, uint16_t port) {
        auto buf = std::make_shared<std::array<uint8_t, 2048>>();
        syn_watch->async_receive(asio::buffer(*buf), [this, s, port, buf](const boost::system::error_code& ec,
                                                                           size_t n) {
            if (ec) return;
            address from;
            if (!syn_to(buf->data(), n, port, &from)) {
                watch_syn(s, port);
                return;
            }
            boost::system::error_code cec;
            syn_watch->close(cec);
            contact();
            note([&] { syn_from = from; });
            const tcp::endpoint to(asio::ip::make_address_v4(from.ip), from.port);
            // s is already bound to the camera's port, so this connect leaves from that port
            // toward the SYN's source.
            s->async_connect(to, [this, s](const boost::system::error_code& oec) {
                if (oec) {
                    drop(s);
                    return;
                }
                note([&] { cam_connected = true; });
                serve(s);
            });
        });
    }

    // The kit's first connection reached the camera now.
    void contact() {
        // The time is taken before the lock; only the first contact after CTRLLED-INFO is kept.
        const int64_t t = now_ms();
        note([&] {
            if (!timing.first_contact_ms) timing.first_contact_ms = t;
        });
    }

    // The camera's side of a winning connection.
    void serve(const std::shared_ptr<tcp::socket>& s) {
        // A non-zero forward_to.port selects forwarding; otherwise the camera echoes.
        if (sc.forward_to.port)
            forward(s);
        else
            echo(s);
    }

    // Hands the bytes both ways between the winning connection and forward_to.
    void forward(const std::shared_ptr<tcp::socket>& s) {
        // The upstream socket joins keep before connecting; if the connect fails, both ends are
        // dropped.
        auto up = std::make_shared<tcp::socket>(io);
        keep.insert(up);
        const tcp::endpoint to(asio::ip::make_address_v4(sc.forward_to.ip), sc.forward_to.port);
        up->async_connect(to, [this, s, up](const boost::system::error_code& ec) {
            if (ec) {
                drop(s);
                drop(up);
                return;
            }
            // One pump per direction; an error in either drops both sockets, which makes the other
            // pump's pending read fail as well.
            pump(s, up);
            pump(up, s);
        });
    }

    // Each chunk is written in full before the next read, so bytes keep their order with at most
    // 4096 in flight per direction.
    void pump(const std::shared_ptr<tcp::socket>& from, const std::shared_ptr<tcp::socket>& to) {
        auto buf = std::make_shared<std::array<char, 4096>>();
        from->async_read_some(asio::buffer(*buf), [this, from, to, buf](const boost::system::error_code& ec, size_t n) {
            if (ec) {
                drop(from);
                drop(to);
                return;
            }
            asio::async_write(*to, asio::buffer(buf->data(), n),
                              [this, from, to, buf](const boost::system::error_code& wec, size_t) {
                                  if (wec) {
                                      drop(from);
                                      drop(to);
                                      return;
                                  }
                                  pump(from, to);
                              });
        });
    }

    // Reads what the kit sends on the winning connection and echoes it.
    void echo(const std::shared_ptr<tcp::socket>& s) {
        auto buf = std::make_shared<std::array<char, 512>>();
        s->async_read_some(asio::buffer(*buf), [this, s, buf](const boost::system::error_code& ec, size_t n) {
            if (ec) {
                drop(s);
                return;
            }
            // Recorded before echoing; a failed write ends the echo loop.
            note([&] { cam_received.append(buf->data(), n); });
            auto out = std::make_shared<std::string>(buf->data(), n);
            asio::async_write(*s, asio::buffer(*out), [this, s, out](const boost::system::error_code& wec, size_t) {
                if (!wec) echo(s);
            });
        });
    }

    // The camera (or first a stranger) connects to the kit's address,
    // retrying while the kit's listener is not up yet.
    void connect_to(address kit, bool stranger, int tries = 0) {
        // A failed connect retries every 5 ms with a new socket, for up to 200 further tries, then
        // gives up without notice.
        auto s = std::make_shared<tcp::socket>(io);
        boost::system::error_code oec;
        in_netns(sc.camera_netns, [&] { s->open(tcp::v4(), oec); });
        if (stranger) s->bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.2"), 0));
        // An unspecified address is replaced with loopback.
        const tcp::endpoint to(asio::ip::make_address_v4(kit.ip == "0.0.0.0" ? "127.0.0.1" : kit.ip), kit.port);
        s->async_connect(to, [this, s, kit, stranger, tries](const boost::system::error_code& ec) {
            if (ec) {
                if (tries < 200) {
                    auto t = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(5));
                    t->async_wait([this, t, kit, stranger, tries](const boost::system::error_code&) {
                        connect_to(kit, stranger, tries + 1);
                    });
                }
                return;
            }
            keep.insert(s);
            if (!stranger) {
                contact();
                note([&] { cam_connected = true; });
                serve(s);
                return;
            }
            // The kit must close a stranger's connection; then the camera goes.
            auto one = std::make_shared<char>();
            // End of stream or reset records that the kit closed the stranger; any other outcome,
            // data included, still drops it and sends the camera next.
            s->async_read_some(asio::buffer(one.get(), 1), [this, s, one, kit](const boost::system::error_code& rec, size_t) {
                if (rec == asio::error::eof || rec == asio::error::connection_reset) note([&] { stranger_closed = true; });
                drop(s);
                connect_to(kit, false);
            });
        });
    }
};

server::server(script s) : p_(std::make_unique<impl>()) {
    p_->sc = std::move(s);
    const auto ip = asio::ip::make_address_v4(p_->sc.bind_ip);
    // P and P+2 both free: try ports until a pair binds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        boost::system::error_code ec;
        tcp::acceptor a1(p_->io);
        a1.open(tcp::v4());
        a1.set_option(asio::socket_base::reuse_address(true));
        a1.bind(tcp::endpoint(ip, 0), ec);
        if (ec) continue;
        const uint16_t p = a1.local_endpoint().port();
        // P above 65533 would make P+2 overflow 16 bits.
        if (p > 65533) continue;
        tcp::acceptor a2(p_->io);
        a2.open(tcp::v4());
        a2.set_option(asio::socket_base::reuse_address(true));
        a2.bind(tcp::endpoint(ip, static_cast<uint16_t>(p + 2)), ec);
        if (ec) continue;
        a1.listen();
        a2.listen();
        p_->a1 = std::move(a1);
        p_->a2 = std::move(a2);
        break;
    }
    p_->accept(p_->a1);
    p_->accept(p_->a2);
    // The io thread starts once both accepts are armed; every handler then runs on it, which is
    // why mappings and keep need no lock.
    p_->thread = std::thread([this] { p_->io.run(); });
}

server::~server() {
    // Stopping first makes run() return, so join cannot wait on pending connections.
    p_->io.stop();
    p_->thread.join();
}

uint16_t server::port() const { return p_->a1.local_endpoint().port(); }

std::vector<record> server::log() const {
    std::lock_guard lock(p_->m);
    return p_->log;
}

bool server::wait_for(const std::function<bool(const std::vector<record>&)>& pred,
                      std::chrono::milliseconds limit) const {
    std::unique_lock lock(p_->m);
    // pred runs under m over the live log on every note until it holds or limit passes; the answer
    // is pred's last result.
    return p_->cv.wait_for(lock, limit, [&] { return pred(p_->log); });
}

std::string server::camera_received() const {
    std::lock_guard lock(p_->m);
    return p_->cam_received;
}

std::string server::camera_upnp_serial() const {
    std::lock_guard lock(p_->m);
    return p_->cam_serial;
}

bool server::stranger_was_closed() const {
    std::lock_guard lock(p_->m);
    return p_->stranger_closed;
}

start_timing server::timing() const {
    std::lock_guard lock(p_->m);
    return p_->timing;
}

std::vector<std::string> server::violations() const {
    std::lock_guard lock(p_->m);
    return p_->bad;
}

std::vector<std::string> take_violations() {
    std::lock_guard lock(all_violations_m());
    // Swapping in an empty list means the next call returns only later violations.
    return std::exchange(all_violations(), {});
}

address server::camera_syn_from() const {
    std::lock_guard lock(p_->m);
    return p_->syn_from;
}

bool server::camera_connected(std::chrono::milliseconds limit) const {
    std::unique_lock lock(p_->m);
    // Waits under m until cam_connected is set by note, or limit passes.
    return p_->cv.wait_for(lock, limit, [&] { return p_->cam_connected; });
}

}  // namespace traversal_peer
