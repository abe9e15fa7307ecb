/*
 * Turns QXUserData into a JSON text and reads it back. Each of the four optional parts is a nested
 * object described by a table of key and pointer-to-member pairs. The same table drives both
 * directions, so the keys written are the keys read. Two plain strings sit at the top level beside
 * the parts. Decoding never fails: missing or unusable input yields an object with every member
 * unset.
 */
#include "qx/user_data.h"

#include <utility>

namespace qx {

namespace {

// The members of each part, in writing order.
template <class Part>
using Fields = std::initializer_list<std::pair<const char*, OptString Part::*>>;

const Fields<QXPersonalInfo> kPersonal{{"realName", &QXPersonalInfo::realName}, {"sex", &QXPersonalInfo::sex},
                                       {"birthday", &QXPersonalInfo::birthday}, {"age", &QXPersonalInfo::age},
                                       {"job", &QXPersonalInfo::job},           {"portraitUri", &QXPersonalInfo::portraitUri},
                                       {"comment", &QXPersonalInfo::comment}};
const Fields<QXAccountInfo> kAccount{{"userName", &QXAccountInfo::userName},
                                     {"nickName", &QXAccountInfo::nickName},
                                     {"appUserId", &QXAccountInfo::appUserId}};
const Fields<QXContactInfo> kContact{{"tel", &QXContactInfo::tel},         {"email", &QXContactInfo::email},
                                     {"address", &QXContactInfo::address}, {"qq", &QXContactInfo::qq},
                                     {"weiBo", &QXContactInfo::weiBo},     {"weiXin", &QXContactInfo::weiXin}};
const Fields<QXClientInfo> kClient{{"network", &QXClientInfo::network},
                                   {"carrier", &QXClientInfo::carrier},
                                   {"systemVersion", &QXClientInfo::systemVersion},
                                   {"os", &QXClientInfo::os},
                                   {"device", &QXClientInfo::device},
                                   {"mobilePhoneManufacturers", &QXClientInfo::mobilePhoneManufacturers}};

// A null part writes no key at all; otherwise each member is passed to putText under its key, in
// table order.
template <class Part>
void encodePart(Json& top, const char* key, const std::shared_ptr<Part>& part, const Fields<Part>& fields) {
    if (!part) return;
    Json object = Json::object();
    for (const auto& [name, member] : fields) putText(object, name, (*part).*member);
    top[key] = std::move(object);
}

// A missing key gives nullopt; a member that is present is handed to stringValue.
OptString stringMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? std::nullopt : stringValue(&*it);
}

// Returns nullptr when the key is missing or its value is not an object, so a part stored as a
// string reads back as absent. Every member of a decoded part is assigned, and keys that are
// absent become nullopt.
template <class Part>
std::shared_ptr<Part> decodePart(const Json& top, const char* key, const Fields<Part>& fields) {
    const auto it = top.find(key);
    if (it == top.end() || !it->is_object()) return nullptr;
    auto part = std::make_shared<Part>();
    for (const auto& [name, member] : fields) (*part).*member = stringMember(*it, name);
    return part;
}

}  // namespace

QString QXUserData::encode() const {
    Json top = Json::object();
    encodePart(top, "personalInfo", personalInfo, kPersonal);
    encodePart(top, "accountInfo", accountInfo, kAccount);
    encodePart(top, "contactInfo", contactInfo, kContact);
    encodePart(top, "clientInfo", clientInfo, kClient);
    putText(top, "appVersion", appVersion);
    putText(top, "extra", extra);
    return QString::fromUtf8(writeJson(top));
}

// No text, text that does not parse, or JSON that is not an object all return a fresh default
// object rather than null, so callers always get a result.
std::shared_ptr<QXUserData> QXUserData::decodeWithJsonString(const OptString& text) {
    auto data = std::make_shared<QXUserData>();
    if (!text) return data;
    const auto top = parseJson(text->toUtf8());
    if (!top || !top->is_object()) return data;
    data->personalInfo = decodePart(*top, "personalInfo", kPersonal);
    data->accountInfo = decodePart(*top, "accountInfo", kAccount);
    data->contactInfo = decodePart(*top, "contactInfo", kContact);
    data->clientInfo = decodePart(*top, "clientInfo", kClient);
    data->appVersion = stringMember(*top, "appVersion");
    data->extra = stringMember(*top, "extra");
    return data;
}

}  // namespace qx
