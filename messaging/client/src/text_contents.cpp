/*
 * Implements JSON body encoding and decoding, plus keyed-archive coding where shown, for message
 * contents that hold only strings and integers: text, information, command, contact, profile,
 * group and discussion notices, read receipts and recalls. Each factory fills a fresh shared
 * object, and encode builds a JSON object and passes it to finishBody, whose second argument
 * decides whether the sender is added under "user". decodeWithData runs parseBody and returns with
 * nothing changed when that yields no body. Otherwise it overwrites every field from the body, so
 * missing keys become absent, and then reads the sender from "user" in most types. The string-only
 * types share one macro that drives the writeTexts and readTexts helpers from a table of key and
 * member pairs.
 */
#include "qx/text_contents.h"

#include "content_fields.h"

namespace qx {

using detail::TextFields;

// ---- text -------------------------------------------------------------------

std::shared_ptr<QXTextMessage> QXTextMessage::messageWithContent(OptString content) {
    // Content may be absent; encode then still writes "content" as an empty string rather than
    // leaving the key out.
    auto m = std::make_shared<QXTextMessage>();
    m->content_ = std::move(content);
    return m;
}

OptData QXTextMessage::encode() const {
    Json body = Json::object();
    // "content" is always present in the body, while putText leaves "extra" out when it is absent,
    // so an empty factory call encodes to {"content":""}.
    body["content"] = toStd(content_.value_or(QString()));
    putText(body, "extra", extra_);
    return finishBody(body);
}

void QXTextMessage::decodeWithData(const OptData& data) {
    // The false flag makes a text body that is not a JSON object, such as "[1,2]", leave both the
    // fields and the raw JSON data untouched, while the other types here keep such a body as raw
    // data.
    const auto body = parseBody(data, false);
    if (!body) return;
    const QXDictionary d(*body);
    // A string value is kept as is, and a JSON object value comes back as its serialized text, so
    // {"k":"v"} becomes the string {"k":"v"}. Arrays, numbers, booleans, null and a missing key
    // all make the field absent, overwriting what was there before.
    content_ = d.stringObjectForKey("content");
    extra_ = d.stringObjectForKey("extra");
    decodeUserInfo(d.objectForKey("user"));
}

void QXTextMessage::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    encodeOptString(coder, content_, QStringLiteral("content"));
    encodeOptString(coder, extra_, QStringLiteral("extra"));
}

// Always reports success, so an archive that lacks either key yields whatever decodeOptString
// returns for a missing key.
bool QXTextMessage::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    content_ = decodeOptString(coder, QStringLiteral("content"));
    extra_ = decodeOptString(coder, QStringLiteral("extra"));
    return true;
}

// ---- contents made of texts only --------------------------------------------

#define QX_TEXT_CONTENT_CODING(Cls, WriteUser, ...)                                 \
    OptData Cls::encode() const {                                                   \
        Json body = Json::object();                                                 \
        detail::writeTexts<Cls>(body, *this, {__VA_ARGS__});                        \
        return finishBody(body, WriteUser);                                         \
    }                                                                               \
    void Cls::decodeWithData(const OptData& data) {                                 \
        const auto body = parseBody(data, true);                                    \
        if (!body) return;                                                          \
        const QXDictionary d(*body);                                                \
        detail::readTexts<Cls>(*this, d, {__VA_ARGS__});                            \
        decodeUserInfo(d.objectForKey("user"));                                     \
    }

// Each use expands to encode and decodeWithData for one class from a list of JSON key and member
// pointer pairs. The boolean is passed to finishBody: the profile notice passes false, so its
// encoding never carries "user", yet its decode still reads a sender from "user" like the others.
QX_TEXT_CONTENT_CODING(QXInformationNotificationMessage, true, {"message", &QXInformationNotificationMessage::message_},
                       {"extra", &QXInformationNotificationMessage::extra_})
QX_TEXT_CONTENT_CODING(QXCommandMessage, true, {"name", &QXCommandMessage::name_}, {"data", &QXCommandMessage::data_})
QX_TEXT_CONTENT_CODING(QXCommandNotificationMessage, true, {"name", &QXCommandNotificationMessage::name_},
                       {"data", &QXCommandNotificationMessage::data_})
QX_TEXT_CONTENT_CODING(QXProfileNotificationMessage, false, {"operation", &QXProfileNotificationMessage::operation_},
                       {"data", &QXProfileNotificationMessage::data_},
                       {"extra", &QXProfileNotificationMessage::extra_})
