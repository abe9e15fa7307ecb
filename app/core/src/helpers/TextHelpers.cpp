/*
 * String checks and keys: whole-string regex validators, trimming, an uppercase MD5 digest, a key
 * made of that digest plus the path's last component, and a map lookup that turns null-like values
 * into an invalid QVariant.
 */
#include "pavo/appcore/TextHelpers.h"

#include <pavo/foundation/Regex.h>
#include <pavo/foundation/Values.h>

#include <QCryptographicHash>

namespace CSKit {

// matchesWhole requires the entire text to match, so extra characters on either side fail.
bool isValidPswd(const QString& text) { return pavo::Regex::matchesWhole(QStringLiteral("[a-zA-Z0-9]{6,16}"), text); }

bool isValidMobile(const QString& text) {
    return pavo::Regex::matchesWhole(QStringLiteral("((\\+86)|(86))?(1)[0-9]{10}"), text);
}

bool isValidSmsCode(const QString& text) { return pavo::Regex::matchesWhole(QStringLiteral("[0-9]{6}"), text); }

bool isValidCardNum(const QString& text) { return pavo::Regex::matchesWhole(QStringLiteral("[0-9]{10}"), text); }

QString trim(const QString& text) { return text.trimmed(); }

// An empty input gives a null string; anything else gives 32 uppercase hex digits of the UTF-8
// bytes.
QString MD5Hash(const QString& text) {
    if (text.isEmpty()) return QString();
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

// Trailing slashes are dropped first: "a/b/" gives "b", "///" gives "/", and "abc" is returned
// whole.
QString lastPathComponent(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("");
    int end = text.size();
    while (end > 1 && text.at(end - 1) == u'/') --end;
    if (end == 1 && text.at(0) == u'/') return QStringLiteral("/");
    const QString trimmed = text.left(end);
    const int slash = trimmed.lastIndexOf(u'/');
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QString MD5HashEx(const QString& text) {
    const QString digest = MD5Hash(text);
    if (digest.isNull()) return QString();
    return digest + lastPathComponent(text);
}

// Whatever pavo::isNullValue flags is reported as an invalid QVariant, the same as a missing key.
QVariant valueForKeyNotNull(const QVariantMap& dictionary, const QString& key) {
    const QVariant v = dictionary.value(key);
    return pavo::isNullValue(v) ? QVariant() : v;
}

}  // namespace CSKit
