// The content of a message: its object name (the type tag that travels with
// the message), its persistent flag and its JSON body; and the registry that
// maps object names to content classes.
#pragma once

#include "qx/json.h"
#include "qx/user_models.h"

#include <pavo/foundation/KeyedArchive.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

enum : unsigned {
    MessagePersistent_NONE = 0,
    MessagePersistent_STORED = 1,
    MessagePersistent_COUNTED = 3,
    MessagePersistent_STATUS = 16,
};

class QXMessageContent;
using ContentPtr = std::shared_ptr<QXMessageContent>;

// What the registry knows of a content class.
struct QXContentClass {
    QString objectName;
    unsigned persistentFlag = 0;
    QString className;
    std::function<ContentPtr()> factory;

    template <class T>
    static const QXContentClass& of() {
        static const QXContentClass c{T::getObjectName(), T::persistentFlag(), T::className(),
                                      [] { return std::static_pointer_cast<QXMessageContent>(std::make_shared<T>()); }};
        return c;
    }
};

// Declares the class-level answers of a content class.
#define QX_CONTENT_CLASS(Cls, ObjectName, Flag)                                                        \
public:                                                                                                \
    static QString getObjectName() { return QStringLiteral(ObjectName); }                              \
    static unsigned persistentFlag() { return Flag; }                                                  \
    static QString className() { return QStringLiteral(#Cls); }                                        \
    const ::qx::QXContentClass& contentClass() const override { return ::qx::QXContentClass::of<Cls>(); } \
    QString archiveClassName() const override { return className(); }

class QXMessageContent : public pavo::KeyedCodable {
public:
    static QString getObjectName() { return QStringLiteral("QX:UdfMsg"); }
    static unsigned persistentFlag() { return MessagePersistent_COUNTED; }
    static QString className() { return QStringLiteral("QXMessageContent"); }
    // The class-level answers of this object's class.
    virtual const QXContentClass& contentClass() const { return QXContentClass::of<QXMessageContent>(); }
    QString archiveClassName() const override { return className(); }

    QXMessageContent();
    ~QXMessageContent() override;

    // The body as UTF-8 JSON; none for a content without one.
    virtual OptData encode() const;
    // Fills the content from a body (which may be absent). The base keeps the
    // bytes as rawJSONData and nothing else.
    virtual void decodeWithData(const OptData& data);
    // The text a conversation list shows for this content (none by default).
    virtual OptString conversationDigest() const { return std::nullopt; }

    // Takes the sender from a "user" value; anything but an object leaves the
    // current sender as it is.
    void decodeUserInfo(const Json* value);

    std::shared_ptr<QXUserInfo> senderUserInfo() const;
    void setSenderUserInfo(std::shared_ptr<QXUserInfo> user);
    OptData rawJSONData() const;
    void setRawJSONData(OptData data);

    // Contents without an archive form of their own keep their body (and
    // the raw bytes) so that they survive a round trip too.
    void encodeWithCoder(pavo::KeyedArchiver& coder) const override;
    bool initWithCoder(const pavo::KeyedUnarchiver& coder) override;

protected:
    // Parses a body. On an object: keeps the bytes and answers it. On
    // anything else: keeps the bytes only when `keepRawOnBadBody`.
    std::optional<Json> parseBody(const OptData& data, bool keepRawOnBadBody);
    // Adds the sender block (when set and `writeUser`) and serialises.
    OptData finishBody(Json& body, bool writeUser = true) const;

    // Guards the lazily filled fields of the media contents.
    mutable std::mutex lazyMutex_;

private:
    mutable std::mutex baseMutex_;
    std::shared_ptr<QXUserInfo> senderUserInfo_;
    OptData rawJSONData_;
};

class QXStatusMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXStatusMessage, "QX:UdfMsg", MessagePersistent_STATUS)
};

class QXUnknownMessage : public QXMessageContent {
    QX_CONTENT_CLASS(QXUnknownMessage, "QX:UnknownMsg", MessagePersistent_COUNTED)
};

class QXMessageMapper {
public:
    // The process-wide registry.
    static QXMessageMapper& sharedMapper();
    // A fresh, empty registry (the shared one is made this way once).
    explicit QXMessageMapper(std::nullptr_t initWithNil);
    QXMessageMapper(const QXMessageMapper&) = delete;
    QXMessageMapper& operator=(const QXMessageMapper&) = delete;

    // The first registration of a name wins; false when the name is taken.
    bool registerMessageType(const QXContentClass& cls, const QString& identifier);
    // The first name registered for a class of that class name.
    OptString messageTypeIdentifierForClass(const QXContentClass& cls) const;
    std::optional<QXContentClass> messageClassWithTypeIdenfifier(const QString& identifier) const;
    // A new content of the class registered for the name, decoded from the
    // data; none for an unregistered name.
    ContentPtr messageContentWithTypeIdentifier(const QString& identifier, const OptData& data) const;
    static ContentPtr messageContentWithClass(const QXContentClass* cls, const OptData& data);

    // Empties the registry (tests).
    void removeAll();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<QString, QXContentClass>> messageTypeIdentifierMapping_;
};

}  // namespace qx
