// The chat views' facade: the one object through which the conversation
// list and conversation screens reach the messaging client, learn names and
// portraits, and hear about received messages.
//
// Threads: the messaging client delivers received messages on its own
// thread. The kit passes each one on to the registered receive delegate on
// that same thread (the data source reads it there), then re-posts it to the
// main thread, where the screens hear `messageReceived`. Everything else,
// and every signal, is on the main thread.
#pragma once

#include <qx/im_client.h>
#include <qx/message.h>
#include <qx/typing_status.h>
#include <qx/user_models.h>

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace ui {
class ImageView;
}

// Names, portraits and groups for the chat views (the app's chat data source).
// Completions are called once, before the call returns.
class CSChatInfoSource {
public:
    virtual ~CSChatInfoSource() = default;
    // groupId: the group the user is seen in, or empty.
    virtual void getUserInfoWithUserId(const QString& userId, const QString& groupId,
                                       std::function<void(std::shared_ptr<qx::QXUserInfo>)> completion) = 0;
    virtual void getGroupInfoWithGroupId(const QString& groupId,
                                         std::function<void(std::shared_ptr<qx::QXGroup>)> completion) = 0;
};

// Told about every received message on the messaging client's thread.
class CSChatReceiveDelegate {
public:
    virtual ~CSChatReceiveDelegate() = default;
    virtual void onQXIMReceiveMessage(const std::shared_ptr<qx::QXMessage>& message, int left) = 0;
};

// The conversation types the chat views know.
enum CSConversationType : int {
    CSConversationType_PRIVATE = 1,
    CSConversationType_DISCUSSION = 2,
    CSConversationType_GROUP = 3,
    CSConversationType_CHATROOM = 4,
    CSConversationType_CUSTOMERSERVICE = 5,
    CSConversationType_SYSTEM = 6,
};

class CSChatViewsKit : public QObject,
                       public qx::QXIMClientReceiveMessageDelegate,
                       public qx::QXTypingStatusDelegate,
                       public std::enable_shared_from_this<CSChatViewsKit> {
    Q_OBJECT
public:
    explicit CSChatViewsKit(std::shared_ptr<qx::QXIMClient> client);
    ~CSChatViewsKit() override;

    // Makes this kit the client's receive delegate (held weakly by the
    // client) and its typing-status delegate. The client's typing service
    // keeps its delegate, so it is handed a small relay that reaches the kit
    // weakly: the kit keeps the client, never the other way round. A kit let
    // go takes its relay off the service.
    void install();

    const std::shared_ptr<qx::QXIMClient>& client() const { return client_; }

    // Not owned; may be null (names are then the ids themselves).
    void setUserInfoDataSource(CSChatInfoSource* source);
    void setGroupInfoDataSource(CSChatInfoSource* source);
    void setReceiveMessageDelegate(CSChatReceiveDelegate* delegate);

    // The id of the connected user, or empty.
    QString currentUserId() const;

    // Cached lookups through the data sources; never null. Without a source
    // the id is the name and there is no portrait.
    std::shared_ptr<qx::QXUserInfo> userInfo(const QString& userId, const QString& groupId = {});
    std::shared_ptr<qx::QXGroup> groupInfo(const QString& groupId);
    // Whether names and groups are kept between lookups (default true).
    void setCachesNames(bool caches) { caches_ = caches; }
    // Forget the cached names so the views ask the data source again.
    void clearUserInfoCache();
    void clearGroupInfoCache();

    // The messaging client's receive delegate (its delivering thread).
    void onReceived(std::shared_ptr<qx::QXMessage> message, int left, const std::any& object) override;
    // The client's typing statuses of a conversation: each user typing is
    // reported typing, none reports the conversation quiet (empty user id);
    // on the main thread.
    void onTypingStatusChanged(unsigned conversationType, const QString& targetId,
                               const qx::QXTypingStatusList& status) override;

    // Tells the views that stored conversations changed (a send, a clear).
    void notifyConversationsChanged();
    // Hook for typing indicators: a user started (typing true) or stopped
    // typing in a conversation. Main thread.
    void notifyTypingStatus(int conversationType, const QString& targetId, const QString& userId, bool typing);

    // The default portrait of the chat views ("default_portrait_msg").
    static QPixmap defaultPortrait();
    // A picture of the chat views by name, drawn when no resource has it.
    static QPixmap picture(const QString& name);
    // Shows a group's picture. A group's picture is named by the app's data
    // source: a file address is one of the app's own pictures and is read
    // from the file; any other address loads from the web only.
    static void showGroupPicture(ui::ImageView* view, const QString& address, const QPixmap& placeholder);

signals:
    void messageReceived(std::shared_ptr<qx::QXMessage> message, int left);
    void conversationsChanged();
    void namesChanged();
    void typingStatusChanged(int conversationType, const QString& targetId, const QString& userId, bool typing);

private:
    // Runs `work` now on the main thread, else posts it there.
    void onMainThread(void (*work)(CSChatViewsKit*));

    std::shared_ptr<qx::QXIMClient> client_;
    std::shared_ptr<qx::QXTypingStatusDelegate> typingRelay_;  // what the typing service holds; set by install
    mutable std::mutex lock_;  // the sources and the delegate (read on the client's thread)
    CSChatInfoSource* userSource_ = nullptr;
    CSChatInfoSource* groupSource_ = nullptr;
    CSChatReceiveDelegate* receiveDelegate_ = nullptr;
    bool caches_ = true;
    QHash<QString, std::shared_ptr<qx::QXUserInfo>> users_;  // main thread
    QHash<QString, std::shared_ptr<qx::QXGroup>> groups_;    // main thread
};

Q_DECLARE_METATYPE(std::shared_ptr<qx::QXMessage>)

// A short text for a message content, as the list and notices show it.
QString csContentSummary(const qx::ContentPtr& content);
// The text of a text message, or empty for other contents.
QString csTextOf(const qx::ContentPtr& content);
