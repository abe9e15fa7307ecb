// Regular-expression helpers. Whole-string matches are anchored at the very
// start and end of the text (a trailing line feed does not match "$").
// Compiled expressions are cached.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace pavo {

class Regex {
public:
    // True when the whole text matches the pattern. An invalid pattern
    // never matches (and is logged).
    static bool matchesWhole(const QString& pattern, const QString& text);
    // True when the pattern matches somewhere in the text.
    static bool contains(const QString& pattern, const QString& text);
    // The captured groups of the first match (group 0 first); empty when none.
    static QStringList firstMatch(const QString& pattern, const QString& text);
    static QString replace(const QString& pattern, const QString& text, const QString& replacement);
    // The compiled expression (shared, thread-safe to use).
    static QRegularExpression compiled(const QString& pattern);
};

}  // namespace pavo
