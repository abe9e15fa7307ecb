// Traversal messages: builders, acceptance check, decoder and dump.
#include "videokit_nat2/xstun_msg.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "nat_log.h"
#include "videokit_nat2/settings.h"

namespace {

// Sender tag passed to nat_log by every log call in this file.
const char* const kSender = "xstun_msg.c";

// These helpers copy raw bytes in host byte order through memcpy, so the attribute value buffer
// needs no alignment; the get functions undo the matching put functions on the same host.
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }
uint16_t get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int64_t get64(const uint8_t* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Counts characters up to the first NUL or up to max, whichever comes first; a max of 0 gives 0
// without reading s.
size_t bounded_len(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// Serial value: at most 32 characters of the serial, zero padded (never read
// past the serial's terminator or its given length).
xstun_attr serial_attr(const char* serial, int serial_length) {
    xstun_attr a{};
    a.type = XSTUN_ATTR_SERIAL;
    // The callers check serial_length against 1..XSTUN_MAX_SERIAL before building this attribute,
    // and a{} leaves every byte after the copied serial at zero.
    std::memcpy(a.value, serial, bounded_len(serial, static_cast<size_t>(serial_length)));
    return a;
}

xstun_attr text_attr(uint16_t type, const char* text) {
    xstun_attr a{};
    a.type = type;
    // A null text still yields an attribute of the given type with an all-zero value; a text of
    // XSTUN_VALUE_SIZE or more characters fills the value with no terminator.
    if (text) std::memcpy(a.value, text, bounded_len(text, XSTUN_VALUE_SIZE));
    return a;
}

// Returns false and leaves out untouched when addr.ip is not dotted IPv4 text; otherwise the value
// holds byte 1 set to 1, the port at bytes 2-3 exactly as stored in addr.port, and the address at
// bytes 4-7 in network order.
bool transport_attr(uint16_t type, const xstun_addr& addr, xstun_attr* out) {
    in_addr ip{};
    if (inet_pton(AF_INET, addr.ip, &ip) != 1) return false;
    *out = xstun_attr{};
    out->type = type;
    out->value[1] = 1;
    std::memcpy(out->value + 2, &addr.port, 2);
    std::memcpy(out->value + 4, &ip.s_addr, 4);
    return true;
}

// Mirrors transport_attr's layout, reading the address from bytes 4-7 and the port from bytes 2-3;
// any four address bytes format as IPv4 text, so the text is always filled.
void decode_transport(const uint8_t* v, xstun_addr* a) {
    in_addr ip{};
    std::memcpy(&ip.s_addr, v + 4, 4);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ip, text, sizeof text);
    uint16_t port;
    std::memcpy(&port, v + 2, 2);
    a->set(text, port);
}

// Shared length check for the simple builders; the logged text names the calling builder through
// who.
bool serial_ok(int serial_length, const char* who) {
    if (serial_length < 1 || serial_length > XSTUN_MAX_SERIAL) {
        nat_log(3, kSender, "ERROR: %s sn length should between(1 - %d", who, XSTUN_MAX_SERIAL);
        return false;
    }
    return true;
}

// Builds a header-only message plus one serial attribute, so the result holds exactly one
// attribute when it returns 0.
int create_simple(xstun_msg* msg, uint16_t type, const char* serial, int serial_length, const char* who) {
    if (!msg) {
        nat_log(3, kSender, "ERROR: %s msg is null", who);
        return -1;
    }
    if (!serial_ok(serial_length, who)) return -1;
    if (xstun_msg_init(msg, type, serial, serial_length) != 0) {
        nat_log(3, kSender, "ERROR: create request %s message init failed",
                type == XSTUN_PINGPONG ? "pingpong" : "predict");
        return -1;
    }
    // Because xstun_msg_init cleared the message, this serial attribute lands in slot 0.
    const xstun_attr a = serial_attr(serial, serial_length);
    if (xstun_msg_add_attr(msg, &a) != 0) {
        nat_log(3, kSender, "ERROR: add sn attribute failed");
        return -1;
    }
    return 0;
}

// Maps a wire message type to the code that xstun_msg_peer_decode returns; every type not listed,
// including request types, maps to XSTUN_REJECTED.
int kind_of(uint16_t type) {
    switch (type) {
        case 0x8101: return XSTUN_REGISTER_NATSERV_RESP;
        case 0x8102: return XSTUN_PINGPONG_RESP;
        case 0x8103: return XSTUN_PREDICT_RESP;
        case 0x8104: return XSTUN_CTRLING_INFO;
        case 0x8105: return XSTUN_CTRLLED_INFO;
        case 0x8107: return XSTUN_FAILURE;
        case 0x8181: return XSTUN_RELAY_AUTH_ACK;
        case 0x8182: return XSTUN_RELAY_ALLOC_ACK;
        case 0x8183: return XSTUN_RELAY_FREE_ACK;
        case 0x8189: return XSTUN_RELAY_ADD_ACK;
        case 0x818A: return XSTUN_RELAY_DEL_ACK;
        case 0x81E0: return XSTUN_NO_ACTION;
        default: return XSTUN_REJECTED;
    }
}

}  // namespace

