// Class blocks of the network classes.
#include "net_impl.h"

// Adapts each socket slot, which receives the object as void*, to the socket_t member. The braced
// list below fills socket_slots in declaration order, so its entries must keep the order of the
// slot fields.
template <class T>
struct _bio_binder_socket_ {
    static void attach_socket(void* s, int fd) { static_cast<T*>(s)->attach_socket(fd); }
    static void close_socket(void* s) { static_cast<T*>(s)->close_socket(); }
    static void get_peer_addr(void* s, char* t, uint32_t n, uint16_t* p) { static_cast<T*>(s)->get_peer_addr(t, n, p); }
    static void set_no_delay(void* s, bool on) { static_cast<T*>(s)->set_no_delay(on); }
    static void set_send_buffer_size(void* s, uint32_t n) { static_cast<T*>(s)->set_send_buffer_size(n); }
    static void set_send_low_watermark(void* s, uint32_t n) { static_cast<T*>(s)->set_send_low_watermark(n); }
    static uint32_t write(void* s, const void* d, uint32_t n) { return static_cast<T*>(s)->write(d, n); }
    static uint32_t write_buffer(void* s, buffer* b) { return static_cast<T*>(s)->write_buffer(b); }
    static uint32_t read(void* s, void* d, uint32_t n) { return static_cast<T*>(s)->read(d, n); }
    static uint32_t read_buffer(void* s, buffer* b) { return static_cast<T*>(s)->read_buffer(b); }
    static uint32_t read_some(void* s, void* d, uint32_t n) { return static_cast<T*>(s)->read_some(d, n); }
    static void send(void* s, const void* d, uint32_t n, callback_m* c) { static_cast<T*>(s)->send(d, n, c); }
    static void send_buffer(void* s, buffer* b, callback_m* c) { static_cast<T*>(s)->send_buffer(b, c); }
    static void recv(void* s, void* d, uint32_t n, callback_m* c) { static_cast<T*>(s)->recv(d, n, c); }
    static void recv_some(void* s, void* d, uint32_t n, callback_m* c) { static_cast<T*>(s)->recv_some(d, n, c); }
    static callback_m* hook_on_send(void* s, callback_m* c) { return static_cast<T*>(s)->hook_on_send(c); }
    static callback_m* hook_on_recv(void* s, callback_m* c) { return static_cast<T*>(s)->hook_on_recv(c); }
    static callback_m* hook_on_error(void* s, callback_m* c) { return static_cast<T*>(s)->hook_on_error(c); }
};

// The socket handle passes through by reference to connect and connect_il.
template <class T>
struct _bio_binder_connector_ {
    static void connect(void* s, socket_r& k, const char* h, uint16_t p, callback_m* c) {
        static_cast<T*>(s)->connect(k, h, p, c);
    }
    static int connect_il(void* s, socket_r& k, const char* h, uint16_t p) { return static_cast<T*>(s)->connect_il(k, h, p); }
};

// Binds the acceptor's start, stop and hook slots to acceptor_t.
template <class T>
struct _bio_binder_acceptor_ {
    static bool start(void* s, const char* h, uint16_t p) { return static_cast<T*>(s)->start(h, p); }
    static void stop(void* s) { static_cast<T*>(s)->stop(); }
    static callback_m* hook_on_accept(void* s, callback_m* c) { return static_cast<T*>(s)->hook_on_accept(c); }
};

