/*
 * Models chat messages and conversations, and moves them between three forms: database rows given
 * as JSON, keyed archives, and in-memory objects. The row readers and archive decoders build each
 * object's content through the shared message mapper. The mapper picks the content class from the
 * object name; for rows, it decodes the row's "content" text. Message timestamps come from
 * currentTimeMillis, which a test can redirect through setModelClock. After each way of building a
 * message, image content is told the message's direction.
 */
#include "qx/message.h"

#include "qx/media_contents.h"

#include <QJsonDocument>

#include <mutex>

namespace qx {

namespace {

// Function-local statics are built on first call, so the mutex and clock hook exist even when used
// during other static initialisation.
std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}
// An empty function means no override is set; currentTimeMillis then reads the wall clock.
std::function<std::int64_t()>& clockFn() {
    static std::function<std::int64_t()> fn;
    return fn;
}

// Reads a key as an optional string through stringValue, with no extra rules of its own.
OptString stringAsIs(const QXDictionary& d, const char* key) { return stringValue(d.objectForKey(key)); }

// The stored content text of a row, decoded by the shared mapper.
ContentPtr contentFromRow(const QXDictionary& d, const QString& objectName) {
    // A missing "content" column leaves data empty, but a registered type still yields a content
    // object decoded from nothing.
    OptData data;
    if (const OptString text = stringAsIs(d, "content")) data = text->toUtf8();
    return QXMessageMapper::sharedMapper().messageContentWithTypeIdentifier(objectName, data);
}

// jsonDict travels in an archive as JSON text.
void encodeJson(pavo::KeyedArchiver& coder, const std::optional<Json>& value, const QString& key) {
    // An absent value writes no key at all, so decodeJson's containsValue check brings it back as
    // std::nullopt and absence survives a round trip.
    if (value) coder.encodeData(writeJson(*value), key);
}
std::optional<Json> decodeJson(const pavo::KeyedUnarchiver& coder, const QString& key) {
    if (!coder.containsValue(key)) return std::nullopt;
    return parseJson(coder.decodeData(key));
}

ContentPtr decodeContent(const pavo::KeyedUnarchiver& coder, const QString& key) {
    // Yields null when the key holds nothing or holds an object that is not a QXMessageContent.
    return std::dynamic_pointer_cast<QXMessageContent>(coder.decodeCodable(key));
}

// An image content learns whether its address came from another user (never
// treated as a local file then).
void tellDirection(const ContentPtr& content, unsigned direction) {
    if (auto image = std::dynamic_pointer_cast<QXImageMessage>(content)) image->setMessageDirection(direction);
}

}  // namespace

// The installed override runs while clockMutex is held, so it must not call currentTimeMillis or
// setModelClock itself. The non-recursive mutex would deadlock. The wall-clock read happens after
// the lock is released.
std::int64_t currentTimeMillis() {
    {
        std::lock_guard lock(clockMutex());
        if (clockFn()) return clockFn()();
    }
    return QDateTime::currentMSecsSinceEpoch();
}

// Passing an empty function removes the override, as the shared test fixture does on teardown.
void setModelClock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(clockMutex());
    clockFn() = std::move(clock);
}

// ---- message ----------------------------------------------------------------

QXMessage::QXMessage() { registerArchiveClasses(); }

// Fills objectName by asking the shared mapper which identifier the content's class was registered
// under. An unregistered class leaves objectName unset. sentTime is taken from currentTimeMillis,
// so an installed clock such as one returning 1394000000123 fixes it exactly.
QXMessage::QXMessage(unsigned conversationType, OptString targetId, unsigned direction, std::int64_t messageId,
                     ContentPtr content)
    : conversationType(conversationType), targetId(std::move(targetId)), messageId(messageId),
      messageDirection(direction), content(std::move(content)) {
    registerArchiveClasses();
    if (this->content)
        objectName = QXMessageMapper::sharedMapper().messageTypeIdentifierForClass(this->content->contentClass());
    sentTime = currentTimeMillis();
    tellDirection(this->content, direction);
}

