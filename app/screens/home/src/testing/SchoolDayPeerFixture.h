// The school-day screens against the simulated kindergarten service over
// HTTPS: a signed-in demo parent, the child c2001 (class 11) as the current
// child, a fixed "now" (Friday 2014-10-10 09:30 in Shanghai) shared by the
// virtual clock and the service's demo data, and the school-day screens made
// with services whose REST client talks to the peer.
#pragma once

#include "testing/HomeTestFixture.h"

#include "pavo/home/CSPavoCheckinLogListViewController.h"
#include "pavo/home/CSHomeStoryboard.h"
#include "pavo/home/CSSchoolDayServices.h"

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/WFHttpClient.h>

#include <peers_kindergarten/testing/TestPeer.h>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>

#include <pavo/ui/ImageView.h>

namespace hometest {

namespace kg = peers::kindergarten;

class SchoolDayPeerTest : public HomeFixture {
protected:
    static QDateTime fixedNow() { return QDateTime(QDate(2014, 10, 10), QTime(9, 30)); }
    static qint64 ms(const QDateTime& t) { return t.toMSecsSinceEpoch(); }

    SchoolDayPeerTest() {
        clock->setNow(fixedNow());
        kg::PeerSettings settings;
        settings.referenceTimeMs = ms(fixedNow());
        peer = kg::testing::startPeer(settings);

        WFHttpClientSettings rest = WFHttpClientSettings::defaults();
        rest.serviceBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Service)));
        rest.uploadBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Upload)));
        rest.downloadBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Download)));
        rest.extraCaFile = QString::fromStdString(kg::testing::caPath());
        rest.cookieFile.clear();
        client = std::make_shared<WFHttpClient>(rest);
        // The screens use the real client from here on.
        engine()->services().httpClient = client;
        engine()->setupHttpClient();
        engine()->setUpdateCheck([](CSPavoEngine*, qint64) {});
        signIn();

        services = schoolDayServicesOf(app.get());
        WFHttpClient* raw = client.get();
        services.httpClient = [raw] { return raw; };
        registerTable();
    }

    ~SchoolDayPeerTest() override {
        if (window) window->setRootViewController(nullptr);
        nav.reset();
        engine()->services().httpClient = pavo::testing::makeClient(http);
        engine()->setupHttpClient();
        client.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        peer.reset();
    }

    // The screens' table with the current `services`.
    void registerTable() {
        CSHomeServices s = homeServices();
        s.schoolDay = services;
        ui::Storyboard::registerTable("Main", [s](ui::Storyboard& sb) { registerHomeScreens(sb, s); });
        storyboard = ui::Storyboard::storyboardWithName("Main");
    }

    void signIn() {
        kg::DemoAccount account;
        for (const auto& a : peer->accounts())
            if (a.parentId == "p1001") account = a;
        ASSERT_FALSE(account.accountName.empty());
        QVariant reply;
        bool done = false;
        client->reqLogin(QString::fromStdString(account.accountName), QString::fromStdString(account.password),
                         [&](const WFRequestOperationPtr&, const QVariant& r) {
                             reply = r;
                             done = true;
                         },
                         [&](const WFRequestOperationPtr&, const WFHttpError& e) {
                             ADD_FAILURE() << e.localizedDescription.toStdString();
                             done = true;
                         });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        auto login = CSPavoInterpreter::decodeLoginInfo(reply);
        login->setSchoolId(peer->schoolId());
        engine()->setLoginInfo(login);
        useChild("c2001", 11);
    }

    void useChild(const QString& childId, qint64 classId) {
        auto relationship = std::make_shared<CSPavoRelationshipInfo>(*engine()->currentRelationship());
        auto child = std::make_shared<CSPavoChildInfo>();
        child->setChildId(childId);
        child->setClassId(classId);
        child->setNick(QStringLiteral("小宝"));
        relationship->setChild(child);
        engine()->setCurrentRelationship(relationship);
    }

    std::string schoolPath() const { return "/kindergarten/" + std::to_string(peer->schoolId()); }

    // Requests the service received on a path (decoded path, exact).
    size_t requestsTo(const std::string& path) const {
        size_t n = 0;
        for (const auto& r : peer->requests(kg::Host::Service)) n += r.path == path ? 1 : 0;
        return n;
    }
    // Waits (bounded, on real time: the replies travel over loopback) for a condition.
    static bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
    // Waits until the overlay showed `text` (an answer's outcome).
    bool waitForOverlay(const QString& text) {
        return waitUntil([&] { return overlay().history.contains(text); });
    }
    // Answers the next requests on the path with this JSON (status 200).
    void answerWith(const std::string& path, const QVariant& json, int status = 200, int times = -1) {
        kg::Fault fault;
        fault.status = status;
        fault.body = QJsonDocument::fromVariant(json).toJson(QJsonDocument::Compact).toStdString();
        fault.contentType = "application/json";
        fault.times = times;
        peer->setFault(kg::Host::Service, "GET", path, fault);
    }
    void answerWithText(const std::string& path, int status, const std::string& body) {
        kg::Fault fault;
        fault.status = status;
        fault.body = body;
        fault.contentType = "text/html";
        peer->setFault(kg::Host::Service, "GET", path, fault);
    }

    std::unique_ptr<kg::KindergartenPeer> peer;
    std::shared_ptr<WFHttpClient> client;
    CSSchoolDayServices services;
};

}  // namespace hometest
