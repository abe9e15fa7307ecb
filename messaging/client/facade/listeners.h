// The facade's implementations of the core's listener interfaces: the
// process-wide ones (connection events, received messages, navigation data)
// and the one-shot adapters that carry the blocks of one call, or the turn of
// one connect, to its result.
//
// One-shot adapters own themselves once handed to the core: exactly one
// result operation arrives, calls the block (when set) on the thread that
// reported it, and deletes the adapter. Never touch an adapter after the
// core call that got it: the core may have answered (and deleted it) inside
// that call.
#pragma once

#include "qx/im_client.h"

#include <messaging/im_api.h>

#include <mutex>

namespace qx {

// The QString of a C string from the core; see optTextOf for the optional form.
QString textOf(const char* text);
// Optional text of a core C string, for fields the facade exposes as OptString.
OptString optTextOf(const char* text);
// The same for a core data buffer, so buffer-held text reaches the facade's types as an optional
// string.
OptString optTextOf(const CDataBuffer& buffer);
// The UTF-8 bytes of an optional string, in the form the core's C calls take.
std::string utf8(const OptString& text);

// A message (and its decoded content) from a record; none for a record
// without content text when `skipWithoutContent`.
std::shared_ptr<QXMessage> messageFromRecord(const CMessageRecord& record, bool skipWithoutContent);
// Builds the facade's discussion from a core record; QXDiscussionInfoListener's OnSuccess receives
// such a record.
std::shared_ptr<QXDiscussion> discussionFromRecord(const CDiscussionRecord& record);
// Builds a public-service profile from a core account record, the record type of
// QXPublicServiceSearchListener's results.
std::shared_ptr<QXPublicServiceProfile> profileFromAccount(const CAccountRecord& account);
// A discussion name as it is sent: the first 40 UTF-16 units, never half of
// a surrogate pair.
QString discussionNameCut(const QString& name);

// ---- process-wide --------------------------------------------------------------------------

class QXConnectionStatusChangeListener : public Corvane::ExceptionListener {
public:
    // Holds the facade by reference, so the facade must outlive it; the facade owns it through
    // statusListener_.
    explicit QXConnectionStatusChangeListener(QXIMClient& client) : client_(client) {}
    // The core reports connection events here with a code and a text; only the code goes on to
    // handle.
    void OnException(int code, const char* text) override;

private:
    // Acts on the code alone; it is a friend of QXIMClient, so it can reach the facade's private
    // status members.
    void handle(int code);
    QXIMClient& client_;
};

// The process-wide receive listener, owned by the facade as qxListener_; location sharing's own
// messages also reach the delegate through it, via forwardMessage.
class QXReceiveMessageListener : public Corvane::MessageListener {
public:
    explicit QXReceiveMessageListener(QXIMClient& client) : client_(client) {}
    // Stores the delegate weakly, together with an object that is handed back unchanged as
    // onReceived's third argument.
    void setDelegate(std::weak_ptr<QXIMClientReceiveMessageDelegate> delegate, std::any object);
    bool hasDelegate() const;
    // Called by the core with one record and the count it reports as left; the count is passed
    // through to the delegate.
    void OnReceived(CMessageRecord* record, int left) override;
    // Hands a message of the library's own to the delegate, stored first
    // when `save`.
    void forwardMessage(std::shared_ptr<QXMessage> message, bool save);

private:
    // Takes a built message and the count, the shape both OnReceived and forwardMessage can
    // supply.
    void deliver(const std::shared_ptr<QXMessage>& message, int left);
    QXIMClient& client_;
    // Guards delegate_ and userObject_: setDelegate runs on the main thread while received
    // messages arrive on the core's thread. It is mutable so that the const hasDelegate can lock
    // it.
    mutable std::mutex mutex_;
    std::weak_ptr<QXIMClientReceiveMessageDelegate> delegate_;
    // Any value at all; the listener only stores it and hands it back.
    std::any userObject_;
};

// Passes navigation XML from the core to a QXNaviDataManager, which parses it, remembers it and
// tells observers.
class QXNaviDataListener : public Corvane::NaviDataListener {
public:
    // The manager is held by reference; the facade's environment requires that it outlive the
    // facade.
    explicit QXNaviDataListener(QXNaviDataManager& manager) : manager_(manager) {}
    void OnNaviData(const char* xml) override;

private:
    QXNaviDataManager& manager_;
};

// ---- one-shot adapters ---------------------------------------------------------------------

// The listener of one connect, made in the facade's connect turn `turn`: it
// hands its answer to the main thread, where it is acted on, with the
// facade's connect blocks, only while that turn is the latest.
class QXConnectAckListener : public Corvane::ConnectAckListener {
public:
    // Holds the facade weakly, so an adapter that still waits for an answer does not keep the
    // facade alive.
    QXConnectAckListener(std::weak_ptr<QXIMClient> client, std::uint64_t turn)
        : client_(std::move(client)), turn_(turn) {}
    void OnConnectAck(int code, const char* userIdOrText) override;

private:
    // Static, and given the facade by reference, so that it runs only once the facade has been
    // locked. The class is a friend of QXIMClient, so it can compare the turn with connectTurn_
    // and use connectBlocks_.
    static void handle(QXIMClient& c, std::uint64_t turn, int status, const QString& userId);
    std::weak_ptr<QXIMClient> client_;
    // Fixed when the connect is made. Example: a connect made in turn 3 is followed by the
    // application's next connect in turn 4; when the answer of turn 3 arrives, it no longer
    // matches the latest turn and is not acted on.
    const std::uint64_t turn_;
};

class QXSendMessageListener : public Corvane::PublishAckListener {
public:
    // Holds the facade weakly; it holds the message strongly, so the message that was sent stays
    // alive until its ack arrives.
    QXSendMessageListener(std::weak_ptr<QXIMClient> client, std::shared_ptr<QXMessage> message,
                          SendSuccessBlock success, SendErrorBlock error, OptString heldImageUrl = std::nullopt)
        : client_(std::move(client)), message_(std::move(message)), success_(std::move(success)),
          error_(std::move(error)), heldImageUrl_(std::move(heldImageUrl)) {}
    // Receives the status, the server's unique id of the message and the time from the core's
    // publish ack.
    void OnComplete(int status, const char* messageUId, std::int64_t time) override;

private:
    std::weak_ptr<QXIMClient> client_;
    std::shared_ptr<QXMessage> message_;
    SendSuccessBlock success_;
    SendErrorBlock error_;
    // None unless the caller passes an image URL.
    OptString heldImageUrl_;
};

// Everything needed to send an image message once its upload is done: the target, the push texts,
// the type and the caller's three blocks. It is moved into QXUploadFileListener as a whole.
struct UploadContext {
    std::weak_ptr<QXIMClient> client;
    std::shared_ptr<QXMessage> message;
    QString targetId;
    OptString pushContent;
    OptString pushData;
    // 0 until the caller sets the message's conversation type.
    unsigned conversationType = 0;
    ProgressBlock progress;
    SendSuccessBlock success;
    SendErrorBlock error;
};

// Handles the core's upload progress and its single completion, which carries a status and the
// uploaded URL.
class QXUploadFileListener : public Corvane::ImageListener {
public:
    explicit QXUploadFileListener(UploadContext context) : ctx_(std::move(context)) {}
    void OnProgress(int percent) override;
    void OnComplete(int status, const char* url) override;
    // Keeps the caller's status listener alive as long as the upload runs.
    std::shared_ptr<QXUploadImageStatusListener> statusListener;

private:
    UploadContext ctx_;
};

// A download adapter: progress takes only a percentage, and success takes the local path of the
// downloaded file.
class QXDownFileListener : public Corvane::ImageListener {
public:
    QXDownFileListener(std::function<void(int)> progress, std::function<void(const QString&)> success,
                       ErrorCodeBlock error)
        : progress_(std::move(progress)), success_(std::move(success)), error_(std::move(error)) {}
    void OnProgress(int percent) override;
    void OnComplete(int status, const char* path) override;

private:
    std::function<void(int)> progress_;
    std::function<void(const QString&)> success_;
    ErrorCodeBlock error_;
};

using DiscussionBlock = std::function<void(std::shared_ptr<QXDiscussion>)>;

// Exactly one of OnSuccess and OnError arrives; success receives a discussion built from the
// core's record.
class QXDiscussionInfoListener : public Corvane::DiscussionInfoListener {
public:
    QXDiscussionInfoListener(DiscussionBlock success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnSuccess(CDiscussionRecord* record) override;
    void OnError(int code) override;

private:
    DiscussionBlock success_;
    ErrorCodeBlock error_;
};

// The core's success carries only the new discussion's id, while the block expects a whole
// discussion; the weakly held facade is kept for that step.
class QXCreateDiscussionListener : public Corvane::CreateDiscussionListener {
public:
    QXCreateDiscussionListener(std::weak_ptr<QXIMClient> client, DiscussionBlock success, ErrorCodeBlock error)
        : client_(std::move(client)), success_(std::move(success)), error_(std::move(error)) {}
    void OnSuccess(const char* discussionId) override;
    void OnError(int code) override;

private:
    std::weak_ptr<QXIMClient> client_;
    DiscussionBlock success_;
    ErrorCodeBlock error_;
};

class QXOperateDiscussionListener : public Corvane::PublishAckListener {
public:
    // The codes of the three operations that share this adapter; operation_ holds one of them.
    enum Operation { Add = 100, Remove = 101, Quit = 102 };
    QXOperateDiscussionListener(std::weak_ptr<QXIMClient> client, QString discussionId, int operation,
                                DiscussionBlock success, ErrorCodeBlock error)
        : client_(std::move(client)), discussionId_(std::move(discussionId)), operation_(operation),
          success_(std::move(success)), error_(std::move(error)) {}
    // Shares the publish-ack shape; data and time come from the core's ack.
    void OnComplete(int status, const char* data, std::int64_t time) override;

private:
    std::weak_ptr<QXIMClient> client_;
    QString discussionId_;
    int operation_;
    DiscussionBlock success_;
    ErrorCodeBlock error_;
};

// Every operation whose success carries nothing: operation, invite status,
// group, chat-room, blacklist, quiet-hours, subscription and user-data acks.
class QXOperationAckListener : public Corvane::PublishAckListener {
public:
    QXOperationAckListener(VoidBlock success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    // Only the status matters here: VoidBlock carries nothing, so data and time are not passed on.
    void OnComplete(int status, const char* data, std::int64_t time) override;

private:
    VoidBlock success_;
    ErrorCodeBlock error_;
};
using QXSetInviteStatusListener = QXOperationAckListener;
using QXGroupOperationListener = QXOperationAckListener;
using QXChatRoomOperationListener = QXOperationAckListener;
using QXBlackListOperationListener = QXOperationAckListener;
using QXPublishAckPushSettiongOperationListener = QXOperationAckListener;
using QXPublicServiceSubscribeListener = QXOperationAckListener;
using QXSetUserDataListener = QXOperationAckListener;

// Notification status: the server's 0 (delivered) becomes 1, anything else
// (100, blocked) 0.
class QXStatusAckListener : public Corvane::BizAckListener {
public:
    // The success block takes one int, the mapped status.
    QXStatusAckListener(std::function<void(int)> success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnComplete(int status, int value) override;

private:
    std::function<void(int)> success_;
    ErrorCodeBlock error_;
};

// The value as received (101 blacklisted, 0 not).
class QXBlackListStatusListener : public Corvane::BizAckListener {
public:
    // The same shape as QXStatusAckListener, but the value is passed on unmapped.
    QXBlackListStatusListener(std::function<void(int)> success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnComplete(int status, int value) override;

private:
    std::function<void(int)> success_;
    ErrorCodeBlock error_;
};

// Receives the user id, name and portrait URI from the core; success receives them together as one
// QXUserInfo.
class QXUserInfoOutputListener : public Corvane::UserInfoListener {
public:
    QXUserInfoOutputListener(std::function<void(std::shared_ptr<QXUserInfo>)> success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnSuccess(const char* userId, const char* name, const char* portraitUri) override;
    void OnError(int code) override;

private:
    std::function<void(std::shared_ptr<QXUserInfo>)> success_;
    ErrorCodeBlock error_;
};

// Keeps the room id and the requested order, because the core's success carries only the member
// total and the member records.
class QXChatRoomInfoListener : public Corvane::ChatroomInfoListener {
public:
    QXChatRoomInfoListener(QString roomId, int order, std::function<void(std::shared_ptr<QXChatRoomInfo>)> success,
                           ErrorCodeBlock error)
        : roomId_(std::move(roomId)), order_(order), success_(std::move(success)), error_(std::move(error)) {}
    // Receives the total member count and an array of count member records.
    void OnSuccess(int totalMembers, CChatroomMemberRecord* members, int count) override;
    void OnError(int code) override;

private:
    QString roomId_;
    int order_;
    std::function<void(std::shared_ptr<QXChatRoomInfo>)> success_;
    ErrorCodeBlock error_;
};

// The core reports the ids as one C string; success receives them as an optional list.
class QXBlacklistInfoListener : public Corvane::BlacklistInfoListener {
public:
    QXBlacklistInfoListener(std::function<void(std::optional<QStringList>)> success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnSuccess(const char* ids) override;
    void OnError(int code) override;

private:
    std::function<void(std::optional<QStringList>)> success_;
    ErrorCodeBlock error_;
};

// Receives the quiet-hours start time and its span in minutes.
class QXPushSettingOperationListener : public Corvane::PushSettingListener {
public:
    QXPushSettingOperationListener(std::function<void(const OptString&, int)> success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnSuccess(const char* startTime, int spanMinutes) override;
    void OnError(int code) override;

private:
    std::function<void(const OptString&, int)> success_;
    ErrorCodeBlock error_;
};

using ProfilesBlock = std::function<void(std::vector<std::shared_ptr<QXPublicServiceProfile>>)>;

// Receives count account records; success receives them as one vector of profiles.
class QXPublicServiceSearchListener : public Corvane::AccountListener {
public:
    QXPublicServiceSearchListener(ProfilesBlock success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnSuccess(CAccountRecord* accounts, int count) override;
    void OnError(int code) override;

private:
    ProfilesBlock success_;
    ErrorCodeBlock error_;
};

// Reuses the create-discussion interface because its success carries exactly one string, here the
// user data's text.
class QXGetUserDataListener : public Corvane::CreateDiscussionListener {
public:
    QXGetUserDataListener(std::function<void(std::shared_ptr<QXUserData>)> success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnSuccess(const char* text) override;
    void OnError(int code) override;

private:
    std::function<void(std::shared_ptr<QXUserData>)> success_;
    ErrorCodeBlock error_;
};

// Receives count message records; success receives them as one vector of messages.
class QXHistoryMessageListener : public Corvane::HistoryMessageListener {
public:
    QXHistoryMessageListener(std::function<void(std::vector<std::shared_ptr<QXMessage>>)> success,
                             ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnSuccess(CMessageRecord* messages, int count) override;
    void OnError(int code) override;

private:
    std::function<void(std::vector<std::shared_ptr<QXMessage>>)> success_;
    ErrorCodeBlock error_;
};

// The core's token ack, with a status and a token; success receives the token as a QString.
class QXUploadUserInfoResultListener : public Corvane::TokenListener {
public:
    QXUploadUserInfoResultListener(std::function<void(const QString&)> success, ErrorCodeBlock error)
        : success_(std::move(success)), error_(std::move(error)) {}
    void OnComplete(int status, const char* token) override;

private:
    std::function<void(const QString&)> success_;
    ErrorCodeBlock error_;
};

}  // namespace qx
