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

#include "videokit_runtime/callback.h"
#include "videokit_runtime/object.h"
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

// Records of the alarm, notice and sharing operations: byte-packed, text
// fields NUL-terminated and cut to their width - 1 (possibly inside a UTF-8
// sequence).
#pragma pack(push, 1)
struct _AlarmHistoryInfo {
    char ID[50];
    char ImageUrl[512];
    char Content[1024];
    char SN[14];
    char DeviceName[128];
    int32_t State;
    char Dtime[20];
};
struct _SysNotiInfo {
    char ID[50];
    char content[1024];
    char title[512];
    char dtime[20];
};
struct _AlarmInfo {
    char ID[128];
    char ImageUrl[512];
    char Content[1024];
    char SN[14];
    char DeviceName[128];
    int32_t State;
    char Dtime[64];
};
struct _DeviceInfoNew {
    char ID[128];
    char SN[14];
    char Name[128];
    char URI[512];
    char EthernetURI[512];
    char LastUpdate[64];
    int32_t MediaType;
    char Channel[1024];
    uint8_t is_Online;
    int32_t Share;
    int32_t Upgrade;
    char Model[64];
    char Hardware[100];
    char Software[100];
    char LoginKey[50];
    char Screenshot[512];
    char Description[512];
    char* Tags;  // TagCount texts of 1024 bytes, owned by the list that holds the record
    int32_t TagCount;
};
struct _DeviceShareInfo {
    char DeviceID[128];
    char Tags[1024];
    char Description[1024];
};
#pragma pack(pop)
static_assert(sizeof(_AlarmHistoryInfo) == 1752 && offsetof(_AlarmHistoryInfo, ImageUrl) == 50 &&
              offsetof(_AlarmHistoryInfo, Content) == 562 && offsetof(_AlarmHistoryInfo, SN) == 1586 &&
              offsetof(_AlarmHistoryInfo, DeviceName) == 1600 && offsetof(_AlarmHistoryInfo, State) == 1728 &&
              offsetof(_AlarmHistoryInfo, Dtime) == 1732);
static_assert(sizeof(_SysNotiInfo) == 1606 && offsetof(_SysNotiInfo, content) == 50 && offsetof(_SysNotiInfo, title) == 1074 &&
              offsetof(_SysNotiInfo, dtime) == 1586);
static_assert(sizeof(_AlarmInfo) == 1874 && offsetof(_AlarmInfo, ImageUrl) == 128 && offsetof(_AlarmInfo, Content) == 640 &&
              offsetof(_AlarmInfo, SN) == 1664 && offsetof(_AlarmInfo, DeviceName) == 1678 && offsetof(_AlarmInfo, State) == 1806 &&
              offsetof(_AlarmInfo, Dtime) == 1810);
static_assert(sizeof(_DeviceInfoNew) == 3745 && offsetof(_DeviceInfoNew, SN) == 128 && offsetof(_DeviceInfoNew, Name) == 142 &&
              offsetof(_DeviceInfoNew, URI) == 270 && offsetof(_DeviceInfoNew, EthernetURI) == 782 &&
              offsetof(_DeviceInfoNew, LastUpdate) == 1294 && offsetof(_DeviceInfoNew, MediaType) == 1358 &&
              offsetof(_DeviceInfoNew, Channel) == 1362 && offsetof(_DeviceInfoNew, is_Online) == 2386 &&
              offsetof(_DeviceInfoNew, Share) == 2387 && offsetof(_DeviceInfoNew, Upgrade) == 2391 &&
              offsetof(_DeviceInfoNew, Model) == 2395 && offsetof(_DeviceInfoNew, Hardware) == 2459 &&
              offsetof(_DeviceInfoNew, Software) == 2559 && offsetof(_DeviceInfoNew, LoginKey) == 2659 &&
              offsetof(_DeviceInfoNew, Screenshot) == 2709 && offsetof(_DeviceInfoNew, Description) == 3221 &&
              offsetof(_DeviceInfoNew, Tags) == 3733 && offsetof(_DeviceInfoNew, TagCount) == 3741);
static_assert(sizeof(_DeviceShareInfo) == 2176 && offsetof(_DeviceShareInfo, Tags) == 128 &&
              offsetof(_DeviceShareInfo, Description) == 1152);

