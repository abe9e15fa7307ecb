// Plain values as tagged JSON, shared by the user-defaults file and keyed
// archives: every value keeps its exact type (64-bit integers as decimal
// text, data as base64, dates as milliseconds).
#pragma once

#include <QJsonValue>
#include <QVariant>

namespace pavo::typed {

constexpr int kMaxDepth = 200;

// False when the value (or something inside it) has no tagged form.
bool isPlain(const QVariant& value, int depth = 0);
// The tagged form; an undefined QJsonValue when !isPlain.
QJsonValue encode(const QVariant& value, int depth = 0);
// The value, or an invalid QVariant when the tagged form is broken.
QVariant decode(const QJsonValue& tagged, int depth = 0);

}  // namespace pavo::typed
