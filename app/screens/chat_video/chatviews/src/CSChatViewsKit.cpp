/*
 * Connects the chat views to the IM client. install makes the kit the client's receive delegate
 * and a relay its typing delegate, and the kit then re-emits received messages, typing changes and
 * cleared name caches as Qt signals on the main thread. User and group details come from the info
 * sources, read under lock_, and are cached in users_ and groups_ only while caches_ is set. A
 * missing answer falls back to a record named by its id. The rest draws fallback pictures and
 * turns message contents into one-line list text.
 */
#include "pavo/chatviews/CSChatViewsKit.h"

#include <pavo/foundation/MainQueue.h>
#include <qx/media_contents.h>
#include <qx/text_contents.h>
#include <qx/voice_message.h>

#include <pavo/ui/ImageView.h>
#include <pavo/ui/Theme.h>

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

CSChatViewsKit::CSChatViewsKit(std::shared_ptr<qx::QXIMClient> client) : client_(std::move(client)) {
    // Queued signals carrying a message across threads need this type registered with Qt's
    // meta-type system; messageReceived is always emitted from a posted task.
    qRegisterMetaType<std::shared_ptr<qx::QXMessage>>();
}

namespace {

// The kit as the typing service's delegate: the service keeps this, and this
// reaches the kit only while someone else keeps it.
class TypingRelay : public qx::QXTypingStatusDelegate {
public:
    explicit TypingRelay(std::weak_ptr<CSChatViewsKit> kit) : kit_(std::move(kit)) {}
    void onTypingStatusChanged(unsigned conversationType, const QString& targetId,
                               const qx::QXTypingStatusList& status) override {
        // Once the kit is gone the lock fails and the typing change is dropped without a call.
        if (auto kit = kit_.lock()) kit->onTypingStatusChanged(conversationType, targetId, status);
    }

private:
    std::weak_ptr<CSChatViewsKit> kit_;
};

}  // namespace

CSChatViewsKit::~CSChatViewsKit() {
    // Removes the same relay that install set, so the typing service stops holding a delegate that
    // can no longer reach a kit.
    if (client_ && typingRelay_) client_->typingStatusService()->removeDelegate(typingRelay_);
}

void CSChatViewsKit::install() {
    if (!client_) return;
    // weak_from_this is empty unless the kit is already owned by a shared_ptr, so install must
    // come after that; otherwise neither delegate can ever reach the kit.
    client_->setReceiveMessageDelegate(weak_from_this(), std::any());
    // The relay is made once, so a second install hands the same relay to the client, and the
    // destructor removes that one.
    if (!typingRelay_) typingRelay_ = std::make_shared<TypingRelay>(weak_from_this());
    client_->setQXTypingStatusDelegate(typingRelay_);
}

void CSChatViewsKit::onTypingStatusChanged(unsigned conversationType, const QString& targetId,
                                           const qx::QXTypingStatusList& status) {
    // Captures by value so the report can run later on the main thread. A null or empty list
    // becomes one "stopped" signal with an empty user id; otherwise each listed user gets its own
    // "typing" signal, so two users typing give two emits.
    auto report = [conversationType, targetId, status](CSChatViewsKit& kit) {
        const int type = static_cast<int>(conversationType);
        if (!status || status->empty()) {
            kit.notifyTypingStatus(type, targetId, QString(), false);
            return;
        }
        for (const auto& user : *status) kit.notifyTypingStatus(type, targetId, user.userId, true);
    };
    // On the main thread the report runs at once; from any other thread it is posted and is
    // skipped if the kit is destroyed before it runs.
    if (pavo::MainQueue::isMainThread()) {
        report(*this);
        return;
    }
    pavo::MainQueue::post([weak = weak_from_this(), report] {
        if (auto self = weak.lock()) report(*self);
    });
}

void CSChatViewsKit::setUserInfoDataSource(CSChatInfoSource* source) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        userSource_ = source;
    }
    // Cached names of the old source must not outlive the swap; the clear runs on the main thread
    // and emits namesChanged.
    clearUserInfoCache();
}

