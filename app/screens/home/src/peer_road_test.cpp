// The notice road against the simulated kindergarten service over HTTPS:
// sign in, home grid, notices, a notice's detail page and its read receipt.
#include "testing/HomeTestFixture.h"

#include "pavo/home/CSPavoMainViewController.h"
#include "pavo/home/CSPavoNewsDetailsViewController.h"
#include "pavo/home/CSPavoNewsViewController.h"

#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/CSPavoInterpreter.h>
#include <pavo/appcore/WFHttpClient.h>

#include <peers_kindergarten/testing/TestPeer.h>

#include <QNetworkAccessManager>
#include <QTest>

#include <pavo/ui/ImageView.h>

namespace {

namespace kg = peers::kindergarten;
using hometest::HomeFixture;

// The constructor starts the simulated service and points the service, upload and download base
// URLs at it. It adds the peer's CA file for HTTPS and clears the cookie file. It then puts a real
// WFHttpClient into the engine in place of the fixture's fake.
class PeerRoadTest : public HomeFixture {
protected:
    PeerRoadTest() {
        peer = kg::testing::startPeer();

        WFHttpClientSettings settings = WFHttpClientSettings::defaults();
        settings.serviceBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Service)));
        settings.uploadBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Upload)));
        settings.downloadBaseUrl = QUrl(QString::fromStdString(peer->baseUrl(kg::Host::Download)));
        settings.extraCaFile = QString::fromStdString(kg::testing::caPath());
        settings.cookieFile.clear();
        client = std::make_shared<WFHttpClient>(settings);
        // The screens and the receipts use the real client from here on.
        engine()->services().httpClient = client;
        engine()->setupHttpClient();
        // The update check is replaced with a no-op so it sends nothing.
        engine()->setUpdateCheck([](CSPavoEngine*, qint64) {});
        // Pictures load through their own network manager handed to ImageView, so the destructor
        // can drop it separately.
        images = std::make_unique<QNetworkAccessManager>();
        ui::ImageView::setNetwork(images.get());
    }
    // Teardown restores the fake client, then drops the real client and delivers deferred deletes.
    // It detaches and drops the picture network and processes events. Only after all that is the
    // peer stopped.
    ~PeerRoadTest() override {
        engine()->services().httpClient = pavo::testing::makeClient(http);
        engine()->setupHttpClient();
        // Closing the client's connections first lets the peer stop at once.
        client.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Dropping the picture loader aborts its loads and closes its connections.
        ui::ImageView::setNetwork(nullptr);
        images.reset();
        QCoreApplication::processEvents();
        peer.reset();
    }

    // Signs in with the demo account of that tier; the engine gets the login.
    void signIn(const std::string& tier) {
        // The first demo account whose member status equals the tier is taken; the assertion fails
        // the test when the peer has none.
        kg::DemoAccount account;
        for (const auto& a : peer->accounts())
            if (a.memberStatus == tier && account.accountName.empty()) account = a;
        ASSERT_FALSE(account.accountName.empty());
        QVariant reply;
        bool done = false;
        // The login is asynchronous. Both callbacks set done so the wait below ends, and a failure
        // is recorded with the error's text. The 10 s wait bounds it.
        client->reqLogin(QString::fromStdString(account.accountName), QString::fromStdString(account.password),
                         [&](const WFRequestOperationPtr&, const QVariant& r) { reply = r; done = true; },
                         [&](const WFRequestOperationPtr&, const WFHttpError& e) {
                             ADD_FAILURE() << e.localizedDescription.toStdString();
                             done = true;
                         });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        auto login = CSPavoInterpreter::decodeLoginInfo(reply);
        // The decoded login is given the requested tier as its member status before the engine
        // gets it.
        login->setMemberStatus(QString::fromStdString(tier));
        engine()->setLoginInfo(login);
        // The current relationship is cleared and the stored relationship uid set to 0; the home
        // test then waits for the engine to have a current relationship again.
        engine()->setCurrentRelationship(nullptr);
        auto* app = static_cast<CSPavoEngine*>(engine());
        app->preferences()->setCurrentRelationshipUid(0);
    }

    std::unique_ptr<kg::KindergartenPeer> peer;
    std::shared_ptr<WFHttpClient> client;
    std::unique_ptr<QNetworkAccessManager> images;
};

