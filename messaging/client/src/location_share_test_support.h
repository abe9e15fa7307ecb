// Two users sharing their positions through a fake of the messaging facade:
// what one sends reaches the other's service as a received message (its
// body written and read again), once the test lets the network deliver.
#pragma once

#include "qx/location_share.h"

#include <pavo/foundation/MainQueue.h>
#include <pavo/foundation/VirtualClock.h>

#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace qx::test {

// Records every observer call as one line ("status 2", "join alice", ...).
struct RecordingObserver : QXLocationShareObserver {
    // Guards lines, because add and take may run on different threads: the session's queues call
    // the observer while the test thread reads what it recorded.
    std::mutex mutex;
    QStringList lines;
    void add(const QString& line) {
        std::lock_guard lock(mutex);
        lines << line;
    }
    QStringList take() {
        std::lock_guard lock(mutex);
        // Hands back the recorded lines and empties the list, so each check sees only the calls
        // made since the previous take.
        return std::exchange(lines, {});
    }
    // The status is written as its number, for example "status 2".
    void onRealTimeLocationStatusChange(QXLocationShareStatus s) override { add(QStringLiteral("status %1").arg(s)); }
    void onReceiveLocation(const QXLocation&, const QString& from) override { add("position " + from); }
    void onParticipantsJoin(const QString& u) override { add("join " + u); }
    void onParticipantsQuit(const QString& u) override { add("quit " + u); }
    void onUpdateLocationFailed(const QString& t) override { add("update failed " + t); }
    void onStartRealTimeLocationFailed(std::int64_t id) override { add(QStringLiteral("start failed %1").arg(id)); }
};

// A position source the test moves; the session makes and drops it on the main thread.
struct FakeProviderState {
    // The state outlives each provider: the service's factory hands the same pointer to every
    // provider it makes, and the test reads it after a provider has been dropped.
    bool running = false;
    // Counts every start over the whole test and is never reset, so restarts can be told apart
    // from one long run.
    int started = 0;
    QXLocationProvider::Update update;
    QXLocationProvider::Failure failure;
};

struct FakeProvider : QXLocationProvider {
    explicit FakeProvider(std::shared_ptr<FakeProviderState> s) : state(std::move(s)) {}
    // Stopping on destruction leaves running false and clears both callbacks, so User::move fails
    // its assertion once the session has dropped its provider.
    ~FakeProvider() override { stopUpdatingLocation(); }
    void startUpdatingLocation(Update u, Failure f) override {
        state->running = true;
        ++state->started;
        // A later start replaces the callbacks of an earlier one; only the latest pair receives
        // moves.
        state->update = std::move(u);
        state->failure = std::move(f);
    }
    void stopUpdatingLocation() override {
        state->running = false;
        state->update = nullptr;
        state->failure = nullptr;
    }
    std::shared_ptr<FakeProviderState> state;
};

class Network;

struct FakeFacade : QXLocationShareFacade {
    struct Sent {
        ContentPtr content;
        OptString pushContent;
        // True when the content class's flag has the status bit; messageId stays 0 unless the
        // stored bit is set.
        bool status = false;
        std::int64_t messageId = 0;
    };
    struct Forwarded {
        std::shared_ptr<QXMessage> message;
        bool save;
    };

    FakeFacade(QString user, Network* network) : user(std::move(user)), network(network) {}

    std::shared_ptr<QXMessage> sendMessage(unsigned type, const QString& target, ContentPtr content,
                                           const OptString& pushContent, const OptString&,
                                           std::function<void(std::int64_t)> success,
                                           std::function<void(int, std::int64_t)> error) override;
    std::shared_ptr<QXMessage> sendStatusMessage(unsigned type, const QString& target, ContentPtr content,
                                                 std::function<void(std::int64_t)> success,
                                                 std::function<void(int, std::int64_t)> error) override {
        // Passes empty push content to sendMessage, so status sends are recorded and delivered
        // exactly like ordinary ones.
        return sendMessage(type, target, std::move(content), QString(), QString(), std::move(success),
                           std::move(error));
    }
    bool deleteMessages(const std::vector<std::int64_t>& ids) override {
        std::lock_guard lock(mutex);
        // Ids are appended in call order and duplicates are kept; the call always reports success.
        deleted.insert(deleted.end(), ids.begin(), ids.end());
        return true;
    }
    OptString currentUserId() const override { return user; }
    void getDiscussion(const QString& id, std::function<void(std::shared_ptr<QXDiscussion>)> success,
                       std::function<void(int)> error) override {
        // Answers on another thread, as the core does.
        std::thread([this, id, success, error] {
            // The thread is joined before getDiscussion returns, so either callback has run on
            // another thread by the time the caller continues.
            if (discussionMembers < 0) {
                // A negative member count takes this branch alone: error 30003 is reported and
                // success is never called.
                error(30003);
                return;
            }
            auto d = std::make_shared<QXDiscussion>();
            d->discussionId = id;
            QStringList members;
            // Members are named from the count, for example 3 gives m0, m1, m2; a count of 0 gives
            // an empty list.
            for (int i = 0; i < discussionMembers; ++i) members << QStringLiteral("m%1").arg(i);
            d->memberIdList = members;
            success(d);
        }).join();
    }
    void registerMessageType(const QXContentClass& cls) override {
        std::lock_guard lock(mutex);
        registered << cls.objectName;
    }
    void forwardMessage(std::shared_ptr<QXMessage> message, bool save) override {
        std::lock_guard lock(mutex);
        forwarded.push_back({std::move(message), save});
    }

