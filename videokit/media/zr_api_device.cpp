// The C boundary, device connection and live-stream entries over the device
// proxy and its stream commands.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "videokit_device/settings.h"
#include "videokit_websvc/device_tree.h"
#include "videokit_websvc/registry.h"
#include "zr_api_impl.h"

// These asserts pin the C structures to fixed sizes and offsets, so an edit that shifts any field
// fails to compile.
static_assert(sizeof(_CONNECT_NODE_PARAM) == 12 && offsetof(_CONNECT_NODE_PARAM, connect_param) == 4 &&
              offsetof(_CONNECT_NODE_PARAM, method_mask) == 8);
static_assert(sizeof(_OPEN_VIDEO_PARAM) == 36 && offsetof(_OPEN_VIDEO_PARAM, stream_type) == 4 &&
              offsetof(_OPEN_VIDEO_PARAM, video_type) == 8 && offsetof(_OPEN_VIDEO_PARAM, callback) == 12 &&
              offsetof(_OPEN_VIDEO_PARAM, reserved) == 20 && offsetof(_OPEN_VIDEO_PARAM, user) == 28);
static_assert(sizeof(_OPEN_VIDEO_RES) == 28 && offsetof(_OPEN_VIDEO_RES, encode_type) == 4 &&
              offsetof(_OPEN_VIDEO_RES, image_width) == 8 && offsetof(_OPEN_VIDEO_RES, image_height) == 12 &&
              offsetof(_OPEN_VIDEO_RES, fps) == 16 && offsetof(_OPEN_VIDEO_RES, basetime) == 20);
static_assert(sizeof(_OPEN_AUDIO_PARAM) == 20 && offsetof(_OPEN_AUDIO_PARAM, callback) == 4 &&
              offsetof(_OPEN_AUDIO_PARAM, user) == 12);
static_assert(sizeof(_OPEN_AUDIO_RES) == 16 && offsetof(_OPEN_AUDIO_RES, audio_type) == 4 &&
              offsetof(_OPEN_AUDIO_RES, sample_rate) == 8 && offsetof(_OPEN_AUDIO_RES, audio_channels) == 12);
static_assert(sizeof(_OPEN_TALK_PARAM) == 16 && offsetof(_OPEN_TALK_PARAM, audio_type) == 4 &&
              offsetof(_OPEN_TALK_PARAM, sample_rate) == 8 && offsetof(_OPEN_TALK_PARAM, audio_channels) == 12);
// The frame record handed to the application is the kit's own.
static_assert(sizeof(_FRAME_DATA) == 28 && sizeof(_FRAME_DATA) == sizeof(PROTO_FRAME_DATA_) &&
              offsetof(_FRAME_DATA, media_kind) == 2 && offsetof(_FRAME_DATA, stream_type) == 4 &&
              offsetof(_FRAME_DATA, frame_type) == 6 && offsetof(_FRAME_DATA, ms) == 8 &&
              offsetof(_FRAME_DATA, length) == 16 && offsetof(_FRAME_DATA, length) == offsetof(PROTO_FRAME_DATA_, length) &&
              offsetof(_FRAME_DATA, data) == 20 && offsetof(_FRAME_DATA, data) == offsetof(PROTO_FRAME_DATA_, data));
static_assert(sizeof(_DEVICE_INFO) == 514 && offsetof(_DEVICE_INFO, dev_type) == 260 && offsetof(_DEVICE_INFO, sn) == 324 &&
              offsetof(_DEVICE_INFO, total_channel) == 338 && offsetof(_DEVICE_INFO, alram_in_count) == 342 &&
              offsetof(_DEVICE_INFO, alarm_out_count) == 346 && offsetof(_DEVICE_INFO, sensor_count) == 350 &&
              offsetof(_DEVICE_INFO, channel_capacity) == 354);
