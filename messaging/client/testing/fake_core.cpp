/*
 * Stands in for the core's C-level im_* functions by recording each call's name, its arguments
 * turned into strings, its listener and its calling thread in the process-wide FakeCore.
 * Server-style calls also give their listener to a FakePending, and a call can be refused at once
 * with a code the test queued earlier. Store reads answer from the Answers the test set. FakeCore
 * guards its calls, answers and listeners with one mutex and signals each new call so waitFor can
 * block on it. It also owns one worker thread that runs the test's jobs in order. A test sets
 * answers and refusals before driving the facade, inspects or answers the recorded calls
 * afterwards, and uses discardPending or reset to release listeners nobody answered.
 */
#include "fake_core.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <future>

using namespace Corvane;
using qx::testing::FakeCore;

namespace {

// A null pointer is recorded as "<null>", so a recorded null can be told apart from an empty
// string.
std::string s(const char* text) { return text ? std::string(text) : std::string("<null>"); }
std::string n(std::int64_t v) { return std::to_string(v); }

// Joins the group ids with commas and adds "=name" when the name is not empty. Records "g1" named
// "A" and "g2" with no name give "g1=A,g2". A null array or a count of zero or less gives an empty
// string.
std::string groups(const CGroupRecord* records, int count) {
    std::string out;
    for (int i = 0; records && i < count; ++i) {
        if (i) out += ",";
        out += records[i].groupId;
        if (records[i].groupName[0]) out += std::string("=") + records[i].groupName;
    }
    return out;
}

FakeCore& fake() { return FakeCore::instance(); }

// The fake's hold of a one-shot listener (none for no listener).
template <class L>
std::shared_ptr<qx::testing::FakePending> oneShot(L* listener) {
    // With no listener there is nothing to own, so the recorded call carries no pending entry.
    if (!listener) return nullptr;
    auto pending = std::make_shared<qx::testing::FakePending>();
    // The lambda captures the raw listener pointer. It is only called by discardPending, and only
    // while nobody has marked the entry answered, so each listener is deleted at most once this
    // way.
    pending->discard = [listener] { delete listener; };
    return pending;
}

// A server call: recorded; refused at once when the test asked for it.
template <class L>
bool server(const char* name, std::vector<std::string> args, L* listener) {
    // The pending entry is made before recording so that the recorded FakeCall holds it and can be
    // answered or discarded later.
    std::shared_ptr<qx::testing::FakePending> pending = oneShot(listener);
    fake().record(name, std::move(args), listener, pending);
    if (!listener) return false;
    // Only calls that have a listener reach this point. A listener-less call therefore never uses
    // up a queued refusal.
    if (auto code = fake().takeRefusal()) {
        // Marking the entry answered before the callback keeps discardPending from deleting this
        // listener later.
        pending->answered = true;
        // The callback shape is chosen at compile time, in this order: OnError(code), then
        // OnComplete(code, string, int64), then OnComplete(code, int), else OnComplete(code, "").
        // A listener that has several of these overloads gets the first one that matches. The
        // refusal runs at once on the calling thread, not on the connection thread.
        if constexpr (requires { listener->OnError(0); }) {
            listener->OnError(*code);
        } else if constexpr (requires { listener->OnComplete(0, "", std::int64_t{0}); }) {
            listener->OnComplete(*code, "", 0);
        } else if constexpr (requires { listener->OnComplete(0, 0); }) {
            listener->OnComplete(*code, 0);
        } else {
            listener->OnComplete(*code, "");
        }
        return false;
    }
    return true;
}

}  // namespace

// ---- the fake's own machinery ------------------------------------------------------------------

struct FakeCore::Thread {
    // The worker's state. The thread member is declared last on purpose: members start in
    // declaration order, and its body uses the mutex, the queue and the flag, so those must exist
    // before it starts.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
    std::thread thread{[this] {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                // The predicate guards against spurious wakeups and against a notify that arrives
                // before the wait begins.
                cv.wait(lock, [&] { return stop || !jobs.empty(); });
                // The loop exits only when stop is set and the queue is empty, so jobs queued
                // before shutdown still run.
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // The job runs without the lock, so others can queue jobs meanwhile. A job must not
            // call onConnectionThread itself, because that would wait on this same thread forever.
            job();
        }
    }};
    // Sets stop under the lock so the worker cannot miss it between its check and its wait. The
    // destructor then wakes the worker and joins it after the remaining jobs finish.
    ~Thread() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        cv.notify_all();
        thread.join();
    }
};

