// Test set-up shared by the tests that run the messaging client against the
// simulated messaging service in this process: the peer (token "tok-parent"
// is user "parent"), the core's network settings pointed at it, a client over
// a private home folder, and the orderly stop of all of it.
#pragma once

#include "qx/im_client.h"

#include <pavo/foundation/AppPaths.h>
#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/NotificationCenter.h>
#include <pavo/foundation/UserDefaults.h>
#include <messaging/client_core.h>
#include <messaging/net_settings.h>
#include <messaging/storage.h>
#include <peers_messaging/messaging_peer.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace qx::testing {

// Runs the main thread's posted work until `condition` holds (10 s at most).
inline bool pumpUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pavo::MainQueue::drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class MessagingPeerFixture : public ::testing::Test {
protected:
    // Changes the service's settings before it starts (its users, the
    // storage host, faults...).
    virtual void configurePeer(peers::messaging::PeerSettings&) {}
    // Starts the peer, points the core at it and makes client_ (not yet
    // initialised). A failure is fatal to the test.
    void startPeerAndClient() {
        ASSERT_TRUE(home_.isValid());
        pavo::AppPaths::setHome(home_.path());
        peers::messaging::PeerSettings settings;
        settings.tokens = {{"tok-parent", "parent"}};
        configurePeer(settings);
        peer_ = std::make_unique<peers::messaging::MessagingPeer>(settings);
        ASSERT_TRUE(peer_->start()) << peer_->error();
        Corvane::CClientCore::Instance().SetConnectionPort(nullptr);
        saved_ = Corvane::netSettings();
        Corvane::NetSettings s = saved_;
        s.naviHost = "127.0.0.1";
        s.naviPort = peer_->navi_port();
        s.selectTimeoutMs = 5;
        std::copy(peer_->scramble_table().begin(), peer_->scramble_table().end(), s.scramble.begin());
        Corvane::setNetSettings(s);

        QXIMClientEnvironment env;
        env.defaults = std::make_shared<pavo::UserDefaults>(home_.path() + QStringLiteral("/defaults.plist"));
        env.center = &center_;
        env.bundleIdentifier = QStringLiteral("org.pavonest.test");
        client_ = QXIMClient::create(env);
    }

    // Lets the client's pending work finish and stops the core; what holds
    // the client can be dropped after this, before stopPeerAndClient().
    void stopCore() {
        QThreadPool::globalInstance()->waitForDone(5000);
        pavo::MainQueue::drain();
        Corvane::CClientCore::Instance().Reset();
    }

    // Drops the client, closes the store, stops the peer and restores the
    // core's settings and the home folder.
    void stopPeerAndClient() {
        client_.reset();
        Corvane::CStorage::Instance().Close();
        if (peer_) peer_->stop();
        Corvane::setNetSettings(saved_);
        pavo::AppPaths::setHome(QString());
    }

    // In memory when the system offers it: the store's syncs then cost nothing.
    QTemporaryDir home_{QFile::exists(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm/pavo-peer-XXXXXX")
                                                                  : QString()};
    std::unique_ptr<peers::messaging::MessagingPeer> peer_;
    Corvane::NetSettings saved_;
    pavo::NotificationCenter center_;
    std::shared_ptr<QXIMClient> client_;
};

}  // namespace qx::testing
