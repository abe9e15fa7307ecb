// The device proxy: one camera. It keeps the commands the application hands it
// (device information, live video, live audio, talk-back) carried by logged-in
// command ports, logs in when a command needs a connection, fails commands when
// their port breaks or they stay silent, logs in again after failures and lets
// many viewers share one device stream per key.
//
// Threads: the offers run on the caller's thread, check and copy their
// arguments and post the work onto the proxy's strand, which exists from
// construction; everything else runs there. Answers come back through the
// callbacks given to the offers. After close() every late offer and every
// request on a stream is still answered (with 0x40900104) so that no caller
// waits for nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "videokit_device/commands.h"
#include "videokit_device/connect.h"
#include "videokit_device/heartbeat.h"
#include "videokit_device/records.h"
#include "videokit_runtime/callback.h"
#include "videokit_runtime/strand.h"

using AUTH_TYPE_ = int32_t;

// Opaque handle handed to the application for a device or a stream. It owns
// no reference: whoever made the object releases it separately.
class proxy_obj_t {
public:
    proxy_obj_t() = default;
    // A null pointer is ignored (the previous one stays).
    void set_obj(void* p) {
        if (p) obj_ = p;
    }
    void* get_obj() const { return obj_; }
    void reset_obj() { obj_ = nullptr; }

private:
    void* obj_ = nullptr;
};

class pu_proxy_t : public bas::active_object_tt<pu_proxy_t> {
public:
    using command_ptr = net::command_ptr;
    using video_ptr = retained<real_time_video_command_t*>;
    using audio_ptr = retained<real_time_audio_command_t*>;
    using talk_ptr = retained<talk_command_t*>;
    using v1_port_t = pu_proxy_tt<zr_v1_protocol>;
    using v2_port_t = pu_proxy_tt<zr_v2_protocol>;

    // A new proxy with one reference for the caller. It lives until it is closed
    // and that reference is released.
    static pu_proxy_t* create();

    pu_proxy_t();
    ~pu_proxy_t();

    // ----- offers (any thread) -----

