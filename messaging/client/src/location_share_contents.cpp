/*
 * Encodes and decodes the JSON bodies of the real-time location messages. One template over two
 * message bases writes subclass members, then the optional "extra" text, then finishes the body.
 * Decoding reads the members, "extra" and a "user" object back. The five message classes are built
 * through factories that set only the extra; three of them return a fixed conversation digest, and
 * the status message carries an optional latitude and longitude.
 */
#include "qx/location_share_contents.h"

namespace qx {

namespace {

const QString kStartDigest = QStringLiteral("开始位置共享");
const QString kQuitDigest = QStringLiteral("退出位置共享");

template <class T>
std::shared_ptr<T> withExtra(OptString extra) {
    auto m = std::make_shared<T>();
    // An absent extra stays absent, so no "extra" key is written. An empty text is kept and is
    // written as "".
    if (extra) m->setExtra(std::move(extra));
    return m;
}

double numberOr0(const Json* value) {
    // Null, strings, booleans and other non-numbers give 0.0. Integers are widened, so 5 becomes
    // 5.0.
    return value && value->is_number() ? value->get<double>() : 0.0;
}

}  // namespace

QString QXLocation::description() const {
    // Longitude is printed first: latitude 31.5 with longitude 121.25 gives "location info
    // (121.250000, 31.500000)".
    return QString::asprintf("location info (%f, %f)", longitude, latitude);
}

template <class Base>
OptData QXLocationShareContent<Base>::encode() const {
    Json body = Json::object();
    writeMembers(body);
    putText(body, "extra", extra_);
    return this->finishBody(body);
}

template <class Base>
void QXLocationShareContent<Base>::decodeWithData(const OptData& data) {
    if (!data) return;
    const auto parsed = parseJson(*data);
    // Anything but an object leaves the content as it was made.
    if (!parsed || !parsed->is_object()) return;
    const QXDictionary d(*parsed);
    readMembers(d);
    // Only a string replaces extra; a body of {"extra":5} leaves it as it was.
    if (const Json* extra = d.objectForKey("extra"); extra && extra->is_string()) extra_ = fromStd(extra->get<std::string>());
    // The user is read from "id", "name" and "portrait" only, so an "icon" member is ignored.
    if (const auto user = QXDictionary::initWithDictionary(d.objectForKey("user"))) {
        this->setSenderUserInfo(std::make_shared<QXUserInfo>(user->stringObjectForKey("id"),
                                                             user->stringObjectForKey("name"),
                                                             user->stringObjectForKey("portrait")));
    }
}

// The template body is defined here, so both bases it is used with are instantiated explicitly.
template class QXLocationShareContent<QXMessageContent>;
template class QXLocationShareContent<QXStatusMessage>;

std::shared_ptr<QXRealTimeLocationStartMessage> QXRealTimeLocationStartMessage::messageWithExtra(OptString extra) {
    return withExtra<QXRealTimeLocationStartMessage>(std::move(extra));
}
OptString QXRealTimeLocationStartMessage::conversationDigest() const { return kStartDigest; }

std::shared_ptr<QXRealTimeLocationJoinMessage> QXRealTimeLocationJoinMessage::messageWithExtra(OptString extra) {
    return withExtra<QXRealTimeLocationJoinMessage>(std::move(extra));
}

std::shared_ptr<QXRealTimeLocationQuitMessage> QXRealTimeLocationQuitMessage::messageWithExtra(OptString extra) {
    return withExtra<QXRealTimeLocationQuitMessage>(std::move(extra));
}
OptString QXRealTimeLocationQuitMessage::conversationDigest() const { return kQuitDigest; }

std::shared_ptr<QXRealTimeLocationEndMessage> QXRealTimeLocationEndMessage::messageWithExtra(OptString extra) {
    return withExtra<QXRealTimeLocationEndMessage>(std::move(extra));
}
OptString QXRealTimeLocationEndMessage::conversationDigest() const { return kStartDigest; }

std::shared_ptr<QXRealTimeLocationStatusMessage> QXRealTimeLocationStatusMessage::messageWithLocation(
    std::optional<QXLocation> location) {
    auto m = std::make_shared<QXRealTimeLocationStatusMessage>();
    m->location_ = std::move(location);
    return m;
}

void QXRealTimeLocationStatusMessage::writeMembers(Json& body) const {
    // Without a location, both coordinates are written as 0.0 doubles, not integers.
    body["latitude"] = location_ ? location_->latitude : 0.0;
    body["longitude"] = location_ ? location_->longitude : 0.0;
}

void QXRealTimeLocationStatusMessage::readMembers(const QXDictionary& d) {
    QXLocation l;
    // Any object body sets a location, with missing or non-numeric coordinates becoming 0.0.
    // Altitude, accuracies and timestamp keep their defaults.
    l.latitude = numberOr0(d.objectForKey("latitude"));
    l.longitude = numberOr0(d.objectForKey("longitude"));
    location_ = l;
}

}  // namespace qx