static_assert(sizeof(_CHANNEL_CAPACITY) == 536 && offsetof(_CHANNEL_CAPACITY, video_name) == 260 &&
              offsetof(_CHANNEL_CAPACITY, video) == 520 && offsetof(_CHANNEL_CAPACITY, audio) == 521 &&
              offsetof(_CHANNEL_CAPACITY, talk) == 522 && offsetof(_CHANNEL_CAPACITY, ptz) == 523 &&
              offsetof(_CHANNEL_CAPACITY, audio_type) == 524 && offsetof(_CHANNEL_CAPACITY, audio_sample) == 528 &&
              offsetof(_CHANNEL_CAPACITY, audio_channels) == 532);

using zr::detail::copy_text;
using zr::detail::masked;
using zr::detail::new_handle;

namespace zr {

namespace {
// Guards every read and write of the shared settings object.
std::mutex g_settings_m;
// Guest credentials start from two environment variables. When these are unset, the settings' own
// defaults stay.
capi_settings_t initial_settings() {
    capi_settings_t s;
    if (const char* u = std::getenv("PAVO_DEVICE_GUEST_USER")) s.guest_user = u;
    if (const char* p = std::getenv("PAVO_DEVICE_GUEST_PASSWORD")) s.guest_password = p;
    return s;
}
// Never destroyed: the kit's threads may still read the settings while
// exit() destroys the statics.
capi_settings_t& settings_ref() {
    static auto* s = new capi_settings_t(initial_settings());
    return *s;
}
}  // namespace

// Returns a copy taken under the lock, so callers never touch the shared object.
capi_settings_t capi_settings() {
    std::lock_guard l(g_settings_m);
    return settings_ref();
}

void set_capi_settings(capi_settings_t settings) {
    std::lock_guard l(g_settings_m);
    settings_ref() = std::move(settings);
}

bool parse_device_uri(const char* text, std::string& host, uint16_t& port) {
    if (!text) return false;
    std::string_view s(text);
    if (const size_t scheme = s.find("://"); scheme != std::string_view::npos) {
        if (scheme == 0) return false;
        for (char c : s.substr(0, scheme))
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
        s.remove_prefix(scheme + 3);
    }
    std::string_view h;
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
        h = s.substr(1, close - 1);
        if (h.find(':') == std::string_view::npos) return false;
        s.remove_prefix(close + 2);
    } else {
        const size_t colon = s.find(':');
        if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) return false;
        h = s.substr(0, colon);
        s.remove_prefix(colon + 1);
    }
    if (h.empty() || h.size() > 49) return false;
    for (char c : h)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '[' || c == ']' || c == '@') return false;
    // Five digits at most keeps p within 99999, so the sum cannot overflow before the range test.
    if (s.empty() || s.size() > 5) return false;
    uint32_t p = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        p = p * 10 + static_cast<uint32_t>(c - '0');
    }
    if (p == 0 || p > 65535) return false;
    host.assign(h);
    port = static_cast<uint16_t>(p);
    return true;
}

}  // namespace zr