// The worker thread starts here and lasts as long as the FakeCore.
FakeCore::FakeCore() : thread_(std::make_shared<Thread>()) {}

FakeCore& FakeCore::instance() {
    // The instance is allocated once and never deleted, so it is not destroyed at exit and its
    // thread is never joined.
    static FakeCore* core = new FakeCore();
    return *core;
}

void FakeCore::reset() {
    // This runs before taking mutex_ because discardPending locks mutex_ itself. It also has to
    // run before calls_ is cleared, since clearing would drop the only handles to the pending
    // listeners.
    discardPending();
    std::lock_guard lock(mutex_);
    calls_.clear();
    // Restores the defaults: ids from 1, the store open, no unread count, nothing stored and no
    // refusals.
    answers_ = Answers{};
    // Only the pointers are forgotten; the registered listeners are not deleted.
    messageListener_ = nullptr;
    statusListener_ = nullptr;
}

void FakeCore::record(std::string name, std::vector<std::string> args, void* listener,
                      std::shared_ptr<FakePending> pending) {
    {
        std::lock_guard lock(mutex_);
        // The calling thread's id is stored so a test can check which thread made the call, for
        // example against connectionThreadId().
        calls_.push_back({std::move(name), std::move(args), listener, std::this_thread::get_id(), std::move(pending)});
    }
    // Notifies after the lock is released and wakes every waitFor blocked on changed_.
    changed_.notify_all();
}

void FakeCore::discardPending() {
    std::vector<std::shared_ptr<FakePending>> open;
    {
        std::lock_guard lock(mutex_);
        // exchange(true) claims each open entry exactly once. Entries already answered through
        // as() or a refusal are skipped.
        for (auto& c : calls_)
            if (c.pending && !c.pending->answered.exchange(true)) open.push_back(c.pending);
    }
    // Listeners are deleted outside the lock, so mutex_ is free while their destructors run.
    for (auto& p : open) p->discard();
}

// Returns a copy taken under the lock, so the caller can read it while new calls are recorded.
std::vector<qx::testing::FakeCall> FakeCore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<qx::testing::FakeCall> FakeCore::calls(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeCall> out;
    for (const auto& c : calls_)
        if (c.name == name) out.push_back(c);
    return out;
}

std::size_t FakeCore::count(const std::string& name) const { return calls(name).size(); }

// Gives the most recent call with that name, or nothing if it was never called since the last
// reset.
std::optional<qx::testing::FakeCall> FakeCore::last(const std::string& name) const {
    auto all = calls(name);
    if (all.empty()) return std::nullopt;
    return all.back();
}

// Counts every matching call since the last reset, not only new ones. With one earlier call and
// wanted 2, it returns as soon as the next call is recorded. The count is rechecked on each notify
// from record, and the method returns false if the count is still short after 5 s.
bool FakeCore::waitFor(const std::string& name, std::size_t wanted) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
        std::size_t k = 0;
        for (const auto& c : calls_)
            if (c.name == name) ++k;
        return k >= wanted;
    });
}

void FakeCore::onConnectionThread(const std::function<void()>& fn) {
    // A shared promise lets the job, copied into the queue, signal completion back to this caller.
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    {
        std::lock_guard lock(thread_->mutex);
        thread_->jobs.push_back([fn, done] {
            fn();
            done->set_value();
        });
    }
    thread_->cv.notify_all();
    // Blocks until fn has run, so whatever fn did is complete when this returns.
    result.wait();
}

// Compare this with FakeCall::thread to see whether a call came from the connection thread.
std::thread::id FakeCore::connectionThreadId() { return thread_->thread.get_id(); }

Corvane::MessageListener* FakeCore::messageListener() const {
    std::lock_guard lock(mutex_);
    return messageListener_;
}

Corvane::ExceptionListener* FakeCore::statusListener() const {
    std::lock_guard lock(mutex_);
    return statusListener_;
}

