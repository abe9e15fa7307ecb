// The signed-in user's extended profile, kept by the service as one JSON text.
#pragma once

#include "qx/json.h"

#include <memory>

namespace qx {

struct QXPersonalInfo {
    OptString realName, sex, birthday, age, job, portraitUri, comment;
};
struct QXAccountInfo {
    OptString userName, nickName, appUserId;
};
struct QXContactInfo {
    OptString tel, email, address, qq, weiBo, weiXin;
};
struct QXClientInfo {
    OptString network, carrier, systemVersion, os, device, mobilePhoneManufacturers;
};

class QXUserData {
public:
    std::shared_ptr<QXPersonalInfo> personalInfo;
    std::shared_ptr<QXAccountInfo> accountInfo;
    std::shared_ptr<QXContactInfo> contactInfo;
    std::shared_ptr<QXClientInfo> clientInfo;
    OptString appVersion;
    OptString extra;

    // Compact JSON text; unset parts and values leave no member.
    QString encode() const;
    // Never none: text that is absent or not a JSON object gives an empty
    // user data; members of another type than expected are ignored.
    static std::shared_ptr<QXUserData> decodeWithJsonString(const OptString& text);
};

}  // namespace qx
