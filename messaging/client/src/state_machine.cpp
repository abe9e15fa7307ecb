/*
 * Runs a hierarchy of named states on a queue of its own. start and events are queued, run one
 * after another, and each lands on whichever state is current when its job runs. A state's enter,
 * event and leave blocks report whether they handled the call, and an unhandled call goes to the
 * parent state once, never further up. Parents are set by addSubState, which refuses cycles. The
 * machine moves between states with switchTo, or by pushing to a direct child and popping back to
 * the parent; these moves run on the caller's thread rather than the queue.
 */
#include "qx/state_machine.h"

#include <pavo/foundation/Log.h>

namespace qx {

// ---- state ------------------------------------------------------------------

std::mutex& QXState::linkMutex() {
    // One mutex guards the parent links of every state, so the cycle walk sees a consistent chain
    // across states.
    static std::mutex m;
    return m;
}

QXState::QXState(QString name, EnterBlock enter, EventHandlerBlock handler, LeaveBlock leave)
    : name_(std::move(name)), enterBlock_(std::move(enter)), eventHandlerBlock_(std::move(handler)),
      leaveBlock_(std::move(leave)) {}

std::shared_ptr<QXState> QXState::stateWithName(QString name, EnterBlock enter, EventHandlerBlock eventHandler,
                                                LeaveBlock leave) {
    // States must be owned by a shared_ptr, because addSubState calls shared_from_this on the
    // parent.
    return std::shared_ptr<QXState>(
        new QXState(std::move(name), std::move(enter), std::move(eventHandler), std::move(leave)));
}

std::shared_ptr<QXState> QXState::superState() const {
    std::lock_guard lock(linkMutex());
    return superState_;
}

bool QXState::addSubState(const std::shared_ptr<QXState>& child) {
    if (!child) return false;
    // The walk goes from this state up through its ancestors, and meeting the child means the
    // child is already above. For example, with c under b under a, c->addSubState(a) walks c, b, a
    // and finds a.
    bool cycle = false;
    {
        std::lock_guard lock(linkMutex());
        // The links never form a cycle (one is refused here), so this walk ends.
        for (const QXState* s = this; s && !cycle; s = s->superState_.get()) cycle = (s == child.get());
        // The child holds a strong pointer to its parent and drops any former parent. Parents keep
        // no list of children.
        if (!cycle) child->superState_ = shared_from_this();
    }
    // The error is logged after the lock is released.
    if (cycle) pavo::Log::error(QStringLiteral("qx"), QStringLiteral("error, cycle sbuState"));
    return !cycle;
}

// ---- machine ----------------------------------------------------------------

std::shared_ptr<QXStateMachine> QXStateMachine::initWithObject(std::weak_ptr<void> object, const QString& name) {
    return std::shared_ptr<QXStateMachine>(new QXStateMachine(std::move(object), name));
}

QXStateMachine::QXStateMachine(std::weak_ptr<void> object, const QString& name)
    : name_(name), object_(std::move(object)), workQueue_(std::make_shared<pavo::DispatchQueue>(name)) {}

// The last owner may let go inside one of the queue's own jobs: the queue's
// thread then ends on its own, after the jobs queued so far.
QXStateMachine::~QXStateMachine() = default;

bool QXStateMachine::registerState(const std::shared_ptr<QXState>& state) {
    if (!state) return false;
    std::lock_guard lock(mutex_);
    // A name already present is refused, and the earlier state is kept.
    if (states_.count(state->name())) return false;
    states_.emplace(state->name(), state);
    // The first state registered becomes current without its enter block running.
    if (states_.size() == 1) currentState_ = state;
    return true;
}

// Sets the current state without running any block.
void QXStateMachine::setInitialState(const std::shared_ptr<QXState>& state) { setCurrent(state); }

void QXStateMachine::setCurrent(std::shared_ptr<QXState> state) {
    std::lock_guard lock(mutex_);
    currentState_ = std::move(state);
}

std::shared_ptr<QXState> QXStateMachine::currentState() const {
    std::lock_guard lock(mutex_);
    return currentState_;
}

std::shared_ptr<QXState> QXStateMachine::stateNamed(const QString& name) const {
    std::lock_guard lock(mutex_);
    const auto it = states_.find(name);
    return it == states_.end() ? nullptr : it->second;
}

void QXStateMachine::enqueue(std::function<void(QXStateMachine&)> fn) {
    std::weak_ptr<QXStateMachine> weak = weak_from_this();
    // The job holds only a weak pointer, so queued work does not keep the machine alive.
    workQueue_->async([weak, fn = std::move(fn)] {
        // Work for a machine that is gone finds no state and runs nothing.
        if (auto self = weak.lock()) fn(*self);
    });
}

namespace {

// Runs a state's block, then its parent's when the state did not handle it.
template <class Get, class... Args>
void runWithFallback(const std::shared_ptr<QXState>& state, Get get, Args&&... args) {
    if (!state) return;
    const auto& block = get(*state);
    // A block that is missing or returns false passes the same arguments to the parent's block.
    // The parent's result is ignored, and the grandparent is never asked.
    if (block && block(args...)) return;
    if (const auto parent = state->superState()) {
        if (const auto& up = get(*parent)) up(args...);
    }
}

const QXState::EnterBlock& enterOf(const QXState& s) { return s.enterBlock(); }
const QXState::LeaveBlock& leaveOf(const QXState& s) { return s.leaveBlock(); }
const QXState::EventHandlerBlock& handlerOf(const QXState& s) { return s.eventHandlerBlock(); }

}  // namespace

void QXStateMachine::start() {
    enqueue([](QXStateMachine& m) { runWithFallback(m.currentState(), enterOf, m); });
}

void QXStateMachine::onEvent(std::int64_t event, std::any object, std::any extra) {
    enqueue([event, object = std::move(object), extra = std::move(extra)](QXStateMachine& m) {
        // The current state is looked up when the job runs, so events queued before a switch reach
        // the new state.
        runWithFallback(m.currentState(), handlerOf, m, event, object, extra);
    });
}

// Runs at once on the calling thread, and leaves and enters even when the target is the current
// state.
void QXStateMachine::switchTo(const std::shared_ptr<QXState>& state) {
    runWithFallback(currentState(), leaveOf, *this);
    setCurrent(state);
    runWithFallback(state, enterOf, *this);
}

bool QXStateMachine::pushToSubstate(const std::shared_ptr<QXState>& state) {
    const auto current = currentState();
    // Only a direct child of the current state can be pushed.
    if (!state || !current || state->superState() != current) return false;
    // The child's enter runs while its parent is still current, without parent fallback, and its
    // result is ignored.
    if (const auto& enter = state->enterBlock()) enter(*this);
    setCurrent(state);
    return true;
}

bool QXStateMachine::popSubstate() {
    const auto current = currentState();
    const auto parent = current ? current->superState() : nullptr;
    if (!parent) return false;
    // Leave runs without fallback before the parent becomes current. At a top state nothing
    // changes.
    if (const auto& leave = current->leaveBlock()) leave(*this);
    setCurrent(parent);
    return true;
}

bool QXStateMachine::popSubstate(std::int64_t count) {
    // Stops at the first failed pop. From leaf under mid under root, a count of 5 pops twice and
    // returns false at root. A count of 0 or less does nothing and returns true.
    for (std::int64_t i = 0; i < count; ++i)
        if (!popSubstate()) return false;
    return true;
}

}  // namespace qx
