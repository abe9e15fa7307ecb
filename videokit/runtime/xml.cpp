// XML service over TinyXML, number conversions and the CXml facade.
#include "videokit_runtime/xml.h"

#include <strings.h>
#include <tinyxml.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// ----- conversions -----

namespace {

// Returns the length needed including sign and terminator. The result is negative when out is null
// or too small, and 0 for a base other than 2, 10 or 16. For example, mag 255 with neg true in
// base 16 needs 2+1+1 = 4 and writes "-FF". Digits above 9 are upper case, and 70 slots hold the
// 64 binary digits of any uint64.
int unsigned_to_string(uint64_t mag, bool neg, char* out, int size, int base) {
    if (base != 2 && base != 10 && base != 16) return 0;
    char digits[70];
    int n = 0;
    do {
        const int d = static_cast<int>(mag % static_cast<unsigned>(base));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        mag /= static_cast<unsigned>(base);
    } while (mag);
    const int needed = n + (neg ? 1 : 0) + 1;
    // Sizing only: a null out gives -needed, which double_to_string uses to measure the integer
    // part.
    if (!out || size <= 0 || size < needed) return -needed;
    int k = 0;
    if (neg) out[k++] = '-';
    while (n) out[k++] = digits[--n];
    out[k] = '\0';
    return needed;
}

// Negating in unsigned arithmetic avoids overflow: INT64_MIN gives 9223372036854775808.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

int int_to_string(int32_t value, char* out, int size, int base) {
    return unsigned_to_string(magnitude(value), value < 0, out, size, base);
}

int int64_to_string(int64_t value, char* out, int size, int base) {
    return unsigned_to_string(magnitude(value), value < 0, out, size, base);
}

// Returns the needed size including the terminator, or its negative when size is too small.
// Decimals are truncated, not rounded. Trace for -3.75 with 2 decimals: t is -3, the integer part
// needs 3 ("-3" plus terminator), so needed is 3+1+2 = 6. Output is "-3." then 0.75*10 gives digit
// 7, and 0.5*10 gives digit 5, producing "-3.75". With 0 decimals the text ends in the point, as
// in "3.".
int double_to_string(char* out, int size, int decimals, double value) {
    if (!out || size <= 0 || decimals < 0) return 0;
    // NaN is written as 0; an infinity is clamped below.
    if (std::isnan(value)) value = 0;
    const bool neg = value < 0;
    // The integer part is held in 32 bits: larger magnitudes are clamped
    // (and then carry no decimals).
    double t = std::trunc(value);
    bool clamped = false;
    if (t > INT32_MAX) t = INT32_MAX, clamped = true;
    if (t < INT32_MIN) t = INT32_MIN, clamped = true;
    const int64_t ip = static_cast<int64_t>(t);
    const int int_needed = -unsigned_to_string(magnitude(ip), neg, nullptr, 0, 10);
    const int64_t needed64 = static_cast<int64_t>(int_needed) + 1 + decimals;
    const int needed = needed64 > INT_MAX ? INT_MAX : static_cast<int>(needed64);
    if (size < needed) return -needed;
    int k = 0;
    if (neg) out[k++] = '-';
    // The returned count includes the terminator, so subtracting 1 leaves k on it, and the point
    // overwrites it next.
    k += unsigned_to_string(magnitude(ip), false, out + k, size - k, 10) - 1;
    out[k++] = '.';
    double frac = clamped ? 0.0 : std::fabs(value) - std::fabs(t);
    for (int i = 0; i < decimals; ++i) {
        frac *= 10;
        // Clamping to 0..9 keeps a floating-point residue from producing a character that is not a
        // digit.
        int d = static_cast<int>(frac);
        if (d < 0) d = 0;
        if (d > 9) d = 9;
        out[k++] = static_cast<char>('0' + d);
        frac -= d;
    }
    out[k] = '\0';
    return needed;
}

namespace {
// Copies at most 100 bytes and stops at an earlier NUL. This lets atoi and atof work on text that
// is not terminated within length.
std::string cut_100(const char* text, int length) {
    if (!text || length <= 0) return {};
    if (length > 100) length = 100;
    size_t n = 0;
    while (n < static_cast<size_t>(length) && text[n]) ++n;
    return std::string(text, n);
}
}  // namespace

// Null text or a length of 0 or less parses the empty string, giving 0.
int text_to_int_n(const char* text, int length) { return std::atoi(cut_100(text, length).c_str()); }

double text_to_real_n(const char* text, int length) { return std::atof(cut_100(text, length).c_str()); }

// Length decides first, so "ab" against "ABC" is -1 whatever the letters are. Only texts of equal
// length are compared without case.
int text_compare_nocase(const char* a, int alen, const char* b, int blen) {
    if (alen < blen) return -1;
    if (alen > blen) return 1;
    return strncasecmp(a, b, static_cast<size_t>(alen));
}


// ----- received texts -----

namespace {

using byte_ptr = const unsigned char*;

// tok must be NUL-terminated. With nocase both sides are lowercased, and p running out before tok
// ends means no match.
bool starts_with(byte_ptr p, byte_ptr end, const char* tok, bool nocase = false) {
    for (; *tok; ++tok, ++p) {
        if (p >= end) return false;
        const int a = nocase ? std::tolower(*p) : *p;
        const int b = nocase ? std::tolower(static_cast<unsigned char>(*tok)) : static_cast<unsigned char>(*tok);
        if (a != b) return false;
    }
    return true;
}

// Position just after the first `tok` at or after p, or null.
byte_ptr after(byte_ptr p, byte_ptr end, const char* tok) {
    // Compares a window of n bytes at each position, so a token that runs past end is never
    // matched.
    const size_t n = std::strlen(tok);
    for (; p + n <= end; ++p)
        if (std::memcmp(p, tok, n) == 0) return p + n;
    return nullptr;
}

// Limited to ASCII so that a byte of 0x80 or above is never taken as a space, whatever the locale.
bool is_space(unsigned char c) { return c < 0x80 && std::isspace(c); }
// The parser takes every byte from 127 up as a letter.
bool name_start(unsigned char c) { return c >= 127 || std::isalpha(c) || c == '_'; }
// Name characters also include digits, '-', '.' and ':'.
bool name_char(unsigned char c) { return name_start(c) || std::isdigit(c) || c == '-' || c == '.' || c == ':'; }

void skip_spaces(byte_ptr& p, byte_ptr end) {
    while (p < end && is_space(*p)) ++p;
}

// One character of text or of a quoted value, read as the parser reads it in
// UTF-8: a lead byte takes its continuation bytes with it. A plain ASCII byte
// among them (invalid UTF-8) could be a '<' or a quote the parser swallows;
// such a text is refused.
bool step_char(byte_ptr& p, byte_ptr end) {
    // Byte classes: below 0xC0 is one byte, which also covers stray continuation bytes; 0xC0 to
    // 0xDF is two; 0xE0 to 0xEF is three; anything higher is four. For example, 0xE2 followed by
    // '<' is refused.
    const unsigned char c = *p;
    const int n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    for (int i = 1; i < n; ++i) {
        // A character cut off by the end of the text ends the walk without refusing it.
        if (p + i >= end) {
            p = end;
            return true;
        }
        if (p[i] < 0x80) return false;
    }
    p += n;
    return true;
}

// One attribute (name, '=', quoted or bare value), p at its name.
bool skip_attribute(byte_ptr& p, byte_ptr end) {
    while (p < end && name_char(*p)) ++p;
    skip_spaces(p, end);
    // An attribute name with no '=' after it is refused.
    if (p >= end || *p != '=') return false;
    ++p;
    skip_spaces(p, end);
    if (p >= end) return false;
    if (*p == '"' || *p == '\'') {
        const unsigned char quote = *p++;
        while (p < end && *p != quote)
            if (!step_char(p, end)) return false;
        if (p >= end) return false;
        ++p;
        return true;
    }
    // A bare value ends at a space, '/' or '>'; a quote inside it is refused.
    for (; p < end && !is_space(*p) && *p != '/' && *p != '>'; ++p)
        if (*p == '"' || *p == '\'') return false;
    return true;
}

// The declaration after "<?xml": its three known attributes are read with
// their quoted values, anything else up to a space or '>'.
bool skip_declaration(byte_ptr& p, byte_ptr end) {
    // Loops until the closing '>'; text that ends first is refused.
    for (;;) {
        if (p >= end) return false;
        if (*p == '>') {
            ++p;
            return true;
        }
        skip_spaces(p, end);
        if (starts_with(p, end, "version", true) || starts_with(p, end, "encoding", true) ||
            starts_with(p, end, "standalone", true)) {
            if (!skip_attribute(p, end)) return false;
        } else {
            while (p < end && *p != '>' && !is_space(*p)) ++p;
        }
    }
}

}  // namespace

// Walks the text the way the parser will read it and counts the nesting of open start tags. A
// self-closing tag adds no depth, and an end tag lowers the depth but never below 0. The text is
// refused when a comment, CDATA section, declaration or tag is left unterminated, when a quoted
// value holds invalid UTF-8, or when the depth passes max_depth. With max_depth 1, "<a><b/></a>"
// passes and "<a><b></b></a>" fails.
bool xml_depth_within(const char* text, size_t length, int max_depth) {
    if (!text) return false;
    byte_ptr p = reinterpret_cast<byte_ptr>(text);
    const byte_ptr end = p + length;
    int depth = 0;
    while (p < end) {
        if (*p != '<') {
            if (!step_char(p, end)) return false;
            continue;
        }
        if (starts_with(p, end, "<!--")) {
            if (!(p = after(p + 4, end, "-->"))) return false;
        } else if (starts_with(p, end, "<![CDATA[")) {
            if (!(p = after(p + 9, end, "]]>"))) return false;
        } else if (starts_with(p, end, "<?xml", true)) {
            p += 5;
            if (!skip_declaration(p, end)) return false;
        } else if (p + 1 < end && p[1] == '/') {
            // An end tag is skipped up to its '>' without checking its name.
            if (!(p = after(p + 2, end, ">"))) return false;
            if (depth > 0) --depth;
        } else if (p + 1 < end && name_start(p[1])) {
            p += 2;
            while (p < end && name_char(*p)) ++p;
            for (;;) {
                skip_spaces(p, end);
                if (p >= end) return false;
                if (*p == '/') {
                    // A '/' inside a tag must be followed directly by '>'.
                    if (p + 1 >= end || p[1] != '>') return false;
                    p += 2;
                    break;
                }
                if (*p == '>') {
                    ++p;
                    if (++depth > max_depth) return false;
                    break;
                }
                if (!skip_attribute(p, end)) return false;
            }
        } else {
            // "<!DOCTYPE ...>", a processing instruction, a stray '<': read up to '>'.
            if (!(p = after(p + 1, end, ">"))) return false;
        }
    }
    return true;
}

// ----- service -----

namespace {

// Returns null for any node that is not an element, so element-only methods do nothing on text
// nodes, the document node or a null pointer.
TiXmlElement* as_element(void* node) {
    auto* n = static_cast<TiXmlNode*>(node);
    return n && n->Type() == TiXmlNode::TINYXML_ELEMENT ? n->ToElement() : nullptr;
}

bool is_text(const TiXmlNode* n) { return n && n->Type() == TiXmlNode::TINYXML_TEXT; }

// Owns one TiXmlDocument for its whole life. Nodes are handed out as void pointers into that tree
// and stay valid only until the tree is cleared or the node is removed.
class xml_t : public bio_base_t<xml_t> {
public:
    xml_t() : doc_(new TiXmlDocument) {}
    ~xml_t() { delete doc_; }

