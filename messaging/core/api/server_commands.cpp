// Groups, discussions, chat rooms, push settings, blacklist, users and public-service accounts.
#include "messaging/server_commands.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "messaging/client_core.h"
#include "messaging/core_util.h"
#include "messaging/message_commands.h"
#include "messaging/storage.h"

namespace Corvane {
namespace {

// Every store effect in these commands goes through this one storage instance.
CStorage& store() { return CStorage::Instance(); }

// OnComplete(status, "", 0) of a publish-acknowledgement listener.
void complete(PublishAckListener* l, int status) {
    // A null listener is allowed and gets no call.
    if (l) l->OnComplete(status, "", 0);
}

// A query whose success needs only a store effect before OnComplete.
void simple(const std::string& topic, const std::string& target, const std::string& requestType,
            std::function<void(CPayload&)> build, std::function<void()> onSuccess, PublishAckListener* listener) {
    // Runs onSuccess only for status 0, and before OnComplete, so a listener that reads the store
    // sees the change. The plan has no decode step, so any answer body is ignored.
    CQueryCommand::Plan s;
    s.topic = topic;
    s.target = target;
    s.requestType = requestType;
    s.build = std::move(build);
    s.deliver = [onSuccess = std::move(onSuccess), listener](CQueryCommand&, int status) {
        if (status == 0 && onSuccess) onSuccess();
        complete(listener, status);
    };
    startQuery(std::move(s));
}

// Joins the ids with newlines and no trailing one: a and b give a, a newline, then b. An empty
// list gives the empty string.
std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += "\n";
        out += id;
    }
    return out;
}

// One account of a pull or follow answer, stored.
void saveAccount(const CPayload& e, int type) {
    // The optional portraitUrl and extra are read only when present; otherwise they are stored as
    // empty strings.
    store().SavePublicService(e.Text("mpid").c_str(), type, e.Int("time"),
                              e.Has("portraitUrl") ? e.Text("portraitUrl").c_str() : "", e.Text("name").c_str(),
                              e.Has("extra") ? e.Text("extra").c_str() : "");
}

// A type text of mc maps to conversation type 7; anything else, a missing type included, maps to
// 8.
int accountType(const CPayload& e) { return e.Text("type") == "mc" ? 7 : 8; }

}  // namespace

// ---- the query command ----

void CQueryCommand::Encode() {
    // With no request type, the query goes out with an empty body. Otherwise build fills a fresh
    // payload of that type before it is serialised.
    std::string bytes;
    if (!plan_.requestType.empty()) {
        CPayload p = NewPayload(plan_.requestType);
        if (plan_.build) plan_.build(p);
        bytes = p.Serialize();
    }
    const std::string topic = plan_.topic;
    // targetIsUser sends to the bound user id instead of plan_.target.
    const std::string target = plan_.targetIsUser ? userId : plan_.target;
    SendQuery(topic, target, bytes);
}

void CQueryCommand::Decode() {
    // Decode runs only when the plan has a decoder, and it reads the answer as answerType.
    if (plan_.decode) plan_.decode(Answer(plan_.answerType));
}

void CQueryCommand::Deliver() {
    // deliver gets the final ack status, then the command deletes itself, so nothing may touch it
    // once Deliver has run.
    if (plan_.deliver) plan_.deliver(*this, ackStatus);
    delete this;
}

void startQuery(CQueryCommand::Plan plan) {
    CClientCore* core = CClientCore::Current();
    // The command lives on the heap and owns itself from here until Deliver deletes it.
    auto* command = new CQueryCommand(std::move(plan));
    // With no current core nothing can be sent, so instead of starting the command, OnAck is
    // called at once with 33001 and an empty text.
    if (!core) {
        command->OnAck(33001, "");
        return;
    }
    CCommand::Start(command, core);
}

// ---- groups ----