// Reads one stored row. Keys missing from the row fall back to whatever the value readers return
// for absent input.
std::shared_ptr<QXMessage> QXMessage::messageWithJSON(const Json& json) {
    auto m = std::make_shared<QXMessage>();
    const auto d = QXDictionary::initWithDictionary(&json);
    // A non-object JSON value gives a default message rather than null, so callers always get an
    // object back.
    if (!d) return m;
    m->conversationType = static_cast<unsigned>(int32Value(d->objectForKey("conversation_category")));
    m->targetId = stringAsIs(*d, "target_id");
    m->messageId = int64Value(d->objectForKey("id"));
    // The column is a boolean. True maps to MessageDirection_RECEIVE (2); false or missing maps to
    // MessageDirection_SEND (1).
    m->messageDirection = boolValue(d->objectForKey("message_direction")) ? MessageDirection_RECEIVE : MessageDirection_SEND;
    m->senderUserId = stringAsIs(*d, "sender_user_id");
    m->receivedStatus = static_cast<unsigned>(int32Value(d->objectForKey("read_status")));
    m->sentStatus = static_cast<unsigned>(int32Value(d->objectForKey("send_status")));
    m->receivedTime = int64Value(d->objectForKey("receive_time"));
    m->sentTime = int64Value(d->objectForKey("send_time"));
    m->objectName = stringAsIs(*d, "object_name");
    m->extra = stringAsIs(*d, "extra");
    // Content is built only when a type name is present. An unregistered name such as "QX:Other"
    // leaves content null.
    if (m->objectName) m->content = contentFromRow(*d, *m->objectName);
    tellDirection(m->content, m->messageDirection);
    return m;
}

// The copy constructor copies the content shared_ptr, so the copy points to the same content
// object. Only messageUId is cleared.
std::shared_ptr<QXMessage> QXMessage::copy() const {
    auto c = std::make_shared<QXMessage>(*this);
    c->messageUId.reset();
    return c;
}

// Keys must stay identical to those read in initWithCoder. messageUId is not written, so an
// archived message comes back without it.
void QXMessage::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    coder.encodeInt64(conversationType, QStringLiteral("conversationType"));
    encodeOptString(coder, targetId, QStringLiteral("targetId"));
    coder.encodeInt64(messageId, QStringLiteral("messageId"));
    coder.encodeInt64(static_cast<std::int32_t>(messageDirection), QStringLiteral("messageDirection"));
    encodeOptString(coder, senderUserId, QStringLiteral("senderUserId"));
    coder.encodeInt64(receivedStatus, QStringLiteral("receivedStatus"));
    coder.encodeInt64(sentStatus, QStringLiteral("sentStatus"));
    coder.encodeInt64(receivedTime, QStringLiteral("receivedTime"));
    coder.encodeInt64(sentTime, QStringLiteral("sentTime"));
    encodeOptString(coder, objectName, QStringLiteral("objectName"));
    coder.encodeCodable(content.get(), QStringLiteral("content"));
    encodeOptString(coder, extra, QStringLiteral("extra"));
}

bool QXMessage::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    conversationType = static_cast<unsigned>(coder.decodeInt64(QStringLiteral("conversationType")));
    targetId = decodeOptString(coder, QStringLiteral("targetId"));
    messageId = coder.decodeInt64(QStringLiteral("messageId"));
    // Mirrors the encoder's int32 cast, so the direction goes int64 to int32 to unsigned on the
    // way back.
    messageDirection = static_cast<unsigned>(static_cast<std::int32_t>(coder.decodeInt64(QStringLiteral("messageDirection"))));
    senderUserId = decodeOptString(coder, QStringLiteral("senderUserId"));
    receivedStatus = static_cast<unsigned>(coder.decodeInt64(QStringLiteral("receivedStatus")));
    sentStatus = static_cast<unsigned>(coder.decodeInt64(QStringLiteral("sentStatus")));
    receivedTime = coder.decodeInt64(QStringLiteral("receivedTime"));
    sentTime = coder.decodeInt64(QStringLiteral("sentTime"));
    objectName = decodeOptString(coder, QStringLiteral("objectName"));
    content = decodeContent(coder, QStringLiteral("content"));
    extra = decodeOptString(coder, QStringLiteral("extra"));
    // Repeated after decoding, so an image content rebuilt from the archive learns the direction
    // again.
    tellDirection(content, messageDirection);
    return true;
}

// ---- conversation -------------------------------------------------------------

QXConversation::QXConversation() { registerArchiveClasses(); }

// jsonDict keeps the whole input before any parsing, so it is stored even when the input is not an
// object and the other fields stay default.
std::shared_ptr<QXConversation> QXConversation::conversationWithProperties(const Json& properties) {
    auto c = std::make_shared<QXConversation>();
    c->jsonDict = properties;
    const auto d = QXDictionary::initWithDictionary(&properties);
    if (!d) return c;
    c->conversationType = static_cast<unsigned>(int32Value(d->objectForKey("conversation_category")));
    c->targetId = stringAsIs(*d, "target_id");
    c->conversationTitle = stringAsIs(*d, "conversation_title");
    c->unreadMessageCount = int32Value(d->objectForKey("unread_count"));
    c->isTop = boolValue(d->objectForKey("is_top"));
    c->receivedStatus = static_cast<unsigned>(int32Value(d->objectForKey("read_status")));
    c->sentStatus = static_cast<unsigned>(int32Value(d->objectForKey("send_status")));
    c->receivedTime = int64Value(d->objectForKey("receive_time"));
    c->sentTime = int64Value(d->objectForKey("send_time"));
    c->draft = stringAsIs(*d, "draft_message");
    c->objectName = stringAsIs(*d, "object_name");
    c->senderUserId = stringAsIs(*d, "sender_user_id");
    c->lastestMessageId = int64Value(d->objectForKey("last_message_id"));
    // The last message's content is decoded like a message row: from the "content" column, by the
    // class registered for object_name.
    if (c->objectName) c->lastestMessage = contentFromRow(*d, *c->objectName);
    return c;
}

