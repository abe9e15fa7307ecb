// The declarative table of the simple web-service operations: for each one
// its SOAP name, its service, its children (name, kind, which caller
// parameter) and the reader of its reply. One generic builder writes any row.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <variant>
#include <vector>

namespace websvc {

struct _ZRGroupInfo;

// group: a "g" element with ID, Name, Comment, ParentID and Devices/int32*;
// shares: a "ds" element with one DeviceShare per entry of a share array.
enum class child_kind { text, integer, boolean, group, shares };

struct child_row {
    const char* name;
    child_kind kind;
    int param;  // 1-based position among the caller's parameters
};

// How a reply is read; each delivers (code, value) with the failure value
// noted here when the transport fails.
enum class reader_kind {
    boolean,       // unnamed walk, result text other than "false"; failure false
    code,          // unnamed walk, Code and Description; delivers the code alone
    token,         // named walk, integer wherever the walk stopped (-1); failure 1
    privacy,       // unnamed walk, atoi of the result; failure 0
    session_time,  // named walk, integer result (0); failure 0
    version,       // named walk, keeps the result text; always (0, true)
    vas_user,      // zero-fills the VAS record; always (0, false)
    bind,          // named walk, integer result, 0x4080000c without one; failure -1
    named_bool,    // named walk, result text other than "false"; failure false
    code_value,    // unnamed walk, Code and the number in Description
    code_desc,     // named walk, Code (-99 without text, 0 when absent); failure -99
    code_desc_flag,  // as code_desc, delivers Code != 0; failure false
    count,         // named walk, integer result (-99 without text); failure -99
    admin_int,     // own document, named walk, integer result (-1 without one); failure 0
    own,           // the caller's own reader
};

enum class op_id {
    register_user, register_and_bind_user, modify_password, set_vas_detail_record, get_vas_detail_record,
    get_vas_user_info, authenticate_with_captcha, request_2_step_captcha, update_device_config_for_linkman_info,
    save_token, user_exist, register_user_with_mobile, register_user_with_email, request_mobile_captcha,
    request_mobile_auth_code, reset_password_by_email, reset_password_by_mobile, set_privacy, get_privacy,
    get_session_left_time, get_server_version,
    add_group, bind_device, change_device_group, get_device_info, modify_group,
    delete_group, get_my_ip, move_group, rename_device, unbind_device,
    get_alarm_history, get_alarm_history_unread_count, mark_alarm_history_all_read, mark_alarm_history_read,
    get_system_notification_info, register_user_by_mobile, nick_name_exists, upgrade_user_name, get_share_device,
    cancel_device_share, update_device_share, set_device_share, get_device_share_state_by_id, feedback, get_alarm,
    delete_alarm_history,
    authenticate_by_admin, register_user_by_admin, delete_user_by_admin, reset_user_password_by_admin,
    bind_device_to_user_by_admin, unbind_device_from_user_by_admin, get_device_by_sn_admin,
    count_
};

struct op_row {
    op_id id;
    const char* op;
    int service;  // MSG_TYPE_
    std::vector<child_row> children;
    reader_kind reader;
};

// One row per operation, indexed by op_id.
const op_row& operation(op_id id);

// A caller's parameter as the builder sees it (texts may be null).
struct share_array {
    const void* entries;  // _DeviceShareInfo[count]
    int count;
};
using op_arg = std::variant<const char*, int, bool, const _ZRGroupInfo*, share_array>;

}  // namespace websvc
