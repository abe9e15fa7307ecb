/*
 * Runs one conversation's location sharing as a state machine with idle, end (a sub-state of
 * idle), outgoing, incoming and connected states. Application calls, received location messages,
 * own fixes, provider failures and refresh ticks all become machine events. Handlers send start,
 * join, quit and position messages through the facade, keep participants and last positions under
 * mutex_, and switch states. Own positions come from a provider started on the main queue, the
 * refresh timer runs on the main run loop, and observers are called on the context work queue.
 */
#include "qx/location_share.h"

#include <pavo/foundation/Log.h>
#include <pavo/foundation/MainQueue.h>

#include <algorithm>

namespace qx {

namespace {

const QString kLog = QStringLiteral("qx");
const QString kStartPushContent = QStringLiteral("你收到一条位置共享消息");

// Event objects are std::any. A message arrives as shared_ptr<QXMessage>; anything else yields
// null.
std::shared_ptr<QXMessage> messageOf(const std::any& object) {
    const auto* m = std::any_cast<std::shared_ptr<QXMessage>>(&object);
    return m ? *m : nullptr;
}

// The result is empty when there is no message or no sender, and addUser and recordPosition ignore
// an empty id.
QString senderOf(const std::any& object) {
    const auto m = messageOf(object);
    return m && m->senderUserId ? *m->senderUserId : QString();
}

// Own fixes arrive as a bare QXLocation and received positions as a message with status content.
// Any other message gives no position.
std::optional<QXLocation> positionOf(const std::any& object) {
    if (const auto* l = std::any_cast<QXLocation>(&object)) return *l;
    const auto m = messageOf(object);
    if (!m) return std::nullopt;
    const auto status = std::dynamic_pointer_cast<QXRealTimeLocationStatusMessage>(m->content);
    return status ? status->location() : std::nullopt;
}

// any_cast needs the exact stored type, so an int stored where an int64 is asked for yields the
// fallback.
template <class T>
T valueOf(const std::any& object, T fallback) {
    const auto* v = std::any_cast<T>(&object);
    return v ? *v : fallback;
}

// Time comes from the main run loop's clock, so arrival stamps and timeout checks use the same
// source.
std::int64_t nowMillis() { return pavo::RunLoop::main().now().toMSecsSinceEpoch(); }

}  // namespace

std::shared_ptr<QXRealTimeLocation> QXRealTimeLocation::realTimeLocationWithtype(unsigned conversationType,
                                                                              const QString& targetId,
                                                                              Context context) {
    // The session is built under a shared_ptr before buildStates runs, because buildStates needs
    // weak_from_this. The machine starts only after all states exist.
    std::shared_ptr<QXRealTimeLocation> session(new QXRealTimeLocation(conversationType, targetId, std::move(context)));
    session->buildStates();
    session->machine_->start();
    return session;
}

QXRealTimeLocation::QXRealTimeLocation(unsigned conversationType, QString targetId, Context context)
    : conversationType_(conversationType), targetId_(std::move(targetId)), context_(std::move(context)) {}

QXRealTimeLocation::~QXRealTimeLocation() {
    // Cancels the refresh timer and anything else scheduled on the main run loop with this session
    // as owner, so no delayed report or tick runs afterwards.
    if (refreshTimer_) pavo::RunLoop::main().invalidate(refreshTimer_);
    pavo::RunLoop::main().invalidateAll(this);
}

void QXRealTimeLocation::setLocationShareService(std::weak_ptr<QXRealTimeLocationService> service) {
    std::lock_guard lock(mutex_);
    service_ = std::move(service);
}

double QXRealTimeLocation::distanceFilter() {
    // Values below 5 are replaced by 10 and stored: 3 becomes 10, while 7 stays 7.
    if (distanceFilter_.load() < 5) distanceFilter_ = 10;
    return distanceFilter_.load();
}

std::shared_ptr<QXRealTimeLocationService> QXRealTimeLocation::service() const {
    std::lock_guard lock(mutex_);
    return service_.lock();
}

// ---- the machine ------------------------------------------------------------

void QXRealTimeLocation::buildStates() {
    // The machine is given only a weak pointer, so it does not keep the session alive.
    machine_ = QXStateMachine::initWithObject(weak_from_this(), QStringLiteral("qx_location_share_name"));
    std::weak_ptr<QXRealTimeLocation> weak = weak_from_this();
    // Blocks reach the session weakly: the session owns the machine.
    auto enter = [weak](std::function<bool(QXRealTimeLocation&)> fn) -> QXState::EnterBlock {
        return [weak, fn](QXStateMachine&) {
            auto s = weak.lock();
            return s ? fn(*s) : true;
        };
    };
    auto handler = [weak](std::function<bool(QXRealTimeLocation&, std::int64_t, const std::any&)> fn)
        -> QXState::EventHandlerBlock {
        return [weak, fn](QXStateMachine&, std::int64_t event, const std::any& object, const std::any&) {
            auto s = weak.lock();
            return s ? fn(*s, event, object) : true;
        };
    };
    const auto handled = [](QXStateMachine&) { return true; };
    const auto notHandled = [](QXStateMachine&) { return false; };

    // Idle returns false for events it does not list, unlike the outgoing, connected and incoming
    // states.
    idleState_ = QXState::stateWithName(
        QStringLiteral("idleState"),
        enter([](QXRealTimeLocation& s) {
            s.reportStatus(QXLocationShareStatus_IDLE);
            return true;
        }),
        handler([](QXRealTimeLocation& s, std::int64_t event, const std::any& object) {
            switch (event) {
            case QXLocationShareEvent_START:
            case QXLocationShareEvent_JOIN:
                // Nobody shares yet: even a join starts the sharing.
                s.sendStart();
                // The current user joins the list only when their id is known.
                if (const auto me = s.me()) s.addUser(*me);
                s.machine_->switchTo(s.outGoingState_);
                return true;
            case QXLocationShareEvent_START_RECEIVED:
                if (const auto m = messageOf(object)) {
                    // The other side's start is passed to the application unsaved before the
                    // session enters incoming.
                    if (auto service = s.service()) service->postReceivedMessage(m, false);
                }
                [[fallthrough]];
            case QXLocationShareEvent_JOIN_RECEIVED:
            case QXLocationShareEvent_POSITION_RECEIVED:
                if (event == QXLocationShareEvent_POSITION_RECEIVED) {
                    // Positions seen in idle are stored but not reported to observers.
                    if (const auto at = positionOf(object)) s.recordPosition(senderOf(object), *at, false);
                }
                s.addUser(senderOf(object));
                s.machine_->switchTo(s.incommingState_);
                return true;
            case QXLocationShareEvent_OWN_POSITION:
                // A fix that arrives after sharing has ended only stops the provider.
                s.stopUpdateLocation();
                return true;
            case QXLocationShareEvent_START_NOT_SENT:
                s.reportStartFailure(valueOf<std::int64_t>(object, 0));
                return true;
            case QXLocationShareEvent_REFRESH_TICK:
                // A tick left over in idle stops the timer.
                s.stopRefreshTimer();
                return true;
            default:
                return false;
            }
        }),
        handled);

    endState_ = QXState::stateWithName(
        QStringLiteral("endState"),
        enter([](QXRealTimeLocation& s) {
            // Entry closes the session locally: the marker is inserted and the provider and timer
            // are stopped. The end state's handler takes no event itself.
            s.insertEndMarker();
            s.stopUpdateLocation();
            s.stopRefreshTimer();
            return false;  // the idle entry reports the status
        }),
        [](QXStateMachine&, std::int64_t, const std::any&, const std::any&) { return false; }, notHandled);

    outGoingState_ = QXState::stateWithName(
        QStringLiteral("onGoingState"),
        enter([](QXRealTimeLocation& s) {
            // Outgoing means we share and wait for others: own fixes are gathered and the timer
            // runs.
            s.startUpdateLoaction();
            s.startRefreshTimer();
            s.reportStatus(QXLocationShareStatus_OUTGOING);
            return true;
        }),
        handler([](QXRealTimeLocation& s, std::int64_t event, const std::any& object) {
            switch (event) {
            case QXLocationShareEvent_QUIT:
                s.sendQuit();
                if (const auto me = s.me()) s.removeUser(*me);
                // Quitting while still alone ends the session.
                s.machine_->switchTo(s.endState_);
                break;
            case QXLocationShareEvent_START_RECEIVED:
                // Both started at once: the other's announcement is not kept.
                if (const auto m = messageOf(object)) s.context_.facade->deleteMessages({m->messageId});
                [[fallthrough]];
            // Any sign of another participant, whether a start or a join, moves the session to
            // connected.
            case QXLocationShareEvent_JOIN_RECEIVED:
                s.addUser(senderOf(object));
                s.machine_->switchTo(s.connectedState_);
                break;
            case QXLocationShareEvent_POSITION_RECEIVED:
                s.addUser(senderOf(object));
                // The first received position also moves the session to connected, and it is
                // reported to observers.
                if (const auto at = positionOf(object)) s.recordPosition(senderOf(object), *at, true);
                s.machine_->switchTo(s.connectedState_);
                break;
            case QXLocationShareEvent_OWN_POSITION:
                if (const auto me = s.me(); me && positionOf(object)) s.recordPosition(*me, *positionOf(object), true);
                break;
            case QXLocationShareEvent_START_NOT_SENT:
                s.reportStartFailure(valueOf<std::int64_t>(object, 0));
                // A start that could not be sent ends the session.
                s.machine_->switchTo(s.endState_);
                break;
            case QXLocationShareEvent_REFRESH_TICK:
                // Each tick resends our last own position and drops participants who have gone
                // silent.
                s.sendOwnPosition();
                s.checkParticipants();
                break;
            case QXLocationShareEvent_OWN_POSITION_FAILED:
                s.report([text = valueOf<QString>(object, QString())](QXLocationShareObserver& o) {
                    o.onUpdateLocationFailed(text);
                });
                break;
            default:
                break;
            }
            // Returns true for every event, whether listed or not.
            return true;
        }),
        handled);

    connectedState_ = QXState::stateWithName(
        QStringLiteral("connectedState"),
        enter([](QXRealTimeLocation& s) {
            s.startUpdateLoaction();
            s.startRefreshTimer();
            s.reportStatus(QXLocationShareStatus_CONNECTED);
            // Entry sends our position straight away if one is already stored.
            s.sendOwnPosition();
            return true;
        }),
        handler([](QXRealTimeLocation& s, std::int64_t event, const std::any& object) {
            switch (event) {
            case QXLocationShareEvent_QUIT:
                s.sendQuit();
                if (const auto me = s.me()) s.removeUser(*me);
                // After quitting we still receive the others' positions, so the session drops to
                // incoming rather than ending.
                s.machine_->switchTo(s.incommingState_);
                break;
            case QXLocationShareEvent_START_RECEIVED:
                // Another start while connected is deleted, and its sender is simply added.
                if (const auto m = messageOf(object)) s.context_.facade->deleteMessages({m->messageId});
                s.addUser(senderOf(object));
                break;
            case QXLocationShareEvent_JOIN_RECEIVED:
                s.addUser(senderOf(object));
                // A newcomer gets our position at once instead of waiting for the next tick.
                s.sendOwnPosition();
                break;
            case QXLocationShareEvent_QUIT_RECEIVED: {
                s.removeUser(senderOf(object));
                const auto me = s.me();
                const auto left = s.getParticipants();
                // Left alone: [me, a] with a quitting leaves [me], so the session goes back to
                // outgoing. If the current user is unknown, the state stays as it is.
                if (me && left.size() == 1 && left.front() == *me) s.machine_->switchTo(s.outGoingState_);
                break;
            }
            case QXLocationShareEvent_POSITION_RECEIVED: {
                const QString sender = senderOf(object);
                const bool known = s.isParticipant(sender);
                s.addUser(sender);
                // Known-ness is checked before adding, so only the first position from an unknown
                // sender triggers our reply.
                if (!known) s.sendOwnPosition();
                if (const auto at = positionOf(object)) s.recordPosition(sender, *at, true);
                break;
            }
            case QXLocationShareEvent_OWN_POSITION:
                if (const auto me = s.me(); me && positionOf(object)) s.recordPosition(*me, *positionOf(object), true);
                break;
            case QXLocationShareEvent_START_NOT_SENT:
                s.reportStartFailure(valueOf<std::int64_t>(object, 0));
                // A failed start here removes us, and the session falls back to watching the
                // others.
                if (const auto me = s.me()) s.removeUser(*me);
                s.machine_->switchTo(s.incommingState_);
                break;
            case QXLocationShareEvent_REFRESH_TICK:
                s.sendOwnPosition();
                s.checkParticipants();
                break;
            case QXLocationShareEvent_OWN_POSITION_FAILED:
                s.report([text = valueOf<QString>(object, QString())](QXLocationShareObserver& o) {
                    o.onUpdateLocationFailed(text);
                });
                break;
            default:
                break;
            }
            return true;
        }),
        handled);

    incommingState_ = QXState::stateWithName(
        QStringLiteral("incommingState"),
        enter([](QXRealTimeLocation& s) {
            // Incoming means others share and we only watch, so the provider stops while the timer
            // keeps checking participants.
            s.stopUpdateLocation();
            s.startRefreshTimer();
            s.reportStatus(QXLocationShareStatus_INCOMING);
            return true;
        }),
        handler([](QXRealTimeLocation& s, std::int64_t event, const std::any& object) {
            switch (event) {
            case QXLocationShareEvent_START:
            case QXLocationShareEvent_JOIN:
                // Someone already shares, so taking part sends a join rather than a start.
                s.sendJoin();
                if (const auto me = s.me()) s.addUser(*me);
                s.machine_->switchTo(s.connectedState_);
                break;
            case QXLocationShareEvent_START_RECEIVED:
                // Duplicate starts are deleted from storage; both start and join then just add the
                // sender.
                if (const auto m = messageOf(object)) s.context_.facade->deleteMessages({m->messageId});
                [[fallthrough]];
            case QXLocationShareEvent_JOIN_RECEIVED:
                s.addUser(senderOf(object));
                break;
            case QXLocationShareEvent_QUIT_RECEIVED:
                s.removeUser(senderOf(object));
                // The session ends once the last participant has quit, including one removed by
                // the silence timeout.
                if (s.getParticipants().empty()) s.machine_->switchTo(s.endState_);
                break;
            case QXLocationShareEvent_POSITION_RECEIVED:
                s.addUser(senderOf(object));
                // While watching, received positions are stored without a report to observers.
                if (const auto at = positionOf(object)) s.recordPosition(senderOf(object), *at, false);
                break;
            case QXLocationShareEvent_OWN_POSITION:
                if (const auto me = s.me(); me && positionOf(object)) s.recordPosition(*me, *positionOf(object), false);
                // A late own fix is stored unreported, and the provider is stopped again.
                s.stopUpdateLocation();
                break;
            case QXLocationShareEvent_START_NOT_SENT:
                s.reportStartFailure(valueOf<std::int64_t>(object, 0));
                break;
            case QXLocationShareEvent_REFRESH_TICK:
                // Ticks only drop silent participants; nothing is sent while watching.
                s.checkParticipants();
                break;
            default:
                break;
            }
            return true;
        }),
        handled);

    // End is nested under idle, and all five states must be registered with the machine.
    idleState_->addSubState(endState_);
    for (const auto& state : {idleState_, endState_, incommingState_, outGoingState_, connectedState_})
        machine_->registerState(state);
}

// ---- the application's operations -------------------------------------------

void QXRealTimeLocation::startRealTimeLocation() { machine_->onEvent(QXLocationShareEvent_START); }
void QXRealTimeLocation::joinRealTimeLocation() { machine_->onEvent(QXLocationShareEvent_JOIN); }
void QXRealTimeLocation::quitRealTimeLocation() { machine_->onEvent(QXLocationShareEvent_QUIT); }
// The object travels with the event to the current state's handler.
void QXRealTimeLocation::shutDownRealTimeLocation(std::any object) {
    machine_->onEvent(QXLocationShareEvent_SHUT_DOWN, std::move(object));
}

void QXRealTimeLocation::addRealTimeLocationObserver(std::shared_ptr<QXLocationShareObserver> observer) {
    if (!observer) return;
    // The observer list is touched only on the work queue (add, remove and report), so it needs no
    // lock. Adding an observer again moves it to the end instead of listing it twice, and null is
    // ignored.
    context_.workQueue->async([weak = weak_from_this(), observer] {
        auto s = weak.lock();
        if (!s) return;
        auto& list = s->delegateArray_;
        list.erase(std::remove(list.begin(), list.end(), observer), list.end());
        list.push_back(observer);
    });
}

void QXRealTimeLocation::removeRealTimeLocationObserver(const std::shared_ptr<QXLocationShareObserver>& observer) {
    context_.workQueue->async([weak = weak_from_this(), observer] {
        if (auto s = weak.lock()) {
            auto& list = s->delegateArray_;
            list.erase(std::remove(list.begin(), list.end(), observer), list.end());
        }
    });
}

// Returns a copy taken under the lock, in join order.
std::vector<QString> QXRealTimeLocation::getParticipants() const {
    std::lock_guard lock(mutex_);
    return currentParticipants_;
}

std::optional<QXLocation> QXRealTimeLocation::getLocation(const QString& userId) const {
    std::lock_guard lock(mutex_);
    const auto it = currentLocations_.find(userId);
    return it == currentLocations_.end() ? std::nullopt : std::optional<QXLocation>(it->second);
}

// Both idle and end report IDLE.
QXLocationShareStatus QXRealTimeLocation::getStatus() const {
    const auto state = machine_->currentState();
    if (state == incommingState_) return QXLocationShareStatus_INCOMING;
    if (state == outGoingState_) return QXLocationShareStatus_OUTGOING;
    if (state == connectedState_) return QXLocationShareStatus_CONNECTED;
    return QXLocationShareStatus_IDLE;
}

void QXRealTimeLocation::onReveiveLocationShareMessage(const std::shared_ptr<QXMessage>& message) {
    if (!message || !message->content) return;
    const auto& content = *message->content;
    const auto& type = typeid(content);
    // The content object inside the message is rewritten in place. Only latitude and longitude
    // survive (0 if absent), and the new stamp is what checkParticipants measures silence from.
    if (type == typeid(QXRealTimeLocationStatusMessage)) {
        // A received position counts from the moment it arrived here.
        auto status = std::static_pointer_cast<QXRealTimeLocationStatusMessage>(message->content);
        QXLocation restamped;
        if (const auto l = status->location()) {
            restamped.latitude = l->latitude;
            restamped.longitude = l->longitude;
        }
        restamped.timestamp = nowMillis();
        status->setLocation(restamped);
        machine_->onEvent(QXLocationShareEvent_POSITION_RECEIVED, message);
    } else if (type == typeid(QXRealTimeLocationQuitMessage)) {
        machine_->onEvent(QXLocationShareEvent_QUIT_RECEIVED, message);
    } else if (type == typeid(QXRealTimeLocationStartMessage)) {
        machine_->onEvent(QXLocationShareEvent_START_RECEIVED, message);
    } else if (type == typeid(QXRealTimeLocationJoinMessage)) {
        // Other content types raise no event.
        machine_->onEvent(QXLocationShareEvent_JOIN_RECEIVED, message);
    }
}

// ---- participants and positions (machine queue) -----------------------------

OptString QXRealTimeLocation::me() const { return context_.facade->currentUserId(); }

bool QXRealTimeLocation::isParticipant(const QString& userId) const {
    std::lock_guard lock(mutex_);
    return std::find(currentParticipants_.begin(), currentParticipants_.end(), userId) != currentParticipants_.end();
}

void QXRealTimeLocation::addUser(const QString& userId) {
    // Empty ids are ignored, and a duplicate is neither added nor reported, so onParticipantsJoin
    // fires once per user while the user stays listed.
    if (userId.isEmpty()) return;
    {
        std::lock_guard lock(mutex_);
        if (std::find(currentParticipants_.begin(), currentParticipants_.end(), userId) != currentParticipants_.end())
            return;
        currentParticipants_.push_back(userId);
    }
    report([userId](QXLocationShareObserver& o) { o.onParticipantsJoin(userId); });
}

void QXRealTimeLocation::removeUser(const QString& userId) {
    {
        std::lock_guard lock(mutex_);
        currentParticipants_.erase(std::remove(currentParticipants_.begin(), currentParticipants_.end(), userId),
                                   currentParticipants_.end());
        // The stored position goes too, so a removed user is no longer checked for silence. The
        // quit is reported even if the user was not listed.
        currentLocations_.erase(userId);
    }
    report([userId](QXLocationShareObserver& o) { o.onParticipantsQuit(userId); });
}

void QXRealTimeLocation::recordPosition(const QString& userId, const QXLocation& location, bool report) {
    if (userId.isEmpty()) return;
    {
        std::lock_guard lock(mutex_);
        // The position is stored for any non-empty id, even one not in the participant list.
        currentLocations_[userId] = location;
    }
    if (report)
        this->report([location, userId](QXLocationShareObserver& o) { o.onReceiveLocation(location, userId); });
}

void QXRealTimeLocation::checkParticipants() {
    const auto me = this->me();
    const std::int64_t now = nowMillis();
    // A 30 s timeout gives 30000 ms, so a position stamped 40000 ms ago marks its user silent.
    // Only users with a stored position are checked, and the current user is never marked.
    const std::int64_t limitMs = participantTimeroutSec_.load() * 1000;
    std::vector<QString> silent;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [userId, location] : currentLocations_)
            if (now - location.timestamp > limitMs && userId != me) silent.push_back(userId);
    }
    for (const QString& userId : silent) {
        // Removed exactly as if the user had quit (after the current event).
        auto gone = std::make_shared<QXMessage>();
        // A bare message with only a sender id is enough for senderOf in the quit handlers.
        gone->senderUserId = userId;
        machine_->onEvent(QXLocationShareEvent_QUIT_RECEIVED, gone);
    }
}

