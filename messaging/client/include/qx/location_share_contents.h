// The contents of real-time location sharing: a user starts, joins or quits
// sharing, a participant's periodic position, and the local marker that a
// sharing session has ended.
//
// Their "user" member is read from "id", "name" and "portrait" only, never
// from "icon" (which is what the library itself writes), so a sender's
// portrait written here does not survive a round trip.
#pragma once

#include "qx/message_content.h"
#include "qx/property.h"

#include <cstdint>
#include <optional>

namespace qx {

// One position as the platform reports it. Times are milliseconds since 1970.
struct QXLocation {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = 0;
    double verticalAccuracy = 0;
    std::int64_t timestamp = 0;

    // "location info (%f, %f)", longitude first.
    QString description() const;
    bool operator==(const QXLocation&) const = default;
};

// What the five contents share: the optional "extra" text and the sender
// block read by its own rule.
template <class Base>
class QXLocationShareContent : public Base {
    QX_PROPERTY(OptString, extra, setExtra)
public:
    OptData encode() const override;
    void decodeWithData(const OptData& data) override;

protected:
    virtual void writeMembers(Json&) const {}
    virtual void readMembers(const QXDictionary&) {}
};

class QXRealTimeLocationStartMessage : public QXLocationShareContent<QXMessageContent> {
    QX_CONTENT_CLASS(QXRealTimeLocationStartMessage, "QX:RLStart", MessagePersistent_COUNTED)
public:
    static std::shared_ptr<QXRealTimeLocationStartMessage> messageWithExtra(OptString extra);
    OptString conversationDigest() const override;
};

class QXRealTimeLocationJoinMessage : public QXLocationShareContent<QXStatusMessage> {
    QX_CONTENT_CLASS(QXRealTimeLocationJoinMessage, "QX:RLJoin", MessagePersistent_STATUS)
public:
    static std::shared_ptr<QXRealTimeLocationJoinMessage> messageWithExtra(OptString extra);
};

class QXRealTimeLocationQuitMessage : public QXLocationShareContent<QXMessageContent> {
    QX_CONTENT_CLASS(QXRealTimeLocationQuitMessage, "QX:RLQuit", MessagePersistent_NONE)
public:
    static std::shared_ptr<QXRealTimeLocationQuitMessage> messageWithExtra(OptString extra);
    OptString conversationDigest() const override;
};

class QXRealTimeLocationStatusMessage : public QXLocationShareContent<QXStatusMessage> {
    QX_CONTENT_CLASS(QXRealTimeLocationStatusMessage, "QX:RL", MessagePersistent_STATUS)
    QX_PROPERTY(std::optional<QXLocation>, location, setLocation)
public:
    static std::shared_ptr<QXRealTimeLocationStatusMessage> messageWithLocation(std::optional<QXLocation> location);

protected:
    void writeMembers(Json& body) const override;
    void readMembers(const QXDictionary& d) override;
};

// Never sent: inserted locally when a session ends. Its digest is the same
// text as the start announcement's.
class QXRealTimeLocationEndMessage : public QXLocationShareContent<QXMessageContent> {
    QX_CONTENT_CLASS(QXRealTimeLocationEndMessage, "QX:RLEnd", MessagePersistent_COUNTED)
public:
    static std::shared_ptr<QXRealTimeLocationEndMessage> messageWithExtra(OptString extra);
    OptString conversationDigest() const override;
};

}  // namespace qx