    // Returns 0 or -1. text must be NUL-terminated. The document is cleared before any check, so a
    // refused or failed text leaves it empty.
    int decode_string(const char* text) {
        if (!doc_ || !text) return -1;
        doc_->Clear();
        const size_t length = std::strlen(text);
        if (!xml_depth_within(text, length)) return -1;
        // The parser reads a padded copy: it may step a few bytes past the
        // terminator of a text that ends inside a multi-byte character.
        std::vector<char> copy(length + xml_parse_padding, '\0');
        std::memcpy(copy.data(), text, length);
        // The parser's end position is null also for a sound document that
        // ends right after its root element; its error flag is what tells.
        doc_->Parse(copy.data(), nullptr, TIXML_ENCODING_UNKNOWN);
        return doc_->Error() ? -1 : 0;
    }
    // The buffer is zero-allocated one byte larger than the printed text so it ends in a
    // terminator. An empty document gives null.
    char* encode_string() {
        if (!doc_) return nullptr;
        TiXmlPrinter printer;
        doc_->Accept(&printer);
        if (printer.Size() == 0) return nullptr;
        auto* out = static_cast<char*>(kit::mem_zalloc(static_cast<uint32_t>(printer.Size() + 1)));
        if (out) std::memcpy(out, printer.CStr(), printer.Size());
        return out;
    }
    void* get_root() { return doc_ ? doc_->RootElement() : nullptr; }
    // All four texts are required. The previous tree is discarded, a declaration is added, and the
    // new root element is returned.
    void* new_root(const char* name, const char* version, const char* encoding, const char* standalone) {
        if (!doc_ || !name || !version || !encoding || !standalone) return nullptr;
        doc_->Clear();
        doc_->LinkEndChild(new TiXmlDeclaration(version, encoding, standalone));
        return doc_->LinkEndChild(new TiXmlElement(name));
    }

