// Text rules and digests shared by the whole application, and the null-safe
// dictionary read of the JSON decoders. Stateless.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace CSKit {

// Whole-string input rules ("\d" is ASCII 0-9 only; a trailing line feed is
// refused).
bool isValidPswd(const QString& text);     // 6 to 16 ASCII letters and digits
bool isValidMobile(const QString& text);   // optional "+86" or "86", then "1" and ten digits
bool isValidSmsCode(const QString& text);  // exactly six digits
bool isValidCardNum(const QString& text);  // exactly ten digits

// The text without leading and trailing white space and line breaks.
QString trim(const QString& text);

// The MD5 digest of the text's UTF-8 bytes as 32 upper-case hexadecimal
// digits; none (a null QString) for an empty text.
QString MD5Hash(const QString& text);
// MD5Hash of the text directly followed by its last path component: the
// cache key of a media address. None for an empty text.
QString MD5HashEx(const QString& text);
// The part after the last "/" (trailing slashes ignored); "/" for "/".
QString lastPathComponent(const QString& text);

// The dictionary's value for the key; none (an invalid QVariant) for a
// missing key and for JSON null.
QVariant valueForKeyNotNull(const QVariantMap& dictionary, const QString& key);

}  // namespace CSKit
