// Typing status: tells the other side of a private conversation that the
// local user is composing a message of some kind, and tells the application
// who is composing in a conversation right now.
//
// Threads: every table change runs on the service's serial queue
// ("com.corvane.typingStatusQueue"); the operations only enqueue and return.
// Time-out timers live on the main run loop (pavo::RunLoop::main()) and may
// be invalidated from any thread; the delegate is called on the main thread.
#pragma once

#include "qx/message.h"
#include "qx/property.h"

#include <pavo/foundation/DispatchQueue.h>
#include <pavo/foundation/RunLoop.h>

#include <QDateTime>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qx {

// The status content (never stored, never counted).
class QXTypingStatusMessage : public QXStatusMessage {
    QX_CONTENT_CLASS(QXTypingStatusMessage, "QX:TypSts", MessagePersistent_STATUS)
    QX_PROPERTY(OptString, typingContentType, setTypingContentType)
    QX_PROPERTY(OptString, data, setData)
public:
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
};

// One entry of the list handed to the application.
struct QXUserTypingStatus {
    QXUserTypingStatus(QString userId, OptString contentType)
        : userId(std::move(userId)), contentType(std::move(contentType)) {}
    QString userId;
    OptString contentType;
    bool operator==(const QXUserTypingStatus&) const = default;
};
using QXTypingStatusList = std::optional<std::vector<QXUserTypingStatus>>;

class QXTypingStatusDelegate {
public:
    virtual ~QXTypingStatusDelegate() = default;
    // `status` is none when nobody is typing.
    virtual void onTypingStatusChanged(unsigned conversationType, const QString& targetId,
                                       const QXTypingStatusList& status) = 0;
};

class QXTypingStatusService : public std::enable_shared_from_this<QXTypingStatusService> {
public:
    // What the service needs of the facade: the ordinary send (no push
    // content, blocks that do nothing) and the current user's id.
    struct Facade {
        std::function<void(unsigned conversationType, const QString& targetId, ContentPtr content)> sendMessage;
        std::function<OptString()> currentUserId;
    };
    static std::shared_ptr<QXTypingStatusService> create(Facade facade);
    ~QXTypingStatusService();

    static bool isTypingStatusEnabled(unsigned conversationType, const OptString& targetId);
    static QString getConversationKey(unsigned conversationType, const OptString& targetId);

    void sendTypingStatus(unsigned conversationType, const OptString& targetId, const OptString& objectName);
    void updateForSendOutMessage(unsigned conversationType, const OptString& targetId, const ContentPtr& content);
    void insertOrUpdateTypingStatus(const std::shared_ptr<QXMessage>& message);
    void updateForReceiveMessage(const std::shared_ptr<QXMessage>& message);
    void removeTypingStatus(unsigned conversationType, const OptString& targetId, const QString& userId);
    // Computed on the typing queue (waits for the changes enqueued before).
    QXTypingStatusList getCurrentTypingStatus(unsigned conversationType, const OptString& targetId);

    std::shared_ptr<QXTypingStatusDelegate> delegate() const;
    void setDelegate(std::shared_ptr<QXTypingStatusDelegate> delegate);
    // Clears the delegate when it is still `delegate` (one that lets go
    // leaves a successor in place).
    void removeDelegate(const std::shared_ptr<QXTypingStatusDelegate>& delegate);
    int updateSeconds() const { return updateSeconds_; }
    pavo::DispatchQueue& typingStatusQueue() { return typingStatusQueue_; }

private:
    explicit QXTypingStatusService(Facade facade);

    struct IncomingTypingEvent {
        OptString objectName;
        pavo::TimerId endTimer = 0;
        std::uint64_t generation = 0;  // which time-out may remove this entry
    };
    using Conversation = std::map<QString, IncomingTypingEvent>;

    // Typing queue only.
    void remove(unsigned conversationType, const QString& targetId, const QString& userId,
                std::uint64_t onlyGeneration);
    void postTypingStatusChanged(unsigned conversationType, const QString& targetId);
    QXTypingStatusList currentList(unsigned conversationType, const QString& targetId) const;

    Facade facade_;
    const int updateSeconds_ = 6;
    mutable std::mutex delegateMutex_;
    std::shared_ptr<QXTypingStatusDelegate> delegate_;
    std::map<QString, QDateTime> sendTypingStatusDic_;
    std::map<QString, Conversation> receivedTypingStatusDic_;
    std::uint64_t generation_ = 0;
    pavo::DispatchQueue typingStatusQueue_{QStringLiteral("com.corvane.typingStatusQueue")};
};

}  // namespace qx
