// Requests of the core to the messaging server. A command encodes one payload, sends it on its
// topic as a PUBLISH or a QUERY, waits for the acknowledgement, reads the answer, applies its
// effect to the store, reports once to its listener and deletes itself.
//
// Life: made with new by the core's wrapper, bound with SetCore, started with Encode. From the
// send on it belongs to the connection layer, which completes it exactly once (OnData / OnText,
// then OnAck) on the connection thread, or at once on the calling thread when nothing can carry
// it. Nothing may touch a command after it was handed to the send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/core_callback.h"

namespace google::protobuf {
class Message;
}

namespace Corvane {

class CClientCore;
class CSchemaRegistry;

// One payload message of the protocol schema, written and read by type and field name. Reads of
// absent fields give empty texts and zeros; a name the schema does not know reads as absent and
// is not written.
class CPayload {
public:
    // A new empty message of `typeName` (invalid when the registry or the type is missing).
    CPayload(std::shared_ptr<CSchemaRegistry> registry, const std::string& typeName);
    ~CPayload();
    CPayload(CPayload&&) noexcept;
    CPayload& operator=(CPayload&&) noexcept;

    bool Valid() const { return message_ != nullptr; }
    // Replaces the contents with the decoded bytes; false (and an empty message) when they do not
    // decode. Null or empty bytes are the empty message.
    [[nodiscard]] bool Parse(const char* data, std::size_t length);
    [[nodiscard]] std::string Serialize() const;

    CPayload& Set(const char* field, const std::string& text);
    CPayload& SetInt(const char* field, std::int64_t value);
    CPayload& Add(const char* field, const std::string& text);
    // A new entry of a repeated message field; write it through the returned view.
    CPayload AddEntry(const char* field);

    [[nodiscard]] bool Has(const char* field) const;
    [[nodiscard]] std::string Text(const char* field) const;
    [[nodiscard]] std::int64_t Int(const char* field) const;
    [[nodiscard]] int Count(const char* field) const;
    [[nodiscard]] std::string Text(const char* field, int index) const;
    // A view of entry `index` of a repeated message field (valid while this payload lives).
    [[nodiscard]] CPayload Entry(const char* field, int index) const;

private:
    CPayload(std::shared_ptr<CSchemaRegistry> registry, google::protobuf::Message* view);

    std::shared_ptr<CSchemaRegistry> registry_;
    std::unique_ptr<google::protobuf::Message> owned_;
    google::protobuf::Message* message_ = nullptr;
};

// Replaces the contents of `message` with the decoded bytes; false (and an empty message) when they
// do not decode. Null or empty bytes are the empty message.
[[nodiscard]] bool ParsePayload(google::protobuf::Message& message, const char* data, std::size_t length);

// Date of an acknowledgement text in milliseconds: fewer than 11 characters are seconds.
std::int64_t ackDateMillis(const std::string& text);

class CCommand : public ICallback {
public:
    CCommand();
    ~CCommand() override;
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    // Keeps a copy of the answer payload; ignored (0) for null or empty bytes.
    int OnData(const char* data, std::size_t length) override;
    // Status 0: reads the date, sets the core's clock offset, runs Decode. Then Deliver, always.
    void OnAck(int status, const std::string& text) override;
    void OnText(const std::string& text) override { resultText = text; }

    // Binds the command to the core: its user id and schema.
    virtual void SetCore(CClientCore* core);
    virtual void Encode() = 0;
    virtual void Decode() = 0;
    // Applies the result, reports it and deletes the command (or starts a next phase).
    virtual void Deliver() = 0;

    // Binds and encodes: the command is on its way (or already completed) afterwards.
    static void Start(CCommand* command, CClientCore* core);

protected:
    // The payload of `typeName`, empty, from the bound schema.
    CPayload NewPayload(const std::string& typeName) const { return CPayload(registry, typeName); }
    // The answer decoded as `typeName` (empty when there was none or it does not decode).
    CPayload Answer(const std::string& typeName) const;
    // The answer decoded into a message of a generated class, by the same rules (left empty when
    // there was none, it does not decode or no schema is bound).
    void AnswerInto(google::protobuf::Message& answer) const;
    // Hands the request to the connection; the command must not be touched afterwards.
    void SendPublish(const std::string& topic, const std::string& target, int qos, const std::string& payload);
    void SendQuery(const std::string& topic, const std::string& target, const std::string& payload);

    std::string answerData;
    bool hasAnswer = false;
    std::int64_t ackDate = 0;
    int ackStatus = 0;
    CClientCore* core = nullptr;
    std::string userId;
    std::string resultText;
    std::shared_ptr<CSchemaRegistry> registry;
};

}  // namespace Corvane
