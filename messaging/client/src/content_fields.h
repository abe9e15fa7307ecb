// Table-driven reading and writing of the text fields of a content body.
#pragma once

#include "qx/message_content.h"

#include <initializer_list>
#include <utility>

namespace qx::detail {

template <class C>
using TextFields = std::initializer_list<std::pair<const char*, OptString C::*>>;

// Writes each present text under its key.
template <class C>
void writeTexts(Json& body, const C& content, TextFields<C> fields) {
    for (const auto& [key, member] : fields) putText(body, key, content.*member);
}

// Sets every field from its key by the text rule (a missing key clears it).
template <class C>
void readTexts(C& content, const QXDictionary& d, TextFields<C> fields) {
    for (const auto& [key, member] : fields) content.*member = d.stringObjectForKey(key);
}

template <class C>
void archiveTexts(pavo::KeyedArchiver& coder, const C& content, TextFields<C> fields) {
    for (const auto& [key, member] : fields) encodeOptString(coder, content.*member, QString::fromLatin1(key));
}

template <class C>
void unarchiveTexts(const pavo::KeyedUnarchiver& coder, C& content, TextFields<C> fields) {
    for (const auto& [key, member] : fields) content.*member = decodeOptString(coder, QString::fromLatin1(key));
}

}  // namespace qx::detail