void syncGroups(const CGroupRecord* groups, int count, PublishAckListener* listener) {
    // The groups are copied into a shared vector, so the lambdas of both phases can still use the
    // list after the caller's array is gone.
    auto sorted = std::make_shared<std::vector<CGroupRecord>>(groups, groups + count);
    // Sorting by groupId makes the digest independent of the input order.
    std::sort(sorted->begin(), sorted->end(),
              [](const CGroupRecord& a, const CGroupRecord& b) { return std::strcmp(a.groupId, b.groupId) < 0; });
    std::string ids;
    for (const auto& g : *sorted) ids += g.groupId;
    // The digest is the MD5 hex of the sorted ids concatenated without separators.
    const std::string digest = md5Hex(ids);
    auto unchanged = std::make_shared<bool>(false);
    CQueryCommand::Plan s;
    s.topic = "uGcmpr";
    s.requestType = "GetUserInfoOutput";
    s.answerType = "GroupHashOutput";
    // A result of 0 in the answer is what marks the list as unchanged.
    s.decode = [unchanged](const CPayload& a) { *unchanged = a.Int("result") == 0; };
    s.deliver = [sorted, unchanged, digest, listener](CQueryCommand& c, int status) {
        // Only an answer can say the list is unchanged: a success without one counts as changed.
        if (status != 0 || (c.HasAnswer() && *unchanged)) {
            complete(listener, status);
            return;
        }
        // Changed: the whole list goes to the server, then into the store.
        CQueryCommand::Plan next;
        next.topic = "pGrps";
        next.requestType = "GroupInput";
        next.build = [sorted](CPayload& p) {
            // Each group goes out as one entry, with its id in userId and its name in userName.
            for (const auto& g : *sorted) p.AddEntry("groupInfo").Set("userId", g.groupId).Set("userName", g.groupName);
        };
        next.deliver = [sorted, listener](CQueryCommand&, int st) {
            // The store is replaced only after the server accepted the list.
            if (st == 0) store().SyncGroups(sorted->data(), static_cast<int>(sorted->size()));
            complete(listener, st);
        };
        auto* phase2 = new CQueryCommand(std::move(next));
        // The second phase runs on the first command's core. The first command deletes itself
        // after this lambda returns, while the second lives on.
        CCommand::Start(phase2, c.Core());
    };
    CClientCore* core = CClientCore::Current();
    // The user id is read at call time. With no core it is empty, and startQuery then fails the
    // command at once.
    const std::string user = core ? core->UserId() : std::string();
    // The request carries the user id, and the digest in userName.
    s.build = [digest, user](CPayload& p) { p.Set("userId", user).Set("userName", digest); };
    startQuery(std::move(s));
}

void joinGroup(const CGroupRecord& group, PublishAckListener* listener) {
    // Copied so that the success lambda holds the record after the caller's reference is gone.
    CGroupRecord g = group;
    simple("joinGrp", g.groupId, "GroupInput", [](CPayload& p) { p.AddEntry("groupInfo").Set("userId", "").Set("userName", ""); },
           [g] { store().JoinGroup(g); }, listener);
}

void quitGroup(const CGroupRecord& group, PublishAckListener* listener) {
    const std::string id = group.groupId;
    // No request type, so the exit goes out with an empty body. On success the store drops the
    // group as type 3.
    simple("exitGrp", id, "", nullptr, [id] { store().QuitGroup(id.c_str(), 3); }, listener);
}

// ---- discussions ----

void createDiscussion(const std::string& name, std::vector<std::string> userIds, CreateDiscussionListener* listener) {
    // Two steps: crDiz creates the discussion and returns its id, then invtDiz invites the users.
    // The discussion is stored only after both succeed.
    auto newId = std::make_shared<std::string>();
    CQueryCommand::Plan s;
    s.topic = "crDiz";
    s.requestType = "AddUnpushPeriodInput";
    // The name travels in the startTime field of AddUnpushPeriodInput, and the answer's startTime
    // holds the new id.
    s.build = [name](CPayload& p) { p.Set("startTime", name); };
    s.answerType = "AddUnpushPeriodInput";
    s.decode = [newId](const CPayload& a) { *newId = a.Text("startTime"); };
    s.deliver = [newId, name, userIds, listener](CQueryCommand& c, int status) {
        // With no listener the flow ends here: no invitation is sent and nothing is stored.
        if (!listener) return;
        if (status != 0) {
            listener->OnError(status);
            return;
        }
        if (newId->empty()) {
            // A success without an id is no discussion: reported as a bad answer, never as 0.
            listener->OnError(kImParameterInvalid);
            return;
        }
        const std::string id = *newId;
        // The creator is the user the first command was bound to.
        const std::string creator = c.BoundUserId();
        CQueryCommand::Plan next;
        next.topic = "invtDiz";
        next.target = id;
        next.requestType = "ChannelInvitationInput";
        next.build = [userIds](CPayload& p) {
            for (const auto& u : userIds) p.Add("users", u);
        };
        next.deliver = [id, name, creator, userIds, listener](CQueryCommand&, int st) {
            if (st != 0) {
                listener->OnError(st);
                return;
            }
            CDiscussionRecord r;
            r.discussionId.SetString(id.c_str());
            r.discussionName.SetString(name.c_str());
            r.conversationType = 2;
            r.creatorId.SetString(creator.c_str());
            // The members are the creator followed by the invited users, separated by newlines.
            // Creator alice with bob and carol gives alice, bob, carol and a count of 3.
            std::string members = creator;
            for (const auto& u : userIds) members += "\n" + u;
            r.memberIds.SetString(members.c_str());
            r.inviteStatus = 0;
            store().SaveDiscussion(id.c_str(), r, static_cast<int>(userIds.size()) + 1);
            listener->OnSuccess(id.c_str());
        };
        // The invitation runs on the same core as the creation.
        CCommand::Start(new CQueryCommand(std::move(next)), c.Core());
    };
    startQuery(std::move(s));
}

