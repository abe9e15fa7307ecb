/*
 * Implements the base of every message content and the process-wide registry from type identifiers
 * to content classes. The base holds the raw JSON bytes and the sender's user info behind one
 * mutex; subclasses use parseBody to read a body and finishBody to write one. Archiving stores
 * what encode produces under "body" plus the raw bytes. Decoding replays "body" through
 * decodeWithData, then restores the raw bytes. The mapper keeps an ordered list of
 * identifier–class pairs under its own mutex, and builds new contents from a class's factory
 * followed by decodeWithData.
 */
#include "qx/message_content.h"

namespace qx {

QXMessageContent::QXMessageContent() { registerArchiveClasses(); }
QXMessageContent::~QXMessageContent() = default;

// The base has no body of its own, so archiving a bare base content stores only the raw bytes.
OptData QXMessageContent::encode() const { return std::nullopt; }

// Any bytes are kept, even ones that are not JSON.
void QXMessageContent::decodeWithData(const OptData& data) { setRawJSONData(data); }

void QXMessageContent::decodeUserInfo(const Json* value) {
    // A "user" value that is not an object returns here and leaves any existing sender untouched.
    const auto dict = QXDictionary::initWithDictionary(value);
    if (!dict) return;
    auto user = std::make_shared<QXUserInfo>();
    user->setUserId(dict->stringObjectForKey("id"));
    user->setName(dict->stringObjectForKey("name"));
    // "portrait" wins when both keys are present; "icon" is read only when "portrait" yields
    // nothing.
    OptString portrait = dict->stringObjectForKey("portrait");
    if (!portrait) portrait = dict->stringObjectForKey("icon");
    user->setPortraitUri(std::move(portrait));
    setSenderUserInfo(std::move(user));
}

std::shared_ptr<QXUserInfo> QXMessageContent::senderUserInfo() const {
    std::lock_guard lock(baseMutex_);
    return senderUserInfo_;
}

void QXMessageContent::setSenderUserInfo(std::shared_ptr<QXUserInfo> user) {
    std::lock_guard lock(baseMutex_);
    senderUserInfo_ = std::move(user);
}

OptData QXMessageContent::rawJSONData() const {
    std::lock_guard lock(baseMutex_);
    return rawJSONData_;
}

void QXMessageContent::setRawJSONData(OptData data) {
    std::lock_guard lock(baseMutex_);
    rawJSONData_ = std::move(data);
}

// Empty input returns nothing and leaves the raw bytes untouched. Unparsable or non-object input
// stores the raw bytes only when keepRawOnBadBody is set. A JSON object always replaces them.
std::optional<Json> QXMessageContent::parseBody(const OptData& data, bool keepRawOnBadBody) {
    if (!data) return std::nullopt;
    auto json = parseJson(*data);
    if (!json || !json->is_object()) {
        if (keepRawOnBadBody) setRawJSONData(data);
        return std::nullopt;
    }
    setRawJSONData(data);
    return json;
}

// A set sender overwrites any "user" key the body already has; with no sender, the body is written
// as given.
OptData QXMessageContent::finishBody(Json& body, bool writeUser) const {
    if (writeUser) {
        if (const auto user = senderUserInfo()) body["user"] = user->senderJson();
    }
    return writeJson(body);
}

void QXMessageContent::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    if (const OptData body = encode()) coder.encodeData(*body, QStringLiteral("body"));
    if (const OptData raw = rawJSONData()) coder.encodeData(*raw, QStringLiteral("rawJSONData"));
}

// The body is decoded first, since decoding may itself set the raw bytes; the archived raw bytes
// are applied afterwards so they win.
bool QXMessageContent::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    if (coder.containsValue(QStringLiteral("body"))) decodeWithData(coder.decodeData(QStringLiteral("body")));
    if (coder.containsValue(QStringLiteral("rawJSONData")))
        setRawJSONData(coder.decodeData(QStringLiteral("rawJSONData")));
    return true;
}

// ---- mapper ---------------------------------------------------------------

QXMessageMapper& QXMessageMapper::sharedMapper() {
    // A single function-local instance shared by every caller; its registrations last until
    // removeAll.
    static QXMessageMapper mapper(nullptr);
    return mapper;
}

QXMessageMapper::QXMessageMapper(std::nullptr_t) {}

// Linear scan. A repeated identifier is rejected with false and the first class stays. The same
// class may still be registered under several identifiers.
bool QXMessageMapper::registerMessageType(const QXContentClass& cls, const QString& identifier) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : messageTypeIdentifierMapping_)
        if (entry.first == identifier) return false;
    messageTypeIdentifierMapping_.emplace_back(identifier, cls);
    return true;
}

// Classes are matched by className only. When a class is registered under several identifiers, the
// first registered identifier is returned.
OptString QXMessageMapper::messageTypeIdentifierForClass(const QXContentClass& cls) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : messageTypeIdentifierMapping_)
        if (entry.second.className == cls.className) return entry.first;
    return std::nullopt;
}

std::optional<QXContentClass> QXMessageMapper::messageClassWithTypeIdenfifier(const QString& identifier) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : messageTypeIdentifierMapping_)
        if (entry.first == identifier) return entry.second;
    return std::nullopt;
}

ContentPtr QXMessageMapper::messageContentWithTypeIdentifier(const QString& identifier, const OptData& data) const {
    // The lookup returns a copy, so the mutex is already released when the factory runs and the
    // data is decoded.
    const auto cls = messageClassWithTypeIdenfifier(identifier);
    if (!cls) return nullptr;
    return messageContentWithClass(&*cls, data);
}

ContentPtr QXMessageMapper::messageContentWithClass(const QXContentClass* cls, const OptData& data) {
    // A null class or a class without a factory yields null. Otherwise decodeWithData runs even
    // when data is empty.
    if (!cls || !cls->factory) return nullptr;
    ContentPtr content = cls->factory();
    if (content) content->decodeWithData(data);
    return content;
}

void QXMessageMapper::removeAll() {
    std::lock_guard lock(mutex_);
    messageTypeIdentifierMapping_.clear();
}

}  // namespace qx