// Writes fields in a fixed order and stops at the first missing text value. The lambda reports
// whether it wrote. The && chain skips targetId unless there is a title, skips the numbers unless
// both title and targetId exist, and skips senderUserId unless there is an objectName. With only a
// title set, the result is {"conversationTitle":"T"}.
QString QXConversation::description() const {
    OrderedJson out = OrderedJson::object();
    auto text = [&](const char* key, const OptString& value) {
        if (!value) return false;
        out[key] = toStd(*value);
        return true;
    };
    if (text("conversationTitle", conversationTitle) && text("targetId", targetId)) {
        out["unreadMessageCount"] = unreadMessageCount;
        out["receivedTime"] = receivedTime;
        out["sentTime"] = sentTime;
        out["lastestMessageId"] = lastestMessageId;
        if (text("objectName", objectName)) text("senderUserId", senderUserId);
    }
    return QString::fromUtf8(writeJson(out));
}

// Several keys differ from the member names ("unreadMsgCount", "senderId", "lastestMsgId"), and
// initWithCoder must use the same ones. lastestMessageUId is not archived.
void QXConversation::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    coder.encodeInt64(conversationType, QStringLiteral("conversationType"));
    encodeOptString(coder, targetId, QStringLiteral("targetId"));
    encodeOptString(coder, conversationTitle, QStringLiteral("conversationTitle"));
    coder.encodeInt64(unreadMessageCount, QStringLiteral("unreadMsgCount"));
    coder.encodeBool(isTop, QStringLiteral("isTop"));
    coder.encodeInt64(receivedStatus, QStringLiteral("receivedStatus"));
    coder.encodeInt64(sentStatus, QStringLiteral("sentStatus"));
    coder.encodeInt64(receivedTime, QStringLiteral("receivedTime"));
    coder.encodeInt64(sentTime, QStringLiteral("sentTime"));
    encodeOptString(coder, draft, QStringLiteral("draft"));
    encodeOptString(coder, objectName, QStringLiteral("objectName"));
    encodeOptString(coder, senderUserId, QStringLiteral("senderId"));
    encodeOptString(coder, senderUserName, QStringLiteral("senderName"));
    coder.encodeInt64(lastestMessageId, QStringLiteral("lastestMsgId"));
    coder.encodeCodable(lastestMessage.get(), QStringLiteral("lastestMsg"));
    encodeJson(coder, jsonDict, QStringLiteral("jsonDict"));
}

bool QXConversation::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    conversationType = static_cast<unsigned>(coder.decodeInt64(QStringLiteral("conversationType")));
    targetId = decodeOptString(coder, QStringLiteral("targetId"));
    conversationTitle = decodeOptString(coder, QStringLiteral("conversationTitle"));
    // The archive stores 64 bits; the count is narrowed back to int32 here.
    unreadMessageCount = static_cast<std::int32_t>(coder.decodeInt64(QStringLiteral("unreadMsgCount")));
    isTop = coder.decodeBool(QStringLiteral("isTop"));
    receivedStatus = static_cast<unsigned>(coder.decodeInt64(QStringLiteral("receivedStatus")));
    sentStatus = static_cast<unsigned>(coder.decodeInt64(QStringLiteral("sentStatus")));
    receivedTime = coder.decodeInt64(QStringLiteral("receivedTime"));
    sentTime = coder.decodeInt64(QStringLiteral("sentTime"));
    draft = decodeOptString(coder, QStringLiteral("draft"));
    objectName = decodeOptString(coder, QStringLiteral("objectName"));
    senderUserId = decodeOptString(coder, QStringLiteral("senderId"));
    senderUserName = decodeOptString(coder, QStringLiteral("senderName"));
    lastestMessageId = coder.decodeInt64(QStringLiteral("lastestMsgId"));
    lastestMessage = decodeContent(coder, QStringLiteral("lastestMsg"));
    // An archive written with no jsonDict has no key, so this stays std::nullopt.
    jsonDict = decodeJson(coder, QStringLiteral("jsonDict"));
    return true;
}

}  // namespace qx