// A device's full record as the management service gives it.
#pragma pack(push, 1)
struct _ZRNetAlarmDeviceInfo {
    int32_t ID;
    char SN[64];
    char Name[256];
    char URI[32];
    char EthernetURI[32];
    char LastUpdate[64];
    int32_t MediaType;
    char Channel[1024];
    char Model[64];
    char Hardware[100];
    char Software[100];
    int32_t UseTransferService;
    int32_t ServerStatus;
    char NATServerIP1[16];
    char NATServerIP2[16];
    int32_t NATServerPort1;
    int32_t NATServerPort2;
    char RelayServerIP[16];
    int32_t RelayServerPort;
    char ServerSN[64];
    char ServerPWD[64];
};
#pragma pack(pop)
static_assert(sizeof(_ZRNetAlarmDeviceInfo) == 1940 && offsetof(_ZRNetAlarmDeviceInfo, SN) == 4 &&
              offsetof(_ZRNetAlarmDeviceInfo, Name) == 68 && offsetof(_ZRNetAlarmDeviceInfo, URI) == 324 &&
              offsetof(_ZRNetAlarmDeviceInfo, EthernetURI) == 356 && offsetof(_ZRNetAlarmDeviceInfo, LastUpdate) == 388 &&
              offsetof(_ZRNetAlarmDeviceInfo, MediaType) == 452 && offsetof(_ZRNetAlarmDeviceInfo, Channel) == 456 &&
              offsetof(_ZRNetAlarmDeviceInfo, Model) == 1480 && offsetof(_ZRNetAlarmDeviceInfo, Hardware) == 1544 &&
              offsetof(_ZRNetAlarmDeviceInfo, Software) == 1644 && offsetof(_ZRNetAlarmDeviceInfo, UseTransferService) == 1744 &&
              offsetof(_ZRNetAlarmDeviceInfo, ServerStatus) == 1748 && offsetof(_ZRNetAlarmDeviceInfo, NATServerIP1) == 1752 &&
              offsetof(_ZRNetAlarmDeviceInfo, NATServerIP2) == 1768 && offsetof(_ZRNetAlarmDeviceInfo, NATServerPort1) == 1784 &&
              offsetof(_ZRNetAlarmDeviceInfo, NATServerPort2) == 1788 && offsetof(_ZRNetAlarmDeviceInfo, RelayServerIP) == 1792 &&
              offsetof(_ZRNetAlarmDeviceInfo, RelayServerPort) == 1808 && offsetof(_ZRNetAlarmDeviceInfo, ServerSN) == 1812 &&
              offsetof(_ZRNetAlarmDeviceInfo, ServerPWD) == 1876);

// A group as the caller describes it for "ModifyGroup".
struct _ZRGroupInfo {
    int32_t ID;
    char* Name;
    char* Comment;
    int32_t ParentID;
    int32_t* Devices;
    int32_t DeviceCount;
};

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

// Results come through the kit's callbacks: a callback bound to a strand is
// called there (with copies of the values), any other at once on the
// transport's strand. A `callback_m*` or any callable converts to these.
using bool_result = bas::callback<void(int, bool)>;
using int_result = bas::callback<void(int, int)>;
using code_result = bas::callback<void(int)>;
// The reply copy is the receiver's: free it with kit::mem_free (null on failure).
using raw_result = bas::callback<void(char*, int)>;
using alarm_result = bas::callback<void(int, _AlarmInfo)>;
using admin_device_result = bas::callback<void(int, _ZRNetAlarmDeviceInfo)>;
// (code, reply body): the body lives only during the call; when the callback
// has a strand of its own it gets a copy that lives as long as the call.
using message_result = bas::callback<void(unsigned int, const char*)>;

class ServiceImpl;

// A kit object ("uid.impl.server.websvc", see registry.h); it may also live
// on the stack or in a unique_ptr, as long as nothing releases it then.
class websvc_t : public bio_base_t<websvc_t> {
public:
    websvc_t();
    virtual ~websvc_t();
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