// Binds the UDP slots. The broadcast port is a 32-bit value here, while the multicast port is
// 16-bit.
template <class T>
struct _bio_binder_udp_socket_ {
    static void send_to(void* s, const char* h, uint16_t p, const void* d, uint32_t n, callback_m* c) {
        static_cast<T*>(s)->send_to(h, p, d, n, c);
    }
    static void recv_from(void* s, void* d, uint32_t n, callback_m* c) { static_cast<T*>(s)->recv_from(d, n, c); }
    static bool set_broadcast(void* s, const char* a, uint32_t p) { return static_cast<T*>(s)->set_broadcast(a, p); }
    static bool join_multicast(void* s, const char* a, uint16_t p, const char* g) {
        return static_cast<T*>(s)->join_multicast(a, p, g);
    }
    static bool leave_multicast(void* s, const char* g) { return static_cast<T*>(s)->leave_multicast(g); }
    static void open_udp(void* s, const char* a, uint16_t p) { static_cast<T*>(s)->open_udp(a, p); }
    static void close_udp(void* s) { static_cast<T*>(s)->close_udp(); }
    static callback_m* hook_on_send(void* s, callback_m* c) { return static_cast<T*>(s)->hook_on_send(c); }
    static callback_m* hook_on_recv(void* s, callback_m* c) { return static_cast<T*>(s)->hook_on_recv(c); }
};

namespace {

using B = _bio_binder_socket_<socket_t>;
// With true, the block carries an active-object table after the object table, in addition to the
// uid header and the slot functions. The asserts at the end of this namespace pin that layout.
constinit class_block<socket_slots, true> g_socket_block{
    {{bio_make_uid("uid.impl.bas.net.socket"), nullptr, nullptr},
     {&B::attach_socket, &B::close_socket, &B::get_peer_addr, &B::set_no_delay, &B::set_send_buffer_size,
      &B::set_send_low_watermark, &B::write, &B::write_buffer, &B::read, &B::read_buffer, &B::read_some, &B::send,
      &B::send_buffer, &B::recv, &B::recv_some, &B::hook_on_send, &B::hook_on_recv, &B::hook_on_error}},
    bio_object_table<socket_t>(),
    bio_active_object_table<socket_t>()};

using U = _bio_binder_udp_socket_<udp_socket_t>;
// Builds the UDP block in the same three-table form, with the nine UDP slots in slot order.
constinit class_block<udp_socket_slots, true> g_udp_block{
    {{bio_make_uid("uid.impl.bas.net.udp_socket"), nullptr, nullptr},
     {&U::send_to, &U::recv_from, &U::set_broadcast, &U::join_multicast, &U::leave_multicast, &U::open_udp,
      &U::close_udp, &U::hook_on_send, &U::hook_on_recv}},
    bio_object_table<udp_socket_t>(),
    bio_active_object_table<udp_socket_t>()};

using C = _bio_binder_connector_<connector_t>;
// Builds the connector block with its two slots: the callback connect and the blocking connect_il.
constinit class_block<connector_slots, true> g_connector_block{
    {{bio_make_uid("uid.impl.bas.net.connector"), nullptr, nullptr}, {&C::connect, &C::connect_il}},
    bio_object_table<connector_t>(),
    bio_active_object_table<connector_t>()};

using A = _bio_binder_acceptor_<acceptor_t>;
// Builds the acceptor block with its start, stop and accept-hook slots.
constinit class_block<acceptor_slots, true> g_acceptor_block{
    {{bio_make_uid("uid.impl.bas.net.acceptor"), nullptr, nullptr}, {&A::start, &A::stop, &A::hook_on_accept}},
    bio_object_table<acceptor_t>(),
    bio_active_object_table<acceptor_t>()};

using socket_block = class_block<socket_slots, true>;
// Standard layout is what makes offsetof defined for this type.
static_assert(std::is_standard_layout_v<socket_block>);
// The object table starts right after the slot table, with no padding between them.
static_assert(offsetof(socket_block, obj) == sizeof(table_t<socket_slots>));
// The active-object table sits at sizeof(table_t<socket_slots>) + sizeof(table_t<object_slots>),
// directly after the object table.
static_assert(offsetof(socket_block, act) == sizeof(table_t<socket_slots>) + sizeof(table_t<object_slots>));

}  // namespace

// Registers the four network blocks. The kit start-up calls this function as well as the static
// hook below.
void register_net_binders() {
    bio_register_block(g_socket_block);
    bio_register_block(g_udp_block);
    bio_register_block(g_connector_block);
    bio_register_block(g_acceptor_block);
}

// Registers the blocks during static initialisation. The int only forces the call.
static int g_net_autorun = _autorun_help_get_result_(&register_net_binders);
