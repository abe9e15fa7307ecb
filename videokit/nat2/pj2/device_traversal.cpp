// The device connection's traversal service over the traversal object.
#include "videokit_nat2/device_traversal.h"

#include <cstring>
#include <string>

#include "videokit_nat2/nat2.h"

namespace {

std::string entry_text(const address_entry_t& e) { return std::string(e.address, strnlen(e.address, sizeof e.address)); }

class nat2_traversal_t : public nat_traversal_i {
public:
    void connect(retained<socket_r> target, const address_entry_t& server_1, const address_entry_t& server_2,
                 const address_entry_t& third, int32_t policy, const std::string& serial,
                 std::function<void(int, retained<socket_r>)> done) override {
        nat2_r nat;
        if (!nat.x_new_instance()) {
            done(kNatTraversalFailed, {});
            return;
        }
        // The object answers exactly once, on its event thread; on success the
        // target socket holds the connection.
        bas::callback<void(int, socket_r)> cb([done](int code, socket_r s) {
            done(code, code == 0 ? retained<socket_r>(s) : retained<socket_r>());
        });
        const std::string s1 = entry_text(server_1), s2 = entry_text(server_2), s3 = entry_text(third);
        const bool started =
            nat->connect(target.get(), serial.c_str(), s1.c_str(), server_1.port, s2.c_str(), server_2.port,
                         s3.c_str(), third.port, policy, cb);
        nat.release();
        if (!started) done(kNatTraversalFailed, {});
    }
};

// Installed when a program linking this library loads, before main.
const int g_installed = [] {
    install_nat2_traversal();
    return 0;
}();

}  // namespace

std::shared_ptr<nat_traversal_i> make_nat2_traversal() { return std::make_shared<nat2_traversal_t>(); }

nat_traversal_factory_t install_nat2_traversal() { return set_nat_traversal_factory(&make_nat2_traversal); }