    // Returns an allocated copy of the element's first text. One pair of enclosing double quotes
    // is stripped, so "\"abc\"" gives abc while a lone quote character is kept. Empty or missing
    // text gives null.
    char* get_string(void* node) {
        TiXmlElement* e = as_element(node);
        const char* t = e ? e->GetText() : nullptr;
        if (!t || !*t) return nullptr;
        size_t len = std::strlen(t);
        if (len > 1 && t[0] == '"' && t[len - 1] == '"') {
            ++t;
            len -= 2;
        }
        auto* out = static_cast<char*>(kit::mem_zalloc(static_cast<uint32_t>(len + 1)));
        if (out) std::memcpy(out, t, len);
        return out;
    }
    // The default applies only when there is no text. Other text goes through atoi, so "12ab"
    // gives 12 and "ab" gives 0.
    int get_int(void* node, int def) {
        kit_text s(get_string(node));
        return s ? text_to_int_n(s.get(), static_cast<int>(std::strlen(s.get()))) : def;
    }
    int64_t get_int64(void* node, int64_t def) {
        kit_text s(get_string(node));
        return s ? std::atoll(s.get()) : def;
    }
    double get_double(void* node, double def) {
        kit_text s(get_string(node));
        return s ? text_to_real_n(s.get(), static_cast<int>(std::strlen(s.get()))) : def;
    }
    // Upper-case ASCII is lowered first. Any text except "false" is true, so "FALSE" is false and
    // "no" is true.
    bool get_bool(void* node, bool def) {
        kit_text s(get_string(node));
        if (!s) return def;
        for (char* p = s.get(); *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
        return std::strcmp(s.get(), "false") != 0;
    }
    char* get_attribute(void* node, const char* name) {
        TiXmlElement* e = as_element(node);
        const char* v = e && name ? e->Attribute(name) : nullptr;
        // An empty attribute value is reported as null, the same as a missing one.
        return v && *v ? kit::mem_strdup(v) : nullptr;
    }
    int get_attribute_int(void* node, const char* name, int def) {
        kit_text s(get_attribute(node, name));
        return s ? text_to_int_n(s.get(), static_cast<int>(std::strlen(s.get()))) : def;
    }
    int64_t get_attribute_int64(void* node, const char* name, int64_t def) {
        kit_text s(get_attribute(node, name));
        return s ? std::atoll(s.get()) : def;
    }
    double get_attribute_double(void* node, const char* name, double def) {
        kit_text s(get_attribute(node, name));
        return s ? text_to_real_n(s.get(), static_cast<int>(std::strlen(s.get()))) : def;
    }
    // "name/value/" per attribute in a 1024-byte block; what does not fit is cut.
    char* get_all_attribute(void* node) {
        TiXmlElement* e = as_element(node);
        if (!e) return nullptr;
        constexpr size_t cap = 1024;
        auto* out = static_cast<char*>(kit::mem_zalloc(cap));
        if (!out) return nullptr;
        size_t k = 0;
        auto put = [&](const char* s) {
            for (; *s && k + 1 < cap; ++s) out[k++] = *s;
        };
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
            put(a->Name());
            put("/");
            put(*a->Value() ? a->Value() : " ");
            put("/");
        }
        return out;
    }

