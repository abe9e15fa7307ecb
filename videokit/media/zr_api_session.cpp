// The C boundary, sign-in and device-tree entries: one web-service object per
// session, every operation waited for on the caller's thread.
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

#include "videokit_runtime/callback.h"
#include "videokit_runtime/timer.h"
#include "videokit_websvc/registry.h"
#include "zr_api_impl.h"

// Pins the packed C layout: a 2-byte port at offset 8 puts every later pointer field on an
// unaligned offset, and keep_time ends the record at 54.
static_assert(sizeof(_LOGIN_PARAM) == 54 && offsetof(_LOGIN_PARAM, port) == 8 && offsetof(_LOGIN_PARAM, user) == 10 &&
              offsetof(_LOGIN_PARAM, password) == 18 && offsetof(_LOGIN_PARAM, os) == 26 &&
              offsetof(_LOGIN_PARAM, device) == 34 && offsetof(_LOGIN_PARAM, version) == 42 &&
              offsetof(_LOGIN_PARAM, keep_time) == 50);
// The C view of the session's user record is the web service's own.
static_assert(sizeof(_USER_INFO) == sizeof(websvc::_USER_INFO) && sizeof(_USER_INFO) == 94);
// Matching offsets let zr_get_user_info hand out the session's own record under the C type with a
// plain reinterpret_cast.
static_assert(offsetof(_USER_INFO, Name) == offsetof(websvc::_USER_INFO, Name) &&
              offsetof(_USER_INFO, EmailValid) == offsetof(websvc::_USER_INFO, EmailValid) &&
              offsetof(_USER_INFO, Actor) == offsetof(websvc::_USER_INFO, Actor) &&
              offsetof(_USER_INFO, Role2) == offsetof(websvc::_USER_INFO, Role2) &&
              offsetof(_USER_INFO, UseAlarmService) == 89 && offsetof(_USER_INFO, UseTransferService) == 90);

namespace zr::detail {

// The lock serialises appends from any thread; each call adds one record, so two calls for the
// same object get two distinct handles.
proxy_obj_t* new_handle(void* object) {
    static std::mutex m;
    // A deque: records never move. Never destroyed: a handle may still be
    // used on a kit thread while exit() destroys the statics.
    static auto* records = new std::deque<proxy_obj_t>;
    std::lock_guard l(m);
    proxy_obj_t& h = records->emplace_back();
    h.set_obj(object);
    return &h;
}

}  // namespace zr::detail

using websvc::websvc_r;
using websvc::websvc_slots;
using zr::detail::masked;
using zr::detail::new_handle;

namespace {

using bool_waiter = bas::TAsynWaiter<void(int, bool)>;

// Starts one web-service operation with a waiter and waits for its answer.
template <class M, class... A>
std::pair<int, bool> run_websvc(websvc_r svc, M member, A... args) {
    // The waiter is the callback passed as the operation's last argument; wait blocks the caller
    // until it fires, and its two values are the code and success flag returned.
    bool_waiter w;
    bas::callback<void(int, bool)> cb(w);
    svc.call(member, args..., cb.get_handle());
    w.wait(-1);
    return {w.v1(), w.v2()};
}

// Yields an empty websvc_r once a failed login or a logout has reset the record; callers map that
// to ZR_ERR_EMPTY.
websvc_r session_of(void* session) { return websvc_r(static_cast<proxy_obj_t*>(session)->get_obj()); }

using tree_ptr = std::shared_ptr<websvc::device_manager_t>;
// Tree records hold a heap-allocated shared_ptr, not the manager; a reset record yields null.
tree_ptr* tree_of(void* tree) { return static_cast<tree_ptr*>(static_cast<proxy_obj_t*>(tree)->get_obj()); }

// Asks the node for its DEVICE_CMD_RECORD config; the size is ignored, and rec starts null so a
// node that fills nothing in gives null, which callers treat as an argument error.
const websvc::_NODE_INFO* record_of(void* node) {
    void* rec = nullptr;
    int size = 0;
    static_cast<websvc::device_t*>(node)->get_device_config(websvc::DEVICE_CMD_RECORD, &rec, &size);
    return static_cast<const websvc::_NODE_INFO*>(rec);
}

}  // namespace

