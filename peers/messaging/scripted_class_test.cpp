// The scripted class: its script, and members who post and answer on the
// peer as a client of the class writes to them.
#include "peers_messaging/scripted_class.h"

#include "qmtp.pb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace peers::messaging;

namespace {

// Two named users, a group of three members, two posts due at once (first to the group, then
// private to p_p1001), two replies from kTeacher used in turn and one group answer from
// kOtherParent. The quotes in the first post exercise escaping into the message body.
constexpr const char* kScript = R"(# the class of the demo
user   t_1001_Some(5001)_chenjing 陈静
user   p_1001_Some(3)_13900000003 李娜
group  1001_11 p_p1001 p_1001_Some(3)_13900000003 t_1001_Some(5001)_chenjing
post   0 t_1001_Some(5001)_chenjing 1001_11 明天请带"雨伞"。
post   0 t_1001_Some(5001)_chenjing p_p1001 您好
reply  t_1001_Some(5001)_chenjing 收到
reply  t_1001_Some(5001)_chenjing 好的
answer 1001_11 p_1001_Some(3)_13900000003 谢谢老师
)";

const std::string kTeacher = "t_1001_Some(5001)_chenjing";
const std::string kOtherParent = "p_1001_Some(3)_13900000003";

TEST(ClassScriptTest, ReadsEveryInstructionAndNamesTheFirstBadLine) {
    std::string error;
    auto script = ClassScript::parse(kScript, &error);
    ASSERT_TRUE(script) << error;
    EXPECT_EQ(script->users.at(kTeacher), "陈静");
    // Members keep the order the group line gave them.
    EXPECT_EQ(script->groups.at("1001_11"), (std::vector<std::string>{"p_p1001", kOtherParent, kTeacher}));
    ASSERT_EQ(script->posts.size(), 2u);
    EXPECT_EQ(script->posts[0].text, "明天请带\"雨伞\"。");
    EXPECT_EQ(script->posts[0].target, "1001_11");
    EXPECT_EQ(script->replies.at(kTeacher), (std::vector<std::string>{"收到", "好的"}));
    PeerSettings settings;
    script->apply(settings);
    EXPECT_EQ(settings.users.at(kOtherParent).name, "李娜");

    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {"post 1 a", "line 1: post needs SECONDS FROM TARGET TEXT"},
        {"post 1 a b   ", "line 1: post needs a text"},
        {"\npost soon a b hi", "line 2: bad SECONDS 'soon'"},
        {"post -1 a b hi", "line 1: bad SECONDS '-1'"},
        {"reply", "line 1: reply needs FROM TEXT"},
        {"reply a", "line 1: reply needs a text"},
        {"answer g", "line 1: answer needs GROUP FROM TEXT"},
        {"answer g a", "line 1: answer needs a text"},
        {"user a", "line 1: user needs ID NAME"},
        {"shout a b", "line 1: unknown instruction 'shout'"},
    };
    for (const Bad& b : bad) {
        std::string why;
        EXPECT_FALSE(ClassScript::parse(b.text, &why)) << b.text;
        EXPECT_EQ(why, b.error);
    }
    // 5000 bytes is over the 4096-byte limit for texts.
    EXPECT_FALSE(ClassScript::parse("reply a " + std::string(5000, 'x'), &error));
}

TEST(ClassScriptTest, TextsBecomeEscapedMessageBodies) {
    EXPECT_EQ(text_message_content("a\"b\\c\nd\x01"), "{\"content\":\"a\\\"b\\\\c\\nd\\u0001\"}");
    EXPECT_EQ(text_message_content("你好"), "{\"content\":\"你好\"}");
}

// A raw client of the class: signs in and sends text messages.
class ClassClient {
public:
    // Connects to the peer's session port on loopback, building packets with the peer's scramble
    // table. If connect fails, the constructor returns with connected() false and nothing sent.
    ClassClient(MessagingPeer& peer, const std::string& token) : table_(peer.scramble_table()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(peer.session_port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        ConnectFields f;
        f.client_id = "device-1";
        f.will_topic = "com.pavo.parents";
        f.will_message = "Linux|Test|1|WIFI|Carrier";
        f.user_name = "app-key";
        f.password = token;
        send(build_connect(f, table_));
        // True once the peer reports that it sent its connack.
        connected_ = peer.wait_for_event([](const PeerEvent& e) { return e.kind == PeerEvent::kConnackSent; });
    }
    ~ClassClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }

    void text(const std::string& topic, const std::string& target, const std::string& body) {
        UpStreamMessage up;
        up.set_classname("QX:TxtMsg");
        up.set_content(text_message_content(body));
        // Each message takes the next packet id, starting at 1, and carries a body built as the
        // scripted class builds its own.
        send(build_request(kPublish, 1, ++id_, topic, target, up.SerializeAsString(), table_));
    }

private:
    // An ASSERT in a void helper ends only this helper. MSG_NOSIGNAL makes a closed socket fail
    // the check instead of raising SIGPIPE.
    void send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