// Sets both listeners under one lock. The single setters below pass the current value of the other
// one to keep it.
void FakeCore::setListeners(Corvane::MessageListener* messages, Corvane::ExceptionListener* status) {
    std::lock_guard lock(mutex_);
    messageListener_ = messages;
    statusListener_ = status;
}

// Returns a copy. A test that changes one field must pass the whole struct back through
// setAnswers.
FakeCore::Answers FakeCore::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

void FakeCore::setAnswers(const Answers& a) {
    std::lock_guard lock(mutex_);
    answers_ = a;
}

// Returns -1 without advancing while the store is closed. Otherwise it returns the current id and
// then increments it, so the defaults give 1, 2, 3 and so on.
std::int64_t FakeCore::takeMessageId() {
    std::lock_guard lock(mutex_);
    if (!answers_.storeOpen) return -1;
    return answers_.nextMessageId++;
}

// Refusals are used in first-in, first-out order. With {5, 7}, the next two server calls that have
// listeners are refused with 5 and then 7, and the third goes through.
std::optional<int> FakeCore::takeRefusal() {
    std::lock_guard lock(mutex_);
    if (answers_.refuseWithCode.empty()) return std::nullopt;
    const int code = answers_.refuseWithCode.front();
    answers_.refuseWithCode.erase(answers_.refuseWithCode.begin());
    return code;
}

// ---- the boundary ------------------------------------------------------------------------------

Corvane::CClientCore* im_init_client(const char* appKey, const char* bundleId, const char* deviceToken,
                                     const char* cacheDirectory, const char* documentsDirectory) {
    // Hands back no core object; only the recorded arguments matter.
    fake().record("im_init_client", {s(appKey), s(bundleId), s(deviceToken), s(cacheDirectory), s(documentsDirectory)});
    return nullptr;
}
void im_set_device_token(const char* token) { fake().record("im_set_device_token", {s(token)}); }
void im_set_device_info(const char* maker, const char* model, const char* os, const char* network, const char* carrier) {
    fake().record("im_set_device_info", {s(maker), s(model), s(os), s(network), s(carrier)});
}
void im_set_environment(int code, const void* attachment, int length) {
    // The attachment is copied as exactly length bytes, so zero bytes inside it are kept.
    fake().record("im_set_environment",
                  {n(code), attachment ? std::string(static_cast<const char*>(attachment), length) : "<null>"});
}
int im_register_message_type(const char* objectName, int flags) {
    fake().record("im_register_message_type", {s(objectName), n(flags)});
    return 0;
}
void im_set_receive_message_listener(MessageListener* listener) {
    fake().record("im_set_receive_message_listener", {}, listener);
    // Updates only the message listener by passing the current status listener back in with it.
    fake().setListeners(listener, fake().statusListener());
}
void im_set_connection_status_listener(ExceptionListener* listener) {
    fake().record("im_set_connection_status_listener", {}, listener);
    fake().setListeners(fake().messageListener(), listener);
}
void im_set_navi_data_listener(NaviDataListener* listener) { fake().record("im_set_navi_data_listener", {}, listener); }
void im_connect(const char* token, ConnectAckListener* listener) {
    // This goes through oneShot directly rather than server(), so a queued refusal never answers
    // the connect listener. The test must answer or discard it.
    fake().record("im_connect", {s(token)}, listener, oneShot(listener));
}
void im_disconnect(int reason) { fake().record("im_disconnect", {n(reason)}); }

void im_send_message(const char* targetId, int conversationType, int transferType, const char* objectName,
                     const char* content, const char* pushText, const char* pushData, std::int64_t messageId,
                     PublishAckListener* listener) {
    server("im_send_message",
           {s(targetId), n(conversationType), n(transferType), s(objectName), s(content), s(pushText), s(pushData),
            n(messageId)},
           listener);
}
void im_send_file(const char* targetId, int conversationType, int mediaType, const void* data, std::int64_t size,
                  ImageListener* listener) {
    server("im_send_file",
           {s(targetId), n(conversationType), n(mediaType),
            data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : "<null>"},
           listener);
}
void im_download_media_file(const char* targetId, int conversationType, int mediaType, const char* url,
                            ImageListener* listener) {
    server("im_download_media_file", {s(targetId), n(conversationType), n(mediaType), s(url)}, listener);
}

