/*
 * Matching helpers over QRegularExpression that share one mutex-guarded cache of compiled
 * patterns. Each helper asks cached() for the expression and treats an invalid pattern as no
 * match, no capture or unchanged text.
 */
#include "pavo/foundation/Regex.h"

#include "pavo/foundation/Log.h"

#include <QHash>

#include <mutex>

namespace pavo {

namespace {

QRegularExpression cached(const QString& pattern, bool whole) {
    static std::mutex mutex;
    static QHash<QString, QRegularExpression> cache;
    // The prefix keeps the anchored and unanchored forms of one pattern apart: "a+" is stored as
    // "W:a+" and as "P:a+".
    const QString key = (whole ? QStringLiteral("W:") : QStringLiteral("P:")) + pattern;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    QRegularExpression re(whole ? QRegularExpression::anchoredPattern(pattern) : pattern);
    // Invalid patterns are cached too, so each one is logged once until the cache is cleared.
    if (!re.isValid())
        Log::error(QStringLiteral("regex"), QStringLiteral("invalid pattern '%1': %2").arg(pattern, re.errorString()));
    else
        re.optimize();
    // Past 512 entries the whole cache is dropped before the insert.
    if (cache.size() > 512) cache.clear();
    cache.insert(key, re);
    return re;
}

}  // namespace

bool Regex::matchesWhole(const QString& pattern, const QString& text) {
    const QRegularExpression re = cached(pattern, true);
    return re.isValid() && re.match(text).hasMatch();
}

bool Regex::contains(const QString& pattern, const QString& text) {
    const QRegularExpression re = cached(pattern, false);
    return re.isValid() && re.match(text).hasMatch();
}

QStringList Regex::firstMatch(const QString& pattern, const QString& text) {
    const QRegularExpression re = cached(pattern, false);
    if (!re.isValid()) return {};
    const QRegularExpressionMatch m = re.match(text);
    // Element 0 is the whole match, followed by each capture group in order.
    return m.hasMatch() ? m.capturedTexts() : QStringList();
}

QString Regex::replace(const QString& pattern, const QString& text, const QString& replacement) {
    const QRegularExpression re = cached(pattern, false);
    if (!re.isValid()) return text;
    QString out = text;
    return out.replace(re, replacement);
}

QRegularExpression Regex::compiled(const QString& pattern) { return cached(pattern, false); }

}  // namespace pavo
