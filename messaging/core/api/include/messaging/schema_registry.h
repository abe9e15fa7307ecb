// The protocol schema registered with the protobuf runtime: payloads are created, written and read
// by message and field name. The core builds one registry at initialisation and drops it on reset;
// a command keeps the registry it started with alive through a shared pointer.
#pragma once

#include <memory>
#include <string>

namespace google::protobuf {
class Descriptor;
class DescriptorPool;
class DynamicMessageFactory;
class Message;
}  // namespace google::protobuf

namespace Corvane {

class CSchemaRegistry {
public:
    CSchemaRegistry();
    ~CSchemaRegistry();
    CSchemaRegistry(const CSchemaRegistry&) = delete;
    CSchemaRegistry& operator=(const CSchemaRegistry&) = delete;

    // Builds the registry from the schema the core carries; false when it does not decode.
    bool Load();
    bool Loaded() const { return pool_ != nullptr; }
    // The message type of that name, or null.
    const google::protobuf::Descriptor* Find(const std::string& typeName) const;
    // A new empty message of that type, or null for an unknown name.
    std::unique_ptr<google::protobuf::Message> New(const std::string& typeName) const;

    // The schema as a serialised file-descriptor set (for tools and the simulated service).
    static std::string DescriptorSetBytes();

private:
    std::unique_ptr<google::protobuf::DescriptorPool> pool_;
    std::unique_ptr<google::protobuf::DynamicMessageFactory> factory_;
};

}  // namespace Corvane
