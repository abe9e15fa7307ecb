/*
 * Builds the table of web-service operation rows once and hands out one row per op_id. make_table
 * lists every row in op_id order. It then checks that each row's id equals its position, so
 * operation() can find a row by turning the id into an index. The table is a heap vector created
 * on the first call to operation() and never freed, so every later call reads the same rows.
 */
#include "operations.h"

#include <array>
#include <stdexcept>

#include "videokit_websvc/codes.h"

namespace websvc {

namespace {

// Short aliases so each child in the table reads as (name, kind, parameter); kinds other than text
// and integer are spelled out in full where used.
constexpr child_kind T = child_kind::text;
constexpr child_kind I = child_kind::integer;

// Returns the rows by value and throws std::logic_error if any row sits at a position other than
// its op_id; the check runs only after the whole vector is built.
std::vector<op_row> make_table() {
    using R = reader_kind;
    // Children are written in list order, while the third field picks which caller parameter fills
    // each one, so the two orders can differ. SetVASDetailRecord writes Flow (parameter 6) before
    // TimeLong (parameter 5), and its first child reads parameter 2, so no child in that row reads
    // parameter 1. SOAP names repeat: RegisterUser, BindDevice and UnbindDevice each appear once
    // under MSG_TYPE_CLIENT and once under MSG_TYPE_MANAGE. Rows are therefore told apart by id
    // and service, never by name alone. An empty child list means the request carries no children.
    std::vector<op_row> t = {
        {op_id::register_user, "RegisterUser", MSG_TYPE_CLIENT, {{"name", T, 1}, {"pass", T, 2}}, R::boolean},
        {op_id::register_and_bind_user, "RegisterAndBindUser", MSG_TYPE_CLIENT,
         {{"name", T, 1}, {"pass", T, 2}, {"sn", T, 3}, {"bindpass", T, 4}}, R::boolean},
        {op_id::modify_password, "ModifyPassword", MSG_TYPE_CLIENT, {{"oldPass", T, 1}, {"newPass", T, 2}}, R::boolean},
        {op_id::set_vas_detail_record, "SetVASDetailRecord", MSG_TYPE_CLIENT,
         {{"DeviceSN", T, 2}, {"StartTime", I, 3}, {"EndTime", I, 4}, {"Flow", I, 6}, {"TimeLong", I, 5}, {"Ip", T, 8},
          {"LoginWay", T, 7}, {"Destination", T, 9}},
         R::boolean},
        {op_id::get_vas_detail_record, "GetVASDetailRecord", MSG_TYPE_CLIENT,
         {{"DeviceSN", T, 1}, {"StartTime", I, 4}, {"EndTime", I, 5}, {"Ip", T, 2}, {"LoginWay", T, 3}, {"nextPageNum", I, 6}},
         R::boolean},
        {op_id::get_vas_user_info, "GetVASUserinfo", MSG_TYPE_CLIENT, {}, R::vas_user},
        {op_id::authenticate_with_captcha, "AuthenticateWithCaptcha", MSG_TYPE_CLIENT,
         {{"name", T, 1}, {"pass", T, 2}, {"captcha", T, 3}}, R::boolean},
        {op_id::request_2_step_captcha, "Request2StepCaptcha", MSG_TYPE_CLIENT, {{"name", T, 1}, {"type", I, 2}}, R::boolean},
        {op_id::update_device_config_for_linkman_info, "UpdateDeviceConfigForLinkManInfo", MSG_TYPE_CLIENT,
         {{"deviceID", I, 3}, {"linkmanName", T, 4}, {"linkmanMobile", T, 5}, {"linkmanAddress", T, 6}}, R::boolean},
        {op_id::save_token, "SaveDeviceToken", MSG_TYPE_TOKEN,
         {{"username", T, 3}, {"deviceType", I, 4}, {"deviceToken", T, 5}, {"forall", I, 6}, {"status", I, 7},
          {"timestamp", T, 8}, {"starttime", T, 9}, {"endtime", T, 10}, {"sn", T, 11}, {"key", T, 12}, {"sound", T, 13}},
         R::token},
        {op_id::user_exist, "UserExists", MSG_TYPE_CLIENT, {{"userName", T, 1}}, R::code},
        {op_id::register_user_with_mobile, "RegisterUserWithMobile", MSG_TYPE_CLIENT,
         {{"name", T, 1}, {"pass", T, 2}, {"mobile", T, 3}, {"captcha", T, 4}}, R::code},
        {op_id::register_user_with_email, "RegisterUserWithEmail", MSG_TYPE_CLIENT,
         {{"name", T, 1}, {"pass", T, 2}, {"email", T, 3}}, R::code},
        {op_id::request_mobile_captcha, "RequestMobileCaptcha", MSG_TYPE_CLIENT, {{"name", T, 1}, {"mobile", T, 2}}, R::code},
        {op_id::request_mobile_auth_code, "RequestMobileAuthCode", MSG_TYPE_CLIENT, {{"name", T, 1}, {"mobile", T, 2}}, R::code},
        {op_id::reset_password_by_email, "ResetPasswordByEMail", MSG_TYPE_CLIENT, {{"name", T, 1}, {"email", T, 2}}, R::code},
        {op_id::reset_password_by_mobile, "ResetPasswordByMobile", MSG_TYPE_CLIENT,
         {{"name", T, 1}, {"newpass", T, 2}, {"mobile", T, 3}, {"captcha", T, 4}}, R::code},
        {op_id::set_privacy, "SetPrivacy", MSG_TYPE_CLIENT, {{"sns", T, 1}, {"privacyStatus", I, 2}}, R::boolean},
        {op_id::get_privacy, "GetPrivacy", MSG_TYPE_CLIENT, {{"sn", T, 1}}, R::privacy},
        {op_id::get_session_left_time, "GetSessionLeftTime", MSG_TYPE_CLIENT, {}, R::session_time},
        {op_id::get_server_version, "Version", MSG_TYPE_CLIENT, {}, R::version},
        {op_id::add_group, "AddGroup", MSG_TYPE_CLIENT, {{"name", T, 1}, {"comment", T, 2}, {"parentID", I, 3}}, R::own},
        {op_id::bind_device, "BindDevice", MSG_TYPE_CLIENT, {{"sn", T, 1}, {"pass", T, 2}}, R::bind},
        {op_id::change_device_group, "ChangeDeviceGroup", MSG_TYPE_CLIENT, {{"deviceID", I, 1}, {"groupID", I, 2}},
         R::named_bool},
        {op_id::get_device_info, "GetDeviceInfoByIDNew", MSG_TYPE_CLIENT, {{"did", T, 1}}, R::own},
        {op_id::modify_group, "ModifyGroup", MSG_TYPE_CLIENT, {{"g", child_kind::group, 1}}, R::boolean},
        {op_id::delete_group, "DeleteGroup", MSG_TYPE_CLIENT, {{"groupID", I, 1}}, R::boolean},
        {op_id::get_my_ip, "GetMyIP", MSG_TYPE_CLIENT, {}, R::boolean},
        {op_id::move_group, "MoveGroup", MSG_TYPE_CLIENT, {{"groupID", I, 1}, {"parentID", I, 2}}, R::boolean},
        {op_id::rename_device, "RenameDevice", MSG_TYPE_CLIENT, {{"deviceID", I, 1}, {"newName", T, 2}}, R::boolean},
        {op_id::unbind_device, "UnbindDevice", MSG_TYPE_CLIENT, {{"deviceID", I, 1}}, R::boolean},
        {op_id::get_alarm_history, "GetAlarmHistory", MSG_TYPE_CLIENT, {{"startTime", T, 1}, {"endTime", T, 2}, {"pageIndex", I, 3}},
         R::own},
        {op_id::get_alarm_history_unread_count, "GetAlarmHistoryUnReadCount", MSG_TYPE_CLIENT, {}, R::count},
        {op_id::mark_alarm_history_all_read, "MarkAlarmHistoryAllRead", MSG_TYPE_CLIENT, {}, R::code_desc},
        {op_id::mark_alarm_history_read, "MarkAlarmHistroyRead", MSG_TYPE_CLIENT, {{"id", T, 1}}, R::code_desc},
        {op_id::get_system_notification_info, "GetSystemNoticationInfo", MSG_TYPE_CLIENT, {{"startTime", T, 1}, {"endTime", T, 2}},
         R::own},
        {op_id::register_user_by_mobile, "RegisterUserByMobile", MSG_TYPE_CLIENT,
         {{"mobile", T, 1}, {"nickname", T, 2}, {"pass", T, 3}, {"captcha", T, 4}}, R::code_desc},
        {op_id::nick_name_exists, "NickNameExists", MSG_TYPE_CLIENT, {{"nickName", T, 1}}, R::code_desc_flag},
        {op_id::upgrade_user_name, "UpdateUserName", MSG_TYPE_CLIENT, {{"userName", T, 1}, {"captCha", T, 2}}, R::code_desc},
        {op_id::get_share_device, "GetShareDevice", MSG_TYPE_CLIENT,
         {{"pageIndex", I, 1}, {"tags", T, 2}, {"isOnlie", child_kind::boolean, 3}}, R::own},
        {op_id::cancel_device_share, "CancelDeviceShare", MSG_TYPE_CLIENT, {{"ids", T, 1}}, R::code},
        {op_id::update_device_share, "UpdateDeviceShare", MSG_TYPE_CLIENT, {{"ds", child_kind::shares, 1}}, R::code},
        {op_id::set_device_share, "SetDeviceShare", MSG_TYPE_CLIENT, {{"ds", child_kind::shares, 1}}, R::code},
        {op_id::get_device_share_state_by_id, "GetDeviceShareStateById", MSG_TYPE_CLIENT, {{"deviceid", T, 1}}, R::code_value},
        {op_id::feedback, "Feedback", MSG_TYPE_CLIENT, {{"content", T, 1}, {"phone", T, 2}, {"qq", T, 3}}, R::code},
        {op_id::get_alarm, "GetAlarm", MSG_TYPE_CLIENT, {{"aid", T, 1}}, R::own},
        {op_id::delete_alarm_history, "DeleteAlarmHistory", MSG_TYPE_CLIENT, {{"alarmId", T, 1}}, R::code},
        {op_id::authenticate_by_admin, "Authenticate", MSG_TYPE_MANAGE, {{"adminUserName", T, 1}, {"password", T, 2}}, R::own},
        {op_id::register_user_by_admin, "RegisterUser", MSG_TYPE_MANAGE, {{"userName", T, 1}, {"passWord", T, 2}}, R::admin_int},
        {op_id::delete_user_by_admin, "DeleteUser", MSG_TYPE_MANAGE, {{"userName", T, 1}}, R::admin_int},
        {op_id::reset_user_password_by_admin, "ResetUserPassWord", MSG_TYPE_MANAGE, {{"userName", T, 1}}, R::admin_int},
        {op_id::bind_device_to_user_by_admin, "BindDevice", MSG_TYPE_MANAGE,
         {{"userName", T, 1}, {"sn", T, 2}, {"devicePassword", T, 3}}, R::admin_int},
        {op_id::unbind_device_from_user_by_admin, "UnbindDevice", MSG_TYPE_MANAGE, {{"userName", T, 1}, {"sn", T, 2}},
         R::admin_int},
        {op_id::get_device_by_sn_admin, "GetDeviceInfoBySN", MSG_TYPE_MANAGE, {{"sn", T, 1}}, R::own},
    };
    // Guards the indexing in operation(): adding a row, or reordering op_id without matching the
    // table, makes some row carry the wrong id. For example, if the set_privacy and get_privacy
    // rows swapped places, position 17 would hold id 18 and this throws. It does not check that
    // the table covers every id before count_. A missing trailing row shows up only as an
    // out_of_range from at().
    for (size_t i = 0; i < t.size(); ++i)
        if (static_cast<size_t>(t[i].id) != i) throw std::logic_error("operation table out of order");
    return t;
}

}  // namespace

// The function-local static is initialized on the first call, and concurrent first callers wait
// for it as C++11 requires. If make_table throws, the exception reaches this caller and the next
// call tries again. The returned reference stays valid for the rest of the process because the
// vector is never deleted.
const op_row& operation(op_id id) {
    // Never destroyed: a kit thread may still send a request while exit()
    // destroys the statics.
    static const auto* table = new std::vector<op_row>(make_table());
    // at() rather than []: an id at or past the table's size, such as count_, throws
    // std::out_of_range instead of reading outside the vector.
    return table->at(static_cast<size_t>(id));
}

}  // namespace websvc