TEST_F(PeerRoadTest, FromTheHomeGridToAReadReceipt) {
    signIn("paid");
    auto home = show<CSPavoMainViewController>("CSPavoMainViewController");
    settle();  // the relationship load runs on the next turn
    // Module buttons and the current relationship both come from replies, so the test polls for
    // both for up to 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !home->moduleButtons().isEmpty() && engine()->currentRelationship(); },
                                10000));
    const auto child = engine()->currentRelationship()->child();
    ASSERT_TRUE(child);

    // The first module button opens the notice list.
    QTest::mouseClick(home->view()->findChild<ui::Button*>("module_0"), Qt::LeftButton);
    auto list = std::dynamic_pointer_cast<CSPavoNewsViewController>(top());
    ASSERT_TRUE(list);
    const bool listed = QTest::qWaitFor([&] { return !list->newsInfoList().isEmpty(); }, 10000);
    // On timeout, every request the peer saw and the overlay history are reported before the
    // assertion stops the test.
    if (!listed) {
        for (const auto& r : peer->requests()) ADD_FAILURE() << r.method << " " << r.target << " " << r.status;
        ADD_FAILURE() << overlay().history.join("|").toStdString();
    }
    ASSERT_TRUE(listed);
    // lastRequest finds the latest request on that host and path; its class_id must be the current
    // child's class.
    const auto news = peer->lastRequest(kg::Host::Service, "/api/v2/kindergarten/" + std::to_string(peer->schoolId()) + "/news");
    ASSERT_TRUE(news);
    EXPECT_EQ(news->queryValue("class_id"), std::to_string(child->classId()));

    // A notice that asks for a receipt and has none yet.
    std::shared_ptr<CSPavoNewsInfo> target;
    // A notice needing feedback with no receipt yet is polled for, since statuses can change while
    // read-status replies come in; the last match is kept.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& n : list->newsInfoList())
                if (n->feedbackRequired() && n->status() == CSPavoNewsInfo::StatusNone) target = n;
            return target != nullptr;
        },
        10000));
    list->showNewsDetails(target);
    auto page = std::dynamic_pointer_cast<CSPavoNewsDetailsViewController>(top());
    ASSERT_TRUE(page);
    // The detail page's web view must show the notice's title.
    EXPECT_TRUE(page->webView()->toPlainText().contains(target->title()));
    ASSERT_EQ(page->navigationItem().rightBarButtonItem()->title(), "发送回执");
    // Triggering the bar button sends the receipt; the test waits for the notice itself to become
    // read.
    page->navigationItem().rightBarButtonItem()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return target->status() == CSPavoNewsInfo::StatusRead; }, 10000));
    EXPECT_EQ(page->navigationItem().rightBarButtonItem()->title(), "已回执");
    // Other module checks may still be on the wire: look for the mark itself.
    const std::string readerPath = "/api/v2/kindergarten/" + std::to_string(peer->schoolId()) + "/news/" +
                                   std::to_string(target->newsId()) + "/reader";
    // The receipt is a POST to the notice's reader path.
    const auto mark = peer->lastRequest(kg::Host::Service, readerPath);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->method, "POST");
}

// A free account tapping the second module stays on the home screen and is shown the invitation
// text instead.
TEST_F(PeerRoadTest, AFreeAccountSeesTheInvitation) {
    signIn("free");
    auto home = show<CSPavoMainViewController>("CSPavoMainViewController");
    settle();
    const bool ready = QTest::qWaitFor([&] { return !home->moduleButtons().isEmpty() && engine()->currentRelationship(); },
                                10000);
    if (!ready) {
        for (const auto& r : peer->requests()) ADD_FAILURE() << r.method << " " << r.target << " " << r.status;
        ADD_FAILURE() << overlay().history.join("|").toStdString();
    }
    ASSERT_TRUE(ready);
    QTest::mouseClick(home->view()->findChild<ui::Button*>("module_1"), Qt::LeftButton);
    EXPECT_EQ(top(), home);
    EXPECT_EQ(overlay().details, "您想知道宝贝每天的膳食吗？赶快联系幼儿园开通此功能吧！");
}

}  // namespace