std::int64_t im_save_message(const char* targetId, int conversationType, const char* objectName,
                             const char* senderUserId, const char* content, const char* pushText,
                             const char* pushData, int received, int readStatus) {
    // The id is taken before recording so the recorded arguments end with the returned id, which
    // is -1 while the store is closed.
    const std::int64_t id = fake().takeMessageId();
    fake().record("im_save_message", {s(targetId), n(conversationType), s(objectName), s(senderUserId), s(content),
                                      s(pushText), s(pushData), n(received), n(readStatus), n(id)});
    return id;
}
bool im_get_message(std::int64_t messageId, CMessageRecord*) {
    fake().record("im_get_message", {n(messageId)});
    // Always reports the message as not found and leaves the output record untouched.
    return false;
}
std::int64_t im_get_message_send_time(std::int64_t messageId) {
    fake().record("im_get_message_send_time", {n(messageId)});
    return 0;
}
bool im_get_history_messages(const char* targetId, int conversationType, const char* objectName,
                             std::int64_t oldestMessageId, int count, CMessageRecord**, int* length) {
    fake().record("im_get_history_messages",
                  {s(targetId), n(conversationType), s(objectName), n(oldestMessageId), n(count)});
    // Reports an empty history. The output list pointer is not written.
    if (length) *length = 0;
    return true;
}
bool im_delete_messages(const std::int64_t* ids, int count) {
    std::string list;
    // Ids are joined with commas, so {3, 4} is recorded as "3,4".
    for (int i = 0; ids && i < count; ++i) list += (i ? "," : "") + n(ids[i]);
    fake().record("im_delete_messages", {list});
    return true;
}
bool im_clear_messages(const char* targetId, int conversationType) {
    fake().record("im_clear_messages", {s(targetId), n(conversationType)});
    // Clearing succeeds exactly when the test left the store open.
    return fake().answers().storeOpen;
}
bool im_set_message_extra(std::int64_t messageId, const char* extra) {
    fake().record("im_set_message_extra", {n(messageId), s(extra)});
    return true;
}
bool im_set_message_received_status(std::int64_t messageId, int status) {
    fake().record("im_set_message_received_status", {n(messageId), n(status)});
    return true;
}
bool im_set_message_sent_status(std::int64_t messageId, int status) {
    fake().record("im_set_message_sent_status", {n(messageId), n(status)});
    return true;
}
bool im_set_message_content(std::int64_t messageId, const char* content) {
    fake().record("im_set_message_content", {n(messageId), s(content)});
    return true;
}
static std::string types(const int* list, int count) {
    std::string out;
    for (int i = 0; list && i < count; ++i) out += (i ? "," : "") + n(list[i]);
    return out;
}
bool im_get_conversation_list(const int* conversationTypes, int count, CConversationRecord** conversations,
                              int* length) {
    fake().record("im_get_conversation_list", {types(conversationTypes, count)});
    // Gives back an empty list: a null array and a length of zero.
    if (conversations) *conversations = nullptr;
    if (length) *length = 0;
    return true;
}
bool im_get_conversation(const char* targetId, int conversationType, CConversationRecord*) {
    fake().record("im_get_conversation", {s(targetId), n(conversationType)});
    return false;
}
bool im_remove_conversation(const char* targetId, int conversationType) {
    fake().record("im_remove_conversation", {s(targetId), n(conversationType)});
    return true;
}
bool im_clear_conversations(const int* conversationTypes, int count) {
    fake().record("im_clear_conversations", {types(conversationTypes, count)});
    return true;
}
bool im_clear_messages_unread_status(const char* targetId, int conversationType) {
    fake().record("im_clear_messages_unread_status", {s(targetId), n(conversationType)});
    return true;
}
bool im_set_conversation_to_top(const char* targetId, int conversationType, int isTop) {
    fake().record("im_set_conversation_to_top", {s(targetId), n(conversationType), n(isTop)});
    return true;
}
int im_get_total_unread_count() {
    fake().record("im_get_total_unread_count", {});
    return fake().answers().totalUnread;
}
int im_get_unread_count(const char* targetId, int conversationType) {
    fake().record("im_get_unread_count", {s(targetId), n(conversationType)});
    return 0;
}
int im_get_message_count(const char* targetId, int conversationType) {
    fake().record("im_get_message_count", {s(targetId), n(conversationType)});
    return 0;
}
int im_get_unread_count_by_types(const int* conversationTypes, int count) {
    fake().record("im_get_unread_count_by_types", {types(conversationTypes, count)});
    return 0;
}
bool im_get_text_message_draft(const char* targetId, int conversationType, CDataBuffer*) {
    fake().record("im_get_text_message_draft", {s(targetId), n(conversationType)});
    return false;
}
bool im_save_text_message_draft(const char* targetId, int conversationType, const char* draft) {
    fake().record("im_save_text_message_draft", {s(targetId), n(conversationType), s(draft)});
    return true;
}
bool im_get_local_discussion(const char* discussionId, int conversationType, CDiscussionRecord* discussion) {
    fake().record("im_get_local_discussion", {s(discussionId), n(conversationType)});
    // Fills the record only when the test stored a discussion name and an output record was given.
    // It echoes the asked id together with the stored name.
    const auto name = fake().answers().localDiscussionName;
    if (!name || !discussion) return false;
    discussion->discussionId.SetString(discussionId);
    discussion->discussionName.SetString(name->c_str());
    return true;
}
bool im_set_local_discussion_name(const char* discussionId, const char* name) {
    fake().record("im_set_local_discussion_name", {s(discussionId), s(name)});
    return true;
}
bool im_remove_local_discussion_members(const char* discussionId, const char* userIds) {
    fake().record("im_remove_local_discussion_members", {s(discussionId), s(userIds)});
    return true;
}
bool im_get_local_notification_status(const char* targetId, int conversationType, std::uint32_t* status) {
    fake().record("im_get_local_notification_status", {s(targetId), n(conversationType)});
    const auto stored = fake().answers().localNotificationStatus;
    // With no stored status it returns false and does not write *status.
    if (!stored) return false;
    *status = *stored;
    return true;
}
bool im_get_public_service_profile(const char* id, int conversationType, CPublicServiceRecord*) {
    fake().record("im_get_public_service_profile", {s(id), n(conversationType)});
    return false;
}
bool im_get_public_service_list(CAccountRecord** accounts, int* count) {
    fake().record("im_get_public_service_list", {});
    if (accounts) *accounts = nullptr;
    if (count) *count = 0;
    return true;
}
bool im_save_pending_read_receipt(const char* targetId, int conversationType, std::int64_t time, const char* flag) {
    fake().record("im_save_pending_read_receipt", {s(targetId), n(conversationType), n(time), s(flag)});
    return true;
}
bool im_set_messages_read_receipt(const char* targetId, int conversationType, std::int64_t time) {
    fake().record("im_set_messages_read_receipt", {s(targetId), n(conversationType), n(time)});
    return true;
}

