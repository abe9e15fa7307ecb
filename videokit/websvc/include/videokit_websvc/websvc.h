// The web-service object: one signed-in session with the video platform.
// `websvc_t` is a thin facade over `ServiceImpl`, which holds the transport,
// the device tree, the kept user record, server time, transfer lists and the
// reply reading. Operations return at once; results arrive through the given
// callback on the transport's strand, exactly once. A pending request keeps
// its ServiceImpl alive after the websvc_t is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "videokit_websvc/codes.h"
#include "videokit_websvc/device_tree.h"
#include "videokit_websvc/transport.h"

namespace websvc {

#pragma pack(push, 1)
struct _USER_INFO {
    int32_t ID;
    char* Name;
    char* NickName;
    char* Tel;
    char* Mobile;
    char* Address;
    char* RegDate;
    char* LastLoginDate;
    char* Email;
    uint8_t EmailValid;
    int32_t Actor;
    char* Role1;
    char* Role2;
    uint8_t UseAlarmService;
    int32_t UseTransferService;
};
#pragma pack(pop)
static_assert(sizeof(_USER_INFO) == 94);
static_assert(offsetof(_USER_INFO, Name) == 4 && offsetof(_USER_INFO, NickName) == 12 && offsetof(_USER_INFO, Tel) == 20 &&
              offsetof(_USER_INFO, Mobile) == 28 && offsetof(_USER_INFO, Address) == 36 &&
              offsetof(_USER_INFO, RegDate) == 44 && offsetof(_USER_INFO, LastLoginDate) == 52 &&
              offsetof(_USER_INFO, Email) == 60 && offsetof(_USER_INFO, EmailValid) == 68 &&
              offsetof(_USER_INFO, Actor) == 69 && offsetof(_USER_INFO, Role1) == 73 && offsetof(_USER_INFO, Role2) == 81 &&
              offsetof(_USER_INFO, UseAlarmService) == 89 && offsetof(_USER_INFO, UseTransferService) == 90);

struct ZRTransferServiceInfoEx {
    std::string ServiceName;
    std::string NATServerIP1;
    int32_t NATServerPort1 = 0;
    std::string NATServerIP2;
    int32_t NATServerPort2 = 0;
    std::string RelayServerIP;
    int32_t RelayServerPort = 0;
    std::string ServiceTimeStart;
    std::string ServiceTimeEnd;
    std::string TransferServiceID;
    std::string ServerSN;
    // Which texts the reply carried (an absent text stays null in the node).
    bool has_nat1 = false, has_nat2 = false, has_relay = false;
};

struct _ZRDeviceTransferConfig {
    int32_t DeviceID = 0;
    std::string ServiceID;
    std::string DeviceSN;
    int32_t UseTransferService = 0;
};

using bool_result = std::function<void(int, bool)>;
using int_result = std::function<void(int, int)>;
using code_result = std::function<void(int)>;
using raw_result = std::function<void(const char*, int)>;

class ServiceImpl;

class websvc_t {
public:
    websvc_t();
    ~websvc_t();
    websvc_t(const websvc_t&) = delete;
    websvc_t& operator=(const websvc_t&) = delete;

    // Transport configuration (host may start with "https://").
    bool set_addr(const char* host, uint16_t port);
    bool set_plat_info(const char* p1, const char* p2, const char* p3);
    void set_keep_time(uint32_t seconds);

    // Sign-in and session.
    void authenticate(const char* name, const char* pass, bool_result cb);     // "AuthenticateV2"
    void authenticate_v1(const char* name, const char* pass, bool_result cb);  // "Authenticate"
    void get_user_info(bool_result cb);
    void logout(bool_result cb);
    void get_server_time(bool_result cb);

    // Lists into the device tree.
    void get_group_list(bool_result cb);
    void get_device_list(bool_result cb);

    // Transfer servers.
    void get_transfer_service_info_ex(bool_result cb);
    void get_device_transfer_config(int device_id, bool_result cb);

    // Operations this client does not offer: answered at once with
    // (0x40800010, false), nothing is sent.
    void get_dispatch_alarm(const char* id, unsigned long long time, bool_result cb);
    void get_history_alarm(const char* a, int b, int c, int d, const char* e, const char* f, bool_result cb);
    void handle_alarm(int a, int b, const char* c, bool_result cb);
    void get_alarm_handled_history(int a, const char* b, const char* c, const char* d, bool_result cb);
    void get_transfer_service_info(device_t* node, bool_result cb);
    void get_disposing_alarm(const char* a, const char* b, int c, bool_result cb);
    void update_handled_alarm(const char* a, int b, const char* c, bool_result cb);
    void get_sms_alarm_detail_bill(const char* a, const char* b, int c, const char* d, int e, int f, int g, bool_result cb);

    // Operations of the account, group, alarm and administration families
    // not built in this client yet: answered at once with 0x40800010.
    void not_built(const char* op, bool_result cb);

    // Kept state (read after the filling operation's result has arrived).
    const _USER_INFO* user_info() const;
    const char* server_time() const;
    const char* get_describe() const;
    std::shared_ptr<device_manager_t> get_tree() const;
    const std::vector<ZRTransferServiceInfoEx>* transfer_info_list() const;
    bool signed_in() const;

    // For tests: the transport.
    std::shared_ptr<ServerImpl> transport() const;

private:
    std::shared_ptr<ServiceImpl> impl_;
};

// Raw access to the transport: the caller's operation and complete body go
// to the client service; (code, reply body) come back.
class server_t {
public:
    server_t();
    ~server_t();
    server_t(const server_t&) = delete;
    server_t& operator=(const server_t&) = delete;

    bool set_addr(const char* host, uint16_t port);
    void cancel();
    void set_keep_time(uint32_t seconds);
    // The reply body is valid only during the callback.
    void send_message(const char* op, const char* body, reply_callback cb);

    std::shared_ptr<ServerImpl> transport() const { return transport_; }

private:
    std::shared_ptr<ServerImpl> transport_;
};

// Channel text "idx:name,idx:name": the kind it gives (1 or 2) and the
// channels it lists; indexes outside 0..9999 and empty pieces are skipped.
struct channel_entry {
    int index;
    std::string name;
};
int channel_kind(const std::string& channel);
std::vector<channel_entry> parse_channels(const std::string& channel);

}  // namespace websvc