namespace {

// Yields null once the handle's object has been reset by a disconnect.
pu_proxy_t* proxy_of(void* device) { return static_cast<pu_proxy_t*>(static_cast<proxy_obj_t*>(device)->get_obj()); }

template <class T>
T* command_of(void* handle) {
    return static_cast<T*>(static_cast<proxy_obj_t*>(handle)->get_obj());
}

// Values outside 1–65535, including the zero of an absent record, become port 0.
uint16_t port_of(int32_t v) { return v > 0 && v <= 65535 ? static_cast<uint16_t>(v) : 0; }

bool has_text(const char* s) { return s && *s; }

// Logs in with the proxy's records set; on success the proxy goes into a new
// handle, else it is closed and released.
uint32_t start_and_hand_out(pu_proxy_t* proxy, void** device_out) {
    bas::TAsynWaiter<void(int)> w;
    proxy->start_auth(bas::callback<void(int)>(w));
    w.wait(-1);
    const int code = w.v1();
    if (code != 0) {
        proxy->close();
        proxy->release();
        const uint32_t m = masked(static_cast<uint32_t>(code));
        return m ? m : ZR_ERR_ARGUMENT;
    }
    *device_out = new_handle(proxy);
    return ZR_OK;
}

// Used when the proxy's setup calls fail: the proxy is closed and released before the error
// returns.
uint32_t refuse_setup(pu_proxy_t* proxy) {
    proxy->close();
    proxy->release();
    return ZR_ERR_ARGUMENT;
}

// The application's frame function bound with its user pointer; the kit's
// record is handed over as it is (same layout).
bas::callback<void(PROTO_FRAME_DATA_*, int)> frame_binding(zr_frame_fn fn, void* user) {
    // With no application function the empty callback is returned.
    if (!fn) return {};
    return [fn, user](PROTO_FRAME_DATA_* f, int status) {
        fn(user, reinterpret_cast<_FRAME_DATA*>(f), static_cast<unsigned>(status));
    };
}

// A live-audio handle's object: the command and the gate that keeps frames
// from the application until zr_start_audio (the device stream starts sending
// as soon as it is open).
struct audio_stream_t {
    real_time_audio_command_t* cmd = nullptr;  // one reference
    std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
};

audio_stream_t* audio_of(void* handle) { return command_of<audio_stream_t>(handle); }

// done_type_tag only selects the status type of the close callback. The call blocks until
// request_close reports, and returns the masked status. The handle and command stay valid
// afterwards.
uint32_t wait_close(auto* command, auto done_type_tag) {
    using waiter_t = bas::TAsynWaiter<void(decltype(done_type_tag))>;
    waiter_t w;
    bas::callback<void(decltype(done_type_tag))> cb(w);
    command->request_close([cb](auto s) { cb(static_cast<decltype(done_type_tag)>(s)); });
    w.wait(-1);
    return masked(static_cast<uint32_t>(w.v1()));
}

// The handle is emptied before the command is closed and released. A later call on the same handle
// then gets ZR_ERR_EMPTY instead of reaching a released command.
template <class T>
uint32_t close_command(void* handle) {
    T* c = command_of<T>(handle);
    if (!c) return ZR_ERR_EMPTY;
    static_cast<proxy_obj_t*>(handle)->reset_obj();
    c->close();
    c->release();
    return ZR_OK;
}

}  // namespace