    // User form; a null text leaves its field unchanged. False (and nothing
    // changed) when a text is too long: user 255, password 49, serial 13 characters.
    bool set_auth_info(const char* user_name, const char* password, const char* sn, AUTH_TYPE_ type);
    // Key form: key 32, serial 13 characters.
    bool set_auth_info(const char* login_key, const char* sn, AUTH_TYPE_ type);
    // The five (address, port) entries in record order, the serial, the policy,
    // the manager kind and the method mask. An address is at most 49 characters;
    // the port of an entry without an address stays 0.
    bool set_connect_info(const char* direct_1, uint16_t port_1, const char* direct_2, uint16_t port_2,
                          const char* nat_1, uint16_t nat_port_1, const char* nat_2, uint16_t nat_port_2,
                          const char* relay, uint16_t relay_port, const char* sn, int policy, int manager_kind,
                          int method_mask);
    // Both texts must be given; they are cut to 49 and 255 characters.
    bool set_flow_statistics_info(const char* web_url, const char* user_name);
    // Logs in. `done` is answered exactly once: 0 once a logged-in socket is bound,
    // the login error when it fails, 0x40900103 when the proxy already had commands.
    void start_auth(bas::callback<void(int)> done);
    void get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)> done);
    video_ptr open_real_time_video(const PROTO_OPEN_RTV_REQ_& req, bas::callback<void(PROTO_OPEN_RTV_RESP_, int)> opened,
                                   bas::callback<void(PROTO_FRAME_DATA_*, int)> frames);
    audio_ptr open_real_time_audio(const PROTO_OPEN_RTA_REQ_& req, bas::callback<void(PROTO_OPEN_RTA_RESP_, int)> opened,
                                   bas::callback<void(PROTO_FRAME_DATA_*, int)> frames);
    talk_ptr open_talk(const PROTO_TALK_REQ_& req, bas::callback<void(int)> opened);
    // Closes the ports, answers what is still waiting and lets go of every
    // command and stream; later offers are answered with 0x40900104.
    void close();

    // (error, connection type) after every login outcome and port error.
    bas::callback<void(unsigned int, int)> status_event;

    // ----- strand side -----
    void i_set_auth_info(auth_info_t values, bool user, bool password, bool sn, bool key);
    void i_set_connect_info(connect_info_t info);
    void i_set_flow_statistics_info(std::string web_url, std::string user_name);
    void i_start_auth(bas::callback<void(int)> done);
    void i_add_command(command_ptr command);
    void i_check_working_commands();
    bool i_dispatch(const command_ptr& command);
    void on_auth_cb(int error, retained<socket_r> socket, int version, int more_may_follow, int type);
    void i_auth_err(int error, int more_may_follow, int type);
    void i_bind_socket(retained<socket_r> socket, int version, int more_may_follow, int type);
    void on_error(uint32_t e);
    void on_cmd_close(const command_ptr& command);
    void i_check_cmd_list();
    bool i_should_inform() const;
    void i_link_rtv_command(video_ptr request, PROTO_OPEN_RTV_REQ_ key);
    void i_link_rta_command(audio_ptr request, PROTO_OPEN_RTA_REQ_ key);
    void do_rtv_request(real_time_video_command_t* request, net::net_port_header_t header);
    void do_rta_request(real_time_audio_command_t* request, net::net_port_header_t header);
    void do_rtv_close(real_time_video_command_t* request);
    void do_rta_close(real_time_audio_command_t* request);
    void i_while_close();

    // Observation for tests and diagnostics (strand only).
    size_t i_command_count() const { return commands_.size(); }
    size_t i_v1_port_count() const { return v1_ports_.size(); }
    bool i_has_v2_port() const { return static_cast<bool>(v2_port_); }
    size_t i_video_stream_count() const { return video_streams_.size(); }
    size_t i_audio_stream_count() const { return audio_streams_.size(); }
    const net::strand_t& strand() const { return strand_; }
    // Proxies alive in the process.
    static int64_t alive_count();
    // Waits at most `ms` until no proxy is alive; true when none is.
    static bool wait_none_alive(uint32_t ms);

private:
    // Runs `work` on the strand; false (and nothing queued) once the proxy is closing.
    template <class M, class... Args>
    bool i_offer(M member, Args... args);
    void i_answer_start(int code);
    void i_fail_command(const command_ptr& command, uint32_t status);
    void i_arm_check();
    template <class Port>
    void i_hook_port(Port& port);
    // In the command list and not closed.
    bool i_carried(const command_ptr& command) const;
    // Puts a shared stream (new, or one that left the list when it was stopped,
    // refused or left by its last viewer) into the command list, so that the
    // next working-commands check sends its open to the device.
    void i_relist(const video_ptr& stream);
    void i_relist(const audio_ptr& stream);

    net::strand_t strand_;                 // held for the proxy's life; the active object's own is dropped at close
    std::mutex offer_m_;                   // orders offers against close()
    bool closing_ = false;                 // under offer_m_
    bool closed_ = false;                  // strand
    std::vector<retained<v1_port_t*>> v1_ports_;
    retained<v2_port_t*> v2_port_;
    bas::callback<void(int)> pending_start_;
    std::vector<video_ptr> video_streams_;
    std::vector<audio_ptr> audio_streams_;
    std::vector<command_ptr> commands_;
    strand_timer_t check_timer_;
    strand_timer_t retry_timer_;
    auth_info_t auth_info_;
    connect_info_t connect_info_;
    int logging_in_ = 0;
    uint32_t idle_ms_ = 15000;
    uint32_t check_ms_ = 5000;
    uint32_t retry_ms_ = 5000;
    uint32_t link_wait_ms_ = 5000;
};