// ---- messages (machine queue) -----------------------------------------------

void QXRealTimeLocation::sendStart() {
    std::weak_ptr<QXRealTimeLocation> weak = weak_from_this();
    // Success is ignored. A send failure raises START_NOT_SENT carrying the message id, handled by
    // whichever state is current at that time.
    auto sent = context_.facade->sendMessage(
        conversationType_, targetId_, QXRealTimeLocationStartMessage::messageWithExtra(std::nullopt), kStartPushContent,
        std::nullopt, [](std::int64_t) {},
        [weak](int, std::int64_t messageId) {
            if (auto s = weak.lock()) s->machine_->onEvent(QXLocationShareEvent_START_NOT_SENT, messageId);
        });
    // A null result leaves nothing to forward.
    if (!sent) return;
    // Stored by the send already: the application sees it without a second copy.
    sent->sentStatus = SentStatus_SENT;
    if (auto service = this->service()) service->postReceivedMessage(sent, false);
}

void QXRealTimeLocation::sendJoin() {
    // Join and quit go without push content and ignore both outcomes.
    context_.facade->sendMessage(conversationType_, targetId_,
                                 QXRealTimeLocationJoinMessage::messageWithExtra(std::nullopt), std::nullopt,
                                 std::nullopt, [](std::int64_t) {}, [](int, std::int64_t) {});
}