    void set_string(void* node, const char* text) {
        TiXmlElement* e = as_element(node);
        // Appends a new text node on every call instead of replacing existing text.
        if (e && text) e->LinkEndChild(new TiXmlText(text));
    }
    void set_int(void* node, int v) {
        // 15 bytes hold "-2147483648" plus the terminator.
        char buf[15];
        if (int_to_string(v, buf, sizeof buf, 10) > 0) set_string(node, buf);
    }
    void set_int64(void* node, int64_t v) {
        // 25 bytes hold "-9223372036854775808" plus the terminator.
        char buf[25];
        if (int64_to_string(v, buf, sizeof buf, 10) > 0) set_string(node, buf);
    }
    void set_double(void* node, double v) {
        // At most 11 integer characters, the point, 10 decimals and the terminator make 23 bytes,
        // which fits in 30.
        char buf[30];
        if (double_to_string(buf, sizeof buf, 10, v) > 0) set_string(node, buf);
    }
    // Stored as the text 1 or 0.
    void set_bool(void* node, bool v) { set_int(node, v ? 1 : 0); }
    void set_attribute(void* node, const char* name, const char* text) {
        TiXmlElement* e = as_element(node);
        if (e && name && text) e->SetAttribute(name, text);
    }
    void set_attribute_int(void* node, const char* name, int v) {
        char buf[15];
        if (int_to_string(v, buf, sizeof buf, 10) > 0) set_attribute(node, name, buf);
    }
    void set_attribute_int64(void* node, const char* name, int64_t v) {
        char buf[25];
        if (int64_to_string(v, buf, sizeof buf, 10) > 0) set_attribute(node, name, buf);
    }
    void set_attribute_double(void* node, const char* name, double v) {
        char buf[30];
        if (double_to_string(buf, sizeof buf, 10, v) > 0) set_attribute(node, name, buf);
    }
    void remove_attribute(void* node, const char* name) {
        TiXmlElement* e = as_element(node);
        if (e && name) e->RemoveAttribute(name);
    }
    void* new_child(void* node, const char* name, const char* text) {
        TiXmlElement* e = as_element(node);
        if (!e || !name) return nullptr;
        auto* child = new TiXmlElement(name);
        if (text) child->LinkEndChild(new TiXmlText(text));
        return e->LinkEndChild(child);
    }
    bool remove_child(void* parent, void* child) {
        if (!parent || !child) return false;
        // The parent is not checked to be an element, and any kind of node may be removed from it.
        return static_cast<TiXmlNode*>(parent)->RemoveChild(static_cast<TiXmlNode*>(child));
    }
    void* get_parent(void* node) {
        TiXmlElement* e = as_element(node);
        // For the root element this is the document node.
        return e ? e->Parent() : nullptr;
    }
    // Works on any node: for a text node the value is its text.
    const char* get_name(void* node) { return node ? static_cast<TiXmlNode*>(node)->Value() : nullptr; }
    // Counts every child node, text included, and gives -1 when the node is not an element.
    int child_count(void* node) {
        TiXmlElement* e = as_element(node);
        if (!e) return -1;
        int n = 0;
        for (const TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) ++n;
        return n;
    }
    void* first_child(void* node, const char* name) {
        TiXmlElement* e = as_element(node);
        if (!e) return nullptr;
        // The name filter is TinyXML's exact, case-sensitive match. An unfiltered call may return
        // a text node, and the sibling and child lookups below give null from a text node.
        return name ? e->FirstChild(name) : e->FirstChild();
    }
    void* last_child(void* node, const char* name) {
        TiXmlElement* e = as_element(node);
        if (!e) return nullptr;
        return name ? e->LastChild(name) : e->LastChild();
    }
    void* prev_sibling(void* node, const char* name) {
        TiXmlElement* e = as_element(node);
        if (!e) return nullptr;
        return name ? e->PreviousSibling(name) : e->PreviousSibling();
    }
    void* next_sibling(void* node, const char* name) {
        TiXmlElement* e = as_element(node);
        if (!e) return nullptr;
        return name ? e->NextSibling(name) : e->NextSibling();
    }

