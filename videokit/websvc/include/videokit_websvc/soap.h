// SOAP 1.2 request envelope and the shared reply reading: the two walks,
// the generic readers (bool, Code, Code-and-number, reply copy) and the
// fault reader that keeps the server's error description.
//
// Names are matched literally ("soap:Body", unprefixed "OpResponse"), as the
// platform writes them; the XML facade is not namespace-aware.
#pragma once

#include <string>
#include <utility>

#include "videokit_runtime/xml.h"

namespace websvc {

// Starts `doc` as the envelope of operation `op` and leaves the cursor on the
// operation element. Namespace choice 1 selects the second namespace, every
// other value the first.
void write_envelope(const char* op, CXml& doc, int ns_choice);
// Appends <name>text</name> (an empty element for null) and returns to the parent.
void add_child(CXml& doc, const char* name, const char* text);
void add_int_child(CXml& doc, const char* name, int value);
// The printed document.
std::string print_document(CXml& doc);

// Where the document of a reply body starts for the XML parser: at the
// UTF-8 byte-order mark that may open it (after the blank line's CR LF the
// transport hands over), else where the body starts. Null gives "".
const char* document_text(const char* body);

// Owned text of the current element, "" when it has none (has = false).
std::string text_of(CXml& x, bool* has = nullptr);

// The reply document and the kept description of one web-service object.
// Used on the transport's strand only.
class reply_reader_t {
public:
    // Decodes the reply and walks body / response / result by position.
    bool walk_unnamed(const char* text);
    // Decodes and walks "soap:Body", op+"Response", op+"Result"; answers how
    // many of the three steps succeeded (the cursor stays at the deepest).
    int walk_named(const char* text, const std::string& op);

    std::pair<int, bool> on_bool_reply(unsigned int code, const char* text);
    int on_code_reply(unsigned int code, const char* text);
    std::pair<int, int> on_code_value_reply(unsigned int code, const char* text);
    // (copy of the reply text, length) or ("", 0) with has_text false on failure.
    std::pair<std::string, int> on_raw_reply(unsigned int code, const char* text, bool* ok);
    void on_fault(int code, const char* text);

    CXml& doc() { return doc_; }
    const std::string& describe() const { return describe_; }
    void set_describe(std::string d) { describe_ = std::move(d); }

private:
    CXml doc_;
    std::string describe_;
};

}  // namespace websvc
