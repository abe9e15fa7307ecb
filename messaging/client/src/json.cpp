/*
 * Wraps the JSON library with parsing that gives nullopt instead of throwing, compact
 * serialisation, and lenient accessors that turn any JSON value into text, integers or booleans by
 * fixed rules. parseJson first scans the raw bytes for bracket depth, so over-deep input is
 * refused before the parser recurses. The integer accessors saturate on overflow, except where
 * int32Value narrows an integer, and strings are read by their leading decimal digits.
 * QXDictionary looks keys up in a JSON object and hands back pointers into it or null, which all
 * the accessors accept.
 */
#include "qx/json.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace qx {

namespace {

// Depth of brackets outside strings; stops early once over the limit.
bool nestsTooDeep(const QByteArray& bytes) {
    // Brackets inside string literals are not counted, and backslash escapes are tracked so an
    // escaped quote does not end the string; e.g. ["{{{"] has depth 1.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : bytes) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonDepth) return true;
        } else if (c == '}' || c == ']') {
            // Extra closers can drive depth below zero; only the upper bound is checked here.
            --depth;
        }
    }
    return false;
}

std::int64_t truncateDouble(double d) {
    // NaN gives 0 and out-of-range values clamp, e.g. 1e300 gives INT64_MAX; otherwise the
    // fraction is cut toward zero, so -3.9 gives -3.
    if (std::isnan(d)) return 0;
    // 9223372036854775807.0 rounds to 2^63 as a double, so >= catches every value that would
    // overflow the cast.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Decimal from the start of the text, saturating like strtoll.
std::int64_t leadingDecimal(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::uint64_t magnitude = 0;
    // A negative magnitude may reach 2^63, so "-9223372036854775808" gives INT64_MIN exactly.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    bool saturated = false;
    // Parsing stops at the first non-digit, so " -42abc" gives -42 and "abc" gives 0; digits after
    // saturation are consumed but ignored.
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        const unsigned digit = static_cast<unsigned>(s[i] - '0');
        if (saturated) continue;
        // The overflow test comes before the multiply: with a limit of 2^63-1,
        // "99999999999999999999" saturates to INT64_MAX.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            saturated = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (negative) return magnitude == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::optional<Json> parseJson(const QByteArray& bytes) {
    // The depth pre-check keeps over-nested input away from the recursive parser.
    if (nestsTooDeep(bytes)) return std::nullopt;
    // With exceptions disabled, invalid input returns a discarded value instead of throwing.
    Json value = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

QByteArray writeJson(const Json& value) {
    // Compact output with no indentation; invalid UTF-8 in strings is replaced rather than raising
    // an error.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray writeJson(const OrderedJson& value) {
    const std::string text = value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStd(const QString& text) { return text.toStdString(); }

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

OptString textValue(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return fromStd(value->get_ref<const std::string&>());
    // Objects come back as their compact JSON text; numbers, arrays, booleans and null give
    // nullopt.
    if (value->is_object()) return QString::fromUtf8(writeJson(*value));
    return std::nullopt;
}

OptString stringValue(const Json* value) {
    if (value && value->is_string()) return fromStd(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::int64_t int64Value(const Json* value) {
    if (!value) return 0;
    // Unsigned values above INT64_MAX clamp, floats truncate, strings use their leading digits,
    // and null, arrays and objects give 0.
    switch (value->type()) {
    case Json::value_t::boolean: return value->get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return value->get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = value->get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                           : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: return truncateDouble(value->get<double>());
    case Json::value_t::string: return leadingDecimal(value->get_ref<const std::string&>());
    default: return 0;
    }
}

std::int32_t int32Value(const Json* value) {
    // Floats and strings saturate to the int32 range instead of wrapping.
    if (value && value->is_number_float()) {
        const double d = value->get<double>();
        if (std::isnan(d)) return 0;
        if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
        if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(d);
    }
    if (value && value->is_string()) {
        const std::int64_t v = leadingDecimal(value->get_ref<const std::string&>());
        if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
        if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(v);
    }
    // Everything else, integers included, keeps only the low 32 bits of int64Value, so 4294967297
    // gives 1 and 2147483648 gives INT32_MIN.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(int64Value(value))));
}

bool boolValue(const Json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_float()) return value->get<double>() != 0.0;
    if (value->is_number()) return int64Value(value) != 0;
    // A string is true when, after spaces, one sign and leading zeros, its first character is Y,
    // y, T, t or 1-9: "007" and "-1" are true, while "0", "0.5" and "no" are false.
    if (value->is_string()) {
        const std::string& s = value->get_ref<const std::string&>();
        std::size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < s.size() && s[i] == '0') ++i;
        if (i >= s.size()) return false;
        const char c = s[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

void putText(Json& object, const char* key, const OptString& text) {
    // An absent text leaves the key unset instead of writing null.
    if (text) object[key] = toStd(*text);
}

std::optional<QXDictionary> QXDictionary::initWithDictionary(const Json* value) {
    // Null or any non-object value gives nullopt.
    if (!value || !value->is_object()) return std::nullopt;
    return QXDictionary(*value);
}

const Json* QXDictionary::objectForKey(const char* key) const {
    const auto it = dictionary_->find(key);
    // Returns a pointer into the held object, or nullptr for an absent key, which every accessor
    // above treats as missing.
    return it == dictionary_->end() ? nullptr : &*it;
}

OptString QXDictionary::stringObjectForKey(const char* key) const { return textValue(objectForKey(key)); }

const Json* QXDictionary::numberObjectForKey(const char* key) const {
    const Json* v = objectForKey(key);
    // Booleans count as numbers here; strings and other types give nullptr.
    return v && (v->is_number() || v->is_boolean()) ? v : nullptr;
}

}  // namespace qx