void QXRealTimeLocation::sendQuit() {
    context_.facade->sendMessage(conversationType_, targetId_,
                                 QXRealTimeLocationQuitMessage::messageWithExtra(std::nullopt), std::nullopt,
                                 std::nullopt, [](std::int64_t) {}, [](int, std::int64_t) {});
}

void QXRealTimeLocation::sendOwnPosition() {
    const auto me = this->me();
    // Nothing is sent until the current user is known and a fix of our own has been stored.
    if (!me) return;
    const auto own = getLocation(*me);
    if (!own) return;
    // Positions go out as status messages rather than through sendMessage.
    context_.facade->sendStatusMessage(conversationType_, targetId_,
                                       QXRealTimeLocationStatusMessage::messageWithLocation(*own),
                                       [](std::int64_t) {}, [](int, std::int64_t) {});
}

void QXRealTimeLocation::insertEndMarker() {
    auto marker = std::make_shared<QXMessage>(conversationType_, targetId_, MessageDirection_SEND, 0,
                                              QXRealTimeLocationEndMessage::messageWithExtra(std::nullopt));
    // The marker is sent by the current user and forwarded with save set, so unlike the start it
    // is stored by this call.
    marker->senderUserId = me();
    if (auto service = this->service()) service->postReceivedMessage(marker, true);
}