QX_TEXT_CONTENT_CODING(QXGroupNotificationMessage, true, {"operation", &QXGroupNotificationMessage::operation_},
                       {"operatorUserId", &QXGroupNotificationMessage::operatorUserId_},
                       {"data", &QXGroupNotificationMessage::data_}, {"message", &QXGroupNotificationMessage::message_},
                       {"extra", &QXGroupNotificationMessage::extra_})

#define QX_CONTACT_FIELDS                                                                            \
    {"operation", &QXContactNotificationMessage::operation_},                                        \
        {"sourceUserId", &QXContactNotificationMessage::sourceUserId_},                              \
        {"targetUserId", &QXContactNotificationMessage::targetUserId_},                              \
        {"message", &QXContactNotificationMessage::message_}, {"extra", &QXContactNotificationMessage::extra_}

QX_TEXT_CONTENT_CODING(QXContactNotificationMessage, true, QX_CONTACT_FIELDS)

void QXContactNotificationMessage::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    // Reuses the same field table as the JSON coding, so the archive keys are exactly the JSON
    // keys.
    detail::archiveTexts<QXContactNotificationMessage>(coder, *this, {QX_CONTACT_FIELDS});
}

bool QXContactNotificationMessage::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    // Always returns true; each listed member is taken from the archive under its JSON key.
    detail::unarchiveTexts<QXContactNotificationMessage>(coder, *this, {QX_CONTACT_FIELDS});
    return true;
}

// Absent arguments stay absent, and the macro-generated encode then leaves their keys out, so two
// absent values encode to "{}".
std::shared_ptr<QXInformationNotificationMessage> QXInformationNotificationMessage::notificationWithMessage(
    OptString message, OptString extra) {
    auto m = std::make_shared<QXInformationNotificationMessage>();
    m->message_ = std::move(message);
    m->extra_ = std::move(extra);
    return m;
}

// Both fields may be absent; data is carried as a string even when it holds JSON text, and it is
// written escaped, not nested.
std::shared_ptr<QXCommandMessage> QXCommandMessage::messageWithName(OptString name, OptString data) {
    auto m = std::make_shared<QXCommandMessage>();
    m->name_ = std::move(name);
    m->data_ = std::move(data);
    return m;
}

std::shared_ptr<QXCommandNotificationMessage> QXCommandNotificationMessage::notificationWithName(OptString name,
                                                                                                 OptString data) {
    auto m = std::make_shared<QXCommandNotificationMessage>();
    m->name_ = std::move(name);
    m->data_ = std::move(data);
    return m;
}

// The five arguments map one to one onto the five JSON keys of the contact table above, in the
// same order.
std::shared_ptr<QXContactNotificationMessage> QXContactNotificationMessage::notificationWithOperation(
    OptString operation, OptString sourceUserId, OptString targetUserId, OptString message, OptString extra) {
    auto m = std::make_shared<QXContactNotificationMessage>();
    m->operation_ = std::move(operation);
    m->sourceUserId_ = std::move(sourceUserId);
    m->targetUserId_ = std::move(targetUserId);
    m->message_ = std::move(message);
    m->extra_ = std::move(extra);
    return m;
}

std::shared_ptr<QXProfileNotificationMessage> QXProfileNotificationMessage::notificationWithOperation(
    OptString operation, OptString data, OptString extra) {
    auto m = std::make_shared<QXProfileNotificationMessage>();
    m->operation_ = std::move(operation);
    m->data_ = std::move(data);
    m->extra_ = std::move(extra);
    return m;
}

// An absent argument, such as data, drops only its own key from the encoded body.
std::shared_ptr<QXGroupNotificationMessage> QXGroupNotificationMessage::notificationWithOperation(
    OptString operation, OptString operatorUserId, OptString data, OptString message, OptString extra) {
    auto m = std::make_shared<QXGroupNotificationMessage>();
    m->operation_ = std::move(operation);
    m->operatorUserId_ = std::move(operatorUserId);
    m->data_ = std::move(data);
    m->message_ = std::move(message);
    m->extra_ = std::move(extra);
    return m;
}

// ---- discussion notice --------------------------------------------------------

std::shared_ptr<QXDiscussionNotificationMessage> QXDiscussionNotificationMessage::notificationWithType(
    std::int64_t type, OptString operatorId, OptString extension) {
    // Unlike the other factories, absent texts are stored as empty strings here, so the getters of
    // a freshly made notice return "" rather than absent.
    auto m = std::make_shared<QXDiscussionNotificationMessage>();
    m->type_ = type;
    m->operatorId_ = operatorId.value_or(QString());
    m->extension_ = extension.value_or(QString());
    return m;
}