    // Account, group, alarm, sharing and administration operations, built
    // from the declarative operation table (operations.cpp). Texts are copied
    // into the request before the call returns.
    void add_group(const char* name, const char* comment, int parent, bool_result cb);  // slot 7
    void bind_device(const char* sn, const char* password, int_result cb);  // slot 8
    void change_device_group(int device_id, int group_id, bool_result cb);  // slot 9
    void delete_group(int group_id, bool_result cb);  // slot 10
    void get_device_info(const char* id, device_t* node, bool_result cb);  // slot 11
    void get_my_ip(bool_result cb);  // slot 14
    void modify_group(const _ZRGroupInfo& group, bool_result cb);  // slot 16
    void move_group(int group_id, int parent_id, bool_result cb);  // slot 17
    void rename_device(int device_id, const char* name, bool_result cb);  // slot 18
    void unbind_device(int device_id, bool_result cb);  // slot 19
    void register_user(const char* name, const char* pass, bool_result cb);  // slot 20
    void register_and_bind_user(const char* name, const char* pass, const char* sn, const char* bind_pass, bool_result cb);  // slot 21
    void modify_password(const char* old_pass, const char* new_pass, bool_result cb);  // slot 28
    void set_vas_detail_record(const char* a, const char* b, int c, int d, int e, int f, const char* g, const char* h, const char* i, bool_result cb);  // slot 31
    void get_vas_detail_record(const char* a, const char* b, const char* c, int d, int e, int f, bool_result cb);  // slot 32
    void get_vas_user_info(bool_result cb);  // slot 33
    void authenticate_with_captcha(const char* name, const char* pass, const char* captcha, bool_result cb);  // slot 36
    void request_2_step_captcha(const char* name, int kind, bool_result cb);  // slot 38
    void update_device_config_for_linkman_info(const char* a, const char* b, int c, const char* d, const char* e, const char* f, bool_result cb);  // slot 39
    void save_token(const char* host, uint16_t port, const char* a, int b, const char* c, int d, int e, const char* f, const char* g, const char* h, const char* i, const char* j, const char* k, int_result cb);  // slot 40
    void user_exist(const char* name, code_result cb);  // slot 41
    void register_user_with_mobile(const char* a, const char* b, const char* c, const char* d, code_result cb);  // slot 42
    void register_user_with_email(const char* a, const char* b, const char* c, code_result cb);  // slot 43
    void request_mobile_captcha(const char* a, const char* b, code_result cb);  // slot 44
    void request_mobile_auth_code(const char* a, const char* b, code_result cb);  // slot 45
    void reset_password_by_email(const char* a, const char* b, code_result cb);  // slot 46
    void reset_password_by_mobile(const char* a, const char* b, const char* c, const char* d, code_result cb);  // slot 47
    void set_privacy(const char* sn, int on, bool_result cb);  // slot 48
    void get_privacy(const char* sn, int_result cb);  // slot 49
    void get_session_left_time(int_result cb);  // slot 50
    void get_server_version(bool_result cb);  // slot 51
    void get_alarm_history(const char* a, const char* b, int c, bool_result cb);  // slot 52
    void get_alarm_history_unread_count(int_result cb);  // slot 53
    void mark_alarm_history_all_read(int_result cb);  // slot 54
    void mark_alarm_history_read(const char* ids, int_result cb);  // slot 55
    void get_system_notification_info(const char* a, const char* b, bool_result cb);  // slot 56
    void register_user_by_mobile(const char* a, const char* b, const char* c, const char* d, int_result cb);  // slot 57
    void nick_name_exists(const char* name, bool_result cb);  // slot 58
    void upgrade_user_name(const char* a, const char* b, int_result cb);  // slot 59
    void get_share_device(int a, const char* b, bool c, bool_result cb);  // slot 60
    void cancel_device_share(const char* a, code_result cb);  // slot 61
    void update_device_share(void* shares, int count, code_result cb);  // slot 62
    void set_device_share(void* shares, int count, code_result cb);  // slot 63
    void get_device_share_state_by_id(const char* id, int_result cb);  // slot 64
    void feedback(const char* a, const char* b, const char* c, code_result cb);  // slot 65
    void get_alarm(const char* aid, alarm_result cb);  // slot 66
    void delete_alarm_history(const char* ids, code_result cb);  // slot 67
    void common_command(const char* op, const char* body, raw_result cb);  // slot 68
    void authenticate_by_admin(const char* name, const char* pass, bool_result cb);  // slot 82
    void register_user_by_admin(const char* name, const char* pass, int_result cb);  // slot 83
    void delete_user_by_admin(const char* name, int_result cb);  // slot 84
    void reset_user_password_by_admin(const char* name, int_result cb);  // slot 85
    void bind_device_to_user_by_admin(const char* a, const char* b, const char* c, int_result cb);  // slot 86
    void unbind_device_from_user_by_admin(const char* a, const char* b, int_result cb);  // slot 87
    void get_device_by_sn_admin(const char* sn, admin_device_result cb);  // slot 88

    // Kept state (read after the filling operation's result has arrived).
    const _USER_INFO* user_info() const;
    const char* server_time() const;
    const char* server_version() const;           // from "Version"
    // Lists of the latest successful reply; the alarm and notice lists keep
    // records beyond the count for reuse.
    _AlarmHistoryInfo* const* get_alarm_history_list() const;
    int32_t get_alarm_history_count() const;
    _SysNotiInfo* const* get_sys_noti_info_list() const;
    int32_t get_sys_noti_info_count() const;
    const std::vector<_DeviceInfoNew*>* device_info_new_list() const;
    const unsigned char* vas_user_info() const;   // 16 bytes, zero-filled by "GetVASUserinfo"
    const char* get_describe() const;
    std::shared_ptr<device_manager_t> get_tree() const;
    const std::vector<ZRTransferServiceInfoEx>* transfer_info_list() const;
    // Value-added-service records: no operation fills this list.
    const std::vector<std::string>* vas_info_list() const;
    bool signed_in() const;

    // For tests: the transport.
    std::shared_ptr<ServerImpl> transport() const;

private:
    std::shared_ptr<ServiceImpl> impl_;
};

// Raw access to the transport: the caller's operation and complete body go
// to the client service; (code, reply body) come back. A kit object
// ("uid.impl.server.server", see registry.h).
class server_t : public bio_base_t<server_t> {
public:
    server_t();
    virtual ~server_t();
    server_t(const server_t&) = delete;
    server_t& operator=(const server_t&) = delete;

    bool set_addr(const char* host, uint16_t port);
    void cancel();
    void set_keep_time(uint32_t seconds);
    // The body is copied before the call returns. The reply body is valid
    // only during the callback (a callback with its own strand gets a copy).
    void send_message(const char* op, const char* body, message_result cb);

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