void inviteToDiscussion(const std::string& id, std::vector<std::string> userIds, PublishAckListener* listener) {
    // On success, the invited users are added to the stored discussion.
    simple("invtDiz", id, "ChannelInvitationInput",
           [userIds](CPayload& p) {
               for (const auto& u : userIds) p.Add("users", u);
           },
           [id, userIds] { store().AddDiscussionMembers(id.c_str(), userIds); }, listener);
}

void discussionInfo(const std::string& id, int type, DiscussionInfoListener* listener) {
    // The decode step fills the record and saves it to the store before deliver runs; deliver then
    // hands that same record to the listener.
    auto record = std::make_shared<CDiscussionRecord>();
    CQueryCommand::Plan s;
    s.topic = "dizInf";
    s.target = id;
    s.requestType = "ChannelInfosInput";
    s.build = [](CPayload& p) { p.SetInt("page", 0); };
    s.answerType = "ChannelInfoOutput";
    s.decode = [record](const CPayload& a) {
        std::vector<std::string> members;
        // Only the firstTenUserIds list is read, so memberIds and the saved count cover only the
        // ids that field holds.
        for (int i = 0; i < a.Count("firstTenUserIds"); ++i) members.push_back(a.Text("firstTenUserIds", i));
        record->discussionId.SetString(a.Text("channelId").c_str());
        record->discussionName.SetString(a.Text("channelName").c_str());
        record->conversationType = static_cast<int>(a.Int("type"));
        record->creatorId.SetString(a.Text("adminUserId").c_str());
        record->memberIds.SetString(joined(members).c_str());
        record->inviteStatus = static_cast<int>(a.Int("openStatus"));
        store().SaveDiscussion(a.Text("channelId").c_str(), *record, static_cast<int>(members.size()));
    };
    s.deliver = [record, id, listener](CQueryCommand&, int status) {
        if (status == 0) {
            if (listener) listener->OnSuccess(record.get());
            return;
        }
        // These four statuses are written as a conversation error for the discussion, type 2,
        // before the listener hears of the failure.
        if (status == 406 || status == 407 || status == 20406 || status == 20407) {
            store().SetConversationError(id.c_str(), 2, status, true);
        }
        if (listener) listener->OnError(status);
    };
    (void)type;
    startQuery(std::move(s));
}

void quitDiscussion(const std::string& id, PublishAckListener* listener) {
    // On success, QuitGroup removes the discussion from the store as type 2.
    simple("quitDiz", id, "ChannelInfosInput", [](CPayload& p) { p.SetInt("page", 0); },
           [id] { store().QuitGroup(id.c_str(), 2); }, listener);
}

void renameDiscussion(const std::string& id, const std::string& name, PublishAckListener* listener) {
    // The new name goes in startTime. The store rename follows a server success, and its result is
    // ignored.
    simple("rename", id, "AddUnpushPeriodInput", [name](CPayload& p) { p.Set("startTime", name); },
           [id, name] { (void)store().SetDiscussionName(id.c_str(), name.c_str()); }, listener);
}

void removeFromDiscussion(const std::string& id, const std::string& userId, PublishAckListener* listener) {
    // The removed user's id goes in startTime.
    simple("evctDiz", id, "AddUnpushPeriodInput", [userId](CPayload& p) { p.Set("startTime", userId); },
           [id, userId] { (void)store().RemoveDiscussionMember(id.c_str(), userId.c_str()); }, listener);
}

