#include "videokit_device/port.h"

#include <chrono>
#include <cstring>

#include <boost/asio/error.hpp>

namespace net {

device_body::device_body(size_t size) : bytes_(new uint8_t[size + 1]), size_(size) {
    bytes_[size] = 0;
}

device_body::~device_body() {
    if (release_) release_(size_);
}

std::shared_ptr<device_body> device_body::from(const void* data, size_t size) {
    auto b = std::make_shared<device_body>(size);
    if (size) std::memcpy(b->data(), data, size);
    return b;
}

std::shared_ptr<device_body> device_body::from(const std::string& bytes) {
    return from(bytes.data(), bytes.size());
}

uint32_t monotonic_seconds() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

uint32_t socket_error_number(const boost::system::error_code& ec) {
    namespace e = boost::asio::error;
    if (!ec) return 0;
    if (ec == e::eof) return 2;
    if (ec == e::operation_aborted) return 89;
    if (ec == e::bad_descriptor) return 9;
    if (ec == e::broken_pipe) return 32;
    if (ec == e::network_unreachable) return 51;
    if (ec == e::connection_reset) return 54;
    if (ec == e::not_connected) return 57;
    if (ec == e::timed_out) return 60;
    if (ec == e::connection_refused) return 61;
    if (ec == e::host_unreachable) return 65;
    return static_cast<uint32_t>(ec.value());
}

}  // namespace net