extern "C" {

uint32_t zr_login(const _LOGIN_PARAM* param, void** session_out, char* text, int text_size) {
    if (!param || !session_out) return ZR_ERR_ARGUMENT;
    // The record is byte-packed: its fields are taken by value, never by reference.
    const char* const host = param->host;
    const uint16_t port = param->port;
    const char* const user = param->user;
    const char* const password = param->password;
    const char* const os = param->os;
    const char* const device = param->device;
    const char* const version = param->version;
    const uint32_t keep_time = param->keep_time;
    // A zero port is refused along with any null text field.
    if (!host || !user || !password || !os || !device || !version || port == 0) return ZR_ERR_ARGUMENT;
    websvc_r svc;
    if (!svc.x_new_instance()) {
        *session_out = nullptr;
        return ZR_ERR_ARGUMENT;
    }
    // The record is made before the address and platform info are set, so each failure from here
    // on empties it and clears the output.
    proxy_obj_t* handle = new_handle(svc.x_self());
    if (!svc.call(&websvc_slots::set_addr, host, port) ||
        !svc.call(&websvc_slots::set_plat_info, os, device, version)) {
        svc.release();
        handle->reset_obj();
        *session_out = nullptr;
        return ZR_ERR_ARGUMENT;
    }
    // Whether the keep time was accepted is not checked.
    svc.call(&websvc_slots::set_keep_time, keep_time);
    *session_out = handle;

    // The session is already in the caller's hands before authentication runs.
    auto [code, ok] = run_websvc(svc, &websvc_slots::authenticate, user, password);
    // On err_signin_http authenticate_v1 is tried; only its flag counts, and the session stays
    // open and handed out whether it succeeds or not.
    if (code == websvc::err_signin_http) {
        auto [code1, ok1] = run_websvc(svc, &websvc_slots::authenticate_v1, user, password);
        (void)code1;
        return ok1 ? ZR_OK : ZR_LOGIN_FALLBACK_REFUSED;
    }
    // Copies the session's describe text only when the caller gave a buffer of at least one byte.
    const auto copy_describe = [&] {
        if (text && text_size >= 1)
            zr::detail::copy_text(text, static_cast<size_t>(text_size), svc.call(&websvc_slots::get_describe));
    };
    if (!ok) {
        copy_describe();
        svc.release();
        handle->reset_obj();
        *session_out = nullptr;
        // The code is masked; if nothing is left, for example with 0 or 0x10000000,
        // ZR_LOGIN_REFUSED is returned instead.
        const uint32_t m = masked(static_cast<uint32_t>(code));
        return m ? m : ZR_LOGIN_REFUSED;
    }
    // A successful sign-in carrying the notice code keeps the session and returns the describe
    // text with ZR_LOGIN_NOTICE.
    if (code == static_cast<int>(ZR_LOGIN_NOTICE)) {
        copy_describe();
        return ZR_LOGIN_NOTICE;
    }
    return ZR_OK;
}

uint32_t zr_logout(void* session) {
    if (!session) return ZR_ERR_ARGUMENT;
    websvc_r svc = session_of(session);
    if (!svc) return ZR_ERR_EMPTY;
    // The logout is waited for but its result is ignored; the record is emptied before the service
    // is released, so later calls answer ZR_ERR_EMPTY.
    run_websvc(svc, &websvc_slots::logout);
    static_cast<proxy_obj_t*>(session)->reset_obj();
    svc.release();
    return ZR_OK;
}

uint32_t zr_get_group_list(void* session) {
    if (!session) return ZR_ERR_ARGUMENT;
    websvc_r svc = session_of(session);
    if (!svc) return ZR_ERR_EMPTY;
    auto [code, ok] = run_websvc(svc, &websvc_slots::get_group_list);
    // A failure code is masked to its low 28 bits.
    return ok ? ZR_OK : masked(static_cast<uint32_t>(code));
}

uint32_t zr_get_transfer_info(void* session) {
    if (!session) return ZR_ERR_ARGUMENT;
    websvc_r svc = session_of(session);
    if (!svc) return ZR_ERR_EMPTY;
    auto [code, ok] = run_websvc(svc, &websvc_slots::get_transfer_service_info_ex);
    return ok ? ZR_OK : masked(static_cast<uint32_t>(code));
}

uint32_t zr_get_user_info(void* session, _USER_INFO** out) {
    if (!session || !out) return ZR_ERR_ARGUMENT;
    *out = nullptr;
    websvc_r svc = session_of(session);
    if (!svc) return ZR_ERR_EMPTY;
    *out = reinterpret_cast<_USER_INFO*>(const_cast<websvc::_USER_INFO*>(svc.call(&websvc_slots::user_info)));
    return ZR_OK;
}

uint32_t zr_get_server_time(void* session, int64_t* seconds_out) {
    if (!session || !seconds_out) return ZR_ERR_ARGUMENT;
    *seconds_out = 0;
    websvc_r svc = session_of(session);
    if (!svc) return ZR_ERR_EMPTY;
    auto [code, ok] = run_websvc(svc, &websvc_slots::get_server_time);
    (void)code;
    // A failed fetch is reported as ZR_ERR_ARGUMENT; its code is dropped.
    if (!ok) return ZR_ERR_ARGUMENT;
    const char* stored = svc.call(&websvc_slots::server_time);
    // No stored text leaves 0 in the output and still succeeds.
    if (!stored) return ZR_OK;
    // Fractional seconds are dropped; the session's own text is left as it is.
    std::string text(stored);
    if (const size_t dot = text.find('.'); dot != std::string::npos) text.resize(dot);
    *seconds_out = static_cast<int64_t>(times_r::string2time(text.c_str()));
    return ZR_OK;
}

uint32_t zr_get_device_tree(void* session, void** tree_out) {
    if (!session || !tree_out) return ZR_ERR_ARGUMENT;
    websvc_r svc = session_of(session);
    if (!svc) return ZR_ERR_EMPTY;
    // The tree is kept in a heap shared_ptr so the handle shares ownership of the manager; an
    // empty pointer is freed and ZR_ERR_RESULT returned.
    auto* tree = new tree_ptr(svc.call(&websvc_slots::get_tree));
    if (!*tree) {
        delete tree;
        return ZR_ERR_RESULT;
    }
    *tree_out = new_handle(tree);
    return ZR_OK;
}

uint32_t zr_get_tree_root(void* tree, void** node_out) {
    if (!tree || !node_out) return ZR_ERR_ARGUMENT;
    *node_out = nullptr;
    tree_ptr* t = tree_of(tree);
    if (!t) return ZR_ERR_EMPTY;
    *node_out = (*t)->get_root();
    return ZR_OK;
}

uint32_t zr_get_device_count(void* tree, int* count_out) {
    if (!tree || !count_out) return ZR_ERR_ARGUMENT;
    tree_ptr* t = tree_of(tree);
    if (!t) return ZR_ERR_EMPTY;
    *count_out = static_cast<int>((*t)->get_all_device_count());
    return ZR_OK;
}

uint32_t zr_get_device_at(void* tree, int index, void** node_out) {
    // Only a negative index is refused here; the upper bound is left to get_all_device_at.
    if (!tree || !node_out || index < 0) return ZR_ERR_ARGUMENT;
    *node_out = nullptr;
    tree_ptr* t = tree_of(tree);
    if (!t) return ZR_ERR_EMPTY;
    *node_out = (*t)->get_all_device_at(static_cast<uint32_t>(index));
    return ZR_OK;
}

uint32_t zr_release_device_tree(void* tree) {
    if (!tree) return ZR_ERR_ARGUMENT;
    tree_ptr* t = tree_of(tree);
    if (!t) return ZR_ERR_EMPTY;
    // The record is emptied before the shared_ptr is deleted, so later tree calls answer
    // ZR_ERR_EMPTY.
    static_cast<proxy_obj_t*>(tree)->reset_obj();
    delete t;
    return ZR_OK;
}

uint32_t zr_get_node_type(void* node, int* type_out) {
    if (!node || !type_out) return ZR_ERR_ARGUMENT;
    *type_out = 0;
    const websvc::_NODE_INFO* rec = record_of(node);
    if (!rec) return ZR_ERR_ARGUMENT;
    *type_out = rec->type;
    return ZR_OK;
}

uint32_t zr_get_node_name(void* node, char** name_out) {
    if (!node || !name_out) return ZR_ERR_ARGUMENT;
    *name_out = nullptr;
    // The root is a group made without a record of its own: no name.
    auto* n = static_cast<websvc::device_t*>(node);
    if (!n->get_parent() && n->type() == websvc::NODE_GROUP && !n->info().data) return ZR_OK;
    const websvc::_NODE_INFO* rec = record_of(node);
    if (!rec || !rec->data) return ZR_ERR_ARGUMENT;
    // The data's layout follows the record type; devices and channel devices share the device
    // layout.
    switch (rec->type) {
    case websvc::NODE_CHANNEL:
        *name_out = static_cast<websvc::_CHANNEL_NODE_DATA*>(rec->data)->Name;
        return ZR_OK;
    case websvc::NODE_GROUP:
        *name_out = static_cast<websvc::_GROUP_NODE_DATA*>(rec->data)->Name;
        return ZR_OK;
    case websvc::NODE_DEVICE:
    case websvc::NODE_CHANNEL_DEVICE:
        *name_out = static_cast<websvc::_DEVICE_NODE_DATA*>(rec->data)->Name;
        return ZR_OK;
    // Any other type has no name and is refused.
    default:
        return ZR_ERR_ARGUMENT;
    }
}

uint32_t zr_get_node_online(void* node, bool* online_out) {
    if (!node || !online_out) return ZR_ERR_ARGUMENT;
    *online_out = static_cast<websvc::device_t*>(node)->is_online();
    return ZR_OK;
}

}  // extern "C"
