// Publishing a message, the synchronisation and chat-room pulls, and the remote history.
#include "messaging/message_commands.h"

#include "messaging/client_core.h"
#include "messaging/core_util.h"
#include "messaging/storage.h"
#include "qmtp_core.pb.h"

namespace Corvane {

// Chat rooms use "chatMsgS" with QoS 0 for transfer type 1, otherwise "chatMsg" with QoS 1. Types
// 7 and 8 always get the "N" suffix with QoS 1. All other conversation types take "S"/0 for
// transfer type 1, "N"/1 for type 2, and "P"/1 otherwise. For example, type 3 with transfer type 0
// gives "pgMsgP", 1, and unknown types fall back to "pp".
MessageTopic messageTopic(int conversationType, int transferType) {
    std::string base;
    switch (conversationType) {
    case 2: base = "pdMsg"; break;
    case 3: base = "pgMsg"; break;
    case 4: base = "chatMsg"; break;
    case 5: base = "pcMsg"; break;
    case 7: base = "pmcMsg"; break;
    case 8: base = "pmpMsg"; break;
    default: base = "ppMsg"; break;
    }
    if (base == "chatMsg") return transferType == 1 ? MessageTopic{base + "S", 0} : MessageTopic{base, 1};
    if (base == "pmpMsg" || base == "pmcMsg") return {base + "N", 1};
    if (transferType == 1) return {base + "S", 0};
    if (transferType == 2) return {base + "N", 1};
    return {base + "P", 1};
}

// Unknown conversation types fall back to "qryPMsg".
std::string historyTopic(int conversationType) {
    switch (conversationType) {
    case 2: return "qryDMsg";
    case 3: return "qryGMsg";
    case 5: return "qryCMsg";
    case 6: return "qrySMsg";
    default: return "qryPMsg";
    }
}

// ---- publish ----

CMessageCommand::CMessageCommand(const std::string& targetId, int conversationType, int transferType,
                                 const std::string& objectName, const std::string& content,
                                 const std::string& pushText, const std::string& pushData, std::int64_t messageId,
                                 int flags, PublishAckListener* listener)
    : targetId_(targetId), conversationType_(conversationType), objectName_(objectName), content_(content),
      pushText_(pushText), pushData_(pushData), flags_(flags), messageId_(messageId),
      storeUser_(CStorage::Instance().CurrentUserId()), listener_(listener) {
    // Topic and QoS are fixed at construction, as is the store user the ack is written to.
    MessageTopic t = messageTopic(conversationType, transferType);
    topic_ = t.topic;
    qos_ = t.qos;
}

void CMessageCommand::Encode() {
    CPayload p = NewPayload("UpStreamMessage");
    // "sessionId" carries the caller's flags.
    p.Set("classname", objectName_).SetInt("sessionId", flags_).Set("content", content_);
    if (!pushText_.empty()) p.Set("pushText", pushText_);
    if (!pushData_.empty()) p.Set("appData", pushData_);
    const std::string bytes = p.Serialize();
    // Copies: the command may be gone when the send returns.
    const std::string topic = topic_, target = targetId_;
    SendPublish(topic, target, qos_, bytes);
}

void CMessageCommand::Deliver() {
    std::int64_t date = 0;
    // On success the date is the server's ack date, or local time when the server sent 0. A
    // failure stores 0.
    if (ackStatus == 0) date = ackDate != 0 ? ackDate : nowMillis();
    // Another user's store, opened since the message was sent, is not touched.
    if (messageId_ > 0) (void)CStorage::Instance().SetMessageAck(messageId_, date, resultText.c_str(), storeUser_);
    if (ackStatus == 20406 || ackStatus == 20407) {
        // Only these two statuses mark the conversation with an error.
        CStorage::Instance().SetConversationError(targetId_.c_str(), conversationType_, ackStatus, true);
    }
    if (listener_) {
        if (ackStatus == 0) {
            // The listener gets the server's date even when it is 0 and local time was stored
            // instead.
            listener_->OnComplete(0, resultText.c_str(), ackDate);
        } else {
            listener_->OnComplete(ackStatus, "", 0);
        }
    }
    delete this;
}

// ---- synchronisation ----

void CSyncMessageCommand::Encode() {
    // If no sync time is stored, syncTime stays 0 and the request asks from the beginning.
    std::int64_t syncTime = 0;
    (void)CStorage::Instance().GetSyncTime(syncTime);
    CPayload p = NewPayload("SyncRequestMsg");
    p.SetInt("syncTime", syncTime).SetInt("ispolling", 0).SetInt("isPull", isPull_ ? 1 : 0);
    SendQuery("pullMsg", "", p.Serialize());
}

void CSyncMessageCommand::Decode() {
    if (!core) return;
    wire::HistoryMessagesOuput answer;
    AnswerInto(answer);
    // Presized so each message is read straight into its own slot.
    std::vector<CClientCore::Incoming> batch(static_cast<std::size_t>(answer.list_size()));
    for (int i = 0; i < answer.list_size(); ++i) {
        core->ReadMessage(*answer.mutable_list(i), CClientCore::ReceiveMode::kSync, 0, userId,
                          batch[static_cast<std::size_t>(i)]);
    }
    // The batch and the new synchronisation time are kept together or not at all: a batch that
    // cannot be stored is asked for again from the old time. The answer is for the user the
    // request was sent for.
    stored_ = core->StoreAndDeliver(batch, answer.synctime(), userId);
}

void CSyncMessageCommand::Deliver() {
    // Nothing follows a failed or unstored sync; the next synchronisation asks again from the old
    // time.
    if (core && ackStatus == 0 && stored_) core->AfterSync();
    delete this;
}

// ---- chat-room pull ----

void CChatMessageCommand::Encode() {
    CPayload p = NewPayload("ChrmPullMsg");
    p.SetInt("syncTime", syncTime_).SetInt("count", count_);
    const std::string room = roomId_;
    SendQuery("chrmPull", room, p.Serialize());
}

void CChatMessageCommand::Decode() {
    // Without a room there is nothing to store; Deliver then skips the room handling too.
    if (!core || roomId_.empty()) return;
    wire::HistoryMessagesOuput answer;
    AnswerInto(answer);
    std::vector<CClientCore::Incoming> batch(static_cast<std::size_t>(answer.list_size()));
    for (int i = 0; i < answer.list_size(); ++i) {
        core->ReadMessage(*answer.mutable_list(i), CClientCore::ReceiveMode::kChatRoom, 1, userId,
                          batch[static_cast<std::size_t>(i)]);
    }
    // A batch that cannot be stored leaves the room's latest time where it was: it is pulled again.
    stored_ = core->StoreAndDeliver(batch, 0, userId);
}

void CChatMessageCommand::Deliver() {
    if (core && !roomId_.empty()) {
        if (ackStatus == 0 && stored_) {
            core->AfterChatRoomPull(roomId_);
        } else {
            // A failed query and an unstored batch are both retried.
            core->RetryChatRoomPull(roomId_);
        }
    }
    delete this;
}

// ---- remote history ----

void CHistoryCommand::Encode() {
    CPayload p = NewPayload("HistoryMessageInput");
    p.Set("targetId", targetId_).SetInt("dataTime", dataTime_).SetInt("size", size_);
    SendQuery(historyTopic(conversationType_), "", p.Serialize());
}

void CHistoryCommand::Decode() {
    CPayload answer = Answer("HistoryMessagesOuput");
    const int n = answer.Count("list");
    // An empty answer reaches the listener as a null array with a count of 0.
    CMessageRecord* records = n > 0 ? new CMessageRecord[static_cast<std::size_t>(n)] : nullptr;
    const std::int64_t now = nowMillis();
    for (int i = 0; i < n; ++i) {
        CPayload e = answer.Entry("list", i);
        CMessageRecord& r = records[i];
        const std::string sender = e.Text("fromUserId");
        r.targetId.SetString(targetId_.c_str());
        r.conversationType = conversationType_;
        r.senderUserId.SetString(sender.c_str());
        r.objectName.SetString(e.Text("classname").c_str());
        r.content.SetString(e.Text("content").c_str());
        r.sentTime = e.Int("dataTime");
        r.receivedTime = now;
        r.readStatus = 1;
        // Records read back from the server are always marked as read, with sent status 30.
        r.sentStatus = 30;
        // A message counts as received only when someone other than the current user sent it.
        r.received = sender != currentUserId_ ? 1 : 0;
        r.messageUId.SetString(e.Has("msgId") ? e.Text("msgId").c_str() : "");
    }
    // The records are freed right after this call, so the listener must copy what it keeps.
    if (listener_) listener_->OnSuccess(records, n);
    delete[] records;
}

void CHistoryCommand::Deliver() {
    // Only failures are reported here; a successful answer reached the listener from Decode.
    if (ackStatus != 0 && listener_) listener_->OnError(kImHistoryFailed);
    delete this;
}

}  // namespace Corvane