// Copies at most sizeof ip - 1 characters so ip always stays NUL terminated, and len records the
// copied count; a null text leaves ip empty with len 0. The port is stored unchanged.
void xstun_addr::set(const char* text, uint16_t port_network_order) {
    std::memset(ip, 0, sizeof ip);
    const size_t n = text ? bounded_len(text, sizeof ip - 1) : 0;
    if (n) std::memcpy(ip, text, n);
    len = static_cast<uint32_t>(n);
    port = port_network_order;
}

// Derives the 12-byte transaction id from the upper-cased serial and the four bytes of constant;
// the same inputs always give the same id, which is how xstun_msg_peer_check matches a reply.
// Returns false without writing out on a null serial or a length outside 1..XSTUN_MAX_SERIAL.
bool xstun_tsx_id(const char* serial, int serial_length, const char constant[4], uint8_t out[XSTUN_TSX_SIZE]) {
    if (!serial || serial_length < 1 || serial_length > XSTUN_MAX_SERIAL) return false;
    char upper[XSTUN_MAX_SERIAL + 1] = {};
    const size_t n = bounded_len(serial, static_cast<size_t>(serial_length));
    for (size_t i = 0; i < n; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(serial[i])));
    uint8_t work[256];
    // The work buffer is the constant repeated every four bytes, with the serial then laid over
    // its first n bytes, so positions past the serial still hold constant bytes.
    for (int i = 0; i < 256; ++i) work[i] = static_cast<uint8_t>(constant[i % 4]);
    std::memcpy(work, upper, n);
    // Each of these bytes sums a work byte at its own position with one at 256 / (12 - i). For i =
    // 0 that is 256 / 12 = 21, for i = 4 it is 32, and for i = 10 it is 128. The sum wraps modulo
    // 256.
    for (int i : {0, 2, 4, 5, 6, 8, 9, 10}) out[i] = static_cast<uint8_t>(work[i] + work[256 / (12 - i)]);
    // Positions 1, 3, 7 and 11 carry the constant's four bytes directly.
    out[1] = static_cast<uint8_t>(constant[0]);
    out[3] = static_cast<uint8_t>(constant[1]);
    out[7] = static_cast<uint8_t>(constant[2]);
    out[11] = static_cast<uint8_t>(constant[3]);
    return true;
}

int xstun_msg_init(xstun_msg* msg, uint16_t type, const char* serial, int serial_length) {
    if (!msg) {
        nat_log(3, kSender, "ERROR: xstun_msg_init message is null");
        return -1;
    }
    if (!serial || serial_length < 1 || serial_length > XSTUN_MAX_SERIAL) {
        nat_log(3, kSender, "ERROR: xtun_msg_init device sn length[%d] should between(1 - %d)", serial_length,
                XSTUN_MAX_SERIAL);
        return -1;
    }
    // Zeroing the whole record resets count to 0, so attributes are appended from slot 0 and
    // unused slots stay zero.
    std::memset(msg, 0, sizeof *msg);
    msg->type = type;
    msg->magic = XSTUN_MAGIC;
    const std::string c = nat2_settings().tsx_constant;
    // Its result is not checked because the serial and length were already validated above.
    xstun_tsx_id(serial, serial_length, c.c_str(), msg->tsx_id);
    return 0;
}

// Appends a copy of attr in the next free slot; once count reaches XSTUN_MAX_ATTRS, further adds
// fail and leave the message unchanged.
int xstun_msg_add_attr(xstun_msg* msg, const xstun_attr* attr) {
    if (!msg) {
        nat_log(3, kSender, "ERROR: xstun_msg_add_attr message is null");
        return -1;
    }
    if (!attr) {
        nat_log(3, kSender, "ERROR: xstun_msg_add_attr attr is null");
        return -1;
    }
    if (msg->count >= XSTUN_MAX_ATTRS) {
        nat_log(3, kSender, "ERROR: xstun_msg_add_attr. max attr number %d", XSTUN_MAX_ATTRS);
        return -1;
    }
    msg->attrs[msg->count++] = *attr;
    return 0;
}

