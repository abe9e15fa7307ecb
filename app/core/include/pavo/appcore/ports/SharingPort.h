// The sharing port: social sharing.
#pragma once

#include <QString>

// Social-sharing service port: registerApp takes the app key, and connectWeChat takes a WeChat
// app's id and secret.
class CSSocialSharing {
public:
    virtual ~CSSocialSharing() = default;
    virtual void registerApp(const QString& appKey) = 0;
    virtual void connectWeChat(const QString& appId, const QString& appSecret) = 0;
};