void CSChatViewsKit::setGroupInfoDataSource(CSChatInfoSource* source) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        groupSource_ = source;
    }
    clearGroupInfoCache();
}

void CSChatViewsKit::setReceiveMessageDelegate(CSChatReceiveDelegate* delegate) {
    std::lock_guard<std::mutex> guard(lock_);
    // The delegate is not owned; it is read under the same lock in onReceived.
    receiveDelegate_ = delegate;
}

QString CSChatViewsKit::currentUserId() const {
    auto user = client_ ? client_->currentUserInfo() : nullptr;
    // Empty when there is no client, no current user or no id.
    return user ? user->userId().value_or(QString()) : QString();
}

std::shared_ptr<qx::QXUserInfo> CSChatViewsKit::userInfo(const QString& userId, const QString& groupId) {
    // The newline separates the group and user parts, so one user has a separate entry in each
    // group; an empty groupId gives the plain user entry.
    const QString key = groupId + QLatin1Char('\n') + userId;
    if (auto found = users_.value(key)) return found;
    CSChatInfoSource* source;
    {
        std::lock_guard<std::mutex> guard(lock_);
        source = userSource_;
    }
    std::shared_ptr<qx::QXUserInfo> info;
    // Only an answer given before getUserInfoWithUserId returns is used; a source that answers
    // later leaves info null here.
    if (source) source->getUserInfoWithUserId(userId, groupId, [&info](std::shared_ptr<qx::QXUserInfo> u) { info = std::move(u); });
    // Fallback: the id as the name and no portrait. It is cached like a real answer, so the source
    // is not asked again until the cache is cleared.
    if (!info) info = std::make_shared<qx::QXUserInfo>(userId, userId, std::nullopt);
    if (caches_) users_.insert(key, info);
    return info;
}

std::shared_ptr<qx::QXGroup> CSChatViewsKit::groupInfo(const QString& groupId) {
    if (auto found = groups_.value(groupId)) return found;
    CSChatInfoSource* source;
    {
        std::lock_guard<std::mutex> guard(lock_);
        source = groupSource_;
    }
    std::shared_ptr<qx::QXGroup> group;
    if (source) source->getGroupInfoWithGroupId(groupId, [&group](std::shared_ptr<qx::QXGroup> g) { group = std::move(g); });
    // Fallback: a group named by its id with no portrait, cached under the same rule as users.
    if (!group) group = std::make_shared<qx::QXGroup>(groupId, groupId, std::nullopt);
    if (caches_) groups_.insert(groupId, group);
    return group;
}

// Takes a plain function pointer, so only captureless lambdas fit. Off the main thread the work is
// posted and is skipped if the kit is gone by then.
void CSChatViewsKit::onMainThread(void (*work)(CSChatViewsKit*)) {
    if (pavo::MainQueue::isMainThread()) return work(this);
    pavo::MainQueue::post([weak = weak_from_this(), work] {
        if (auto self = weak.lock()) work(self.get());
    });
}

void CSChatViewsKit::clearUserInfoCache() {
    onMainThread([](CSChatViewsKit* kit) {
        kit->users_.clear();
        emit kit->namesChanged();
    });
}

void CSChatViewsKit::clearGroupInfoCache() {
    onMainThread([](CSChatViewsKit* kit) {
        kit->groups_.clear();
        emit kit->namesChanged();
    });
}

void CSChatViewsKit::onReceived(std::shared_ptr<qx::QXMessage> message, int left, const std::any&) {
    if (!message) return;
    CSChatReceiveDelegate* delegate;
    {
        std::lock_guard<std::mutex> guard(lock_);
        delegate = receiveDelegate_;
    }
    // The delegate is called on the client's calling thread, before the main-thread signal is
    // posted, and gets the same remaining count.
    if (delegate) delegate->onQXIMReceiveMessage(message, left);
    std::weak_ptr<CSChatViewsKit> weak = weak_from_this();
    pavo::MainQueue::post([weak, message, left] {
        if (auto self = weak.lock()) emit self->messageReceived(message, left);
    });
}

