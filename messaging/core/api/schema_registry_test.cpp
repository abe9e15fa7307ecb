/*
 * Tests the schema registry in four ways. The core creates a registry at Init and clears its own
 * handle at Reset, while a pointer already taken keeps working. Every protocol type the commands
 * and the receive path use can be found by name. A message built through reflection by field name
 * survives serialising and parsing. When a protoc binary and the schema directory are configured
 * at build time, protoc decodes what the registry wrote.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "messaging/schema_registry.h"
#include "test_support.h"

using namespace Corvane;
using namespace pavo_test;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

class SchemaRegistryTest : public ::testing::Test, public CoreFixtureBase {};

TEST_F(SchemaRegistryTest, TheCoreRegistersTheSchemaAtInitAndDropsItOnReset) {
    // Before Init the core has no registry.
    EXPECT_EQ(CClientCore::Instance().SchemaRegistry(), nullptr);
    ASSERT_NE(Init(), nullptr);
    auto registry = CClientCore::Instance().SchemaRegistry();
    ASSERT_NE(registry, nullptr);
    // Every type the commands and the receive path name is found by its bare name.
    for (const char* name :
         {"UpStreamMessage", "DownStreamMessage", "NotifyMsg", "SyncRequestMsg", "ChrmPullMsg", "HistoryMessagesOuput",
          "HistoryMessageInput", "GetUserInfoOutput", "GroupInput", "GroupHashOutput", "ChannelInfosInput",
          "QueryChatroomInfoOutput", "ChannelInfoOutput", "ChannelInvitationInput", "AddUnpushPeriodInput",
          "QueryUnpushPeriodOutput", "DownUserExtendOutput", "GetQNupTokenOutput", "PullMpOutput", "MPFollowOutput",
          "GetQNdownloadUrlInput"}) {
        EXPECT_NE(registry->Find(name), nullptr) << name;
    }
    // An unknown name gives null from both Find and New, not an empty message.
    EXPECT_EQ(registry->Find("NoSuchMessage"), nullptr);
    EXPECT_EQ(registry->New("NoSuchMessage"), nullptr);

    CClientCore::Instance().Reset();
    EXPECT_EQ(CClientCore::Instance().SchemaRegistry(), nullptr);
    // A registry still held (by a command in flight) stays usable.
    EXPECT_NE(registry->New("NotifyMsg"), nullptr);
}

TEST_F(SchemaRegistryTest, MessagesAreWrittenAndReadByFieldName) {
    CSchemaRegistry registry;
    // A registry made directly, without the core, must be loaded before New gives any messages.
    ASSERT_TRUE(registry.Load());
    auto list = registry.New("HistoryMessagesOuput");
    ASSERT_NE(list, nullptr);
    const auto* reflection = list->GetReflection();
    const auto* d = list->GetDescriptor();
    // Fields are looked up by the names written in the schema, such as syncTime and fromUserId.
    reflection->SetInt64(list.get(), d->FindFieldByName("syncTime"), 1700000000123LL);
    Message* entry = reflection->AddMessage(list.get(), d->FindFieldByName("list"));
    const auto* ed = entry->GetDescriptor();
    // The bytes 0xff and 0xfe are not valid UTF-8, and the round trip must return them unchanged.
    static const char raw[] = "{\"c\":\"\xff\xfe\"}";
    // sizeof counts the terminating zero, hence the minus one.
    const std::string notUtf8(raw, sizeof raw - 1);
    entry->GetReflection()->SetString(entry, ed->FindFieldByName("content"), notUtf8);
    entry->GetReflection()->SetString(entry, ed->FindFieldByName("fromUserId"), "bob");
    std::string wire;
    ASSERT_TRUE(list->SerializeToString(&wire));

    auto back = registry.New("HistoryMessagesOuput");
    ASSERT_TRUE(back->ParseFromString(wire));
    EXPECT_EQ(back->GetReflection()->GetInt64(*back, d->FindFieldByName("syncTime")), 1700000000123LL);
    // Exactly the one entry that was added survives the round trip.
    ASSERT_EQ(back->GetReflection()->FieldSize(*back, d->FindFieldByName("list")), 1);
    const Message& got = back->GetReflection()->GetRepeatedMessage(*back, d->FindFieldByName("list"), 0);
    EXPECT_EQ(got.GetReflection()->GetString(got, ed->FindFieldByName("content")), notUtf8);
    // Optional fields report their absence.
    EXPECT_FALSE(got.GetReflection()->HasField(got, ed->FindFieldByName("groupId")));
    EXPECT_FALSE(got.GetReflection()->HasField(got, ed->FindFieldByName("msgId")));

    // An empty answer decodes as an empty message.
    auto empty = registry.New("QueryUnpushPeriodOutput");
    // Zero bytes parse to a message with every field at its default, so period reads 0.
    ASSERT_TRUE(empty->ParseFromString(""));
    EXPECT_EQ(empty->GetReflection()->GetInt32(*empty, empty->GetDescriptor()->FindFieldByName("period")), 0);
}

#if defined(PAVO_PROTOC) && defined(PAVO_QMTP_PROTO_DIR)
// The independent compiler reads what the runtime wrote, by the schema text.
TEST_F(SchemaRegistryTest, TheCompilerDecodesWhatTheRegistryWrites) {
    CSchemaRegistry registry;
    ASSERT_TRUE(registry.Load());
    auto up = registry.New("UpStreamMessage");
    const auto* d = up->GetDescriptor();
    up->GetReflection()->SetString(up.get(), d->FindFieldByName("classname"), "QX:TxtMsg");
    up->GetReflection()->SetInt32(up.get(), d->FindFieldByName("sessionId"), 3);
    const std::string path = root_ + "/up.bin";
    {
        // The inner scope closes the stream, which flushes the file before protoc reads it.
        std::ofstream out(path, std::ios::binary);
        out << up->SerializeAsString();
    }
    // protoc --decode reads the binary message from standard input and prints it in text format,
    // using the type from qmtp.proto.
    const std::string command = std::string(PAVO_PROTOC) + " --proto_path=" PAVO_QMTP_PROTO_DIR
                                " --decode=UpStreamMessage qmtp.proto < " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    // pclose returns the command's exit status, and 0 means protoc decoded without error.
    ASSERT_EQ(::pclose(pipe), 0);
    // Only the two fields that were set appear in the output; unset fields print nothing.
    EXPECT_EQ(text, "sessionId: 3\nclassname: \"QX:TxtMsg\"\n");
}
#endif

}  // namespace
