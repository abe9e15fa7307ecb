// Payloads the messaging server sends: pushed and relayed messages, notices and the answers of
// the commands, each decoded as the message type its reader expects and then read field by field
// the way the readers do (texts, numbers, counts and the entries of repeated fields). Also the
// date text of an acknowledgement. The first byte picks the type.
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/command.h"
#include "messaging/schema_registry.h"

namespace {

std::shared_ptr<Corvane::CSchemaRegistry> g_registry;

const char* const kTypes[] = {
    "DownStreamMessage", "UpStreamMessage", "NotifyMsg", "HistoryMessagesOuput", "GetUserInfoOutput",
    "GroupHashOutput", "GetQNupTokenOutput", "QueryChatroomInfoOutput", "ChannelInfoOutput", "QueryUnpushPeriodOutput",
    "DownUserExtendOutput", "PullMpOutput", "MPFollowOutput", "MpInfo", "ChrmPullMsg", "SyncRequestMsg",
};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

const char* const kFields[] = {
    "adminUserId", "appData", "channelId", "channelName", "chrmId", "classname", "content", "count", "dataTime",
    "deadline", "direction", "extra", "firstTenUserIds", "fromUserId", "groupId", "groupInfo", "info", "isPull",
    "isUnpush", "ispolling", "list", "mpid", "msgId", "name", "nothing", "number", "openStatus", "page", "period",
    "portraitUrl", "pushText", "result", "sessionId", "size", "startTime", "status", "syncTime", "time", "token",
    "type", "userId", "userInfos", "userName", "userPortrait", "userTotalNums", "users",
};

void read_all(const Corvane::CPayload& p, int depth) {
    for (const char* f : kFields) {
        (void)p.Has(f);
        (void)p.Text(f);
        (void)p.Int(f);
        const int n = p.Count(f);
        if (n < 0) __builtin_trap();
        for (int i = 0; i < n && i < 8; ++i) {
            (void)p.Text(f, i);
            if (depth < 3) {
                const Corvane::CPayload entry = p.Entry(f, i);
                if (entry.Valid()) read_all(entry, depth + 1);
            }
        }
        (void)p.Text(f, n);  // one past the end reads as absent
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_registry = std::make_shared<Corvane::CSchemaRegistry>();
    if (!g_registry->Load()) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t pick = data[0] % (kTypeCount + 1);
    const char* body = reinterpret_cast<const char*>(data + 1);
    if (pick == kTypeCount) {
        (void)Corvane::ackDateMillis(std::string(body, size - 1));
        return 0;
    }
    Corvane::CPayload m(g_registry, kTypes[pick]);
    if (!m.Valid()) __builtin_trap();
    if (!m.Parse(body, size - 1)) return 0;
    read_all(m, 0);
    // What decoded encodes again and decodes to the same bytes.
    const std::string again = m.Serialize();
    Corvane::CPayload copy(g_registry, kTypes[pick]);
    if (!copy.Parse(again.data(), again.size()) || copy.Serialize() != again) __builtin_trap();
    return 0;
}