int xstun_create_msg_request_pingpong(xstun_msg* msg, const char* serial, int serial_length) {
    return create_simple(msg, XSTUN_PINGPONG, serial, serial_length, "xstun_creagte_msg_request_pingpong");
}

int xstun_create_msg_request_predict(xstun_msg* msg, const char* serial, int serial_length) {
    return create_simple(msg, XSTUN_PREDICT, serial, serial_length, "xstun_create_msg_request_predict");
}

// Value layout: bytes 0-3 stay zero, seconds occupy bytes 4-11 and milliseconds bytes 12-19; the
// decoder reads its first pair from the same offsets.
int xstun_msg_add_time(xstun_msg* msg, int64_t seconds, int64_t milliseconds) {
    xstun_attr a{};
    a.type = XSTUN_ATTR_TIME;
    put64(a.value + 4, seconds);
    put64(a.value + 12, milliseconds);
    return xstun_msg_add_attr(msg, &a);
}

int xstun_create_msg_notify_ctrolled(xstun_msg* msg, const char* serial, int serial_length,
                                     const xstun_peer_info* info) {
    // A null info is refused before the message is touched; any later failure returns -1 with the
    // message left holding the attributes added so far.
    if (!info || xstun_msg_init(msg, XSTUN_NOTIFY_CTRLLED, serial, serial_length) != 0) {
        nat_log(3, kSender, "ERROR: initialize notify controlled message failed");
        return -1;
    }
    const xstun_attr s = serial_attr(serial, serial_length);
    if (xstun_msg_add_attr(msg, &s) != 0) {
        nat_log(3, kSender, "ERROR: add sn attribute failed");
        return -1;
    }
    struct {
        uint16_t type;
        const xstun_addr* addr;
        const char* name;
    } const parts[] = {{XSTUN_ATTR_LOCAL, &info->local, "local"},
                       {XSTUN_ATTR_PREDICT, &info->predict, "predict"},
                       {XSTUN_ATTR_RELAY_SERVER, &info->relay_server, "relay server"},
                       {XSTUN_ATTR_RELAY, &info->relay, "relay"},
                       {XSTUN_ATTR_UPNP, &info->upnp, "upnp"}};
    // Order of the resulting attributes: serial, then local, predict, relay server, relay and upnp
    // transports, then howconn. A bad IPv4 text in any one of these addresses stops the build at
    // that entry.
    for (const auto& p : parts) {
        xstun_attr a{};
        if (p.type == XSTUN_ATTR_UPNP) nat_log(2, kSender, "_______________upnp_ip:%s_-", p.addr->ip);
        if (!transport_attr(p.type, *p.addr, &a)) {
            nat_log(3, kSender, "ERROR: xstun_create_msg_notify_ctrolled %s ip address %s", p.name, p.addr->ip);
            return -1;
        }
        if (xstun_msg_add_attr(msg, &a) != 0) {
            nat_log(3, kSender, "ERROR: xstun_create_msg_notify_ctrolled add %s transport attr failed", p.name);
            return -1;
        }
    }
    // Bytes 12-19 are left zero here; the decoder reads them as start_sec and start_msec.
    xstun_attr h{};
    h.type = XSTUN_ATTR_HOWCONN;
    put16(h.value + 0, info->is_nated);
    // A negative delta is stored as its 16-bit two's complement, and the decoder's int16_t cast
    // restores it; for example, -2 is sent as 0xFFFE and read back as -2.
    put16(h.value + 2, static_cast<uint16_t>(info->predict_delta));
    put32(h.value + 4, info->constant);
    put32(h.value + 8, info->policy);
    put32(h.value + 20, info->time_path);
    if (xstun_msg_add_attr(msg, &h) != 0) {
        nat_log(3, kSender, "ERROR: add howconn message attribute failed");
        return -1;
    }
    return 0;
}

int xstun_create_msg_report(xstun_msg* msg, const char* serial, int serial_length, const char* text1,
                            const char* text2, int16_t own_delta, int16_t peer_delta, uint32_t elapsed_ms,
                            uint32_t constant, uint32_t status) {
    // Unlike the other builders, an init failure here returns -1 with no extra log line.
    if (xstun_msg_init(msg, XSTUN_REPORT, serial, serial_length) != 0) return -1;
    xstun_attr r{};
    r.type = XSTUN_ATTR_REPORT;
    put32(r.value + 0, status);
    put32(r.value + 4, constant);
    // The deltas are sign-extended to 32 bits, so -3 is stored as 0xFFFFFFFD.
    put32(r.value + 8, static_cast<uint32_t>(static_cast<int32_t>(own_delta)));
    put32(r.value + 12, static_cast<uint32_t>(static_cast<int32_t>(peer_delta)));
    put32(r.value + 16, elapsed_ms);
    // Attributes are added in this order: text1, text2, serial, report. The first failed add stops
    // the build.
    const xstun_attr all[] = {text_attr(XSTUN_ATTR_TEXT1, text1), text_attr(XSTUN_ATTR_TEXT2, text2),
                              serial_attr(serial, serial_length), r};
    for (const auto& a : all)
        if (xstun_msg_add_attr(msg, &a) != 0) return -1;
    return 0;
}

