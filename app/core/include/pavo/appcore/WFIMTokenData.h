// The chat-service login of the account (the "im_token" object of the
// binding reply; kept in the preferences as its dictionary).
#pragma once

#include "pavo/appcore/CSJsonObject.h"

class WFIMTokenData : public CSJsonObject {
    Q_OBJECT

public:
    Q_INVOKABLE WFIMTokenData() = default;

    static std::shared_ptr<WFIMTokenData> instanceWithDictionary(const QVariant& dictionary) {
        return CSJsonObject::instanceWithDictionary<WFIMTokenData>(dictionary);
    }

    QString source() const { return source_; }
    void setSource(const QString& v) { source_ = v; }
    QString token() const { return token_; }
    void setToken(const QString& v) { token_ = v; }
    QString user_id() const { return user_id_; }
    void setUser_id(const QString& v) { user_id_ = v; }

protected:
    const Fields& fields() const override;

private:
    QString source_;
    QString token_;
    QString user_id_;
};