// Emits on whatever thread calls it.
void CSChatViewsKit::notifyConversationsChanged() { emit conversationsChanged(); }

void CSChatViewsKit::notifyTypingStatus(int conversationType, const QString& targetId, const QString& userId,
                                        bool typing) {
    emit typingStatusChanged(conversationType, targetId, userId, typing);
}

namespace {

// Grey rounded square with a white head and shoulders, 80×80.
QPixmap drawnPortrait() {
    QPixmap pix(80, 80);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(200, 206, 214));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, 80, 80), 8, 8);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(26, 14, 28, 28));
    p.drawRoundedRect(QRectF(14, 46, 52, 30), 14, 14);
    return pix;
}

// Tinted rounded square with three white figures spaced 21 px apart.
QPixmap drawnGroup() {
    QPixmap pix(80, 80);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(ui::Theme::barTintColor());
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, 80, 80), 8, 8);
    p.setBrush(Qt::white);
    for (int i = 0; i < 3; ++i) {
        const double x = 10 + i * 21;
        p.drawEllipse(QRectF(x + 3, 20, 14, 14));
        p.drawRoundedRect(QRectF(x, 38, 20, 22), 8, 8);
    }
    return pix;
}

// Two white figures on a transparent 44×44 background.
QPixmap drawnMembersIcon() {
    QPixmap pix(44, 44);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(10, 8, 12, 12));
    p.drawRoundedRect(QRectF(6, 22, 20, 14), 6, 6);
    p.drawEllipse(QRectF(24, 12, 10, 10));
    p.drawRoundedRect(QRectF(22, 24, 16, 12), 5, 5);
    return pix;
}

}  // namespace

void CSChatViewsKit::showGroupPicture(ui::ImageView* view, const QString& address, const QPixmap& placeholder) {
    const QUrl url(address);
    // File URLs are read from disk; any other address loads from the web. Both show the
    // placeholder first.
    if (url.isLocalFile()) view->setImageWithContentsOfFile(url.toLocalFile(), placeholder);
    else view->setImageWithURL(url, placeholder);
}

QPixmap CSChatViewsKit::picture(const QString& name) {
    QPixmap pix = ui::ImageResources::named(name);
    // A bundled picture wins; the drawn ones are chosen only when the name finds none.
    if (!pix.isNull()) return pix;
    if (name.startsWith(QLatin1String("default_portrait"))) return drawnPortrait();
    // Must be tested before "v2-im-group", which is a prefix of this name. Any other name gets the
    // drawn portrait.
    if (name.startsWith(QLatin1String("v2-im-groupmembers"))) return drawnMembersIcon();
    if (name.startsWith(QLatin1String("v2-im-group"))) return drawnGroup();
    return drawnPortrait();
}

QPixmap CSChatViewsKit::defaultPortrait() { return picture(QStringLiteral("default_portrait_msg")); }

QString csTextOf(const qx::ContentPtr& content) {
    // Only text contents give text; every other kind, and null, give an empty string.
    if (auto text = std::dynamic_pointer_cast<qx::QXTextMessage>(content)) return text->content().value_or(QString());
    return {};
}

QString csContentSummary(const qx::ContentPtr& content) {
    if (!content) return {};
    if (auto text = std::dynamic_pointer_cast<qx::QXTextMessage>(content)) return text->content().value_or(QString());
    if (std::dynamic_pointer_cast<qx::QXImageMessage>(content)) return QStringLiteral("[图片]");
    if (std::dynamic_pointer_cast<qx::QXVoiceMessage>(content)) return QStringLiteral("[语音]");
    // For example, a location named "X" reads "[位置] X". Kinds not listed give an empty summary.
    if (auto place = std::dynamic_pointer_cast<qx::QXLocationMessage>(content))
        return QStringLiteral("[位置] ") + place->locationName().value_or(QString());
    if (auto notice = std::dynamic_pointer_cast<qx::QXInformationNotificationMessage>(content))
        return notice->message().value_or(QString());
    return {};
}
