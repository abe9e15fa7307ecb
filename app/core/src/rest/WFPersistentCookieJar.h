// The REST client's cookie jar: every cookie lives as long as the client;
// cookies with an expiry date are also kept in a file (mode 0600, written
// atomically) and read back at the next start. Session cookies stay in
// memory only. Main thread only.
#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>

class WFPersistentCookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    explicit WFPersistentCookieJar(QString file, QObject* parent = nullptr);

    bool insertCookie(const QNetworkCookie& cookie) override;
    bool updateCookie(const QNetworkCookie& cookie) override;
    bool deleteCookie(const QNetworkCookie& cookie) override;
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) override;

    QList<QNetworkCookie> cookies() const { return allCookies(); }
    void clear();

private:
    void load();
    void save();

    QString file_;
    bool loading_ = false;
};