void setDiscussionInviteStatus(const std::string& id, int status, PublishAckListener* listener) {
    // The invite status travels in the page field.
    simple("pdOpen", id, "ChannelInfosInput", [status](CPayload& p) { p.SetInt("page", status); },
           [id, status] { store().SetDiscussionInviteStatus(id.c_str(), status); }, listener);
}

// ---- chat rooms ----

namespace {

void forgetChatRoom(const std::string& roomId, int type) {
    // The room's latest time goes back to 0, and its conversation and messages are removed from
    // the store.
    if (CClientCore* core = CClientCore::Current()) core->SetChatRoomLatestTime(roomId, 0);
    (void)store().RemoveConversation(roomId.c_str(), type, true);
    (void)store().ClearMessages(roomId.c_str(), type);
}

}  // namespace

void joinChatRoom(const std::string& roomId, int type, int messageCount, bool existing, bool keep,
                  PublishAckListener* listener) {
    CQueryCommand::Plan s;
    // existing chooses joinChrmR over joinChrm.
    s.topic = existing ? "joinChrmR" : "joinChrm";
    s.target = roomId;
    s.requestType = "ChannelInfosInput";
    s.build = [](CPayload& p) { p.SetInt("page", 0); };
    s.deliver = [roomId, type, messageCount, keep, listener](CQueryCommand& c, int status) {
        // Without keep, the local room data is dropped whatever the status, before any pull
        // starts.
        if (!keep) forgetChatRoom(roomId, type);
        if (status == 0 && c.Core()) {
            std::int64_t newest = 0;
            // The pull starts from the newest known time, the larger of the stored send time for
            // type 4 and the core's latest time. Stored 100 and core 150 start it at 150.
            store().GetMaxSendTime(4, roomId.c_str(), newest);
            newest = std::max(newest, c.Core()->ChatRoomLatestTime(roomId));
            // The pull is a separate command; the join's listener completes without waiting for
            // it.
            CCommand::Start(new CChatMessageCommand(roomId, newest, messageCount), c.Core());
        }
        complete(listener, status);
    };
    startQuery(std::move(s));
}

void quitChatRoom(const std::string& roomId, int type, PublishAckListener* listener) {
    simple("exitChrm", roomId, "ChannelInfosInput", [](CPayload& p) { p.SetInt("page", 0); },
           [roomId, type] { forgetChatRoom(roomId, type); }, listener);
}

void chatRoomInfo(const std::string& roomId, int memberCount, int order, ChatroomInfoListener* listener) {
    CQueryCommand::Plan s;
    s.topic = "queryChrmI";
    s.target = roomId;
    s.requestType = "ChannelInfosInput";
    // memberCount goes in page and order goes in number.
    s.build = [memberCount, order](CPayload& p) { p.SetInt("page", memberCount).SetInt("number", order); };
    s.answerType = "QueryChatroomInfoOutput";
    // The members are reported from the decode step; deliver speaks only on failure.
    s.decode = [listener](const CPayload& a) {
        if (!listener) return;
        const int total = static_cast<int>(a.Int("userTotalNums"));
        const int n = a.Count("userInfos");
        // An empty member list is reported as null with a count of 0.
        if (n == 0) {
            listener->OnSuccess(total, nullptr, 0);
            return;
        }
        auto* members = new CChatroomMemberRecord[static_cast<std::size_t>(n)];
        for (int i = 0; i < n; ++i) {
            CPayload e = a.Entry("userInfos", i);
            members[i].userId.SetString(e.Text("token").c_str());
            members[i].joinTime = e.Int("deadline");
        }
        listener->OnSuccess(total, members, n);
        // The array is freed right after OnSuccess, so the listener must copy whatever it keeps.
        delete[] members;
    };
    s.deliver = [listener](CQueryCommand&, int status) {
        if (status != 0 && listener) listener->OnError(status);
    };
    startQuery(std::move(s));
}

// ---- push settings ----

std::string blockPushTopic(int type, bool set, bool block) {
    // Types 2, 3 and 4 use D and all others use P. With set false the topic is a query, so type 1
    // gives qryPPush, while blocking type 3 gives blkDPush.
    const char* kind = (type == 2 || type == 3 || type == 4) ? "D" : "P";
    if (!set) return std::string("qry") + kind + "Push";
    return std::string(block ? "blk" : "unblk") + kind + "Push";
}

