// ./pavo bench device_connect [--rounds N] [--smoke]
//
// Time from a device proxy's start_auth to its answer, in one run:
//   raw                  - a blocking Asio connect and one login round trip;
//   direct               - the proxy over a direct address;
//   relay_after_refusal  - the direct address refuses, the relay logs in;
//   relay_while_black_hole - the direct address never answers; the relay's
//                          login is reported without waiting for it.
// Each kit path against raw, wall time (a latency), in rounds whose order
// alternates: median and spread of each and of the rounds' ratios. No goal.
// Correctness: every login is answered with success. A short run (--smoke)
// logs in twice each way.
#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <openssl/crypto.h>

#include "bench_harness.h"
#include "peers_camera/camera_peer.h"
#include "peers_camera/relay_peer.h"
#include "videokit_device/connect.h"
#include "videokit_device/login_message.h"
#include "videokit_device/protocol.h"
#include "videokit_device/proxy.h"
#include "videokit_device/settings.h"
#include "videokit_runtime/kit_setup.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using namespace peers::camera;

auth_info_t credentials(const CameraSettings& cs) {
    auth_info_t info;
    copy_text_field(info.user_name, cs.user_name.c_str());
    copy_text_field(info.password, cs.password.c_str());
    copy_text_field(info.sn, cs.serial.c_str());
    return info;
}

void set_entry(address_entry_t& e, uint16_t port) {
    copy_text_field(e.address, "127.0.0.1");
    e.port = port;
}

double raw_once(uint16_t port, const auth_info_t& info) {
    auto t0 = clock_type::now();
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    std::string text = build_login_message(info);
    authenticate::zr_protocol_header_t h{device_code::login, static_cast<uint32_t>(text.size()), 0};
    h.transfer();
    std::string msg(reinterpret_cast<const char*>(&h), sizeof h);
    msg += text;
    asio::write(s, asio::buffer(msg));
    authenticate::zr_protocol_header_t r;
    asio::read(s, asio::buffer(&r, sizeof r));
    r.transfer();
    std::vector<char> body(r.length);
    if (r.length) asio::read(s, asio::buffer(body));
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// Milliseconds from a device proxy's start_auth to its answer; -1 on failure.
// The proxy is closed and released afterwards (a direct attempt still under way
// ends on its own).
double kit_once(const connect_info_t& info, const auth_info_t& creds) {
    pu_proxy_t* proxy = pu_proxy_t::create();
    proxy->set_auth_info(creds.user_name, creds.password, creds.sn, creds.auth_type);
    auto text = [](const address_entry_t& e) { return e.given() ? e.address : nullptr; };
    proxy->set_connect_info(text(info.direct_1), info.direct_1.port, text(info.direct_2), info.direct_2.port,
                            text(info.nat_1), info.nat_1.port, text(info.nat_2), info.nat_2.port, text(info.relay),
                            info.relay.port, creds.sn, info.policy, info.manager_kind, info.method_mask);
    bas::TAsynWaiter<void(int)> w;
    auto t0 = clock_type::now();
    proxy->start_auth(bas::callback<void(int)>(w));
    bool answered = w.wait(30000) == 0;
    double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    proxy->close();
    proxy->release();
    return answered && w.v1() == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);  // first: the kit's threads use OpenSSL to the end
    bench::shortRunFrom(argc, argv);
    const int rounds = bench::roundsFrom(argc, argv, 31);
    kit_setup();
    CameraPeer cam;
    RelayPeer relay;
    bench::gate(cam.start() && relay.start(), "peers did not start");
    RefusingAddress refusing;
    BlackHoleAddress hole;
    auth_info_t creds = credentials(cam.settings());

    connect_info_t direct;
    direct.manager_kind = 1;
    direct.policy = 4;  // what the application passes
    set_entry(direct.direct_1, cam.port());
    connect_info_t after_refusal = direct;
    set_entry(after_refusal.direct_1, refusing.port());
    set_entry(after_refusal.relay, relay.port());
    connect_info_t while_hole = after_refusal;
    set_entry(while_hole.direct_1, hole.port());

    std::printf("device_connect: start_auth to its answer on loopback, against a raw connect and login round trip\n");
    struct Path {
        const char* name;
        const connect_info_t* info;
    };
    for (const Path& path : {Path{"direct", &direct}, Path{"relay_after_refusal", &after_refusal},
                             Path{"relay_while_black_hole", &while_hole}}) {
        bench::Comparison c;
        c.title = std::string(path.name) + ", wall time";
        c.baselineName = "raw Asio connect + login";
        c.subjectName = std::string("proxy start_auth, ") + path.name;
        bench::runRounds(
            c, rounds, [&] { return raw_once(cam.port(), creds) / 1e3; },
            [&] {
                const double ms = kit_once(*path.info, creds);
                bench::gate(ms >= 0, "the %s login failed", path.name);
                return ms / 1e3;
            });
        c.print();
    }
    std::printf("check: every login was answered with success\n");
    return bench::finish();
}