    // What was sent, by object name, and forgets it.
    QStringList takeSent() {
        std::lock_guard lock(mutex);
        QStringList names;
        // Names come out in send order. Only sent is cleared, while allSent keeps every send for
        // the whole test.
        for (const auto& s : sent) names << s.content->contentClass().objectName;
        sent.clear();
        return names;
    }
    std::vector<Forwarded> takeForwarded() {
        std::lock_guard lock(mutex);
        return std::exchange(forwarded, {});
    }

    const QString user;
    Network* network;
    std::mutex mutex;
    std::vector<Sent> sent;
    std::vector<Sent> allSent;
    std::vector<std::int64_t> deleted;
    std::vector<Forwarded> forwarded;
    QStringList registered;
    // One counter serves this user's stored sends and the stored packets Network::deliver hands to
    // this user, so the first id issued is 101.
    std::int64_t nextId = 100;
    // Only messages whose dynamic type is exactly the start message fail while this is set.
    bool failStart = false;
    int discussionMembers = 0;  // below 0: the lookup fails
};

// One user: facade, service, the private conversation's session and its observer.
struct User {
    User(const QString& name, const QString& peer, Network* network) : peerName(peer) {
        facade = std::make_shared<FakeFacade>(name, network);
        QXRealTimeLocationService::Environment env;
        env.facade = facade;
        // The lambda copies the shared state pointer, so every provider the service creates
        // reports into this user's provider state.
        env.locationProvider = [state = provider] { return std::make_unique<FakeProvider>(state); };
        service = QXRealTimeLocationService::create(env);
        service->configure(true, QList<qint64>{1, 2, 3}, 5, 5.0, 50);
        // The session is the private conversation with the peer; the observer is attached before
        // any message can arrive.
        session = service->getRealTimeLocation(ConversationType_PRIVATE, peer);
        session->addRealTimeLocationObserver(observer);
    }
    // Nothing of this user's runs once it is gone: work still queued would read the main run
    // loop, which is the test's virtual clock and ends with the test.
    ~User() {
        // Tasks run by one pass can queue new work on queues that pass has already visited; the
        // second pass runs that work.
        settleOnce();
        settleOnce();
    }
    // Another session of this user's service, settled with the user's own.
    std::shared_ptr<QXRealTimeLocation> otherSession(unsigned type, const QString& target) {
        auto other = service->getRealTimeLocation(type, target);
        // Sessions are compared by pointer, so asking for the same session again does not add it
        // twice to the settle list.
        if (std::find(others.begin(), others.end(), other) == others.end()) others.push_back(other);
        return other;
    }
    // The machine queues, then the observer queue, the global pool and the main thread.
    void settleOnce() {
        // Each empty sync acts as a barrier for the tasks queued ahead of it on that queue.
        session->stateMachine().workQueue().sync([] {});
        for (const auto& other : others) other->stateMachine().workQueue().sync([] {});
        service->workQueue().sync([] {});
        QThreadPool::globalInstance()->waitForDone();
        pavo::MainQueue::drain();
    }
    void move(const QXLocation& l) {
        // Fails the test when no provider has started or the last one has been stopped.
        ASSERT_TRUE(provider->update) << "position updates are not running";
        provider->update(l);
    }

    QString peerName;
    std::shared_ptr<FakeFacade> facade;
    std::shared_ptr<FakeProviderState> provider = std::make_shared<FakeProviderState>();
    std::shared_ptr<QXRealTimeLocationService> service;
    std::shared_ptr<QXRealTimeLocation> session;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::vector<std::shared_ptr<QXRealTimeLocation>> others;
};

