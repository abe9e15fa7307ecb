// Traversal messages: the fixed 384-byte record exchanged with the traversal
// server, its builders, the acceptance check, the decoder and the dump.
//
// The record is little-endian as it lies in memory (header integers,
// attribute type and length, integers inside values); ports and IPv4
// addresses inside transport values are in network order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

static_assert(std::endian::native == std::endian::little, "the traversal record is sent as it lies in memory");

inline constexpr uint32_t XSTUN_MAGIC = 0x2112A442;
inline constexpr int XSTUN_MAX_ATTRS = 10;
inline constexpr int XSTUN_VALUE_SIZE = 32;
inline constexpr int XSTUN_MAX_SERIAL = 32;
inline constexpr int XSTUN_TSX_SIZE = 12;

// Message types sent by the kit.
enum : uint16_t {
    XSTUN_PINGPONG = 0x8002,
    XSTUN_PREDICT = 0x8003,
    XSTUN_NOTIFY_CTRLLED = 0x8004,
    XSTUN_REPORT = 0x8008,
};

// Attribute types.
enum : uint16_t {
    XSTUN_ATTR_MAPPED = 0x0001,
    XSTUN_ATTR_LOCAL = 0xC000,
    XSTUN_ATTR_PREDICT = 0xC001,
    XSTUN_ATTR_RELAY = 0xC002,
    XSTUN_ATTR_UPNP = 0xC003,
    XSTUN_ATTR_SERIAL = 0xC004,
    XSTUN_ATTR_HOWCONN = 0xC005,
    XSTUN_ATTR_SERVER_ID = 0xC006,
    XSTUN_ATTR_TIME = 0xC007,
    XSTUN_ATTR_RELAY_SERVER = 0xC008,
    XSTUN_ATTR_TEXT2 = 0xC00A,
    XSTUN_ATTR_TEXT1 = 0xC00B,
    XSTUN_ATTR_REPORT = 0xC00E,
};

// What a received record is, for the control link.
enum xstun_kind {
    XSTUN_REJECTED = -1,
    XSTUN_REGISTER_NATSERV_RESP = 0,
    XSTUN_PINGPONG_RESP,
    XSTUN_PREDICT_RESP,
    XSTUN_CTRLING_INFO,
    XSTUN_CTRLLED_INFO,
    XSTUN_FAILURE,
    XSTUN_RELAY_AUTH_ACK,
    XSTUN_RELAY_ALLOC_ACK,
    XSTUN_RELAY_FREE_ACK,
    XSTUN_RELAY_ADD_ACK,
    XSTUN_RELAY_DEL_ACK,
    XSTUN_NO_ACTION,
};

struct xstun_attr {
    uint16_t type;
    uint16_t length;
    uint8_t value[XSTUN_VALUE_SIZE];
};

struct xstun_msg {
    uint16_t type;
    uint16_t length;
    uint32_t magic;
    uint8_t tsx_id[XSTUN_TSX_SIZE];
    uint32_t count;
    xstun_attr attrs[XSTUN_MAX_ATTRS];
};
static_assert(sizeof(xstun_attr) == 36);
static_assert(sizeof(xstun_msg) == 384);
static_assert(offsetof(xstun_msg, count) == 20 && offsetof(xstun_msg, attrs) == 24);

// One address of a traversal record: dotted IPv4 text and port in network order.
struct xstun_addr {
    char ip[64] = {};
    uint32_t len = 0;
    uint16_t port = 0;
    void set(const char* text, uint16_t port_network_order);
};

struct xstun_peer_info {
    xstun_addr local;
    xstun_addr predict;
    xstun_addr relay_server;
    xstun_addr relay;
    xstun_addr upnp;
    uint16_t is_nated = 0;
    int16_t predict_delta = 0;
    uint32_t constant = 0;
    uint32_t policy = 0;
    uint32_t start_sec = 0;
    uint32_t start_msec = 0;
    uint32_t time_path = 0;
};

// The 12-byte transaction id of a serial (1..32 characters, a terminator ends
// it earlier) under the 4-character constant. False for a bad length.
bool xstun_tsx_id(const char* serial, int serial_length, const char constant[4], uint8_t out[XSTUN_TSX_SIZE]);

int xstun_msg_init(xstun_msg* msg, uint16_t type, const char* serial, int serial_length);
int xstun_msg_add_attr(xstun_msg* msg, const xstun_attr* attr);
int xstun_create_msg_request_pingpong(xstun_msg* msg, const char* serial, int serial_length);
int xstun_create_msg_request_predict(xstun_msg* msg, const char* serial, int serial_length);
int xstun_create_msg_notify_ctrolled(xstun_msg* msg, const char* serial, int serial_length, const xstun_peer_info* info);
int xstun_create_msg_report(xstun_msg* msg, const char* serial, int serial_length, const char* text1, const char* text2,
                            int16_t own_delta, int16_t peer_delta, uint32_t elapsed_ms, uint32_t constant,
                            uint32_t status);
// Appends the time attribute: the given clock as the first time, zero as the second.
int xstun_msg_add_time(xstun_msg* msg, int64_t seconds, int64_t milliseconds);

bool xstun_msg_peer_check(const xstun_msg* msg, const char* serial, int serial_length);
// Returns the message kind or XSTUN_REJECTED. mapped_out receives 20 bytes.
int xstun_msg_peer_decode(const xstun_msg* msg, const char* serial, int serial_length, uint8_t* mapped_out,
                          uint32_t* server_id_out, int32_t* time_offset_out, xstun_peer_info* info);

// The dump lines of a record (logged at level 3).
std::string xstun_peer_info_dump(const xstun_peer_info& info);
// The text of a connection policy value.
const char* zr_connect_policy_text(int policy);