// ---- timer and position source ----------------------------------------------

void QXRealTimeLocation::startRefreshTimer() {
    const double interval = refreshTimeInterval_.load();
    // Intervals under 1 are rejected with a log and no timer, for example 0.5 or an unset 0.
    if (interval < 1) {
        pavo::Log::error(kLog, QStringLiteral("error, refresh timer is not initialized!"));
        return;
    }
    // A timer that is still pending is kept, so re-entering a state does not start a second one.
    if (refreshTimer_ && pavo::RunLoop::main().isPending(refreshTimer_)) return;
    std::weak_ptr<QXRealTimeLocation> weak = weak_from_this();
    // The timer repeats every interval seconds, and each firing becomes a REFRESH_TICK on the
    // machine.
    refreshTimer_ = pavo::RunLoop::main().scheduleTimer(interval, true, this, [weak] {
        if (auto s = weak.lock()) s->machine_->onEvent(QXLocationShareEvent_REFRESH_TICK);
    });
}

void QXRealTimeLocation::stopRefreshTimer() {
    if (!refreshTimer_) return;
    pavo::RunLoop::main().invalidate(refreshTimer_);
    // Zero marks that no timer is held.
    refreshTimer_ = 0;
}

void QXRealTimeLocation::startUpdateLoaction() {
    pavo::MainQueue::post([weak = weak_from_this()] {
        auto s = weak.lock();
        // Runs on the main queue. An existing provider is kept, so repeated starts do not create a
        // second one.
        if (!s || s->locationManager_ || !s->context_.locationProvider) return;
        s->locationManager_ = s->context_.locationProvider();
        // The factory may return null, as the default one does with no NMEA file set; then no own
        // positions arrive.
        if (!s->locationManager_) return;
        // Fixes and failures re-enter the machine as events rather than touching session state
        // directly.
        s->locationManager_->startUpdatingLocation(
            [weak](const QXLocation& newest) {
                if (auto s = weak.lock()) s->machine_->onEvent(QXLocationShareEvent_OWN_POSITION, newest);
            },
            [weak](const QString& description) {
                if (auto s = weak.lock()) s->machine_->onEvent(QXLocationShareEvent_OWN_POSITION_FAILED, description);
            });
    });
}

