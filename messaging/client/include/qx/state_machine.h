// A small event-driven state machine with one level of state nesting. A
// state carries three blocks (enter, event handler, leave); what a state does
// not handle goes on to its parent, one level only.
//
// Threads: `start` and `onEvent` may be called from any thread; they only
// enqueue on the machine's own serial queue, labelled with its name.
// `switchTo` and the sub-state moves run at once on the caller's thread and
// are meant to be called from the states' blocks (on that queue).
#pragma once

#include <pavo/foundation/DispatchQueue.h>

#include <QString>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qx {

class QXStateMachine;

class QXState : public std::enable_shared_from_this<QXState> {
public:
    // Answer true when handled, false to let the parent's block run as well.
    using EnterBlock = std::function<bool(QXStateMachine& machine)>;
    using EventHandlerBlock =
        std::function<bool(QXStateMachine& machine, std::int64_t event, const std::any& object, const std::any& extra)>;
    using LeaveBlock = std::function<bool(QXStateMachine& machine)>;

    static std::shared_ptr<QXState> stateWithName(QString name, EnterBlock enter, EventHandlerBlock eventHandler,
                                                  LeaveBlock leave);

    // Makes `child` a child of this state. A link that would close a cycle
    // is refused: the log line "error, cycle sbuState" is written and the
    // child keeps its old parent. Answers whether the link was made.
    bool addSubState(const std::shared_ptr<QXState>& child);

    const QString& name() const { return name_; }
    std::shared_ptr<QXState> superState() const;
    const EnterBlock& enterBlock() const { return enterBlock_; }
    const EventHandlerBlock& eventHandlerBlock() const { return eventHandlerBlock_; }
    const LeaveBlock& leaveBlock() const { return leaveBlock_; }

private:
    QXState(QString name, EnterBlock enter, EventHandlerBlock handler, LeaveBlock leave);

    const QString name_;
    const EnterBlock enterBlock_;
    const EventHandlerBlock eventHandlerBlock_;
    const LeaveBlock leaveBlock_;
    static std::mutex& linkMutex();  // one lock for every parent link (they are walked across states)
    std::shared_ptr<QXState> superState_;
};

class QXStateMachine : public std::enable_shared_from_this<QXStateMachine> {
public:
    // `object` is the owner, kept weakly and not used by the machine.
    static std::shared_ptr<QXStateMachine> initWithObject(std::weak_ptr<void> object, const QString& name);
    ~QXStateMachine();

    // False when a state of that name is registered already. The first state
    // registered becomes current (no block runs).
    bool registerState(const std::shared_ptr<QXState>& state);
    void setInitialState(const std::shared_ptr<QXState>& state);
    void start();
    void onEvent(std::int64_t event, std::any object = {}, std::any extra = {});

    void switchTo(const std::shared_ptr<QXState>& state);
    bool pushToSubstate(const std::shared_ptr<QXState>& state);
    bool popSubstate();
    bool popSubstate(std::int64_t count);

    std::shared_ptr<QXState> currentState() const;
    std::shared_ptr<QXState> stateNamed(const QString& name) const;
    const QString& name() const { return name_; }
    std::weak_ptr<void> object() const { return object_; }
    pavo::DispatchQueue& workQueue() { return *workQueue_; }

private:
    QXStateMachine(std::weak_ptr<void> object, const QString& name);
    // Runs `fn` on the work queue with the machine, unless it is gone by then.
    void enqueue(std::function<void(QXStateMachine&)> fn);
    void setCurrent(std::shared_ptr<QXState> state);

    const QString name_;
    std::weak_ptr<void> object_;
    mutable std::mutex mutex_;  // guards the two below (read from any thread)
    std::shared_ptr<QXState> currentState_;
    std::map<QString, std::shared_ptr<QXState>> states_;
    std::shared_ptr<pavo::DispatchQueue> workQueue_;
};

}  // namespace qx
