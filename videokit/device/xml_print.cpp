/*
 * Builds an XML document with a declaration and one root element, then appends children in call
 * order and prints the whole tree through TiXmlPrinter.
 */
#include "xml_print.h"

#include <tinyxml.h>

xml_writer::xml_writer() : doc_(new TiXmlDocument), root_(new TiXmlElement("Message")) {
    doc_->LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    // After LinkEndChild the document owns the root and, through it, every child, so deleting doc_
    // alone frees the whole tree.
    doc_->LinkEndChild(root_);
}

xml_writer::~xml_writer() {
    delete doc_;
}

void xml_writer::child(const char* name, const std::string& text) {
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(text.c_str()));
    root_->LinkEndChild(e);
}

void xml_writer::child_attributes(const char* name,
                                  const std::vector<std::pair<const char*, std::string>>& attributes) {
    auto* e = new TiXmlElement(name);
    for (const auto& a : attributes) e->SetAttribute(a.first, a.second.c_str());
    root_->LinkEndChild(e);
}

std::string xml_writer::print() const {
    TiXmlPrinter printer;
    doc_->Accept(&printer);
    return printer.Str();
}
