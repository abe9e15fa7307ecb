/*
 * Builds SOAP request envelopes on a CXml cursor and reads reply bodies back through one.
 * write_envelope leaves the cursor on the operation element, and add_child and add_int_child each
 * append a parameter and step back to that element. reply_reader_t decodes a reply into its own
 * document, walks from the envelope down to the result, and turns that into a bool, a code, a code
 * with a number, or a fault text kept in describe_. Namespaces and the server word are read from a
 * fresh settings copy on each call.
 */
#include "videokit_websvc/soap.h"

#include <cstdlib>
#include <cstring>

#include "videokit_websvc/codes.h"
#include "videokit_websvc/settings.h"

namespace websvc {

// ns_choice 1 selects ns2, and any other value (0, 2, 7) selects ns1. The cursor is left on the op
// element, which the add_* helpers rely on.
void write_envelope(const char* op, CXml& doc, int ns_choice) {
    const websvc_settings_t s = websvc_settings();
    doc.new_root("soap:Envelope", "1.0", "utf-8", "");
    doc.set_attribute("xmlns:soap", "http://www.w3.org/2003/05/soap-envelope");
    doc.set_attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    doc.set_attribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    doc.set_attribute("xmlns:soapenc", "http://schemas.xmlsoap.org/soap/encoding/");
    doc.new_child("soap:Body");
    doc.new_child(op);
    doc.set_attribute("xmlns", ns_choice == 1 ? s.ns2.c_str() : s.ns1.c_str());
}

// Stepping back to the parent makes the next parameter a sibling rather than a child of this one.
void add_child(CXml& doc, const char* name, const char* text) {
    doc.new_child(name, text);
    doc.get_parent();
}

void add_int_child(CXml& doc, const char* name, int value) {
    doc.new_child(name);
    doc.set_int(value);
    doc.get_parent();
}

// A null result from encode gives an empty string.
std::string print_document(CXml& doc) {
    kit_text t(doc.encode());
    return t ? std::string(t.get()) : std::string();
}

// has reports whether get_string gave any text at all, so a caller can tell that apart from an
// empty string.
std::string text_of(CXml& x, bool* has) {
    kit_text t(x.get_string());
    if (has) *has = t != nullptr;
    return t ? std::string(t.get()) : std::string();
}

// For "\r\n\xEF\xBB\xBF<?xml" the pointer at the mark is returned. For "\r\n<?xml" the body goes
// to the decoder unchanged, line break included.
const char* document_text(const char* body) {
    if (!body) return "";
    // The mark is the document's first character: only white space (the
    // transport's line breaks) may stand before it.
    const char* p = body;
    while (*p == '\r' || *p == '\n' || *p == ' ' || *p == '\t') ++p;
    return std::strncmp(p, "\xEF\xBB\xBF", 3) == 0 ? p : body;
}

// The three unnamed steps go to Body, then the response, then the result, without checking their
// names. False means a decode error or a level with no child.
bool reply_reader_t::walk_unnamed(const char* text) {
    if (doc_.decode(document_text(text)) != 0) return false;  // what a broken parse left is not walked
    doc_.get_root();
    if (!doc_.valid()) return false;
    return doc_.first_child(nullptr) && doc_.first_child(nullptr) && doc_.first_child(nullptr);
}

// Returns how far the named path gets: 0 for no parse or no soap:Body, 1 when <op>Response is
// missing, 2 when <op>Result is missing, and 3 with the cursor on the result.
int reply_reader_t::walk_named(const char* text, const std::string& op) {
    if (doc_.decode(document_text(text)) != 0) return 0;
    doc_.get_root();
    if (!doc_.valid()) return 0;
    if (!doc_.first_child("soap:Body")) return 0;
    if (!doc_.first_child((op + "Response").c_str())) return 1;
    if (!doc_.first_child((op + "Result").c_str())) return 2;
    return 3;
}

// A nonzero transport code passes through with false. An absent or empty result reads false, and
// the compare is case-sensitive, so "False" and "0" read true.
std::pair<int, bool> reply_reader_t::on_bool_reply(unsigned int code, const char* text) {
    if (code != 0) return {static_cast<int>(code), false};
    bool has = false;
    std::string v;
    if (walk_unnamed(text)) v = text_of(doc_, &has);
    if (!has || v.empty()) return {0, false};
    return {0, v != "false"};
}

int reply_reader_t::on_code_reply(unsigned int code, const char* text) {
    if (code != 0) return static_cast<int>(code);
    if (!walk_unnamed(text)) return static_cast<int>(err_unreadable);
    // If there is no Code child the cursor stays on the result, so get_int reads the result's own
    // text: "<OpResult>5</OpResult>" gives 5.
    doc_.first_child("Code");
    const int value = doc_.get_int(0);
    // describe_ is replaced only when a Description follows, so a reply without one keeps the
    // earlier description.
    if (doc_.next_sibling("Description")) {
        bool has = false;
        std::string d = text_of(doc_, &has);
        describe_.clear();
        if (has) describe_ = d;
    }
    return value;
}

std::pair<int, int> reply_reader_t::on_code_value_reply(unsigned int code, const char* text) {
    if (code != 0) return {static_cast<int>(code), -1};
    if (!walk_unnamed(text)) return {static_cast<int>(err_unreadable), -1};
    doc_.first_child("Code");
    const int value = doc_.get_int(0);
    int number = 0;
    if (doc_.next_sibling("Description")) {
        bool has = false;
        std::string d = text_of(doc_, &has);
        // The number is atoi of at most the first 100 characters, so "12" gives 12, "none" gives
        // 0, and a missing Description also leaves 0. Failures give -1 instead.
        if (has) number = std::atoi(d.substr(0, 100).c_str());
    }
    return {value, number};
}

// The whole body is returned with its length. ok is false, with an empty string, on a nonzero code
// or null text.
std::pair<std::string, int> reply_reader_t::on_raw_reply(unsigned int code, const char* text, bool* ok) {
    if (code != 0 || !text) {
        if (ok) *ok = false;
        return {std::string(), 0};
    }
    if (ok) *ok = true;
    std::string copy(text);
    const int n = static_cast<int>(copy.size());
    return {std::move(copy), n};
}

void reply_reader_t::on_fault(int code, const char* text) {
    // Code 0 leaves describe_ as it was.
    if (code == 0) return;
    const bool parsed = doc_.decode(document_text(text)) == 0;
    doc_.get_root();
    bool has = false;
    std::string t;
    if (parsed && doc_.valid() && doc_.first_child(nullptr) && doc_.first_child(nullptr) && doc_.first_child("soap:Reason") &&
        doc_.first_child("soap:Text"))
        t = text_of(doc_, &has);
    describe_.clear();
    if (!has) {
        describe_ = "Invalid Error Description";
        return;
    }
    const std::string word = websvc_settings().server_word;
    // Worked case: in "System.Web.Exception: Wrong password ## SRVWORD.Login()", start skips the
    // 10 characters of the last "Exception:", and end drops the 4 characters " ## " before the
    // word, giving " Wrong password" with its leading space. A missing marker or word leaves
    // describe_ empty.
    const size_t a = t.rfind("Exception:");
    if (a == std::string::npos) return;
    const size_t b = t.find(word, a);
    if (b == std::string::npos) return;
    // Signed arithmetic lets end fall below start without wrapping. "Exception: abSRVWORD" gives
    // end = a+9 and start = a+10.
    const long start = static_cast<long>(a) + 10;
    const long end = static_cast<long>(b) - 4;
    if (end <= start) {
        describe_ = "Invalid Error Description";
        return;
    }
    describe_ = t.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace websvc