// A message is accepted only if its type has bit 0x100 set, its magic matches, and its transaction
// id equals the one recomputed from this serial and the configured constant. Every type that
// kind_of accepts has bit 0x100 set.
bool xstun_msg_peer_check(const xstun_msg* msg, const char* serial, int serial_length) {
    if (!msg) return false;
    if (!(msg->type & 0x100)) {
        nat_log(3, kSender, "WARN: xstun_msg_peer_check, we only support message type BINDING RESPONSE now. hdr.type = %d[0x%x]",
                msg->type, msg->type);
        return false;
    }
    if (msg->magic != XSTUN_MAGIC) {
        nat_log(3, kSender, "WARN: xstun_msg_peer_check, message magic[%d] error", static_cast<int>(msg->magic));
        return false;
    }
    uint8_t id[XSTUN_TSX_SIZE];
    const std::string c = nat2_settings().tsx_constant;
    // A serial that fails xstun_tsx_id's own checks is rejected the same way as a mismatched id.
    if (!xstun_tsx_id(serial, serial_length, c.c_str(), id) || std::memcmp(id, msg->tsx_id, sizeof id) != 0) {
        nat_log(3, kSender, "WARN: xstun_msg_peer_check, message tsx_id error");
        return false;
    }
    return true;
}

// Every output pointer is optional. Outputs are written only for attributes that are present, and
// a repeated attribute overwrites what an earlier one wrote. The return value is the kind_of code
// for the message type, or XSTUN_REJECTED.
int xstun_msg_peer_decode(const xstun_msg* msg, const char* serial, int serial_length, uint8_t* mapped_out,
                          uint32_t* server_id_out, int32_t* time_offset_out, xstun_peer_info* info) {
    if (!xstun_msg_peer_check(msg, serial, serial_length)) {
        nat_log(3, kSender, "WARN: xstun_msg_peer_decode failed");
        return XSTUN_REJECTED;
    }
    const int kind = kind_of(msg->type);
    if (kind == XSTUN_REJECTED) {
        nat_log(3, kSender, "ERROR: xstun_msg_peer_decode receive UNKNOWN message. message header type: 0x%x",
                msg->type);
        return XSTUN_REJECTED;
    }
    // A count past the slots the record holds is refused, never read.
    if (msg->count > XSTUN_MAX_ATTRS) {
        nat_log(3, kSender, "ERROR: xstun_msg_peer_decode attribute count %u above %d", msg->count, XSTUN_MAX_ATTRS);
        return XSTUN_REJECTED;
    }
    // The serial attribute is checked before anything is written out.
    const xstun_attr expect = serial_attr(serial, serial_length);
    // Running this check as a separate first pass means a rejected message leaves all outputs
    // untouched. The whole value is compared against the zero-padded expected serial, so trailing
    // bytes must be zero too.
    for (uint32_t i = 0; i < msg->count; ++i) {
        const xstun_attr& a = msg->attrs[i];
        if (a.type == XSTUN_ATTR_SERIAL && std::memcmp(a.value, expect.value, XSTUN_VALUE_SIZE) != 0) {
            nat_log(3, kSender, "ERROR xstun_msg_peer_decode peer uri error");
            return XSTUN_REJECTED;
        }
    }
    for (uint32_t i = 0; i < msg->count; ++i) {
        const xstun_attr& a = msg->attrs[i];
        const uint8_t* v = a.value;
        switch (a.type) {
            case XSTUN_ATTR_MAPPED:
                // The caller's buffer must hold 20 bytes, which are copied raw.
                if (mapped_out) std::memcpy(mapped_out, v, 20);
                break;
            case XSTUN_ATTR_LOCAL:
                if (info) decode_transport(v, &info->local);
                break;
            case XSTUN_ATTR_PREDICT:
                if (info) decode_transport(v, &info->predict);
                break;
            case XSTUN_ATTR_RELAY_SERVER:
                if (info) decode_transport(v, &info->relay_server);
                break;
            case XSTUN_ATTR_RELAY:
                if (info) decode_transport(v, &info->relay);
                break;
            case XSTUN_ATTR_UPNP:
                if (info) decode_transport(v, &info->upnp);
                break;
            case XSTUN_ATTR_SERIAL:
                break;
            case XSTUN_ATTR_HOWCONN:
                if (info) {
                    info->is_nated = get16(v);
                    info->predict_delta = static_cast<int16_t>(get16(v + 2));
                    info->constant = get32(v + 4);
                    info->policy = get32(v + 8);
                    // Builder-made messages carry zeros at these offsets because the notify
                    // builder never fills bytes 12-19.
                    info->start_sec = get32(v + 12);
                    info->start_msec = get32(v + 16);
                    info->time_path = get32(v + 20);
                }
                break;
            case XSTUN_ATTR_SERVER_ID:
                if (server_id_out) *server_id_out = get32(v);
                break;
            case XSTUN_ATTR_TIME: {
                // The second milliseconds are read from the four bytes inside
                // the value (sign-extended): the rest would lie in the next slot.
                const int64_t s1 = get64(v + 4), ms1 = get64(v + 12), s2 = get64(v + 20);
                const int64_t ms2 = static_cast<int32_t>(get32(v + 28));
                // The clocks are the server's: wrap like the 32-bit offset they
                // end in instead of overflowing on far-apart values.
                const uint64_t total = (static_cast<uint64_t>(s1) - static_cast<uint64_t>(s2)) * 1000u +
                                       (static_cast<uint64_t>(ms1) - static_cast<uint64_t>(ms2));
                // Worked example: with s1 = 100, ms1 = 500, s2 = 99 and ms2 = 200, total is 1 *
                // 1000 + 300 = 1300. A negative difference wraps through uint64_t and comes back
                // negative after the 32-bit cast.
                if (time_offset_out) *time_offset_out = static_cast<int32_t>(static_cast<uint32_t>(total));
                break;
            }
            default:
                nat_log(3, kSender, "WARN: xstun_msg_peer_decode receive UNKNOWN  ATTRIBUTE[0x%x]", a.type);
                break;
        }
    }
    return kind;
}