void blockPush(const std::string& targetId, int type, bool block, bool set, BizAckListener* listener) {
    CQueryCommand::Plan s;
    s.topic = blockPushTopic(type, set, block);
    s.requestType = "AddUnpushPeriodInput";
    s.build = [targetId](CPayload& p) { p.Set("startTime", targetId); };
    s.deliver = [targetId, type, block, set, listener](CQueryCommand&, int status) {
        // value is 100 for blocked and 0 for not blocked.
        int value = 0;
        if (status == 0) {
            // A successful set reports 100 only when blocking; a successful query, status 0,
            // reports not blocked.
            value = set && block ? 100 : 0;
        } else if (status == 1 && !set) {
            status = 0;  // a query's 1 means "blocked"
            value = 100;
        } else {
            if (listener) listener->OnComplete(status, 0);
            return;
        }
        // Both forms of success store the value. Any other failure reports 0 and leaves the store
        // alone.
        if (status == 0) (void)store().SetBlockPush(targetId.c_str(), type, value);
        if (listener) listener->OnComplete(status, value);
    };
    startQuery(std::move(s));
}

void addQuietHours(const std::string& start, int span, PublishAckListener* listener) {
    // The start text and the span go in startTime and period; nothing is stored locally.
    simple("addUnpush", "", "AddUnpushPeriodInput",
           [start, span](CPayload& p) { p.Set("startTime", start).SetInt("period", span); }, nullptr, listener);
}

void removeQuietHours(PublishAckListener* listener) {
    simple("delUnpush", "", "QueryUnpushPeriodOutput", [](CPayload& p) { p.SetInt("isUnpush", 0); }, nullptr, listener);
}

void queryQuietHours(PushSettingListener* listener) {
    auto start = std::make_shared<std::string>();
    auto span = std::make_shared<int>(0);
    CQueryCommand::Plan s;
    s.topic = "qryUnpush";
    s.requestType = "QueryUnpushPeriodOutput";
    s.build = [](CPayload& p) { p.SetInt("isUnpush", 0); };
    s.answerType = "QueryUnpushPeriodOutput";
    s.decode = [start, span](const CPayload& a) {
        // Only isUnpush 1 fills start and span. Otherwise the listener gets an empty start and a
        // span of 0.
        if (a.Int("isUnpush") == 1) {
            *start = a.Text("startTime");
            *span = static_cast<int>(a.Int("period"));
        }
    };
    s.deliver = [start, span, listener](CQueryCommand&, int status) {
        if (!listener) return;
        if (status == 0) {
            listener->OnSuccess(start->c_str(), *span);
        } else {
            listener->OnError(status);
        }
    };
    startQuery(std::move(s));
}

// ---- blacklist ----

namespace {

CQueryCommand::Plan blacklistSpec(const char* topic, const std::string& userId) {
    // Every blacklist call is sent to the bound user, with the other user's id in startTime.
    CQueryCommand::Plan s;
    s.topic = topic;
    s.targetIsUser = true;
    s.requestType = "AddUnpushPeriodInput";
    s.build = [userId](CPayload& p) { p.Set("startTime", userId); };
    return s;
}

}  // namespace

void addToBlacklist(const std::string& userId, PublishAckListener* listener) {
    auto s = blacklistSpec("addBlack", userId);
    s.deliver = [listener](CQueryCommand&, int status) { complete(listener, status); };
    startQuery(std::move(s));
}

void removeFromBlacklist(const std::string& userId, PublishAckListener* listener) {
    auto s = blacklistSpec("rmBlack", userId);
    s.deliver = [listener](CQueryCommand&, int status) { complete(listener, status); };
    startQuery(std::move(s));
}

void blacklistStatus(const std::string& userId, BizAckListener* listener) {
    auto s = blacklistSpec("blackStat", userId);
    s.deliver = [listener](CQueryCommand&, int status) {
        if (!listener) return;
        // Status 1 means listed and is reported as success with 101. Any other status, 0 included,
        // reports a value of 0.
        if (status == 1) {
            listener->OnComplete(0, 101);  // blacklisted
        } else {
            listener->OnComplete(status, 0);
        }
    };
    startQuery(std::move(s));
}

