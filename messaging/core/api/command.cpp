// The command base and the payload access by name.
#include "messaging/command.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdlib>

#include "messaging/client_core.h"
#include "messaging/schema_registry.h"

namespace Corvane {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// ---- CPayload ----

CPayload::CPayload(std::shared_ptr<CSchemaRegistry> registry, const std::string& typeName)
    : registry_(std::move(registry)) {
    // Without a registry owned_ stays empty and message_ is null, so every accessor below does
    // nothing or returns its empty value.
    if (registry_) owned_ = registry_->New(typeName);
    message_ = owned_.get();
}

// Does not own view: it points into a message held elsewhere (AddEntry and Entry pass an element
// of their parent), while the shared registry keeps the factory alive.
CPayload::CPayload(std::shared_ptr<CSchemaRegistry> registry, Message* view)
    : registry_(std::move(registry)), message_(view) {}

CPayload::~CPayload() {
    // The message goes before the registry whose factory made it.
    owned_.reset();
}
CPayload::CPayload(CPayload&&) noexcept = default;
CPayload& CPayload::operator=(CPayload&&) noexcept = default;

namespace {

// A null message or an unknown name both give null, so accessors test only the descriptor; a
// non-null descriptor also means message_ is non-null.
const FieldDescriptor* field(const Message* m, const char* name) {
    return m ? m->GetDescriptor()->FindFieldByName(name) : nullptr;
}

}  // namespace

// Null or empty input counts as an empty message and succeeds; any failure leaves the message
// cleared rather than half-filled.
bool ParsePayload(Message& message, const char* data, std::size_t length) {
    if (!data || length == 0) {
        message.Clear();
        return true;
    }
    // The parse clears the message first.
    if (length > static_cast<std::size_t>(INT32_MAX) || !message.ParseFromArray(data, static_cast<int>(length))) {
        message.Clear();
        return false;
    }
    return true;
}

// False when there is no message to parse into.
bool CPayload::Parse(const char* data, std::size_t length) { return message_ && ParsePayload(*message_, data, length); }

std::string CPayload::Serialize() const {
    std::string out;
    // The serialization result is ignored, so a payload with no message yields an empty string.
    if (message_) (void)message_->SerializeToString(&out);
    return out;
}

// Only a singular string field is set; a wrong name or type is skipped silently and the payload is
// returned for chaining.
CPayload& CPayload::Set(const char* name, const std::string& text) {
    const FieldDescriptor* f = field(message_, name);
    if (f && !f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        message_->GetReflection()->SetString(message_, f, text);
    }
    return *this;
}

// The value is narrowed to the field's width, e.g. -1 into a uint32 field stores 4294967295;
// non-integer fields are skipped.
CPayload& CPayload::SetInt(const char* name, std::int64_t value) {
    const FieldDescriptor* f = field(message_, name);
    if (!f || f->is_repeated()) return *this;
    const auto* r = message_->GetReflection();
    switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(message_, f, static_cast<std::int32_t>(value)); break;
    case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(message_, f, value); break;
    case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(message_, f, static_cast<std::uint32_t>(value)); break;
    case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(message_, f, static_cast<std::uint64_t>(value)); break;
    default: break;
    }
    return *this;
}

// Appends only to a repeated string field.
CPayload& CPayload::Add(const char* name, const std::string& text) {
    const FieldDescriptor* f = field(message_, name);
    if (f && f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        message_->GetReflection()->AddString(message_, f, text);
    }
    return *this;
}

// Returns a view of the newly added element to fill in; on a wrong field it returns an empty
// payload whose setters do nothing, and the view must not outlive this payload's message.
CPayload CPayload::AddEntry(const char* name) {
    const FieldDescriptor* f = field(message_, name);
    if (!f || !f->is_repeated() || f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return CPayload(registry_, nullptr);
    return CPayload(registry_, message_->GetReflection()->AddMessage(message_, f));
}

// A repeated field counts as present when it has at least one element.
bool CPayload::Has(const char* name) const {
    const FieldDescriptor* f = field(message_, name);
    if (!f) return false;
    if (f->is_repeated()) return message_->GetReflection()->FieldSize(*message_, f) > 0;
    return message_->GetReflection()->HasField(*message_, f);
}

// An empty result cannot tell an empty string from a missing or mistyped field; Has separates
// them.
std::string CPayload::Text(const char* name) const {
    const FieldDescriptor* f = field(message_, name);
    if (!f || f->is_repeated() || f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) return {};
    return message_->GetReflection()->GetString(*message_, f);
}

// A uint64 value above INT64_MAX comes back negative through the cast.
std::int64_t CPayload::Int(const char* name) const {
    const FieldDescriptor* f = field(message_, name);
    if (!f || f->is_repeated()) return 0;
    const auto* r = message_->GetReflection();
    switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: return r->GetInt32(*message_, f);
    case FieldDescriptor::CPPTYPE_INT64: return r->GetInt64(*message_, f);
    case FieldDescriptor::CPPTYPE_UINT32: return r->GetUInt32(*message_, f);
    case FieldDescriptor::CPPTYPE_UINT64: return static_cast<std::int64_t>(r->GetUInt64(*message_, f));
    default: return 0;
    }
}