extern "C" {

// Forwards to the extended entry with no flow-statistics URL or user.
uint32_t zr_connect_node(void* node, const _CONNECT_NODE_PARAM* param, void** device_out) {
    if (!param) return ZR_ERR_ARGUMENT;
    return zr_connect_node_ex(node, device_out, param->auth_type, param->connect_param, param->method_mask, nullptr,
                              nullptr);
}

// Reads the node's device record and its transfer record, builds a proxy, and sets its credentials
// and addresses. It then logs in and, on success, returns a handle through device_out.
uint32_t zr_connect_node_ex(void* node, void** device_out, int auth_type, int connect_param, int method_mask,
                            const char* web_url, const char* user_name) {
    if (!node || !device_out) return ZR_ERR_ARGUMENT;
    *device_out = nullptr;
    // The node is reached through the tree-node service, as every kit client does.
    const websvc::device_r n(node);
    void* raw = nullptr;
    int size = 0;
    // raw and size are filled by the tree-node service. Only raw is used here.
    n->get_device_config(websvc::DEVICE_CMD_RECORD, &raw, &size);
    const auto* rec = static_cast<const websvc::_NODE_INFO*>(raw);
    // Only device nodes carry a device record (a channel's record is smaller).
    if (!rec || (rec->type != websvc::NODE_DEVICE && rec->type != websvc::NODE_CHANNEL_DEVICE) || !rec->data)
        return ZR_ERR_ARGUMENT;
    const auto* dev = static_cast<const websvc::_DEVICE_NODE_DATA*>(rec->data);
    // An address without any ':' fails the connect. A form the parser refuses
    // (no port, text after it, a bad host) only leaves its direct slot empty:
    // the device stays reachable by traversal and relay.
    auto has_colon = [](const char* t) { return t && std::strchr(t, ':'); };
    if (!has_colon(dev->URI)) return ZR_ERR_ARGUMENT;
    if (has_text(dev->EthernetURI) && !has_colon(dev->EthernetURI)) return ZR_ERR_ARGUMENT;
    std::string host_1, host_2;
    uint16_t port_1 = 0, port_2 = 0;
    // A refused address leaves its host empty, and an empty host is passed on as null with port 0.
    if (!zr::parse_device_uri(dev->URI, host_1, port_1)) host_1.clear();
    if (has_text(dev->EthernetURI) && !zr::parse_device_uri(dev->EthernetURI, host_2, port_2)) host_2.clear();
    n->get_device_config(websvc::DEVICE_CMD_TRANSFER, &raw, &size);
    websvc::_TRANSFER_NODE_DATA transfer{};
    // Without an extra block the NAT and relay fields stay zeroed, so their ports become 0.
    if (raw && static_cast<const websvc::_NODE_INFO*>(raw)->extra)
        transfer = *static_cast<const websvc::_TRANSFER_NODE_DATA*>(static_cast<const websvc::_NODE_INFO*>(raw)->extra);
    const char* sn = has_text(dev->SN) ? dev->SN : nullptr;

    pu_proxy_t* proxy = pu_proxy_t::create();
    if (!proxy) return ZR_ERR_ARGUMENT;
    bool ok;
    // A non-empty login key is the only credential used. Without one, the configured guest user
    // and password are used.
    if (has_text(dev->LoginKey)) {
        ok = proxy->set_auth_info(dev->LoginKey, sn, auth_type);
    } else {
        const zr::capi_settings_t s = zr::capi_settings();
        ok = proxy->set_auth_info(s.guest_user.c_str(), s.guest_password.c_str(), sn, auth_type);
    }
    ok = ok && proxy->set_connect_info(host_1.empty() ? nullptr : host_1.c_str(), port_1,
                                       host_2.empty() ? nullptr : host_2.c_str(), port_2,
                                       transfer.NATServerIP1, port_of(transfer.NATServerPort1), transfer.NATServerIP2,
                                       port_of(transfer.NATServerPort2), transfer.RelayServerIP,
                                       port_of(transfer.RelayServerPort), sn, connect_param, 1,
                                       method_mask ? method_mask : 7);
    if (!ok) return refuse_setup(proxy);
    // Flow statistics are set only when both texts are given.
    if (web_url && user_name) proxy->set_flow_statistics_info(web_url, user_name);
    return start_and_hand_out(proxy, device_out);
}

// Connects by direct address instead of a tree node. The address may be up to 50 bytes and the
// serial number up to 14, and at least one of user and password is needed. With no user, the
// password is passed alone. The address and port fill the slots that zr_connect_node_ex fills from
// the relay server.
uint32_t zr_connect_device(const char* address, uint16_t port, const char* sn, const char* user,
                           const char* password, int auth_type, void** device_out) {
    if (!device_out) return ZR_ERR_ARGUMENT;
    *device_out = nullptr;
    if (!address || strnlen(address, 51) > 50 || !sn || strnlen(sn, 15) > 14 || (!user && !password))
        return ZR_ERR_ARGUMENT;
    pu_proxy_t* proxy = pu_proxy_t::create();
    if (!proxy) return ZR_ERR_ARGUMENT;
    const bool ok = (user ? proxy->set_auth_info(user, password ? password : "", sn, auth_type)
                          : proxy->set_auth_info(password, sn, auth_type)) &&
                    proxy->set_connect_info(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, address, port, sn, 0x400, 1,
                                            4);
    if (!ok) return refuse_setup(proxy);
    return start_and_hand_out(proxy, device_out);
}

// The handle is emptied first, so a second disconnect returns ZR_ERR_EMPTY.
uint32_t zr_disconnect_device(void* device) {
    if (!device) return ZR_ERR_ARGUMENT;
    pu_proxy_t* proxy = proxy_of(device);
    if (!proxy) return ZR_ERR_EMPTY;
    static_cast<proxy_obj_t*>(device)->reset_obj();
    proxy->close();
    proxy->release();
    return ZR_OK;
}

// Blocks until the device replies. The device name is copied only when the reply has one, so
// otherwise the caller's text stays. Each described channel gets a calloc'd block stored in info,
// and null entries are skipped without using a slot. total_channel is the number of blocks filled,
// not the number the device reported.
uint32_t zr_get_device_info(void* device, _DEVICE_INFO* info) {
    if (!device || !info) return ZR_ERR_ARGUMENT;
    pu_proxy_t* proxy = proxy_of(device);
    if (!proxy) return ZR_ERR_EMPTY;
    bas::TAsynWaiter<void(PROTO_DEV_INFO_RESP_, int)> w;
    proxy->get_device_info(bas::callback<void(PROTO_DEV_INFO_RESP_, int)>(w));
    w.wait(-1);
    if (w.v2() != 0) return masked(static_cast<uint32_t>(w.v2()));
    const PROTO_DEV_INFO_RESP_& r = w.v1();
    if (r.dev_name[0]) copy_text(info->dev_name, sizeof info->dev_name, r.dev_name);
    copy_text(info->dev_type, sizeof info->dev_type, r.dev_type);
    copy_text(info->sn, sizeof info->sn, r.sn);
    info->alram_in_count = r.alarm_in_count;
    info->alarm_out_count = r.alarm_out_count;
    info->sensor_count = r.sensor;
    // One block per reported channel the reply describes, at most the record's 20.
    int32_t filled = 0;
    for (uint32_t i = 0; r.channels && i < r.total_channel && filled < ZR_MAX_CHANNELS; ++i) {
        const PROTO_CHANNEL_CAP_* c = r.channels[i];
        if (!c) continue;
        auto* cap = static_cast<_CHANNEL_CAPACITY*>(std::calloc(1, sizeof(_CHANNEL_CAPACITY)));
        // On allocation failure the blocks filled so far are kept and counted.
        if (!cap) break;
        copy_text(cap->channel_name, sizeof cap->channel_name, c->channel_name);
        copy_text(cap->video_name, sizeof cap->video_name, c->video_name);
        cap->video = c->video_support != 0;
        cap->audio = c->audio_support != 0;
        cap->talk = c->talk_support != 0;
        cap->ptz = c->ptz_support != 0;
        cap->audio_type = c->audio_type;
        cap->audio_sample = c->audio_sample;
        cap->audio_channels = c->audio_channel;
        info->channel_capacity[filled++] = cap;
    }
    if (r.total_channel > static_cast<uint32_t>(filled))
        std::fprintf(stderr, "zr_get_device_info: %u channels reported, %d described\n", r.total_channel, filled);
    info->total_channel = filled;
    return ZR_OK;
}

uint32_t zr_open_video(void* device, const _OPEN_VIDEO_PARAM* param, void** video_out) {
    if (!device || !param || !video_out) return ZR_ERR_ARGUMENT;
    pu_proxy_t* proxy = proxy_of(device);
    if (!proxy) return ZR_ERR_EMPTY;
    const PROTO_OPEN_RTV_REQ_ req{param->channel, param->stream_type, param->video_type};
    // A non-zero reserved field opens the stream with no frame callback.
    auto frames = param->reserved ? bas::callback<void(PROTO_FRAME_DATA_*, int)>()
                                  : frame_binding(param->callback, param->user);
    pu_proxy_t::video_ptr cmd = proxy->open_real_time_video(req, {}, frames);
    if (!cmd) return ZR_ERR_RESULT;
    // The handle holds its own reference, which zr_close_video gives back through close_command.
    cmd->retain();  // the handle's reference
    *video_out = new_handle(cmd.get());
    return ZR_OK;
}

uint32_t zr_start_video(void* video, _OPEN_VIDEO_RES* res) {
    if (!video || !res) return ZR_ERR_ARGUMENT;
    auto* cmd = command_of<real_time_video_command_t>(video);
    if (!cmd) return ZR_ERR_EMPTY;
    bas::TAsynWaiter<void(PROTO_OPEN_RTV_RESP_, int)> w;
    bas::callback<void(PROTO_OPEN_RTV_RESP_, int)> cb(w);
    // The open is requested here and waited on with no time limit. The link wait time comes from
    // the device settings.
    cmd->request_open([cb](PROTO_OPEN_RTV_RESP_ r, int s) { cb(r, s); }, true, device_settings().link_wait_ms);
    w.wait(-1);
    if (w.v2() != 0) return masked(static_cast<uint32_t>(w.v2()));
    const PROTO_OPEN_RTV_RESP_& r = w.v1();
    res->channel = static_cast<uint32_t>(r.channel);
    res->encode_type = r.encoding;
    res->image_width = r.image_width;
    res->image_height = r.image_height;
    res->fps = r.fps;
    return ZR_OK;
}

uint32_t zr_stop_video(void* video) {
    if (!video) return ZR_ERR_ARGUMENT;
    auto* cmd = command_of<real_time_video_command_t>(video);
    if (!cmd) return ZR_ERR_EMPTY;
    // Blocks until the stream reports closed. The handle still needs zr_close_video.
    return wait_close(cmd, 0u);
}

uint32_t zr_close_video(void* video) {
    if (!video) return ZR_ERR_ARGUMENT;
    return close_command<real_time_video_command_t>(video);
}

// Blocks on the open reply before any handle exists. Frames arriving before zr_start_audio are
// dropped by the started gate.
uint32_t zr_open_audio(void* device, const _OPEN_AUDIO_PARAM* param, _OPEN_AUDIO_RES* res, void** audio_out) {
    if (!device || !param || !res || !audio_out) return ZR_ERR_ARGUMENT;
    pu_proxy_t* proxy = proxy_of(device);
    if (!proxy) return ZR_ERR_EMPTY;
    auto stream = std::make_unique<audio_stream_t>();
    bas::callback<void(PROTO_FRAME_DATA_*, int)> frames;
    if (param->callback)
        frames = [fn = param->callback, user = param->user, started = stream->started](PROTO_FRAME_DATA_* f, int status) {
            if (started->load(std::memory_order_acquire))
                fn(user, reinterpret_cast<_FRAME_DATA*>(f), static_cast<unsigned>(status));
        };
    bas::TAsynWaiter<void(PROTO_OPEN_RTA_RESP_, int)> w;
    pu_proxy_t::audio_ptr cmd =
        proxy->open_real_time_audio({param->channel}, bas::callback<void(PROTO_OPEN_RTA_RESP_, int)>(w), frames);
    if (!cmd) return ZR_ERR_RESULT;
    w.wait(-1);
    // On a refused open the command is closed, and the stream object is freed by its unique_ptr on
    // return.
    if (w.v2() != 0) {
        cmd->close();
        return masked(static_cast<uint32_t>(w.v2()));
    }
    const PROTO_OPEN_RTA_RESP_& r = w.v1();
    res->channel = static_cast<uint32_t>(r.channel);
    res->audio_type = r.type;
    res->sample_rate = r.sample;
    res->audio_channels = r.audio_channel;
    cmd->retain();
    stream->cmd = cmd.get();
    *audio_out = new_handle(stream.release());
    return ZR_OK;
}

uint32_t zr_start_audio(void* audio) {
    if (!audio) return ZR_ERR_ARGUMENT;
    audio_stream_t* a = audio_of(audio);
    if (!a) return ZR_ERR_EMPTY;
    // The flag is set before request_open, so frames that follow the request are delivered. The
    // release store pairs with the acquire load in the callback.
    a->started->store(true, std::memory_order_release);
    a->cmd->request_open();
    return ZR_OK;
}

uint32_t zr_stop_audio(void* audio) {
    if (!audio) return ZR_ERR_ARGUMENT;
    audio_stream_t* a = audio_of(audio);
    if (!a) return ZR_ERR_EMPTY;
    // Blocks until the stream reports closed. The handle still needs zr_close_audio.
    return wait_close(a->cmd, 0u);
}

uint32_t zr_close_audio(void* audio) {
    if (!audio) return ZR_ERR_ARGUMENT;
    audio_stream_t* a = audio_of(audio);
    if (!a) return ZR_ERR_EMPTY;
    static_cast<proxy_obj_t*>(audio)->reset_obj();
    // The flag is cleared before close, so a frame callback still in flight drops its frame
    // instead of reaching the application.
    a->started->store(false, std::memory_order_release);
    a->cmd->close();
    a->cmd->release();
    delete a;
    return ZR_OK;
}

uint32_t zr_open_talk(void* device, const _OPEN_TALK_PARAM* param, void** talk_out) {
    if (!device || !param || !talk_out) return ZR_ERR_ARGUMENT;
    pu_proxy_t* proxy = proxy_of(device);
    if (!proxy) return ZR_ERR_EMPTY;
    bas::TAsynWaiter<void(int)> w;
    pu_proxy_t::talk_ptr cmd = proxy->open_talk(
        {param->channel, param->audio_type, param->sample_rate, param->audio_channels}, bas::callback<void(int)>(w));
    if (!cmd) return ZR_ERR_RESULT;
    w.wait(-1);
    // A refused channel is closed and no handle is made.
    if (w.v1() != 0) {
        cmd->close();  // a refused channel is not kept
        return masked(static_cast<uint32_t>(w.v1()));
    }
    cmd->retain();
    *talk_out = new_handle(cmd.get());
    return ZR_OK;
}

uint32_t zr_send_talk(void* talk, const _FRAME_DATA* frame) {
    // An empty or missing payload is refused before the handle is looked at.
    if (!talk || !frame || frame->length == 0 || !frame->data) return ZR_ERR_ARGUMENT;
    auto* cmd = command_of<talk_command_t>(talk);
    if (!cmd) return ZR_ERR_EMPTY;
    // The header that travels with the payload is ours, never the caller's bytes.
    PROTO_FRAME_DATA_ f{};
    f.head.channel = 0;
    f.head.media_kind = 4;
    f.head.stream_type = 0;
    // Stamped with the current wall time in milliseconds since the epoch. The caller's own header
    // fields are ignored.
    f.head.time_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    f.length = frame->length;
    f.data = frame->data;
    cmd->request_send(f);
    return ZR_OK;
}

uint32_t zr_check_talk(void* talk) {
    // Returns ZR_ERR_RESULT for a null handle, while the video and audio entries return
    // ZR_ERR_ARGUMENT for theirs.
    if (!talk) return ZR_ERR_RESULT;
    return command_of<talk_command_t>(talk) ? ZR_OK : ZR_ERR_EMPTY;
}

uint32_t zr_stop_talk(void* talk) {
    if (!talk) return ZR_ERR_RESULT;
    auto* cmd = command_of<talk_command_t>(talk);
    if (!cmd) return ZR_ERR_EMPTY;
    // Blocks until the talk channel reports closed. The handle still needs zr_close_talk.
    return wait_close(cmd, 0);
}

uint32_t zr_close_talk(void* talk) {
    if (!talk) return ZR_ERR_RESULT;
    return close_command<talk_command_t>(talk);
}

}  // extern "C"
