// XML service "uid.impl.xml.xml" (one TinyXML document per object) and the
// cursor facade CXml. Texts handed out are kit texts: free with kit::mem_free.
#pragma once

#include <memory>

#include "videokit_runtime/object.h"

void register_xml_binders();

// ----- number and text conversions -----

// Bases 2, 10 and 16 (upper-case digits). Answers the needed size (length
// plus terminator), minus the needed size when out is too small (nothing
// written), 0 for another base.
int int_to_string(int32_t value, char* out, int size, int base);
int int64_to_string(int64_t value, char* out, int size, int base);
// Integer part (clamped to the signed 32-bit range), ".", then the decimals
// by truncation. Answers as int_to_string; 0 for a null buffer, a size of 0
// or less, or negative decimals.
int double_to_string(char* out, int size, int decimals, double value);
// atoi / atof over at most 100 characters of a counted text.
[[nodiscard]] int text_to_int_n(const char* text, int length);
[[nodiscard]] double text_to_real_n(const char* text, int length);
// -1 / 1 when a is shorter / longer, else a case-insensitive comparison.
int text_compare_nocase(const char* a, int alen, const char* b, int blen);

// ----- received texts -----

// Deepest element nesting accepted in a received XML text. The parser
// descends once per level on the thread's stack, so a hostile text nested
// tens of thousands of levels deep would stall or crash it.
constexpr int xml_max_depth = 64;
// Zero bytes kept after a text handed to the parser: a multi-byte lead at the
// very end of a text makes it step over the terminator.
constexpr size_t xml_parse_padding = 8;

// True when `text` (length bytes) nests no element deeper than max_depth as
// the parser reads it, and holds no multi-byte lead whose continuation bytes
// are plain ASCII (the parser would swallow markup with them). Unterminated
// markup also answers false: the parser would refuse that text anyway.
[[nodiscard]] bool xml_depth_within(const char* text, size_t length, int max_depth = xml_max_depth);

// ----- service -----

struct xml_slots {
    int (*decode_string)(void* self, const char* text);
    char* (*encode_string)(void* self);
    void* (*get_root)(void* self);
    void* (*new_root)(void* self, const char* name, const char* version, const char* encoding, const char* standalone);
    int (*get_int)(void* self, void* node, int def);
    int64_t (*get_int64)(void* self, void* node, int64_t def);
    double (*get_double)(void* self, void* node, double def);
    bool (*get_bool)(void* self, void* node, bool def);
    char* (*get_string)(void* self, void* node);
    int (*get_attribute_int)(void* self, void* node, const char* name, int def);
    int64_t (*get_attribute_int64)(void* self, void* node, const char* name, int64_t def);
    double (*get_attribute_double)(void* self, void* node, const char* name, double def);
    char* (*get_attribute)(void* self, void* node, const char* name);
    char* (*get_all_attribute)(void* self, void* node);
    void (*set_int)(void* self, void* node, int v);
    void (*set_double)(void* self, void* node, double v);
    void (*set_bool)(void* self, void* node, bool v);
    void (*set_string)(void* self, void* node, const char* text);
    void (*set_attribute_int)(void* self, void* node, const char* name, int v);
    void (*set_attribute_int64)(void* self, void* node, const char* name, int64_t v);
    void (*set_attribute_double)(void* self, void* node, const char* name, double v);
    void (*set_attribute)(void* self, void* node, const char* name, const char* text);
    void (*remove_attribute)(void* self, void* node, const char* name);
    void* (*new_child)(void* self, void* node, const char* name, const char* text);
    bool (*remove_child)(void* self, void* parent, void* child);
    void* (*get_parent)(void* self, void* node);
    const char* (*get_name)(void* self, void* node);
    int (*child_count)(void* self, void* node);
    void* (*first_child)(void* self, void* node, const char* name);
    void* (*last_child)(void* self, void* node, const char* name);
    void* (*prev_sibling)(void* self, void* node, const char* name);
    void* (*next_sibling)(void* self, void* node, const char* name);
    void* (*find_all)(void* self, void* node, const char* name, void** scope, void** resume);
    void (*set_int64)(void* self, void* node, int64_t v);
};