// Zero for singular or unknown fields, as well as for empty repeated ones.
int CPayload::Count(const char* name) const {
    const FieldDescriptor* f = field(message_, name);
    if (!f || !f->is_repeated()) return 0;
    return message_->GetReflection()->FieldSize(*message_, f);
}

std::string CPayload::Text(const char* name, int index) const {
    const FieldDescriptor* f = field(message_, name);
    if (!f || !f->is_repeated() || f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) return {};
    // Bounds are checked here, so an out-of-range index gives an empty string.
    if (index < 0 || index >= Count(name)) return {};
    return message_->GetReflection()->GetRepeatedString(*message_, f, index);
}

CPayload CPayload::Entry(const char* name, int index) const {
    const FieldDescriptor* f = field(message_, name);
    if (!f || !f->is_repeated() || f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || index < 0 ||
        index >= Count(name)) {
        return CPayload(registry_, nullptr);
    }
    // Although the method is const, the view is mutable, so changes made through it reach this
    // payload's message.
    return CPayload(registry_, message_->GetReflection()->MutableRepeatedMessage(message_, f, index));
}

// ---- CCommand ----

std::int64_t ackDateMillis(const std::string& text) {
    // Empty text gives 0, which OnAck treats as no date.
    if (text.empty()) return 0;
    const std::int64_t value = std::strtoll(text.c_str(), nullptr, 10);
    // Text shorter than 11 characters is taken as seconds and scaled, e.g. "12345" gives 12345000;
    // longer text is kept as milliseconds. Non-numeric text parses to 0.
    return text.size() < 11 ? value * 1000 : value;
}

CCommand::CCommand() = default;
CCommand::~CCommand() = default;

// Returns 1 when the bytes are kept and 0 for null or empty input; a later call replaces the
// earlier answer.
int CCommand::OnData(const char* data, std::size_t length) {
    if (!data || length == 0) return 0;
    answerData.assign(data, length);
    hasAnswer = true;
    return 1;
}

// Only a zero status decodes the acknowledgement and answer, but Deliver runs for every status.
void CCommand::OnAck(int status, const std::string& text) {
    ackStatus = status;
    if (status == 0) {
        ackDate = ackDateMillis(text);
        // The clock offset is updated only for a nonzero date and when a core is attached.
        if (ackDate != 0 && core) core->SetClockOffset(ackDate);
        Decode();
    }
    Deliver();
}

void CCommand::SetCore(CClientCore* c) {
    // A null core is ignored and keeps any earlier core, user and registry.
    if (!c) return;
    core = c;
    userId = c->UserId();
    registry = c->SchemaRegistry();
}

void CCommand::Start(CCommand* command, CClientCore* c) {
    command->SetCore(c);
    // SetCore comes first so Encode sees the core, user id and registry.
    command->Encode();
}

CPayload CCommand::Answer(const std::string& typeName) const {
    CPayload payload = NewPayload(typeName);
    // A failed parse leaves the payload cleared, so the caller sees an empty answer.
    if (hasAnswer) (void)payload.Parse(answerData.data(), answerData.size());
    return payload;
}

void CCommand::AnswerInto(Message& answer) const {
    answer.Clear();
    // Without a registry or an answer the message is left cleared.
    if (registry && hasAnswer) (void)ParsePayload(answer, answerData.data(), answerData.size());
}

void CCommand::SendPublish(const std::string& topic, const std::string& target, int qos, const std::string& payload) {
    if (!core) {
        // With no core the command fails at once with 30001, so Deliver runs inside this call.
        OnAck(30001, "");
        return;
    }
    core->SendRequest(true, topic, target, qos, payload, this);
}

void CCommand::SendQuery(const std::string& topic, const std::string& target, const std::string& payload) {
    if (!core) {
        OnAck(30001, "");
        return;
    }
    // A query always uses qos 1 and passes false where a publish passes true.
    core->SendRequest(false, topic, target, 1, payload, this);
}

}  // namespace Corvane