    // Pre-order walk of the scope's subtree, one match per call.
    void* find_all(void* node, const char* name, void** scope_slot, void** resume_slot) {
        if (!name || !scope_slot || !resume_slot) return nullptr;
        const int nlen = static_cast<int>(std::strlen(name));
        auto matches = [&](TiXmlNode* n) {
            const char* v = n->Value();
            return text_compare_nocase(name, nlen, v, static_cast<int>(std::strlen(v))) == 0;
        };
        TiXmlNode* cand;
        TiXmlNode* last;
        if (!*scope_slot) {
            auto* scope = static_cast<TiXmlNode*>(node);
            if (!scope) return nullptr;
            *scope_slot = scope;
            // A scope with no children, or whose first child is text, gives no match and clears
            // the slot at once.
            if (!scope->FirstChild() || is_text(scope->FirstChild())) {
                *scope_slot = nullptr;
                return nullptr;
            }
            cand = scope->FirstChild();
            last = scope;
        } else if (*resume_slot) {
            cand = last = static_cast<TiXmlNode*>(*resume_slot);
            *resume_slot = nullptr;
        } else {
            auto* prev = static_cast<TiXmlNode*>(node);
            if (!prev) return nullptr;
            cand = prev->NextSibling();
            last = prev;
        }
        // Read after the first-call branch may have just stored the scope.
        auto* scope = static_cast<TiXmlNode*>(*scope_slot);
        for (;;) {
            while (!cand) {
                TiXmlNode* parent = last->Parent();
                // Reaching the scope or the top of the tree ends the search.
                if (!parent || parent == scope) {
                    *scope_slot = nullptr;
                    *resume_slot = nullptr;
                    return nullptr;
                }
                last = parent;
                cand = parent->NextSibling();
            }
            last = cand;
            TiXmlNode* first = cand->FirstChild();
            if (!first) {
                if (matches(cand)) return cand;
                cand = cand->NextSibling();
                continue;
            }
            // A non-matching element is descended into only when its first child is not text; one
            // with text first is skipped.
            if (!is_text(first)) {
                if (matches(cand)) {
                    *resume_slot = first;
                    return cand;
                }
                cand = first;
                continue;
            }
            if (matches(cand)) return cand;
            cand = cand->NextSibling();
        }
    }

private:
    TiXmlDocument* doc_ = nullptr;
};

// Static trampolines that cast the void self pointer back to T and forward the call.
template <class T>
struct _bio_binder_xml_ {
    static int decode_string(void* s, const char* t) { return static_cast<T*>(s)->decode_string(t); }
    static char* encode_string(void* s) { return static_cast<T*>(s)->encode_string(); }
    static void* get_root(void* s) { return static_cast<T*>(s)->get_root(); }
    static void* new_root(void* s, const char* n, const char* v, const char* e, const char* sa) {
        return static_cast<T*>(s)->new_root(n, v, e, sa);
    }
    static int get_int(void* s, void* n, int d) { return static_cast<T*>(s)->get_int(n, d); }
    static int64_t get_int64(void* s, void* n, int64_t d) { return static_cast<T*>(s)->get_int64(n, d); }
    static double get_double(void* s, void* n, double d) { return static_cast<T*>(s)->get_double(n, d); }
    static bool get_bool(void* s, void* n, bool d) { return static_cast<T*>(s)->get_bool(n, d); }
    static char* get_string(void* s, void* n) { return static_cast<T*>(s)->get_string(n); }
    static int get_attribute_int(void* s, void* n, const char* a, int d) {
        return static_cast<T*>(s)->get_attribute_int(n, a, d);
    }
    static int64_t get_attribute_int64(void* s, void* n, const char* a, int64_t d) {
        return static_cast<T*>(s)->get_attribute_int64(n, a, d);
    }
    static double get_attribute_double(void* s, void* n, const char* a, double d) {
        return static_cast<T*>(s)->get_attribute_double(n, a, d);
    }
    static char* get_attribute(void* s, void* n, const char* a) { return static_cast<T*>(s)->get_attribute(n, a); }
    static char* get_all_attribute(void* s, void* n) { return static_cast<T*>(s)->get_all_attribute(n); }
    static void set_int(void* s, void* n, int v) { static_cast<T*>(s)->set_int(n, v); }
    static void set_double(void* s, void* n, double v) { static_cast<T*>(s)->set_double(n, v); }
    static void set_bool(void* s, void* n, bool v) { static_cast<T*>(s)->set_bool(n, v); }
    static void set_string(void* s, void* n, const char* t) { static_cast<T*>(s)->set_string(n, t); }
    static void set_attribute_int(void* s, void* n, const char* a, int v) { static_cast<T*>(s)->set_attribute_int(n, a, v); }
    static void set_attribute_int64(void* s, void* n, const char* a, int64_t v) {
        static_cast<T*>(s)->set_attribute_int64(n, a, v);
    }
    static void set_attribute_double(void* s, void* n, const char* a, double v) {
        static_cast<T*>(s)->set_attribute_double(n, a, v);
    }
    static void set_attribute(void* s, void* n, const char* a, const char* t) { static_cast<T*>(s)->set_attribute(n, a, t); }
    static void remove_attribute(void* s, void* n, const char* a) { static_cast<T*>(s)->remove_attribute(n, a); }
    static void* new_child(void* s, void* n, const char* a, const char* t) { return static_cast<T*>(s)->new_child(n, a, t); }
    static bool remove_child(void* s, void* p, void* c) { return static_cast<T*>(s)->remove_child(p, c); }
    static void* get_parent(void* s, void* n) { return static_cast<T*>(s)->get_parent(n); }
    static const char* get_name(void* s, void* n) { return static_cast<T*>(s)->get_name(n); }
    static int child_count(void* s, void* n) { return static_cast<T*>(s)->child_count(n); }
    static void* first_child(void* s, void* n, const char* a) { return static_cast<T*>(s)->first_child(n, a); }
    static void* last_child(void* s, void* n, const char* a) { return static_cast<T*>(s)->last_child(n, a); }
    static void* prev_sibling(void* s, void* n, const char* a) { return static_cast<T*>(s)->prev_sibling(n, a); }
    static void* next_sibling(void* s, void* n, const char* a) { return static_cast<T*>(s)->next_sibling(n, a); }
    static void* find_all(void* s, void* n, const char* a, void** sc, void** r) {
        return static_cast<T*>(s)->find_all(n, a, sc, r);
    }
    static void set_int64(void* s, void* n, int64_t v) { static_cast<T*>(s)->set_int64(n, v); }
};

using X = _bio_binder_xml_<xml_t>;
// Filled by position: each function pointer takes the xml_slots member at the same place, so
// reordering either side sends calls to the wrong method. set_int64 sits last.
constinit class_block<xml_slots, false> g_xml_block{
    {{bio_make_uid("uid.impl.xml.xml"), nullptr, nullptr},
     {&X::decode_string, &X::encode_string, &X::get_root, &X::new_root, &X::get_int, &X::get_int64, &X::get_double,
      &X::get_bool, &X::get_string, &X::get_attribute_int, &X::get_attribute_int64, &X::get_attribute_double,
      &X::get_attribute, &X::get_all_attribute, &X::set_int, &X::set_double, &X::set_bool, &X::set_string,
      &X::set_attribute_int, &X::set_attribute_int64, &X::set_attribute_double, &X::set_attribute,
      &X::remove_attribute, &X::new_child, &X::remove_child, &X::get_parent, &X::get_name, &X::child_count,
      &X::first_child, &X::last_child, &X::prev_sibling, &X::next_sibling, &X::find_all, &X::set_int64}},
    bio_object_table<xml_t>()};

}  // namespace

void register_xml_binders() { bio_register_block(g_xml_block); }

// The initializer passes register_xml_binders to _autorun_help_get_result_ during static
// initialization of this file.
static int g_xml_autorun = _autorun_help_get_result_(&register_xml_binders);

// ----- CXml -----

CXml::CXml() { doc_.x_new_instance(); }

// A copy shares the same document, taking its own reference, and starts at the same cursor.
CXml::CXml(const CXml& o) : doc_(o.doc_), cursor_(o.cursor_) { doc_.retain(); }

CXml& CXml::operator=(const CXml& o) {
    if (this == &o) return *this;
    // The new document is retained before the old one is released, so assigning from a copy that
    // shares the document cannot drop its last reference.
    object_ix_ex<xml_r, empty_ix_base_t> keep = o.doc_;
    keep.retain();
    doc_.release();
    doc_ = keep;
    cursor_ = o.cursor_;
    return *this;
}

CXml::~CXml() { doc_.release(); }

CXml& CXml::new_root(const char* name, const char* version, const char* encoding, const char* standalone) {
    // The cursor becomes the new root, or null when a text is missing.
    cursor_ = doc_->new_root(name, version, encoding, standalone);
    return *this;
}

CXml& CXml::get_root() {
    cursor_ = doc_->get_root();
    return *this;
}

CXml& CXml::new_child(const char* name, const char* text) {
    // The cursor moves onto the new child; with no cursor the call does nothing.
    if (cursor_) cursor_ = doc_->new_child(cursor_, name, text);
    return *this;
}

CXml& CXml::get_parent() {
    if (cursor_) cursor_ = doc_->get_parent(cursor_);
    return *this;
}

bool CXml::first_child(const char* name) {
    if (!cursor_) return false;
    void* n = doc_->first_child(cursor_, name);
    // On failure the cursor stays where it was, so a loop of first_child followed by next_sibling
    // calls can stop cleanly on false.
    if (n) cursor_ = n;
    return n != nullptr;
}

bool CXml::next_sibling(const char* name) {
    if (!cursor_) return false;
    void* n = doc_->next_sibling(cursor_, name);
    if (n) cursor_ = n;
    return n != nullptr;
}

CXml& CXml::set_attribute(const char* name, const char* text) {
    if (cursor_) doc_->set_attribute(cursor_, name, text);
    return *this;
}

CXml& CXml::set_attribute_int(const char* name, int value) {
    if (cursor_) doc_->set_attribute_int(cursor_, name, value);
    return *this;
}

CXml& CXml::set_int(int value) {
    if (cursor_) doc_->set_int(cursor_, value);
    return *this;
}

CXml& CXml::set_int64(int64_t value) {
    if (cursor_) doc_->set_int64(cursor_, value);
    return *this;
}

CXml& CXml::set_double(double value) {
    if (cursor_) doc_->set_double(cursor_, value);
    return *this;
}

CXml& CXml::set_bool(bool value) {
    if (cursor_) doc_->set_bool(cursor_, value);
    return *this;
}

CXml& CXml::set_string(const char* text) {
    if (cursor_) doc_->set_string(cursor_, text);
    return *this;
}

char* CXml::get_attribute(const char* name) { return cursor_ ? doc_->get_attribute(cursor_, name) : nullptr; }

char* CXml::get_string() { return cursor_ ? doc_->get_string(cursor_) : nullptr; }

int CXml::get_int(int def) { return cursor_ ? doc_->get_int(cursor_, def) : def; }

bool CXml::get_bool(bool def) { return cursor_ ? doc_->get_bool(cursor_, def) : def; }

int CXml::get_attribute_int(const char* name, int def) {
    return cursor_ ? doc_->get_attribute_int(cursor_, name, def) : 0;
}

// 0 when there is no cursor; the service gives -1 when the cursor is not an element.
int CXml::child_count() { return cursor_ ? doc_->child_count(cursor_) : 0; }

// The returned buffer is allocated and belongs to the caller; an empty document gives null.
char* CXml::encode() { return doc_->encode_string(); }

int CXml::decode(const char* text) { return doc_->decode_string(text); }
