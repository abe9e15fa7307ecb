// A signed-in application for the home screens' tests: the real delegate
// and engine over stand-in services, a recording overlay, a fake REST
// client for receipts, fake school-day requests with held replies, a
// private cache and home folder, a virtual clock, and the home screens'
// interface-file table in a phone-sized window.
#pragma once

#include "home/CSSchoolDayRequests.h"

#include <appcore/CSAppDelegate.h>
#include <appcore/CSAppServices.h>
#include <appcore/testing/FakeServices.h>

#include <foundation/VirtualClock.h>

#include <ui/testing/CannedNetwork.h>
#include <ui/NavigationController.h>
#include <ui/Storyboard.h>
#include <ui/Window.h>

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

class RecordingStatistics : public CSStatistics {
public:
    void startWithAppKey(const QString&, const QString&, const QVariantMap&) override {}
    void beginLogPageView(const QString& page) override { log << "begin:" + page; }
    void endLogPageView(const QString& page) override { log << "end:" + page; }
    QStringList log;
};

struct SchoolDayRequest {
    QString kind;  // "news", "assignments"
    qint64 schoolId = 0, classId = 0, from = 0, to = 0, most = 0;
    QString text;  // phone, parent id or storage key
    QString mime;
    QByteArray data;
    std::shared_ptr<CSPavoChildInfo> child;
    std::shared_ptr<pavo::testing::FakeOperation> operation;
    WFHttpSuccess success;
    WFHttpFailure failure;
};

class FakeSchoolDayRequests : public CSSchoolDayRequestsApi {
public:
    WFRequestOperationPtr reqGetNewsOfKindergarten(qint64 s, qint64 c, qint64 f, qint64 t, qint64 m, WFHttpSuccess ok,
                                                   WFHttpFailure fail) override {
        return add("news", s, c, f, t, m, std::move(ok), std::move(fail));
    }
    WFRequestOperationPtr reqGetAssignmentsOfKindergarten(qint64 s, qint64 c, qint64 f, qint64 t, qint64 m,
                                                          WFHttpSuccess ok, WFHttpFailure fail) override {
        return add("assignments", s, c, f, t, m, std::move(ok), std::move(fail));
    }
    WFRequestOperationPtr reqGetSchoolInfoOfKindergarten(qint64 s, WFHttpSuccess ok, WFHttpFailure fail) override {
        return add("schoolInfo", s, 0, 0, 0, 0, std::move(ok), std::move(fail));
    }
    WFRequestOperationPtr reqGetFamilyRelationship(const QString& phone, qint64 s, WFHttpSuccess ok,
                                                   WFHttpFailure fail) override {
        auto op = add("relationships", s, 0, 0, 0, 0, std::move(ok), std::move(fail));
        requests.back().text = phone;
        return op;
    }
    WFRequestOperationPtr reqIMJoinGroupOfKindergarten(qint64 s, qint64 c, WFHttpSuccess ok,
                                                       WFHttpFailure fail) override {
        return add("joinGroup", s, c, 0, 0, 0, std::move(ok), std::move(fail));
    }
    WFRequestOperationPtr reqGetVideoMemberOfKindergarten(qint64 s, const QString& parentId, WFHttpSuccess ok,
                                                          WFHttpFailure fail) override {
        auto op = add("videoMember", s, 0, 0, 0, 0, std::move(ok), std::move(fail));
        requests.back().text = parentId;
        return op;
    }
    WFRequestOperationPtr reqGetDefaultVideoMemberOfKindergarten(qint64 s, WFHttpSuccess ok,
                                                                 WFHttpFailure fail) override {
        return add("defaultVideoMember", s, 0, 0, 0, 0, std::move(ok), std::move(fail));
    }
    WFRequestOperationPtr reqUpdateChildInfo(const CSPavoChildInfo& child, qint64 s, WFHttpSuccess ok,
                                             WFHttpFailure fail) override {
        auto op = add("updateChild", s, child.classId(), 0, 0, 0, std::move(ok), std::move(fail));
        requests.back().child = child.copy();
        return op;
    }
    WFRequestOperationPtr reqUploadToQiniu(const QByteArray& data, const QString& key, const QString& mime,
                                           WFHttpSuccess ok, WFHttpFailure fail) override {
        auto op = add("upload", 0, 0, 0, 0, 0, std::move(ok), std::move(fail));
        requests.back().text = key;
        requests.back().mime = mime;
        requests.back().data = data;
        return op;
    }
    WFRequestOperationPtr reqGetContractorListOfKindergarten(qint64 s, qint64 category, qint64 f, qint64 t, qint64 m,
                                                             WFHttpSuccess ok, WFHttpFailure fail) override {
        auto op = add("contractors", s, category, f, t, m, std::move(ok), std::move(fail));
        return op;
    }
    WFRequestOperationPtr reqGetActivityListOfKindergarten(qint64 s, qint64 f, qint64 t, qint64 m, WFHttpSuccess ok,
                                                           WFHttpFailure fail) override {
        return add("activities", s, 0, f, t, m, std::move(ok), std::move(fail));
    }
    QUrl downloadBaseUrl() const override { return QUrl("https://media.example"); }
    std::size_t count(const QString& kind) const {
        std::size_t n = 0;
        for (const auto& r : requests) n += r.kind == kind ? 1 : 0;
        return n;
    }
    SchoolDayRequest& lastOf(const QString& kind) {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->kind == kind) return *it;
        throw std::out_of_range("no such request");
    }
    SchoolDayRequest& last() {
        if (requests.empty()) throw std::out_of_range("no request");
        return requests.back();
    }
    void succeed(SchoolDayRequest& r, const QVariant& reply) { r.success(r.operation, reply); }
    void fail(SchoolDayRequest& r, const QString& text = QStringLiteral("网络连接失败")) {
        r.failure(r.operation, WFHttpError{QStringLiteral("NSURLErrorDomain"), -1009, text});
    }
    std::deque<SchoolDayRequest> requests;  // references stay valid as requests are added

private:
    WFRequestOperationPtr add(const char* kind, qint64 s, qint64 c, qint64 f, qint64 t, qint64 m, WFHttpSuccess ok,
                              WFHttpFailure fail) {
        auto op = std::make_shared<pavo::testing::FakeOperation>();
        requests.push_back({QString::fromLatin1(kind), s, c, f, t, m, QString(), QString(), QByteArray(), nullptr, op, std::move(ok),
                            std::move(fail)});
        return op;
    }
};

// A notice as the service sends it.
QVariantMap newsJson(qint64 id, qint64 classId, const QString& title, qint64 timestampMs, bool feedback = false,
                     const QString& image = QString(), const QStringList& tags = {});

class HomeFixture : public ::testing::Test {
protected:
    HomeFixture();
    ~HomeFixture() override;

    CSPavoEngine* engine() const { return app->engine(); }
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
    std::shared_ptr<RecordingStatistics> stats = std::make_shared<RecordingStatistics>();
    std::shared_ptr<pavo::testing::FakeHttpClient> http = std::make_shared<pavo::testing::FakeHttpClient>();
    std::shared_ptr<FakeSchoolDayRequests> requests = std::make_shared<FakeSchoolDayRequests>();
    std::unique_ptr<TestAppDelegate> app;
    std::shared_ptr<ui::Storyboard> storyboard;
    std::unique_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> nav;
};

}  // namespace hometest
