// Requests for groups, discussions, chat rooms, push settings, the blacklist, user data and
// public-service accounts. Each is one query: a payload built on the calling thread, an answer
// read on the connection thread, a store effect on success and exactly one listener call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "messaging/command.h"
#include "messaging/im_api.h"

namespace Corvane {

class CQueryCommand : public CCommand {
public:
    struct Plan {
        std::string topic;
        std::string target;
        bool targetIsUser = false;       // the target is the bound user id
        std::string requestType;         // empty: an empty payload
        std::function<void(CPayload&)> build;
        std::string answerType;          // read on success when set
        std::function<void(const CPayload&)> decode;
        // Store effects and the one listener call; the command deletes itself afterwards.
        std::function<void(CQueryCommand&, int status)> deliver;
    };
    explicit CQueryCommand(Plan plan) : plan_(std::move(plan)) {}
    void Encode() override;
    void Decode() override;
    void Deliver() override;

    const std::string& BoundUserId() const { return userId; }
    CClientCore* Core() const { return core; }
    bool HasAnswer() const { return hasAnswer; }

private:
    Plan plan_;
};

// Starts the command on the current core.
void startQuery(CQueryCommand::Plan plan);

// ---- groups, discussions, chat rooms ----
void syncGroups(const CGroupRecord* groups, int count, PublishAckListener* listener);
void joinGroup(const CGroupRecord& group, PublishAckListener* listener);
void quitGroup(const CGroupRecord& group, PublishAckListener* listener);
void createDiscussion(const std::string& name, std::vector<std::string> userIds, CreateDiscussionListener* listener);
void inviteToDiscussion(const std::string& id, std::vector<std::string> userIds, PublishAckListener* listener);
void discussionInfo(const std::string& id, int type, DiscussionInfoListener* listener);
void quitDiscussion(const std::string& id, PublishAckListener* listener);
void renameDiscussion(const std::string& id, const std::string& name, PublishAckListener* listener);
void removeFromDiscussion(const std::string& id, const std::string& userId, PublishAckListener* listener);
void setDiscussionInviteStatus(const std::string& id, int status, PublishAckListener* listener);
void joinChatRoom(const std::string& roomId, int type, int messageCount, bool existing, bool keep,
                  PublishAckListener* listener);
void quitChatRoom(const std::string& roomId, int type, PublishAckListener* listener);
void chatRoomInfo(const std::string& roomId, int memberCount, int order, ChatroomInfoListener* listener);

// ---- push settings, blacklist, users ----
// Topic of a push-block operation: query when `set` is false.
std::string blockPushTopic(int conversationType, bool set, bool block);
void blockPush(const std::string& targetId, int type, bool block, bool set, BizAckListener* listener);
void addQuietHours(const std::string& start, int span, PublishAckListener* listener);
void removeQuietHours(PublishAckListener* listener);
void queryQuietHours(PushSettingListener* listener);
void addToBlacklist(const std::string& userId, PublishAckListener* listener);
void removeFromBlacklist(const std::string& userId, PublishAckListener* listener);
void blacklistStatus(const std::string& userId, BizAckListener* listener);
void blacklist(BlacklistInfoListener* listener);
void userInfo(const std::string& userId, UserInfoListener* listener);
void uploadUserData(const std::string& profile, PublishAckListener* listener);
void downloadUserData(CreateDiscussionListener* listener);
void uploadUserInfo(const std::string& first, const std::string& second, int mode, TokenListener* listener);

// ---- public-service accounts ----
// Search mask of an account search.
int searchMask(int kind, int searchType);
void pullAccounts();
void subscribe(const std::string& accountId, int type, bool follow, PublishAckListener* listener);
void searchAccounts(const std::string& key, int kind, int searchType, AccountListener* listener);

}  // namespace Corvane
