// Text, command, notice, read-receipt, recall and customer-service contents.
#pragma once

#include "qx/message_content.h"
#include "qx/property.h"

namespace qx {

// Declares the text, notification, command, read-receipt, recall and customer-service message
// contents, each tied by QX_CONTENT_CLASS to an object name and a persistence flag. Every field
// comes from QX_PROPERTY: a getter that returns a copy, a setter that moves its argument in, and a
// protected field that is value-initialized, so the integer fields start at 0. A factory builds a
// content from its fields, encode gives its body bytes and decodeWithData fills the fields from
// received bytes. Only three contents here also take part in keyed archiving: text, contact
// notification and discussion notification.
class QXTextMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXTextMessage, "QX:TxtMsg", MessagePersistent_COUNTED)
    QX_PROPERTY(OptString, content, setContent)
    QX_PROPERTY(OptString, extra, setExtra)
public:
    // The methods sit after an explicit `public:` because each QX_PROPERTY ends in a protected
    // section; without it the factory and overrides would become protected.
    static std::shared_ptr<QXTextMessage> messageWithContent(OptString content);
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
    // Whatever keys this writes, initWithCoder must read back under the same names, or an archived
    // text comes back with empty fields.
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;
};

class QXInformationNotificationMessage : public QXMessageContent {
    // STORED, where the text content is COUNTED: the flag is chosen per class, not inherited.
    QX_CONTENT_CLASS(QXInformationNotificationMessage, "QX:InfoNtf", MessagePersistent_STORED)
    QX_PROPERTY(OptString, message, setMessage)
    QX_PROPERTY(OptString, extra, setExtra)
public:
    // Takes both fields; extra is optional and may be left absent.
    static std::shared_ptr<QXInformationNotificationMessage> notificationWithMessage(OptString message, OptString extra);
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
};

// Command contents ("QX:CmdMsg" is neither stored nor counted).
class QXCommandMessage : public QXMessageContent {
    // Uses the same NONE flag as the customer-service signals and the read receipt below.
    QX_CONTENT_CLASS(QXCommandMessage, "QX:CmdMsg", MessagePersistent_NONE)
    QX_PROPERTY(OptString, name, setName)
    QX_PROPERTY(OptString, data, setData)
public:
    // The name and data are the only fields; this class has no extra.
    static std::shared_ptr<QXCommandMessage> messageWithName(OptString name, OptString data);
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
};

class QXCommandNotificationMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXCommandNotificationMessage, "QX:CmdNtf", MessagePersistent_STORED)
    QX_PROPERTY(OptString, name, setName)
    QX_PROPERTY(OptString, data, setData)
public:
    // Same fields as QXCommandMessage, but under its own object name and stored.
    static std::shared_ptr<QXCommandNotificationMessage> notificationWithName(OptString name, OptString data);
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
};

class QXContactNotificationMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXContactNotificationMessage, "QX:ContactNtf", MessagePersistent_STORED)
    QX_PROPERTY(OptString, operation, setOperation)
    QX_PROPERTY(OptString, sourceUserId, setSourceUserId)
    QX_PROPERTY(OptString, targetUserId, setTargetUserId)
    QX_PROPERTY(OptString, message, setMessage)
    QX_PROPERTY(OptString, extra, setExtra)
public:
    // Parameters follow the order of the five properties above.
    static std::shared_ptr<QXContactNotificationMessage> notificationWithOperation(
        OptString operation, OptString sourceUserId, OptString targetUserId, OptString message, OptString extra);
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
    // One of the three archivable contents here; its archive keys must match those read in
    // initWithCoder.
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;
};

// Reads "user" but never writes it.
class QXProfileNotificationMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXProfileNotificationMessage, "QX:ProfileNtf", MessagePersistent_STORED)
    QX_PROPERTY(OptString, operation, setOperation)
    QX_PROPERTY(OptString, data, setData)
    QX_PROPERTY(OptString, extra, setExtra)
public:
    static std::shared_ptr<QXProfileNotificationMessage> notificationWithOperation(OptString operation, OptString data,
                                                                                   OptString extra);
    // Encoding leaves out "user", as the comment above the class says, so a decoded "user" does
    // not survive a re-encode.
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
};

class QXGroupNotificationMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXGroupNotificationMessage, "QX:GrpNtf", MessagePersistent_STORED)
    QX_PROPERTY(OptString, operation, setOperation)
    QX_PROPERTY(OptString, operatorUserId, setOperatorUserId)
    QX_PROPERTY(OptString, data, setData)
    QX_PROPERTY(OptString, message, setMessage)
    QX_PROPERTY(OptString, extra, setExtra)
public:
    // Five optional texts in property order; operatorUserId names who made the group change.
    static std::shared_ptr<QXGroupNotificationMessage> notificationWithOperation(
        OptString operation, OptString operatorUserId, OptString data, OptString message, OptString extra);
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
};

// Type 3: `extension` is the discussion's new name; type 4: it names the
// removed members.
class QXDiscussionNotificationMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXDiscussionNotificationMessage, "QX:DizNtf", MessagePersistent_STORED)
    QX_PROPERTY(std::int64_t, type, setType)
    QX_PROPERTY(OptString, operatorId, setOperatorId)
    QX_PROPERTY(OptString, extension, setExtension)
public:
    // An absent operator id or extension becomes "".
    static std::shared_ptr<QXDiscussionNotificationMessage> notificationWithType(std::int64_t type,
                                                                                 OptString operatorId,
                                                                                 OptString extension);
    // The meaning of extension depends on type (see above), so encode and decode must carry both
    // together.
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;
};

// Type 1: the peer has read this user's messages up to lastMessageSendTime.
class QXReadReceiptMessage : public QXMessageContent {
    // Neither stored nor counted, like the command content.
    QX_CONTENT_CLASS(QXReadReceiptMessage, "QX:ReadNtf", MessagePersistent_NONE)
    QX_PROPERTY(std::int64_t, lastMessageSendTime, setLastMessageSendTime)
    QX_PROPERTY(OptString, messageUId, setMessageUId)
    QX_PROPERTY(std::uint64_t, type, setType)
public:
    // Takes only the send time; messageUId and type have their own setters.
    static std::shared_ptr<QXReadReceiptMessage> notificationWithLastMessageSendTime(std::int64_t lastMessageSendTime);
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
};

class QXRecallMessage : public QXMessageContent {
    // The integer property starts at 0 until a factory or decode sets it.
    QX_CONTENT_CLASS(QXRecallMessage, "QX:QX", MessagePersistent_NONE)
    QX_PROPERTY(std::int64_t, serverSentTime, setServerSentTime)
public:
    // Despite the name, the single argument is the server-sent time, the content's only field.
    static std::shared_ptr<QXRecallMessage> messageWithName(std::int64_t serverSentTime);
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;
};

// Customer-service signals: no body at all.
class QXHandShakeMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXHandShakeMessage, "QX:HsMsg", MessagePersistent_NONE)
public:
    // No body is sent: encode answers none.
    OptData encode() const override { return std::nullopt; }
    // Incoming bytes are ignored, since the signal has no fields to fill.
    void decodeWithData(const OptData&) override {}
};

class QXSuspendMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXSuspendMessage, "QX:SpMsg", MessagePersistent_NONE)
public:
    // Same empty body both ways as the handshake signal; only the object name differs.
    OptData encode() const override { return std::nullopt; }
    void decodeWithData(const OptData&) override {}
};

}  // namespace qx
