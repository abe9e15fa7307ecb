// The command port reading what a device sends on a logged-in connection: headers (12 bytes on
// protocol 1, 16 with a serial on protocol 2), bodies, replies matched to waiting and long-lived
// commands, requests from the device, unknown messages. The bytes come from the other end of a
// loopback connection, which is then shut: the port must end with a port error, never hang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>

#include "videokit_device/command.h"
#include "videokit_device/media_records.h"
#include "videokit_device/port.h"
#include "videokit_runtime/kit_setup.h"
#include "videokit_runtime/net.h"

#if PAVO_FUZZ_PROTOCOL == 1
using protocol = zr_v1_protocol;
#else
using protocol = zr_v2_protocol;
#endif
using port_t = net::net_port_tt<protocol>;

namespace {

struct Listener {
    int fd = -1;
    sockaddr_in address{};
    Listener() {
        kit_setup();
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), n) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &n) != 0)
            std::abort();
    }
};

void read_all(const net::body_ref& body) {
    if (!body) return;
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < body->size(); ++i) sink = sink ^ body->data()[i];
}

// Runs f on the strand and waits until it has run.
template <class F>
void on_strand(const net::strand_t& strand, F f) {
    std::promise<void> done;
    net::post(strand, [&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

net::command_ptr command(std::uint32_t code) {
    auto c = net::make_counted<net::net_port_command>();
    c->header.code = code;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Listener listener;
    // A loopback connection the machine cannot give now (ports still waiting after earlier
    // runs, a busy system) says nothing about the port: that input is skipped.
    int client = -1;
    for (int attempt = 0; attempt < 20 && client < 0; ++attempt) {
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (client >= 0 &&
            ::connect(client, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address) != 0) {
            ::close(client);
            client = -1;
        }
    }
    if (client < 0) return 0;
    const int server = ::accept(listener.fd, nullptr, nullptr);
    if (server < 0) {
        ::close(client);
        return 0;
    }

    socket_r s;
    s.x_new_instance();
    retained<socket_r> sock(s);
    s.release();
    sock->attach_socket(server);

    net::strand_t strand = net::make_strand();
    auto port = net::make_counted<port_t>();
    port->open(strand);
    std::promise<std::uint32_t> ended;
    port->evt_error = [&ended](std::uint32_t e) { ended.set_value(e); };
    port->evt_unknown_message = [](net::net_port_header_t, net::body_ref body) { read_all(body); };
    // Requests from the device: answer every other one, close the rest.
    port->evt_new_request = [n = 0](net::command_ptr request) mutable {
        read_all(request->body);
        if (n++ % 2 == 0 && request->reply_callback) {
            net::net_port_header_t h = request->header;
            h.code |= device_code::reply_flag;
            h.length = 0;
            request->reply_callback(h, nullptr);
        } else {
            request->close();
        }
    };

    // Commands the kit would have waiting: live video (long-lived) and device information,
    // whose reply closes it.
    auto video = command(device_code::open_video);
    video->reply_callback = [](net::net_port_header_t, net::body_ref body) {
        read_all(body);
        PROTO_OPEN_RTV_RESP_ r;
        if (body && body->size()) parse_open_video_reply(body->text(), &r);
    };
    auto info = command(device_code::device_info);
    info->reply_callback = [weak = net::weak_ref<net::net_port_command>(info)](net::net_port_header_t,
                                                                                net::body_ref body) {
        PROTO_DEV_INFO_RESP_ record;
        if (body) parse_device_info_reply(body->size() ? body->text() : nullptr, record);
        if (auto c = weak.lock()) c->close();
    };
    port->add_command(video);
    port->add_command(info);
    port->bind_socket(sock);

    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the port closed the connection
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    auto result = ended.get_future();
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) __builtin_trap();  // hung
    const std::uint32_t error = result.get();
    if (error == 0) __builtin_trap();

    on_strand(strand, [&] {
        port->evt_error = nullptr;
        port->evt_new_request = nullptr;
        port->evt_unknown_message = nullptr;
    });
    port->close();
    on_strand(strand, [] {});
    ::close(client);
    return 0;
}
