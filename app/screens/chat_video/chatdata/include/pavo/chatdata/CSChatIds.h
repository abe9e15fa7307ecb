// The chat ids the app makes, and the telephone address of a member.
//   class group  "<school id>_<class id>"
//   teacher      "t_<school id>_Some(<uid>)_<login name>"
//   parent       "p_<school id>_Some(<parent id>)_<phone>"
// Numbers are written in decimal. The data source reads these ids back
// (CSChatDataSource).
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>
#include <utility>

QString csClassGroupId(qint64 schoolId, qint64 classId);
QString csTeacherChatId(qint64 schoolId, const QVariant& uid, const QString& loginName);
QString csParentChatId(qint64 schoolId, const QVariant& parentId, const QString& phone);

// The school and class of a class group id: exactly two parts, each a
// decimal integer; none otherwise.
std::optional<std::pair<qint64, qint64>> csSplitClassGroupId(const QString& groupId);

// A number of the service (integer, or text) as decimal text; none: empty.
QString csDecimalText(const QVariant& value);

// "tel://<number>" for a phone number: white space around it is dropped, as
// are blanks and "-" between digits; what is left must be digits with an
// optional leading "+" (then "tel:+<digits>", the form such a number needs).
// Anything else (or nothing) gives an invalid URL, so no other text ever
// becomes part of the address.
QUrl csTelUrl(const QString& phone);