void im_create_discussion(const char* name, const CGroupRecord* members, int count,
                          CreateDiscussionListener* listener) {
    // The count is recorded next to the joined list, so a null array with count 2 is recorded as
    // "" and "2".
    server("im_create_discussion", {s(name), groups(members, count), n(count)}, listener);
}
void im_add_member_to_discussion(const char* id, const CGroupRecord* members, int count,
                                 PublishAckListener* listener) {
    server("im_add_member_to_discussion", {s(id), groups(members, count), n(count)}, listener);
}
void im_quit_discussion(const char* id, PublishAckListener* listener) { server("im_quit_discussion", {s(id)}, listener); }
void im_remove_member_from_discussion(const char* id, const char* userId, PublishAckListener* listener) {
    server("im_remove_member_from_discussion", {s(id), s(userId)}, listener);
}
void im_get_discussion(const char* id, int conversationType, DiscussionInfoListener* listener) {
    server("im_get_discussion", {s(id), n(conversationType)}, listener);
}
void im_set_discussion_name(const char* id, const char* name, PublishAckListener* listener) {
    server("im_set_discussion_name", {s(id), s(name)}, listener);
}
void im_set_discussion_invite_status(const char* id, int status, PublishAckListener* listener) {
    server("im_set_discussion_invite_status", {s(id), n(status)}, listener);
}
void im_get_user_info(const char* userId, UserInfoListener* listener) { server("im_get_user_info", {s(userId)}, listener); }
void im_add_to_blacklist(const char* userId, PublishAckListener* listener) {
    server("im_add_to_blacklist", {s(userId)}, listener);
}
void im_remove_from_blacklist(const char* userId, PublishAckListener* listener) {
    server("im_remove_from_blacklist", {s(userId)}, listener);
}
void im_get_blacklist_status(const char* userId, BizAckListener* listener) {
    server("im_get_blacklist_status", {s(userId)}, listener);
}
void im_get_blacklist(BlacklistInfoListener* listener) { server("im_get_blacklist", {}, listener); }
void im_set_conversation_notification_status(const char* targetId, int conversationType, int blocked,
                                             BizAckListener* listener) {
    server("im_set_conversation_notification_status", {s(targetId), n(conversationType), n(blocked)}, listener);
}
void im_get_conversation_notification_status(const char* targetId, int conversationType, BizAckListener* listener) {
    server("im_get_conversation_notification_status", {s(targetId), n(conversationType)}, listener);
}
void im_sync_groups(const CGroupRecord* records, int count, PublishAckListener* listener) {
    server("im_sync_groups", {groups(records, count), n(count)}, listener);
}
void im_join_group(const CGroupRecord* group, int count, PublishAckListener* listener) {
    server("im_join_group", {groups(group, count), n(count)}, listener);
}
void im_quit_group(const CGroupRecord* group, int count, PublishAckListener* listener) {
    server("im_quit_group", {groups(group, count), n(count)}, listener);
}
void im_join_chat_room(const char* roomId, int conversationType, int messageCount, PublishAckListener* listener,
                       int rejoin) {
    server("im_join_chat_room", {s(roomId), n(conversationType), n(messageCount), n(rejoin)}, listener);
}
void im_join_exist_chat_room(const char* roomId, int conversationType, int messageCount,
                             PublishAckListener* listener) {
    server("im_join_exist_chat_room", {s(roomId), n(conversationType), n(messageCount)}, listener);
}
void im_quit_chat_room(const char* roomId, int conversationType, PublishAckListener* listener) {
    server("im_quit_chat_room", {s(roomId), n(conversationType)}, listener);
}
void im_get_chat_room_info(const char* roomId, int memberCount, int memberOrder, ChatroomInfoListener* listener) {
    server("im_get_chat_room_info", {s(roomId), n(memberCount), n(memberOrder)}, listener);
}
void im_set_notification_quiet_hours(const char* startTime, int span, PublishAckListener* listener) {
    server("im_set_notification_quiet_hours", {s(startTime), n(span)}, listener);
}
void im_remove_notification_quiet_hours(PublishAckListener* listener) {
    server("im_remove_notification_quiet_hours", {}, listener);
}
void im_get_notification_quiet_hours(PushSettingListener* listener) {
    server("im_get_notification_quiet_hours", {}, listener);
}
int im_get_remote_history_messages(const char* targetId, int conversationType, std::int64_t time, int count,
                                   HistoryMessageListener* listener) {
    // Returns 0 whether or not the call was refused.
    server("im_get_remote_history_messages", {s(targetId), n(conversationType), n(time), n(count)}, listener);
    return 0;
}
void im_subscribe_public_service(const char* id, int conversationType, int follow, PublishAckListener* listener) {
    server("im_subscribe_public_service", {s(id), n(conversationType), n(follow)}, listener);
}
void im_search_public_service(const char* key, int kind, int searchType, AccountListener* listener) {
    server("im_search_public_service", {s(key), n(kind), n(searchType)}, listener);
}
void im_sync_user_data(const char* profile, PublishAckListener* listener) {
    server("im_sync_user_data", {s(profile)}, listener);
}
// The callback used for a refusal is the one server() picks for a CreateDiscussionListener.
void im_get_user_data(CreateDiscussionListener* listener) { server("im_get_user_data", {}, listener); }
void im_upload_user_info(const char* name, const char* data, int flag, TokenListener* listener) {
    server("im_upload_user_info", {s(name), s(data), n(flag)}, listener);
}
