// A simulated video platform: the SOAP 1.2 web service the kit's web-service
// client talks to, written from the wire format with its own envelope
// builder and reader. Users, groups, devices with channels, transfer
// servers, session cookies, fault replies, an old-platform mode, a settable
// clock, faults on command and a request log. Plain HTTP or TLS.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace peers::videoplatform {

struct user_t {
    int id = 0;
    std::string name, password;
    std::string nick_name, tel, mobile, address, email;
    int email_valid = 0;
    int actor = 1;
    std::vector<std::string> roles;
    int use_alarm_service = 0;
    int use_transfer_service = 0;
};

struct group_t {
    int id = 0;
    int parent_id = 0;
    std::string name, comment;
    std::vector<int> devices;
};

struct device_t {
    int id = 0;
    std::string guid, sn, name, uri, ethernet_uri;
    int64_t last_report = 0;  // seconds on the peer's clock
    int media_type = 0;
    std::string channel;      // "idx:name,idx:name"
    int share = 0;
    std::string login_key, power_value = "100";
    int open_privacy = 0;
    std::string screenshot, software = "1.0.0", description;
    int upgrade = 0;
    std::vector<std::string> tags;  // shown to others while share != 0
    std::string model = "PV-100", hardware = "rev2";
    std::string linkman_name, linkman_mobile, linkman_address;  // who to call about the device
};

struct alarm_t {
    std::string id, image_url, content, sn, device_name;
    int state = 0;  // 0 unread, 1 read
    std::string dtime;
};

struct notice_t {
    std::string id, content, title, dtime;
};

struct transfer_service_t {
    std::string id, name;
    std::string nat1;
    int nat1_port = 0;
    std::string nat2;
    int nat2_port = 0;
    std::string relay;
    int relay_port = 0;
};

struct transfer_config_t {
    int device_id = 0;
    std::string device_sn;
    int use_transfer_service = 1;
    std::string service_id;
};

// One use of a value-added service (relay minutes and the like).
struct vas_record_t {
    std::string device_sn;
    int start_time = 0, end_time = 0, flow = 0, time_long = 0;
    std::string ip, login_way, destination;
};

// A phone's push token as the token service keeps it.
struct push_token_t {
    std::string username, device_token, sn, key, sound;
    int device_type = 0, forall = 0, status = 0;
};

struct feedback_t {
    std::string user, content, phone, qq;
};

struct fixture_t {
    std::vector<user_t> users;
    std::vector<group_t> groups;    // listed in this order
    std::vector<device_t> devices;  // listed in this order
    std::vector<transfer_service_t> services;
    std::vector<transfer_config_t> configs;
    std::vector<alarm_t> alarms;
    std::vector<notice_t> notices;
    std::vector<std::pair<std::string, std::string>> admins;  // name, password
    std::vector<vas_record_t> vas_records;
    std::vector<push_token_t> tokens;
    std::vector<feedback_t> feedback;
    std::string version = "3.1.0";  // the platform's version text
    int session_seconds = 1200;     // a session's life from its sign-in, on the peer's clock
    // The text of every captcha the peer sends; empty: four random digits.
    std::string captcha;
};

// What the next request gets instead of its normal answer.
enum class fault_t {
    none,
    close_without_reply,
    close_after_header,
    status_404,
    status_500,          // a SOAP 1.2 fault with the given message
    html_error_page,     // 500 with an HTML page ending "</html>\r\n"
    connection_close,    // normal answer with "Connection: close", then close
    one_byte_writes,     // normal answer written one byte at a time
    session_id_cookie,   // normal answer with an extra ASP.NET_SessionId Set-Cookie
    chunked_body,        // normal answer with its body sent in chunks (Transfer-Encoding: chunked)
};

struct logged_request {
    int connection = 0;
    bool token_listener = false;  // arrived on the token service's own listener
    std::string path;
    std::string op;       // first element under soap:Body
    std::string header;   // through the blank line
    std::string body;
    // Children of the operation element, in order, for the account and
    // management operations the peer checks child by child.
    std::vector<std::pair<std::string, std::string>> fields;
};

// Shared with the client through the same settings (environment variables
// PAVO_WEBSVC_NS1, PAVO_WEBSVC_NS2, PAVO_WEBSVC_SERVER_WORD and the same defaults).
struct wire_settings_t {
    std::string ns1, ns2, server_word;
    std::string separator = " ## ";  // four characters between the message and the stack text
    static wire_settings_t from_environment();
};

struct options_t {
    bool tls = false;
    std::string cert_file, key_file;  // PEM, for tls
    std::string bind_address = "127.0.0.1";
    uint16_t port = 0;                // 0: any free port
    wire_settings_t wire = wire_settings_t::from_environment();
};

class videoplatform_peer {
public:
    explicit videoplatform_peer(fixture_t fixture, options_t options = {});
    ~videoplatform_peer();
    videoplatform_peer(const videoplatform_peer&) = delete;
    videoplatform_peer& operator=(const videoplatform_peer&) = delete;

    // The client and management services listen on port(); the token
    // service only on token_port(). Each refuses the other's path (404).
    uint16_t port() const;
    uint16_t token_port() const;
    // The last captcha sent to a user name (two-step sign-in) or a mobile
    // number; empty when none was sent.
    std::string captcha_sent_to(const std::string& to) const;

    // The server clock, seconds since 1970 (default: the system clock).
    void set_clock(int64_t seconds);
    int64_t now() const;
    void edit(const std::function<void(fixture_t&)>& change);
    // AuthenticateV2 answers a fault ("unknown operation").
    void set_old_platform(bool on);
    // AuthenticateV2 of a known user answers this Code (0: the normal 1).
    void set_signin_code(int code, const std::string& description = "");
    void fail_next(fault_t fault, const std::string& message = "Server error");
    // The given operation answers this Result content (escaped by the caller)
    // instead of the state's; without a result: the Response is empty.
    void set_answer(const std::string& op, const std::string& result_inner, bool with_result = true);
    void clear_answers();
    // Delays every answer by this many milliseconds.
    void set_delay_ms(int ms);

    std::vector<logged_request> requests() const;
    int count(const std::string& op) const;
    int connections() const;

    struct impl;

private:
    std::unique_ptr<impl> d_;
};

// A throw-away certificate authority and a server certificate for
// "localhost" and "127.0.0.1", written into dir as ca.pem, server.pem and
// server.key. Throws std::runtime_error on failure.
struct local_ca_t {
    std::string ca_file, cert_file, key_file;
};
local_ca_t make_local_ca(const std::string& dir);

// Local time text "YYYY-MM-DDTHH:MM:SS" of seconds since 1970.
std::string platform_time_text(int64_t seconds);

// A small fixture: two groups, three cameras (one with channels), one transfer service.
fixture_t demo_fixture(int64_t now, const std::string& camera_host = "127.0.0.1", uint16_t camera_port = 9100);

}  // namespace peers::videoplatform
