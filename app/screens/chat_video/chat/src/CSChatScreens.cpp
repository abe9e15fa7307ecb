// The chat screens' registration and the one place that gathers their
// services from the running application.
#include "pavo/chat/CSChatScreens.h"

#include "pavo/chat/WFChatViewSettingsViewController.h"
#include "pavo/chat/WFIMChatListViewController.h"
#include "pavo/chat/WFIMGroupMembersViewController.h"

#include <pavo/appcore/CSScreenRoles.h>
#include <pavo/chatviews/CSPublicServiceConversationScreen.h>

#include <pavo/appcore/CSAppDelegate.h>
#include <pavo/appcore/CSPavoEngine.h>
#include <pavo/appcore/WFHttpClient.h>
#include <pavo/appcore/WFSchoolConfigData.h>
#include <pavo/appcore/WFSessionDataModel.h>

#include <pavo/foundation/AppPaths.h>
#include <qx/message.h>

#include <pavo/ui/Application.h>

#include <pavo/chatdata/WFIMSettingsModel.h>

#include <QThreadPool>

void CSChatScreenServices::runInBackground(std::function<void()> work) const {
    if (background) return background(std::move(work));
    QThreadPool::globalInstance()->start(std::move(work));
}

namespace {

// The chat views' public-service chat in its role (the settings' customer
// service opens it by role).
class PublicServiceChat : public CSPublicServiceConversationScreen, public CSPublicServiceChatRole {
public:
    explicit PublicServiceChat(std::shared_ptr<CSChatViewsKit> kit)
        : CSPublicServiceConversationScreen(std::move(kit), qx::ConversationType_MC, QString()) {}
    void setPublicServiceConversation(int conversationType, const QString& targetId) override {
        setConversationType(conversationType);
        setTargetId(targetId);
    }
};

}  // namespace

void registerChatScreens(ui::Storyboard& sb, const CSChatScreenServices& services) {
    sb.addScene(QString::fromLatin1(CSChatListRole::kChatListIdentifier), [services] {
        return std::static_pointer_cast<ui::ViewController>(
            std::make_shared<WFIMChatListViewController>(services, QList<int>{1, 6}, QList<int>{}));
    });
    auto settings = [services] {
        return std::static_pointer_cast<ui::ViewController>(std::make_shared<WFChatViewSettingsViewController>(services));
    };
    auto members = [services] {
        return std::static_pointer_cast<ui::ViewController>(std::make_shared<WFIMGroupMembersViewController>(services));
    };
    sb.addScene(QString::fromLatin1(CSPublicServiceChatRole::kPublicServiceChatIdentifier), [kit = services.kit] {
        return std::static_pointer_cast<ui::ViewController>(std::make_shared<PublicServiceChat>(kit));
    });
    sb.addScene(QStringLiteral("WFChatViewSettingsViewController"), settings);
    sb.addScene(QStringLiteral("WFIMGroupMembersViewController"), members);
    sb.addSegue(typeid(WFChatViewSettingsViewController), QStringLiteral("segue.im.groupmembers"),
                ui::Segue::Kind::Push, members);
}

namespace {

// The application's chat data source (its services' imDataSource) as the chat
// views ask it: for names and groups, and for every received message.
class ApplicationDataSource : public CSChatInfoSource, public CSChatReceiveDelegate {
public:
    explicit ApplicationDataSource(CSAppDelegate& app) : app_(app) {}
    void getUserInfoWithUserId(const QString& userId, const QString& groupId,
                               std::function<void(std::shared_ptr<qx::QXUserInfo>)> completion) override {
        if (auto source = dataSource())
            source->getUserInfoWithUserId(userId, groupId, [&completion](const qx::QXUserInfo& info) {
                completion(std::make_shared<qx::QXUserInfo>(info));
            });
    }
    void getGroupInfoWithGroupId(const QString& groupId,
                                 std::function<void(std::shared_ptr<qx::QXGroup>)> completion) override {
        if (auto source = dataSource())
            source->getGroupInfoWithGroupId(groupId, [&completion](const qx::QXGroup& group) {
                completion(std::make_shared<qx::QXGroup>(group));
            });
    }
    // The messaging client's thread: the data source is made at launch and
    // kept by the services for the whole run.
    void onQXIMReceiveMessage(const std::shared_ptr<qx::QXMessage>& message, int left) override {
        if (auto source = dataSource()) source->onQXIMReceiveMessage(message, left);
    }

private:
    std::shared_ptr<WFIMDataSource> dataSource() const { return app_.services().imDataSource; }
    CSAppDelegate& app_;
};

// The chat views' facade of the process, over the shared messaging client;
// made and made the client's receive delegate on first use. The data source
// keeps its lists in memory, so names are asked for each time they are shown
// (no cache to fall behind a reload).
std::shared_ptr<CSChatViewsKit> applicationKit(CSAppDelegate& app) {
    static ApplicationDataSource source(app);
    static std::shared_ptr<CSChatViewsKit> kit = [] {
        auto made = std::make_shared<CSChatViewsKit>(qx::QXIMClient::sharedQXIMClient().shared_from_this());
        made->setCachesNames(false);
        made->setUserInfoDataSource(&source);
        made->setGroupInfoDataSource(&source);
        made->setReceiveMessageDelegate(&source);
        made->install();
        return made;
    }();
    return kit;
}

}  // namespace

CSChatScreenServices chatScreenServicesOf(CSAppDelegate& app) {
    CSChatScreenServices s;
    CSAppDelegate* delegate = &app;  // the delegate outlives every screen
    s.kit = applicationKit(app);
    s.httpClient = [delegate]() -> WFHttpClient* {
        auto* e = delegate->engine();
        return e ? e->httpClient() : nullptr;
    };
    s.relationships = [delegate] {
        auto* e = delegate->engine();
        return e ? e->relationships() : QList<std::shared_ptr<CSPavoRelationshipInfo>>();
    };
    s.currentRelationship = [delegate]() -> std::shared_ptr<CSPavoRelationshipInfo> {
        auto* e = delegate->engine();
        return e ? e->currentRelationship() : nullptr;
    };
    s.schoolName = [delegate] {
        auto* e = delegate->engine();
        auto login = e ? e->loginInfo() : nullptr;
        return login ? login->schoolName() : QString();
    };
    s.groupChatAllowed = [] {
        auto session = WFSessionDataModel::thisSession();
        return session && session->schoolConfig() && session->schoolConfig()->schoolGroupChat();
    };
    s.alert = [delegate](const QString& text) { delegate->alert(text); };
    s.waitingAlert = [delegate](const QString& text) { delegate->waitingAlert(text); };
    s.hideAlert = [delegate] { delegate->hideAlert(); };
    s.openURL = [](const QUrl& url) { return ui::Application::shared().openURL(url); };
    // The chat settings model of the process, in the documents folder.
    static const auto settings = WFIMSettingsModel::open(pavo::AppPaths::documentsDirectory());
    s.groupDisturb = [](const QString& groupId) { return settings->getGroupDisturbEnabled(groupId); };
    s.setGroupDisturb = [](const QString& groupId, bool disturb) { settings->setGroup(groupId, disturb); };
    return s;
}
