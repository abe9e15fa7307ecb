// Test helpers: compare a body with an expected JSON value, types included
// (1, 1.0, true and "1" are all different).
#pragma once

#include "qx/json.h"
#include "qx/message_content.h"

#include <pavo/foundation/KeyedArchive.h>

#include <gtest/gtest.h>

#include <functional>

namespace qx::test {

inline ::testing::AssertionResult sameJson(const OptData& body, const char* expected) {
    if (!body) return ::testing::AssertionFailure() << "no body, expected " << expected;
    const auto actual = parseJson(*body);
    if (!actual) return ::testing::AssertionFailure() << "body is not JSON: " << body->toStdString();
    const Json want = Json::parse(expected);
    // nlohmann compares 1 and 1.0 as equal: compare the type tree as well.
    std::function<bool(const Json&, const Json&)> same = [&](const Json& a, const Json& b) {
        const bool aInt = a.is_number_integer(), bInt = b.is_number_integer();
        if (a.type() != b.type() && !(aInt && bInt)) return false;
        if (a.is_object()) {
            if (a.size() != b.size()) return false;
            for (auto it = a.begin(); it != a.end(); ++it)
                if (!b.contains(it.key()) || !same(it.value(), b.at(it.key()))) return false;
            return true;
        }
        if (a.is_array()) {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same(a[i], b[i])) return false;
            return true;
        }
        return a == b;
    };
    if (same(*actual, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual->dump() << "\n want " << want.dump();
}

inline QByteArray bytes(const char* text) { return QByteArray(text); }

// Writes a record into a keyed archive and restores it.
template <class T>
std::shared_ptr<T> roundTrip(const T& object) {
    return std::dynamic_pointer_cast<T>(
        pavo::KeyedUnarchiver::unarchiveObjectWithData(pavo::KeyedArchiver::archivedData(object)));
}

}  // namespace qx::test

// Readable optional texts in failure messages.
namespace std {
inline void PrintTo(const optional<QString>& v, ostream* os) {
    if (v) *os << '"' << v->toStdString() << '"';
    else *os << "(absent)";
}
}  // namespace std
