// JSON for the messaging facade: one library (nlohmann) for every content
// body, the user data and the navigation extras. Helpers turn parsed values
// into the facade's fields by the reading rules the message bodies share.
#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace qx {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// A text that may be absent; absent is not the same as empty.
using OptString = std::optional<QString>;
// Bytes that may be absent.
using OptData = std::optional<QByteArray>;

// Nesting deeper than this is refused as "not JSON" (keeps the recursive
// writer and the readers away from pathological input).
inline constexpr int kMaxJsonDepth = 256;

// Parses UTF-8 bytes; none when they are not JSON or nest too deep.
std::optional<Json> parseJson(const QByteArray& bytes);
// Compact UTF-8 text; invalid UTF-8 inside strings is replaced, never thrown.
QByteArray writeJson(const Json& value);
QByteArray writeJson(const OrderedJson& value);

std::string toStd(const QString& text);
QString fromStd(const std::string& text);

// Text rule of the bodies: a string as it stands, an object as its compact
// JSON text, anything else (or nothing) absent.
OptString textValue(const Json* value);
// A string value as it stands; anything else absent.
OptString stringValue(const Json* value);
// Integer rule of the times: a number truncated toward zero (true/false as
// 1/0), a string read as a decimal from its start (white space and a sign
// allowed, 0 without digits); anything else 0.
std::int64_t int64Value(const Json* value);
// The same at 32 bits (wrapping like a C conversion of the 64-bit reading).
std::int32_t int32Value(const Json* value);
// Truth value of a number, boolean or numeric-looking string ("YES",
// "true", non-zero digits); anything else false.
bool boolValue(const Json* value);

// Puts `text` under `key` when it is present.
void putText(Json& object, const char* key, const OptString& text);

// Typed accessor over a parsed JSON object.
class QXDictionary {
public:
    // None for anything but an object.
    static std::optional<QXDictionary> initWithDictionary(const Json* value);
    explicit QXDictionary(const Json& object) : dictionary_(&object) {}

    const Json& dictionary() const { return *dictionary_; }
    // String as it is, object as compact JSON text, none otherwise.
    OptString stringObjectForKey(const char* key) const;
    // The value when it is a number (booleans included), else none.
    const Json* numberObjectForKey(const char* key) const;
    // The value as stored, or none.
    const Json* objectForKey(const char* key) const;

private:
    const Json* dictionary_;
};

}  // namespace qx
