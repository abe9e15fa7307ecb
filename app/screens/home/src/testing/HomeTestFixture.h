// A signed-in application for the home screens' tests: the real delegate
// and engine over idle services, a recording overlay, the REST client
// over a fake transport that holds every reply, a private cache and home
// folder, a virtual clock, and the home screens' interface-file table in a
// phone-sized window.
#pragma once

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/CSAppServices.h>
#include <pavo/appcore/testing/FakeServices.h>
#include <pavo/appcore/testing/FakeTransport.h>
#include <pavo/appshell/testing/AppTestKit.h>

#include <pavo/home/CSHomeServices.h>

#include <pavo/foundation/VirtualClock.h>

#include <pavo/ui/testing/CannedNetwork.h>
#include <pavo/ui/NavigationController.h>
#include <pavo/ui/Storyboard.h>
#include <pavo/ui/Window.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <deque>
#include <vector>

namespace hometest {

class TestOverlay : public CSProgressOverlay {
public:
    void setMode(Mode m) override { mode = m; }
    void setLabelText(const QString& text) override { label = text; }
    void setDetailsLabelText(const QString& text) override { details = text; }
    void bringToFrontAndShow(bool) override {
        shown = true;
        history << details;
    }
    void hideAfterDelay(bool, double delay) override;
    const void* performTarget() const override { return this; }

    Mode mode = Mode::Text;
    QString label;
    QString details;
    bool shown = false;
    QStringList history;  // every message shown, in order
};

class TestAppDelegate : public CSAppDelegate {
public:
    using CSAppDelegate::CSAppDelegate;
    TestOverlay* overlay = nullptr;
    void showIntroViews() override {}

protected:
    std::unique_ptr<CSProgressOverlay> makeOverlay() override {
        auto o = std::make_unique<TestOverlay>();
        overlay = o.get();
        return o;
    }
    void setRootScreen(const QString&, const QString&) override {}
};

// A notice as the service sends it.
QVariantMap newsJson(qint64 id, qint64 classId, const QString& title, qint64 timestampMs, bool feedback = false,
                     const QString& image = QString(), const QStringList& tags = {});

class HomeFixture : public ::testing::Test {
protected:
    HomeFixture();
    ~HomeFixture() override;

    CSPavoEngine* engine() const { return app->engine(); }
    // What the screens are made with: the test delegate's.
    CSHomeServices homeServices() const { return CSHomeServices::of(app.get()); }
    TestOverlay& overlay() { return *app->overlay; }
    // Makes the screen from the table and shows it as the navigation root.
    template <class T>
    std::shared_ptr<T> show(const QString& identifier) {
        auto screen = std::dynamic_pointer_cast<T>(storyboard->instantiateViewControllerWithIdentifier(identifier));
        if (!screen) throw std::runtime_error("no such screen");
        nav = std::make_shared<ui::NavigationController>(screen);
        window->setRootViewController(nav);
        return screen;
    }
    ui::ViewControllerPtr top() const { return nav ? nav->topViewController() : nullptr; }
    void settle() { clock->advance(0); }
    void removeChild();

    QTemporaryDir home;
    // Image loads stay in the process: no test asks a real host.
    ui::testing::CannedNetwork images;
    pavo::ScopedVirtualClock clock;
    std::shared_ptr<apptest::RecordingStatistics> stats = std::make_shared<apptest::RecordingStatistics>();
    // Every request the screens and records send, held until answered.
    std::shared_ptr<pavo::testing::FakeTransport> requests = std::make_shared<pavo::testing::FakeTransport>();
    std::shared_ptr<pavo::testing::FakeTransport> http = requests;
    std::unique_ptr<TestAppDelegate> app;
    std::shared_ptr<ui::Storyboard> storyboard;
    std::unique_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> nav;
};

}  // namespace hometest