void blacklist(BlacklistInfoListener* listener) {
    auto ids = std::make_shared<std::string>();
    CQueryCommand::Plan s;
    s.topic = "getBlack";
    s.targetIsUser = true;
    s.requestType = "ChannelInfosInput";
    s.build = [](CPayload& p) { p.SetInt("page", 0); };
    s.answerType = "ChannelInvitationInput";
    s.decode = [ids](const CPayload& a) {
        std::vector<std::string> users;
        for (int i = 0; i < a.Count("users"); ++i) {
            // Empty ids are skipped.
            if (!a.Text("users", i).empty()) users.push_back(a.Text("users", i));
        }
        *ids = joined(users);
    };
    s.deliver = [ids, listener](CQueryCommand&, int status) {
        if (!listener) return;
        if (status == 0) {
            // An empty list is reported as null rather than as an empty string.
            listener->OnSuccess(ids->empty() ? nullptr : ids->c_str());
        } else {
            listener->OnError(status);
        }
    };
    startQuery(std::move(s));
}

// ---- users ----

void userInfo(const std::string& userId, UserInfoListener* listener) {
    struct Info {
        std::string id, name, portrait;
    };
    auto info = std::make_shared<Info>();
    CQueryCommand::Plan s;
    s.topic = "userInf";
    s.target = userId;
    s.targetIsUser = userId.empty();  // an empty id stands for the current user
    s.requestType = "ChannelInfosInput";
    s.build = [](CPayload& p) { p.SetInt("page", 1); };
    s.answerType = "GetUserInfoOutput";
    s.decode = [info](const CPayload& a) {
        info->id = a.Text("userId");
        info->name = a.Text("userName");
        info->portrait = a.Text("userPortrait");
        // The answer is saved during decode, before the listener hears of it, under the id the
        // answer gives rather than the one requested.
        store().SaveUserInfo(info->id.c_str(), 1, info->name.c_str(), info->portrait.c_str());
    };
    s.deliver = [info, listener](CQueryCommand&, int status) {
        if (!listener) return;
        if (status == 0) {
            listener->OnSuccess(info->id.c_str(), info->name.c_str(), info->portrait.c_str());
        } else {
            listener->OnError(status);
        }
    };
    startQuery(std::move(s));
}

void uploadUserData(const std::string& profile, PublishAckListener* listener) {
    // The profile travels in startTime, and nothing is stored locally.
    simple("SuExtend", "", "AddUnpushPeriodInput", [profile](CPayload& p) { p.Set("startTime", profile); }, nullptr,
           listener);
}

void downloadUserData(CreateDiscussionListener* listener) {
    auto text = std::make_shared<std::string>();
    CQueryCommand::Plan s;
    s.topic = "GuExtend";
    s.requestType = "DownUserExtendOutput";
    s.build = [](CPayload& p) { p.SetInt("nothing", 0); };
    s.answerType = "DownUserExtendOutput";
    s.decode = [text](const CPayload& a) {
        // A missing info field leaves the text empty.
        if (a.Has("info")) *text = a.Text("info");
    };
    s.deliver = [text, listener](CQueryCommand&, int status) {
        if (!listener) return;
        if (status == 0) {
            listener->OnSuccess(text->c_str());
        } else {
            listener->OnError(status);
        }
    };
    startQuery(std::move(s));
}

void uploadUserInfo(const std::string& first, const std::string& second, int mode, TokenListener* listener) {
    auto token = std::make_shared<std::string>();
    CQueryCommand::Plan s;
    // A non-zero mode sends both strings on upUExt, while mode 0 sends only first on ssoToken. In
    // both cases the answer's startTime is the token.
    if (mode != 0) {
        s.topic = "upUExt";
        s.requestType = "GetUserInfoOutput";
        s.build = [first, second](CPayload& p) { p.Set("userId", first).Set("userName", second); };
    } else {
        s.topic = "ssoToken";
        s.requestType = "AddUnpushPeriodInput";
        s.build = [first](CPayload& p) { p.Set("startTime", first); };
    }
    s.answerType = "AddUnpushPeriodInput";
    s.decode = [token](const CPayload& a) { *token = a.Text("startTime"); };
    s.deliver = [token, listener](CQueryCommand&, int status) {
        // The listener hears even on failure, with whatever token was decoded, or an empty one if
        // none was.
        if (listener) listener->OnComplete(status, token->c_str());
    };
    startQuery(std::move(s));
}

