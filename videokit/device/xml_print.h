// Builds the XML bodies of the device protocol: a declaration and a root
// "Message" whose children are printed one per line, indented by four spaces.
#pragma once

#include <string>
#include <utility>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

class xml_writer {
public:
    xml_writer();
    ~xml_writer();
    xml_writer(const xml_writer&) = delete;
    xml_writer& operator=(const xml_writer&) = delete;

    // A child of the root with a text.
    void child(const char* name, const std::string& text);
    // A child of the root without text, with attributes in the order given.
    void child_attributes(const char* name, const std::vector<std::pair<const char*, std::string>>& attributes);
    // The printed document.
    std::string print() const;

private:
    TiXmlDocument* doc_;
    TiXmlElement* root_;
};
