// Tests of the core against the simulated messaging service: the service on free loopback ports,
// the connection layer pointed at it and an initialised core.
#pragma once

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "messaging/net_settings.h"
#include "peers_messaging/messaging_peer.h"
#include "test_support.h"

namespace pavo_test {

class PeerCoreFixture : public ::testing::Test, public CoreFixtureBase {
protected:
    // Starts the service with `settings` and initialises the core against it.
    void StartWith(peers::messaging::PeerSettings settings) {
        CClientCore::Instance().SetConnectionPort(nullptr);  // the real connection layer
        peer_ = std::make_unique<peers::messaging::MessagingPeer>(settings);
        ASSERT_TRUE(peer_->start()) << peer_->error();
        saved_ = netSettings();
        NetSettings s = saved_;
        s.naviHost = "127.0.0.1";
        s.naviPort = peer_->navi_port();
        s.selectTimeoutMs = 5;
        std::copy(peer_->scramble_table().begin(), peer_->scramble_table().end(), s.scramble.begin());
        setNetSettings(s);
        ASSERT_NE(Init(), nullptr);
    }
    void TearDown() override {
        CClientCore::Instance().Reset();
        if (peer_) peer_->stop();
        setNetSettings(saved_);
    }
    // Connects with `token` and expects the acceptance.
    void ConnectAs(const char* token) {
        Recorder ack;
        im_connect(token, &ack);
        ASSERT_TRUE(waitFor([&] { return ack.count() >= 1; }));
        ASSERT_EQ(ack.results()[0].code, 0) << ack.results()[0].text;
    }

    std::unique_ptr<peers::messaging::MessagingPeer> peer_;
    NetSettings saved_;
};

}  // namespace pavo_test