OptData QXDiscussionNotificationMessage::encode() const {
    // The three keys are one unit: an absent text (after a decode) is written
    // as "" so that the keys are always all there.
    Json body = Json::object();
    // The type is written even when it is 0, unlike the read receipt's numbers.
    body["type"] = type_;
    body["operator"] = toStd(operatorId_.value_or(QString()));
    body["extension"] = toStd(extension_.value_or(QString()));
    return finishBody(body);
}

void QXDiscussionNotificationMessage::decodeWithData(const OptData& data) {
    const auto body = parseBody(data, true);
    if (!body) return;
    const QXDictionary d(*body);
    const Json* type = d.numberObjectForKey("type");
    // numberObjectForKey returns only JSON numbers, so a string "3" gives 0; a boolean is rejected
    // explicitly and also gives 0, and 3.9 is truncated to 3.
    type_ = type && !type->is_boolean() ? int64Value(type) : 0;
    operatorId_ = d.stringObjectForKey("operator");
    extension_ = d.stringObjectForKey("extension");
    decodeUserInfo(d.objectForKey("user"));
}

void QXDiscussionNotificationMessage::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    // The archive uses the key "operatorId" while the JSON body uses "operator", so the two forms
    // are not interchangeable.
    encodeOptString(coder, operatorId_, QStringLiteral("operatorId"));
    encodeOptString(coder, extension_, QStringLiteral("extension"));
    coder.encodeInt64(type_, QStringLiteral("type"));
}

bool QXDiscussionNotificationMessage::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    operatorId_ = decodeOptString(coder, QStringLiteral("operatorId"));
    extension_ = decodeOptString(coder, QStringLiteral("extension"));
    type_ = coder.decodeInt64(QStringLiteral("type"));
    return true;
}

// ---- read receipt ---------------------------------------------------------------

std::shared_ptr<QXReadReceiptMessage> QXReadReceiptMessage::notificationWithLastMessageSendTime(
    std::int64_t lastMessageSendTime) {
    auto m = std::make_shared<QXReadReceiptMessage>();
    m->lastMessageSendTime_ = lastMessageSendTime;
    // The factory always sets type to 1, so even a receipt with time 0 encodes to {"type":1}.
    m->type_ = 1;
    return m;
}

OptData QXReadReceiptMessage::encode() const {
    Json body = Json::object();
    // Zero values are left out entirely, so a default receipt with no UId encodes to "{}".
    if (lastMessageSendTime_ != 0) body["lastMessageSendTime"] = lastMessageSendTime_;
    // Only the low 32 bits are written, as a signed value: 0xFFFFFFFFFFFFFFFF becomes -1, and
    // 4294967297 would become 1.
    if (type_ != 0) body["type"] = static_cast<std::int32_t>(static_cast<std::uint32_t>(type_));
    putText(body, "messageUId", messageUId_);
    return finishBody(body);
}

// Numbers are coerced rather than type-checked. A "type" of -1 becomes 0xFFFFFFFFFFFFFFFF after
// sign extension, and 4294967297 keeps only its low 32 bits, giving 1.
void QXReadReceiptMessage::decodeWithData(const OptData& data) {
    const auto body = parseBody(data, true);
    if (!body) return;
    const QXDictionary d(*body);
    // int64Value accepts numeric strings, truncates fractions, reads true as 1 and parses a
    // leading number from text, so " -5x" gives -5; a missing key gives 0.
    lastMessageSendTime_ = int64Value(d.objectForKey("lastMessageSendTime"));
    // Read at 32 bits and sign-extended into the unsigned field.
    type_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(int32Value(d.objectForKey("type"))));
    // The UId is a string on the wire; another JSON type leaves it absent.
    const Json* uid = d.objectForKey("messageUId");
    messageUId_ = stringValue(uid);
    decodeUserInfo(d.objectForKey("user"));
}

// ---- recall -------------------------------------------------------------------------

std::shared_ptr<QXRecallMessage> QXRecallMessage::messageWithName(std::int64_t serverSentTime) {
    // Takes a send time despite the factory's name; the time identifies what is recalled.
    auto m = std::make_shared<QXRecallMessage>();
    m->serverSentTime_ = serverSentTime;
    return m;
}

OptData QXRecallMessage::encode() const {
    Json body = Json::object();
    // A zero time omits the key, and false keeps the sender out, so a recall never carries "user".
    if (serverSentTime_ != 0) body["serverSentTime"] = serverSentTime_;
    return finishBody(body, false);
}

// Unlike the other types, no sender is read here, so a "user" key in the body leaves
// senderUserInfo empty.
void QXRecallMessage::decodeWithData(const OptData& data) {
    const auto body = parseBody(data, true);
    if (!body) return;
    serverSentTime_ = int64Value(QXDictionary(*body).objectForKey("serverSentTime"));
}

}  // namespace qx