class Network {
public:
    struct Packet {
        QString from, to;
        QString objectName;
        QByteArray body;
        bool stored;
    };
    // Users are keyed by their facade's name; adding a second user with the same name replaces the
    // first.
    void add(User* user) { users_[user->facade->user] = user; }
    void send(Packet p) {
        std::lock_guard lock(mutex_);
        // A packet from a user in dropFrom is discarded here, while the sending facade still
        // reports success.
        if (!dropFrom.contains(p.from)) pending_.push_back(std::move(p));
    }
    // Delivers what is in flight; answers how many.
    int deliver() {
        std::deque<Packet> packets;
        {
            std::lock_guard lock(mutex_);
            // The queue is swapped out under the lock, so packets sent while delivering, such as
            // replies, wait for the next deliver call.
            packets.swap(pending_);
        }
        for (const auto& p : packets) {
            // at throws when the target was never added, which stops delivery of the rest of this
            // batch.
            User* to = users_.at(p.to);
            auto content = contentFor(p.objectName);
            // A fresh content of the sender's class decodes the sender's bytes, so each delivery
            // tests encoding and decoding together.
            content->decodeWithData(p.body);
            // The conversation target is the sender. A stored packet takes its id from the
            // receiver's counter; any other packet gets 0.
            auto m = std::make_shared<QXMessage>(ConversationType_PRIVATE, p.from, MessageDirection_RECEIVE,
                                                 p.stored ? ++to->facade->nextId : 0, content);
            m->senderUserId = p.from;
            if (!to->service->onReceived(m)) {
                std::lock_guard lock(mutex_);
                // A received message the service refuses is logged as target and class, for
                // example "u <- Name".
                toApplication << p.to + " <- " + p.objectName;
            }
        }
        // The count includes packets the services refused.
        return int(packets.size());
    }
    static ContentPtr contentFor(const QString& objectName) {
        for (const QXContentClass* cls :
             {&QXContentClass::of<QXRealTimeLocationStartMessage>(), &QXContentClass::of<QXRealTimeLocationJoinMessage>(),
              &QXContentClass::of<QXRealTimeLocationQuitMessage>(), &QXContentClass::of<QXRealTimeLocationStatusMessage>(),
              &QXContentClass::of<QXRealTimeLocationEndMessage>()})
            if (cls->objectName == objectName) return cls->factory();
        // An unknown class name yields a plain base content, which then decodes the body in the
        // base way.
        return std::make_shared<QXMessageContent>();
    }

    QStringList dropFrom;      // users whose messages are lost
    QStringList toApplication;  // received messages the services did not take

private:
    std::mutex mutex_;
    std::deque<Packet> pending_;
    std::map<QString, User*> users_;
};

inline std::shared_ptr<QXMessage> FakeFacade::sendMessage(unsigned type, const QString& target, ContentPtr content,
                                                          const OptString& pushContent, const OptString&,
                                                          std::function<void(std::int64_t)> success,
                                                          std::function<void(int, std::int64_t)> error) {
    // Recording happens before the failure check, so a failed start still shows up in sent and
    // allSent and, if stored, uses an id.
    const unsigned flag = content->contentClass().persistentFlag;
    std::int64_t id = 0;
    // typeid on the dereferenced pointer compares dynamic types, so subclasses of the start
    // message are not matched.
    const bool start = typeid(*content) == typeid(QXRealTimeLocationStartMessage);
    {
        std::lock_guard lock(mutex);
        if (flag & MessagePersistent_STORED) id = ++nextId;
        Sent s{content, pushContent, bool(flag & MessagePersistent_STATUS), id};
        sent.push_back(s);
        allSent.push_back(s);
    }
    auto message = std::make_shared<QXMessage>(type, target, MessageDirection_SEND, id, content);
    message->senderUserId = user;
    message->sentStatus = SentStatus_SENDING;
    // A failing start reports the error and returns before anything reaches the network; the
    // message is still returned in the sending state.
    if (start && failStart) {
        error(30001, id);
        return message;
    }
    // The packet carries the bytes encoded at this moment, so changes to the content after the
    // send never reach the peer.
    network->send({user, target, content->contentClass().objectName, *content->encode(),
                   bool(flag & MessagePersistent_STORED)});
    // Success is called on the caller's thread after the packet is queued and before delivery.
    success(id);
    return message;
}

}  // namespace qx::test