// ---- public-service accounts ----

int searchMask(int kind, int searchType) {
    // kind 1, kind 0 and any other kind each give one mask for searchType 0 and another for every
    // other searchType.
    if (kind == 1) return searchType == 0 ? 9 : 33;
    if (kind == 0) return searchType == 0 ? 15 : 51;
    return searchType == 0 ? 6 : 18;
}

void pullAccounts() {
    std::string digest;
    std::int64_t newest = 0;
    // The stored digest and newest time go to the server with the request.
    store().GetPublicServiceDigest(digest, newest);
    CQueryCommand::Plan s;
    s.topic = "pullMp";
    s.requestType = "GetQNupTokenOutput";
    s.build = [digest, newest](CPayload& p) { p.SetInt("deadline", newest).Set("token", digest); };
    s.answerType = "PullMpOutput";
    s.decode = [](const CPayload& a) {
        // Status 1 in the answer clears every stored account before the listed ones are saved.
        if (a.Int("status") == 1) store().ClearPublicServices();
        for (int i = 0; i < a.Count("info"); ++i) {
            CPayload e = a.Entry("info", i);
            saveAccount(e, accountType(e));
        }
        // The purge runs after every decoded pull answer, whether or not the list was cleared.
        store().PurgePublicServiceConversations();
    };
    s.deliver = [](CQueryCommand& c, int status) {
        // No listener here: the outcome only sets whether the account list is known, true for
        // status 0.
        if (c.Core()) c.Core()->SetAccountListKnown(status == 0);
    };
    startQuery(std::move(s));
}

void subscribe(const std::string& accountId, int type, bool follow, PublishAckListener* listener) {
    CQueryCommand::Plan s;
    // Type 7 uses the mc prefix and anything else mp, so following type 7 gives mcFollow and
    // unfollowing type 8 gives mpUnFollow.
    s.topic = std::string(type == 7 ? "mc" : "mp") + (follow ? "Follow" : "UnFollow");
    s.requestType = "AddUnpushPeriodInput";
    s.build = [accountId](CPayload& p) { p.Set("startTime", accountId); };
    s.answerType = "MPFollowOutput";
    // The store changes during decode. An unfollow deletes the account's conversation data, and a
    // follow saves only the first info entry, if there is one.
    s.decode = [accountId, type, follow](const CPayload& a) {
        if (!follow) {
            store().DeleteConversationData(accountId.c_str(), type, true);
        } else if (a.Count("info") > 0) {
            saveAccount(a.Entry("info", 0), type);
        }
    };
    s.deliver = [listener](CQueryCommand&, int status) { complete(listener, status); };
    startQuery(std::move(s));
}

void searchAccounts(const std::string& key, int kind, int searchType, AccountListener* listener) {
    CQueryCommand::Plan s;
    s.topic = "schMp";
    s.requestType = "DownUserExtendOutput";
    // The mask from searchMask goes in the nothing field and the key goes in info.
    const int mask = searchMask(kind, searchType);
    s.build = [key, mask](CPayload& p) { p.SetInt("nothing", mask).Set("info", key); };
    s.answerType = "PullMpOutput";
    s.decode = [listener](const CPayload& a) {
        if (!listener) return;
        const int n = a.Count("info");
        // With no results the listener gets null and 0. The array is freed after OnSuccess, so the
        // listener must copy what it keeps.
        auto* accounts = n > 0 ? new CAccountRecord[static_cast<std::size_t>(n)] : nullptr;
        for (int i = 0; i < n; ++i) {
            CPayload e = a.Entry("info", i);
            accounts[i].publicServiceId.SetString(e.Text("mpid").c_str());
            accounts[i].name.SetString(e.Text("name").c_str());
            accounts[i].conversationType = accountType(e);
            accounts[i].portraitUrl.SetString(e.Has("portraitUrl") ? e.Text("portraitUrl").c_str() : "");
            accounts[i].settings.SetString(e.Has("extra") ? e.Text("extra").c_str() : "");
        }
        listener->OnSuccess(accounts, n);
        delete[] accounts;
    };
    s.deliver = [listener](CQueryCommand&, int status) {
        if (status != 0 && listener) listener->OnError(status);
    };
    startQuery(std::move(s));
}

}  // namespace Corvane