    int fd_ = -1;
    ScrambleTable table_;
    uint16_t id_ = 0;
    bool connected_ = false;
};

// Keeps only the messages from `sender`, in mailbox order.
std::vector<PeerMessage> from(const std::vector<PeerMessage>& box, const std::string& sender) {
    std::vector<PeerMessage> out;
    for (const auto& m : box)
        if (m.from == sender) out.push_back(m);
    return out;
}

class ScriptedClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto script = ClassScript::parse(kScript, &error);
        ASSERT_TRUE(script) << error;
        PeerSettings settings;
        // The token signs in as p_p1001, a member of the scripted group.
        settings.tokens = {{"tok-p1001", "p_p1001"}};
        script->apply(settings);
        peer_ = std::make_unique<MessagingPeer>(settings);
        ASSERT_TRUE(peer_->start()) << peer_->error();
        // Started after the peer, so both posts go out at once.
        class_ = std::make_unique<ScriptedClass>(*peer_, std::move(*script));
        class_->start();
    }
    void TearDown() override {
        // The class stops first, so its thread and observer are gone before the peer stops.
        class_->stop();
        peer_->stop();
    }
    std::unique_ptr<MessagingPeer> peer_;
    std::unique_ptr<ScriptedClass> class_;
};

TEST_F(ScriptedClassTest, PostsReachTheGroupsMembersButTheSender) {
    // Two Dues: the group post and the private post.
    ASSERT_TRUE(class_->wait_sent(2));
    const auto mine = from(peer_->mailbox("p_p1001"), kTeacher);
    // p_p1001 gets the group post and then the private one, in script order; kOtherParent gets
    // only the group post, and kTeacher, the sender, nothing.
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].type, 3);
    EXPECT_EQ(mine[0].group_id, "1001_11");
    EXPECT_EQ(mine[0].classname, "QX:TxtMsg");
    EXPECT_EQ(mine[0].content, "{\"content\":\"明天请带\\\"雨伞\\\"。\"}");
    EXPECT_EQ(mine[1].type, 1);
    EXPECT_EQ(mine[1].content, "{\"content\":\"您好\"}");
    EXPECT_EQ(from(peer_->mailbox(kOtherParent), kTeacher).size(), 1u);
    EXPECT_TRUE(peer_->mailbox(kTeacher).empty());
}

TEST_F(ScriptedClassTest, MembersAnswerWhatTheAppsUserWrites) {
    ASSERT_TRUE(class_->wait_sent(2));
    ClassClient parent(*peer_, "tok-p1001");
    ASSERT_TRUE(parent.connected());

    // Private messages to the teacher get her replies in turn.
    parent.text("ppMsgP", kTeacher, "老师好");
    // Each private message to kTeacher yields one reply Due, so the count rises by one.
    ASSERT_TRUE(class_->wait_sent(3));
    parent.text("ppMsgP", kTeacher, "再见");
    ASSERT_TRUE(class_->wait_sent(4));
    auto replies = from(peer_->mailbox("p_p1001"), kTeacher);
    ASSERT_EQ(replies.size(), 4u);
    // Indexes 2 and 3 follow the two scripted posts and show the replies taken in turn.
    EXPECT_EQ(replies[2].content, "{\"content\":\"收到\"}");
    EXPECT_EQ(replies[3].content, "{\"content\":\"好的\"}");
    EXPECT_EQ(replies[3].type, 1);

    // A group message reaches the other members and one of them answers.
    parent.text("pgMsgP", "1001_11", "大家好");
    // The group message yields two Dues: the relay to the other members and the answer.
    ASSERT_TRUE(class_->wait_sent(6));
    const auto relayed = from(peer_->mailbox(kOtherParent), "p_p1001");
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].group_id, "1001_11");
    EXPECT_EQ(relayed[0].content, "{\"content\":\"大家好\"}");
    // Two private messages stored by the service, plus the relayed group copy.
    EXPECT_EQ(from(peer_->mailbox(kTeacher), "p_p1001").size(), 2u + 1u);  // two private, one group
    const auto answer = from(peer_->mailbox("p_p1001"), kOtherParent);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].type, 3);
    EXPECT_EQ(answer[0].content, "{\"content\":\"谢谢老师\"}");
    // Neither the relay nor the answer goes back to the writer.
    EXPECT_TRUE(from(peer_->mailbox("p_p1001"), "p_p1001").empty());
}

TEST_F(ScriptedClassTest, CommandsPostAtOnce) {
    ASSERT_TRUE(class_->wait_sent(2));
    std::string error;
    // The 600-second delay is ignored; the command's post is sent at once as the third Due.
    ASSERT_TRUE(class_->command("post 600 " + kOtherParent + " 1001_11 有人在吗", &error)) << error;
    ASSERT_TRUE(class_->wait_sent(3));
    EXPECT_EQ(from(peer_->mailbox("p_p1001"), kOtherParent).size(), 1u);
    EXPECT_FALSE(class_->command("post", &error));
    // Errors from command carry no line prefix.
    EXPECT_EQ(error, "post needs SECONDS FROM TARGET TEXT");
}

}  // namespace
