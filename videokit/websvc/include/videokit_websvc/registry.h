// The web service's three kit classes in the kit's class registry:
// "uid.impl.server.websvc" (websvc_t), "uid.impl.server.server" (server_t)
// and "uid.impl.server.updatesvc" (UpdateSvc_t). Each table slot takes the
// instance first and then the method's arguments, with every result callback
// passed as a `callback_m*` (the slot takes its own reference to it).
//
//     websvc_r svc;
//     svc.x_new_instance();
//     svc.call(&websvc_slots::set_addr, "127.0.0.1", port);
//     bas::callback<void(int, bool)> done = ...;
//     svc.call(&websvc_slots::authenticate, "name", "password", done.get_handle());
//     svc.release();
#pragma once

#include <type_traits>
#include <utility>

#include "videokit_runtime/callback.h"
#include "videokit_runtime/object.h"
#include "videokit_websvc/update.h"
#include "videokit_websvc/websvc.h"

// Registers the three classes (idempotent); runs at load and from kit_setup.
void register_server_binders();
// "uid.impl.device.device" (a node of a device tree) and
// "uid.impl.device.device_manager" (a tree); idempotent, at load and from kit_setup.
void register_device_binders();
void register_device_manager_binders();

namespace websvc {
namespace binder {

template <class T>
struct slot_arg {
    using type = T;
};
template <class S>
struct slot_arg<bas::callback<S>> {
    using type = callback_m*;
};
template <class T>
using slot_arg_t = typename slot_arg<T>::type;

// The table entry of member function MF: the instance as void*, callbacks
// as callback_m*.
template <class MFT, MFT MF>
struct slot;
template <class C, class R, class... A, R (C::*MF)(A...)>
struct slot<R (C::*)(A...), MF> {
    static R call(void* self, slot_arg_t<A>... a) { return (static_cast<C*>(self)->*MF)(static_cast<A>(a)...); }
    using fn = R (*)(void*, slot_arg_t<A>...);
};
template <class C, class R, class... A, R (C::*MF)(A...) const>
struct slot<R (C::*)(A...) const, MF> {
    static R call(void* self, slot_arg_t<A>... a) { return (static_cast<const C*>(self)->*MF)(static_cast<A>(a)...); }
    using fn = R (*)(void*, slot_arg_t<A>...);
};

}  // namespace binder

#define PAVO_WEBSVC_SLOT(cls, name) typename ::websvc::binder::slot<decltype(&cls::name), &cls::name>::fn name;

// Slot order of "uid.impl.server.websvc".
#define PAVO_WEBSVC_SLOTS(X)                                                                                          \
    X(logout) X(set_addr) X(set_plat_info) X(set_keep_time) X(authenticate_v1) X(authenticate) X(add_group)          \
    X(bind_device) X(change_device_group) X(delete_group) X(get_device_info) X(get_device_list) X(get_group_list)    \
    X(get_my_ip) X(get_user_info) X(modify_group) X(move_group) X(rename_device) X(unbind_device) X(register_user)   \
    X(register_and_bind_user) X(get_dispatch_alarm) X(get_history_alarm) X(handle_alarm)                             \
    X(get_alarm_handled_history) X(get_transfer_service_info) X(get_server_time) X(modify_password)                  \
    X(get_disposing_alarm) X(update_handled_alarm) X(set_vas_detail_record) X(get_vas_detail_record)                \
    X(get_vas_user_info) X(get_transfer_service_info_ex) X(get_device_transfer_config) X(authenticate_with_captcha)  \
    X(get_sms_alarm_detail_bill) X(request_2_step_captcha) X(update_device_config_for_linkman_info) X(save_token)    \
    X(user_exist) X(register_user_with_mobile) X(register_user_with_email) X(request_mobile_captcha)                 \
    X(request_mobile_auth_code) X(reset_password_by_email) X(reset_password_by_mobile) X(set_privacy)               \
    X(get_privacy) X(get_session_left_time) X(get_server_version) X(get_alarm_history)                              \
    X(get_alarm_history_unread_count) X(mark_alarm_history_all_read) X(mark_alarm_history_read)                     \
    X(get_system_notification_info) X(register_user_by_mobile) X(nick_name_exists) X(upgrade_user_name)             \
    X(get_share_device) X(cancel_device_share) X(update_device_share) X(set_device_share)                           \
    X(get_device_share_state_by_id) X(feedback) X(get_alarm) X(delete_alarm_history) X(common_command)              \
    X(get_alarm_history_list) X(get_alarm_history_count) X(get_sys_noti_info_list) X(get_sys_noti_info_count)       \
    X(user_info) X(server_time) X(server_version) X(get_tree) X(get_describe) X(vas_user_info)                      \
    X(transfer_info_list) X(vas_info_list) X(device_info_new_list) X(authenticate_by_admin)                         \
    X(register_user_by_admin) X(delete_user_by_admin) X(reset_user_password_by_admin)                               \
    X(bind_device_to_user_by_admin) X(unbind_device_from_user_by_admin) X(get_device_by_sn_admin)

#define PAVO_WEBSVC_FIELD(name) PAVO_WEBSVC_SLOT(websvc_t, name)
struct websvc_slots {
    PAVO_WEBSVC_SLOTS(PAVO_WEBSVC_FIELD)
};
#undef PAVO_WEBSVC_FIELD

// "uid.impl.server.server". send_message takes the body over: a kit text
// (kit::mem_strdup, mem_zalloc) that the slot frees after copying it.
struct server_slots {
    PAVO_WEBSVC_SLOT(server_t, set_addr)
    PAVO_WEBSVC_SLOT(server_t, cancel)
    PAVO_WEBSVC_SLOT(server_t, set_keep_time)
    void (*send_message)(void* self, const char* op, char* body, callback_m* cb);
};

// "uid.impl.server.updatesvc".
struct updatesvc_slots {
    PAVO_WEBSVC_SLOT(UpdateSvc_t, get_update_info)
};

// Client handles: copies do not retain; x_new_instance makes an instance
// (count 1) and release gives the reference back.
template <class H, class Slots>
class server_handle_t : public kit_handle_t<H, Slots, false> {
public:
    using kit_handle_t<H, Slots, false>::kit_handle_t;
    static void ensure_registered() { register_server_binders(); }
    template <class M, class... A>
    auto call(M Slots::*m, A&&... a) const {
        return kit_call(static_cast<const H&>(*this), m, std::forward<A>(a)...);
    }
};

class websvc_r : public server_handle_t<websvc_r, websvc_slots> {
public:
    static constexpr const char* uid_text = "uid.impl.server.websvc";
    using server_handle_t::server_handle_t;
};

class server_r : public server_handle_t<server_r, server_slots> {
public:
    static constexpr const char* uid_text = "uid.impl.server.server";
    using server_handle_t::server_handle_t;
};

class updatesvc_r : public server_handle_t<updatesvc_r, updatesvc_slots> {
public:
    static constexpr const char* uid_text = "uid.impl.server.updatesvc";
    using server_handle_t::server_handle_t;
};

// "uid.impl.device.device": a node of a device tree. Nodes belong to their
// tree: the object table makes none (create gives null) and its retain and
// release leave the node to the tree.
struct device_slots {
    // Command 1: the node's record; command 2: the record with its transfer record as extra.
    void (*get_device_config)(void* self, _DEVICE_COMMAND command, void** out, int* size);
};

template <class H, class Base>
struct device_ix : Base {
    void get_device_config(_DEVICE_COMMAND command, void** out, int* size) const {
        kit_call(static_cast<const H&>(*this), &device_slots::get_device_config, command, out, size);
    }
};

class device_r : public kit_handle_t<device_r, device_slots, false>,
                 public device_ix<device_r, object_ix<device_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.device.device";
    static void ensure_registered() { register_device_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

// "uid.impl.device.device_manager": a device tree, a counted kit object
// (x_new_instance makes an empty one, release at the last reference frees it).
struct device_manager_slots {
    // As device_manager_t::get_node: the node of (id, type), made when new.
    device_t* (*get_node)(void* self, int32_t id, int32_t type);
};

template <class H, class Base>
struct device_manager_ix : Base {
    device_t* get_node(int32_t id, int32_t type) const {
        return kit_call(static_cast<const H&>(*this), &device_manager_slots::get_node, id, type);
    }
};

class device_manager_r : public kit_handle_t<device_manager_r, device_manager_slots, false>,
                         public device_manager_ix<device_manager_r, object_ix<device_manager_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.device.device_manager";
    static void ensure_registered() { register_device_manager_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
};

}  // namespace websvc
