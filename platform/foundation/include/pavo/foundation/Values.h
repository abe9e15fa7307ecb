// Reading loosely typed values (JSON numbers, texts, booleans, JSON null)
// the way the platform's boxed numbers answer them.
#pragma once

#include <QVariant>

namespace pavo {

// True for an invalid QVariant and for JSON null.
bool isNullValue(const QVariant& value);
// True for the numeric kinds and bool.
bool isNumberValue(const QVariant& value);

// Truth value: bool as is; a number when non-zero; a text when, after
// leading white space, it starts with Y, y, T or t, or with an optional sign
// and zeros followed by a digit 1-9. Anything else is false.
bool truthValue(const QVariant& value);
// Integer value: integers exactly; doubles cut toward zero (0 when out of
// range or not a number); bool as 0/1; a text by its leading decimal integer
// (after white space and an optional sign), 0 when none. Anything else 0.
qint64 integerValue(const QVariant& value);
// Real value: numbers; a text by its leading decimal number; else 0.
double realValue(const QVariant& value);

}  // namespace pavo