void QXRealTimeLocation::stopUpdateLocation() {
    pavo::MainQueue::post([weak = weak_from_this()] {
        auto s = weak.lock();
        // Also runs on the main queue; releasing the provider lets a later start create a fresh
        // one.
        if (!s || !s->locationManager_) return;
        s->locationManager_->stopUpdatingLocation();
        s->locationManager_.reset();
    });
}

// ---- reports ------------------------------------------------------------------

void QXRealTimeLocation::report(std::function<void(QXLocationShareObserver&)> call) {
    context_.workQueue->async([weak = weak_from_this(), call = std::move(call)] {
        auto s = weak.lock();
        if (!s) return;
        // Observers are called on the work queue, in the order added, from a copy of the list.
        const auto observers = s->delegateArray_;
        for (const auto& o : observers) call(*o);
    });
}

void QXRealTimeLocation::reportStatus(QXLocationShareStatus status) {
    // Status changes reach observers after a 0.5 s delay, and only if the session still exists by
    // then.
    pavo::RunLoop::main().performAfterDelay(0.5, this, [weak = weak_from_this(), status] {
        if (auto s = weak.lock())
            s->report([status](QXLocationShareObserver& o) { o.onRealTimeLocationStatusChange(status); });
    });
}

void QXRealTimeLocation::reportStartFailure(std::int64_t messageId) {
    // Start failures are reported after a 0.2 s delay through the same observer path.
    pavo::RunLoop::main().performAfterDelay(0.2, this, [weak = weak_from_this(), messageId] {
        if (auto s = weak.lock())
            s->report([messageId](QXLocationShareObserver& o) { o.onStartRealTimeLocationFailed(messageId); });
    });
}

}  // namespace qx
