// Registry of the protocol schema, built from the file-descriptor set compiled into the library.
#include "messaging/schema_registry.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

namespace Corvane {

// The serialised FileDescriptorSet linked into the library, and its length in bytes.
extern const unsigned char kSchemaDescriptorSet[];
extern const std::size_t kSchemaDescriptorSetSize;

CSchemaRegistry::CSchemaRegistry() = default;

CSchemaRegistry::~CSchemaRegistry() {
    // Messages made by the factory must be gone before it; the factory before its pool.
    factory_.reset();
    pool_.reset();
}

// Returns a copy of the embedded set's bytes.
std::string CSchemaRegistry::DescriptorSetBytes() {
    return std::string(reinterpret_cast<const char*>(kSchemaDescriptorSet), kSchemaDescriptorSetSize);
}

// Builds the files in the order the set lists them, so each file must follow the files it imports.
// On any failure the earlier pool and factory stay in place.
bool CSchemaRegistry::Load() {
    google::protobuf::FileDescriptorSet set;
    if (!set.ParseFromArray(kSchemaDescriptorSet, static_cast<int>(kSchemaDescriptorSetSize))) return false;
    auto pool = std::make_unique<google::protobuf::DescriptorPool>();
    for (const auto& file : set.file()) {
        if (!pool->BuildFile(file)) return false;
    }
    // The old factory is dropped before its pool is replaced, because it refers to that pool.
    factory_.reset();
    pool_ = std::move(pool);
    factory_ = std::make_unique<google::protobuf::DynamicMessageFactory>(pool_.get());
    return true;
}

const google::protobuf::Descriptor* CSchemaRegistry::Find(const std::string& typeName) const {
    // Before a successful Load there is no pool, so every lookup gives null.
    return pool_ ? pool_->FindMessageTypeByName(typeName) : nullptr;
}

std::unique_ptr<google::protobuf::Message> CSchemaRegistry::New(const std::string& typeName) const {
    const google::protobuf::Descriptor* type = Find(typeName);
    if (!type) return nullptr;
    const google::protobuf::Message* prototype = factory_->GetPrototype(type);
    return prototype ? std::unique_ptr<google::protobuf::Message>(prototype->New()) : nullptr;
}

}  // namespace Corvane
