/*
 * Builds the app's chat ids and tel URLs from service values, and reads class group ids back.
 * csDecimalText turns the service's numbers into the text used in ids and as lookup keys, so an id
 * made here matches what CSChatDataSource compares.
 */
#include "pavo/chatdata/CSChatIds.h"

#include <QStringList>

QString csDecimalText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QString();
    // Other kinds use QVariant's own conversion: int 40 gives "40", a string stays as it is.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Within ±9e15 every integer is exact in a double, so 40.0 gives "40"; 2.5 or larger
        // values use 17 significant digits.
        if (d >= -9.0e15 && d <= 9.0e15 && d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    default:
        return value.toString();
    }
}

QString csClassGroupId(qint64 schoolId, qint64 classId) {
    // Example: school 12, class 3 gives "12_3".
    return QStringLiteral("%1_%2").arg(schoolId).arg(classId);
}

QString csTeacherChatId(qint64 schoolId, const QVariant& uid, const QString& loginName) {
    // The multi-argument arg fills all placeholders in one pass, so a login name containing "%1"
    // is not expanded again.
    return QStringLiteral("t_%1_Some(%2)_%3").arg(QString::number(schoolId), csDecimalText(uid), loginName);
}

QString csParentChatId(qint64 schoolId, const QVariant& parentId, const QString& phone) {
    return QStringLiteral("p_%1_Some(%2)_%3").arg(QString::number(schoolId), csDecimalText(parentId), phone);
}

std::optional<std::pair<qint64, qint64>> csSplitClassGroupId(const QString& groupId) {
    const QStringList parts = groupId.split(QLatin1Char('_'));
    if (parts.size() != 2) return std::nullopt;
    bool schoolOk = false, classOk = false;
    // Example: "12_3" gives (12, 3); "12_x" or "12_3_4" give none.
    const qint64 school = parts[0].toLongLong(&schoolOk);
    const qint64 cls = parts[1].toLongLong(&classOk);
    if (!schoolOk || !classOk) return std::nullopt;
    return std::make_pair(school, cls);
}

QUrl csTelUrl(const QString& phone) {
    const QString trimmed = phone.trimmed();
    QString number;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        // Only ASCII digits count; digits of other scripts make the URL invalid.
        if (c.isDigit() && c.unicode() < 0x80) {
            number += c;
        } else if (c == u'+' && i == 0) {
            number += c;
        } else if ((c == u' ' || c == u'-') && !number.isEmpty() && number != QLatin1String("+")) {
            continue;  // a separator between digits
        } else {
            return QUrl();
        }
    }
    // Nothing left, or a lone "+", gives no address.
    if (number.isEmpty() || number == QLatin1String("+")) return QUrl();
    // "tel://+..." is no valid address (a "+" cannot stand where the host
    // does): an international number takes the plain "tel:+..." form.
    if (number.startsWith(QLatin1Char('+'))) {
        QUrl url;
        url.setScheme(QStringLiteral("tel"));
        url.setPath(number);
        return url;
    }
    // Strict mode makes QUrl reject rather than repair anything that would not parse cleanly.
    return QUrl(QStringLiteral("tel://") + number, QUrl::StrictMode);
}