// Typed calls: xml->get_int(node, 0) calls slot get_int with the instance.
template <class H, class Base>
struct xml_ix : Base {
#define KIT_XML_CALL(name)                                                                   \
    template <class... A>                                                                    \
    auto name(A... a) const {                                                                \
        return kit_call(static_cast<const H&>(*this), &xml_slots::name, a...);               \
    }
    KIT_XML_CALL(decode_string)
    KIT_XML_CALL(encode_string)
    KIT_XML_CALL(get_root)
    KIT_XML_CALL(new_root)
    KIT_XML_CALL(get_int)
    KIT_XML_CALL(get_int64)
    KIT_XML_CALL(get_double)
    KIT_XML_CALL(get_bool)
    KIT_XML_CALL(get_string)
    KIT_XML_CALL(get_attribute_int)
    KIT_XML_CALL(get_attribute_int64)
    KIT_XML_CALL(get_attribute_double)
    KIT_XML_CALL(get_attribute)
    KIT_XML_CALL(get_all_attribute)
    KIT_XML_CALL(set_int)
    KIT_XML_CALL(set_double)
    KIT_XML_CALL(set_bool)
    KIT_XML_CALL(set_string)
    KIT_XML_CALL(set_attribute_int)
    KIT_XML_CALL(set_attribute_int64)
    KIT_XML_CALL(set_attribute_double)
    KIT_XML_CALL(set_attribute)
    KIT_XML_CALL(remove_attribute)
    KIT_XML_CALL(new_child)
    KIT_XML_CALL(remove_child)
    KIT_XML_CALL(get_parent)
    KIT_XML_CALL(get_name)
    KIT_XML_CALL(child_count)
    KIT_XML_CALL(first_child)
    KIT_XML_CALL(last_child)
    KIT_XML_CALL(prev_sibling)
    KIT_XML_CALL(next_sibling)
    KIT_XML_CALL(find_all)
    KIT_XML_CALL(set_int64)
#undef KIT_XML_CALL
};

class xml_r : public kit_handle_t<xml_r, xml_slots, false, lookup_mode::now>,
              public xml_ix<xml_r, object_ix<xml_r, empty_ix_base_t>> {
public:
    static constexpr const char* uid_text = "uid.impl.xml.xml";
    static void ensure_registered() { register_xml_binders(); }
    using kit_handle_t::kit_handle_t;
    using kit_handle_t::operator->;
    static auto xml_vtbl() { return intf_vtbl(); }
};

// ----- facade -----

// One shared document and a cursor of its own. Copies share the document;
// every operation works on the cursor and does nothing (or answers its
// default) without one.
class CXml {
public:
    CXml();
    CXml(const CXml& o);
    CXml& operator=(const CXml& o);
    ~CXml();

    CXml& new_root(const char* name, const char* version, const char* encoding, const char* standalone);
    CXml& get_root();
    CXml& new_child(const char* name, const char* text = nullptr);
    CXml& get_parent();
    bool first_child(const char* name = nullptr);
    bool next_sibling(const char* name = nullptr);

    CXml& set_attribute(const char* name, const char* text);
    CXml& set_attribute_int(const char* name, int value);
    CXml& set_int(int value);
    CXml& set_int64(int64_t value);
    CXml& set_double(double value);
    CXml& set_bool(bool value);
    CXml& set_string(const char* text);

    char* get_attribute(const char* name);
    char* get_string();
    int get_int(int def);
    bool get_bool(bool def);
    int get_attribute_int(const char* name, int def);
    int child_count();
    bool valid() const { return cursor_ != nullptr; }

    char* encode();
    [[nodiscard]] int decode(const char* text);

    void* cursor() const { return cursor_; }
    xml_r document() const { return doc_; }

private:
    object_ix_ex<xml_r, empty_ix_base_t> doc_;
    void* cursor_ = nullptr;
};

// Owned kit text, for C++ callers.
using kit_text = std::unique_ptr<char, kit::mem_free_deleter>;
