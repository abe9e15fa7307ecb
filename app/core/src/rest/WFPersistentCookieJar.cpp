/*
 * Keeps a QNetworkCookieJar's cookies in a text file, one raw cookie per line, and restores them
 * at the next start. The constructor loads the file once. Each override that changes the jar then
 * calls save(), which rewrites the whole file with the cookies whose expiry date still lies ahead.
 * While load() fills the jar, the loading_ flag makes save() do nothing.
 */
#include "rest/WFPersistentCookieJar.h"

#include <pavo/foundation/AtomicFile.h>
#include <pavo/foundation/Log.h>

#include <QDateTime>
#include <QFileInfo>
#include <QNetworkCookie>

namespace {
const char* const kCategory = "http";
const qint64 kMaxCookieFileBytes = 1024 * 1024;
}  // namespace

WFPersistentCookieJar::WFPersistentCookieJar(QString file, QObject* parent)
    : QNetworkCookieJar(parent), file_(std::move(file)) {
    load();
}

void WFPersistentCookieJar::load() {
    // An empty file_ turns persistence off. A missing file is an ordinary first start and is not
    // logged.
    if (file_.isEmpty() || !QFileInfo::exists(file_)) return;
    QByteArray bytes;
    if (!pavo::readWholeFile(file_, &bytes, kMaxCookieFileBytes)) {
        pavo::Log::warning(kCategory, QStringLiteral("cookie file unreadable, starting without cookies"));
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> kept;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(line)) {
            // Session cookies, expired cookies and cookies without a domain are skipped, so a file
            // written long ago loads as an empty jar rather than failing.
            if (cookie.isSessionCookie() || cookie.expirationDate() <= now || cookie.domain().isEmpty()) continue;
            kept << cookie;
        }
    }
    // setAllCookies replaces the whole jar. While loading_ is set, any save() reached returns at
    // once, so the file is not rewritten from what was just read.
    loading_ = true;
    setAllCookies(kept);
    loading_ = false;
}

void WFPersistentCookieJar::save() {
    if (file_.isEmpty() || loading_) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray out;
    for (const QNetworkCookie& cookie : allCookies()) {
        // Expired cookies are filtered again at write time, so the file loses them as they age
        // even if the jar still holds them.
        if (cookie.isSessionCookie() || cookie.expirationDate() <= now) continue;
        out += cookie.toRawForm(QNetworkCookie::Full) + '\n';
    }
    if (!pavo::writeFileAtomically(file_, out))
        pavo::Log::warning(kCategory, QStringLiteral("cannot write the cookie file"));
}

bool WFPersistentCookieJar::insertCookie(const QNetworkCookie& cookie) {
    const bool changed = QNetworkCookieJar::insertCookie(cookie);
    // Inserting a session cookie leaves the file alone, because save() would skip it anyway.
    // Updates and deletes save whenever the jar changed.
    if (changed && !cookie.isSessionCookie()) save();
    return changed;
}

bool WFPersistentCookieJar::updateCookie(const QNetworkCookie& cookie) {
    const bool changed = QNetworkCookieJar::updateCookie(cookie);
    if (changed) save();
    return changed;
}

bool WFPersistentCookieJar::deleteCookie(const QNetworkCookie& cookie) {
    const bool changed = QNetworkCookieJar::deleteCookie(cookie);
    if (changed) save();
    return changed;
}

bool WFPersistentCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) {
    return QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
}

void WFPersistentCookieJar::clear() {
    // The file is rewritten with no lines, so the cleared state also holds after a restart.
    setAllCookies({});
    save();
}