// Returns static text for the numeric policy carried in the howconn attribute; any value not
// listed, such as 8 through 49, gives the unknown text.
const char* zr_connect_policy_text(int policy) {
    switch (policy) {
        case 0: return "default policy(upnp -> relay -> simul)";
        case 1: return "controlling connects controlled's upnp address";
        case 2: return "controlled connects controlling's upnp address";
        case 3: return "controlling passive open, controlled active connect";
        case 4: return "controlled passive open, controlling active connect";
        case 5: return "controlling and controlled simultaneous open";
        case 6: return "upnp -> relay";
        case 7: return "upnp -> simul";
        case 50: return "upnp -> simul -> relay";
        case 51: return "upnp -> relay -> simul";
        default: return "unknown connect policy";
    }
}

// Builds a multi-line text of the predict, relay server, relay and upnp addresses, the howconn
// fields and the policy text; each line is cut at 159 characters by snprintf.
std::string xstun_peer_info_dump(const xstun_peer_info& info) {
    std::string out;
    char line[160];
    const struct {
        const char* label;
        const xstun_addr* a;
    } rows[] = {{"   predict-addr     ", &info.predict},
                {"   relayserv-addr   ", &info.relay_server},
                {"   relay-addr       ", &info.relay},
                {"   upnp-addr        ", &info.upnp}};
    for (const auto& r : rows) {
        // The IP is printed for len characters only, and the port is shown both raw and through
        // ntohs. For example, on a little-endian host a stored port 80 in network order shows as
        // 20480 [host: 80].
        std::snprintf(line, sizeof line, "%sip: %.*s, port: %5d[host: %5d]\n", r.label, static_cast<int>(r.a->len),
                      r.a->ip, r.a->port, ntohs(r.a->port));
        out += line;
    }
    std::snprintf(line, sizeof line, "   is_nated: %s, predict_delta: %d, time_path: %d\n", info.is_nated ? "yes" : "no",
                  static_cast<uint16_t>(info.predict_delta), static_cast<int>(info.time_path));
    out += line;
    std::snprintf(line, sizeof line, "   policy: %s\n", zr_connect_policy_text(static_cast<int>(info.policy)));
    out += line;
    std::snprintf(line, sizeof line, "   start time[natserver time]: %d:%d\n", static_cast<int>(info.start_sec),
                  static_cast<int>(info.start_msec));
    out += line;
    return out;
}
