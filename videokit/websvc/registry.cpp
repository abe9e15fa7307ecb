// Registration of the web service's kit classes.
#include "videokit_websvc/registry.h"

#include <string>

#include "tls_client.h"

namespace websvc {
namespace {

// Turns one slot name into the address of the binder thunk for that websvc_t member, followed by a
// comma. PAVO_WEBSVC_SLOTS(PAVO_WEBSVC_ENTRY) thus expands to the whole slot list in the order the
// slot macro gives; the macro is undefined once the blocks are built.
#define PAVO_WEBSVC_ENTRY(name) &binder::slot<decltype(&websvc_t::name), &websvc_t::name>::call,

// Adapts the slot to server_t::send_message, which takes a const text and a message_result instead
// of an owned buffer and a raw callback; a null body is sent as an empty text.
void server_send_message(void* self, const char* op, char* body, callback_m* cb) {
    // The caller handed the body over: copied, then freed here.
    const std::string text = body ? body : "";
    // Freed only after the copy above, since text is built from it.
    kit::mem_free(body);
    static_cast<server_t*>(self)->send_message(op, text.c_str(), message_result(cb));
}

// Each block pairs a uid and its slot table with an object table; the slot addresses are placed by
// position, so they must follow the member order of server_slots.
constinit class_block<server_slots, false> g_server_block{
    {{bio_make_uid("uid.impl.server.server"), nullptr, nullptr},
     {&binder::slot<decltype(&server_t::set_addr), &server_t::set_addr>::call,
      &binder::slot<decltype(&server_t::cancel), &server_t::cancel>::call,
      &binder::slot<decltype(&server_t::set_keep_time), &server_t::set_keep_time>::call, &server_send_message}},
    bio_object_table<server_t>()};

constinit class_block<websvc_slots, false> g_websvc_block{
    {{bio_make_uid("uid.impl.server.websvc"), nullptr, nullptr}, {PAVO_WEBSVC_SLOTS(PAVO_WEBSVC_ENTRY)}},
    bio_object_table<websvc_t>()};

constinit class_block<updatesvc_slots, false> g_updatesvc_block{
    {{bio_make_uid("uid.impl.server.updatesvc"), nullptr, nullptr},
     {&binder::slot<decltype(&UpdateSvc_t::get_update_info), &UpdateSvc_t::get_update_info>::call}},
    bio_object_table<UpdateSvc_t>()};

#undef PAVO_WEBSVC_ENTRY

// Nodes are made and freed by their tree only.
struct node_object {
    // create yields no object, so a device node cannot be instanced through the registry; retain
    // and release change nothing and always report 1.
    static void* create() { return nullptr; }
    static int64_t retain(void*) { return 1; }
    static int64_t release(void*) { return 1; }
};

void node_get_device_config(void* self, _DEVICE_COMMAND command, void** out, int* size) {
    // A null node gives a null record and size 0, each written only when its pointer is given.
    if (!self) {
        if (out) *out = nullptr;
        if (size) *size = 0;
        return;
    }
    static_cast<device_t*>(self)->get_device_config(command, out, size);
}

constinit class_block<device_slots, false> g_device_block{
    {{bio_make_uid("uid.impl.device.device"), nullptr, nullptr}, {&node_get_device_config}},
    {{bio_make_uid(uid_object), nullptr, nullptr}, {&node_object::create, &node_object::retain, &node_object::release}}};

constinit class_block<device_manager_slots, false> g_device_manager_block{
    {{bio_make_uid("uid.impl.device.device_manager"), nullptr, nullptr},
     {&binder::slot<decltype(&device_manager_t::get_node), &device_manager_t::get_node>::call}},
    bio_object_table<device_manager_t>()};

}  // namespace
}  // namespace websvc

void register_device_binders() { bio_register_block(websvc::g_device_block); }

void register_device_manager_binders() { bio_register_block(websvc::g_device_manager_block); }

// Registration is tied to the dynamic initialization of these statics.
static int g_device_autorun = _autorun_help_get_result_(&register_device_binders);
static int g_device_manager_autorun = _autorun_help_get_result_(&register_device_manager_binders);

void register_server_binders() {
    websvc::keep_openssl_to_the_end();
    bio_register_block(websvc::g_server_block);
    bio_register_block(websvc::g_websvc_block);
    bio_register_block(websvc::g_updatesvc_block);
}

static int g_server_autorun = _autorun_help_get_result_(&register_server_binders);
