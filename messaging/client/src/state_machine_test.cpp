// The state machine: parent fallback (one level only), transitions,
// sub-state moves and the refusal of cycles.
#include "qx/state_machine.h"

#include <pavo/foundation/Log.h>

#include <gtest/gtest.h>

#include <future>

using namespace qx;

namespace {

// States whose blocks record what ran and answer as configured.
struct Recorder {
    // Blocks run on the machine's queue while the test thread reads, so the trace is guarded by
    // this mutex.
    std::mutex mutex;
    QStringList trace;
    void add(const QString& s) {
        std::lock_guard lock(mutex);
        trace << s;
    }
    QStringList take() {
        std::lock_guard lock(mutex);
        // Returns the trace and clears it, so each check sees only the blocks run since the
        // previous one.
        return std::exchange(trace, {});
    }
};

struct Answers {
    // These are the values each block returns. true means handled, and false lets the call fall
    // back to the parent.
    bool enter = true, event = true, leave = true;
};

std::shared_ptr<QXState> state(Recorder& r, const QString& name, Answers a = {}) {
    // The blocks capture the recorder by reference, so it must outlive the machine's queued jobs.
    // Event arguments must hold int, and an empty one is recorded as -1.
    return QXState::stateWithName(
        name, [&r, name, a](QXStateMachine&) { r.add(name + ".enter"); return a.enter; },
        [&r, name, a](QXStateMachine&, std::int64_t e, const std::any& o, const std::any& x) {
            r.add(QStringLiteral("%1.event(%2,%3,%4)")
                      .arg(name)
                      .arg(e)
                      .arg(o.has_value() ? std::any_cast<int>(o) : -1)
                      .arg(x.has_value() ? std::any_cast<int>(x) : -1));
            return a.event;
        },
        [&r, name, a](QXStateMachine&) { r.add(name + ".leave"); return a.leave; });
}

// An empty synchronous job returns only after the jobs queued before it have run, which the tests
// use to wait for queued work.
void drain(QXStateMachine& m) { m.workQueue().sync([] {}); }

}  // namespace

TEST(StateMachine, FirstRegisteredStateIsCurrentAndNamesAreUnique) {
    Recorder r;
    auto m = QXStateMachine::initWithObject({}, "qx_location_share_name");
    // The queue is labelled with the machine's name.
    EXPECT_EQ(m->workQueue().label(), "qx_location_share_name");
    EXPECT_EQ(m->currentState(), nullptr);
    auto a = state(r, "a"), b = state(r, "b");
    EXPECT_TRUE(m->registerState(a));
    EXPECT_TRUE(m->registerState(b));
    // A second state with an existing name is refused even though it is a different object.
    EXPECT_FALSE(m->registerState(state(r, "a")));
    EXPECT_EQ(m->currentState(), a);
    EXPECT_EQ(m->stateNamed("a"), a);
    EXPECT_TRUE(r.take().isEmpty()) << "registering runs no block";
    // start is queued, so nothing is recorded until the queue is drained.
    m->start();
    drain(*m);
    EXPECT_EQ(r.take(), QStringList{"a.enter"});
}

TEST(StateMachine, BlocksFallBackToTheParentOneLevelOnly) {
    struct Case {
        const char* name;
        Answers child;
        std::function<void(QXStateMachine&)> act;
        QStringList expected;
    } cases[] = {
        {"event handled by the child", {}, [](QXStateMachine& m) { m.onEvent(5, 1, 2); }, {"child.event(5,1,2)"}},
        {"event passed to the parent with the same arguments", {true, false, true},
         [](QXStateMachine& m) { m.onEvent(7, 3, 4); }, {"child.event(7,3,4)", "parent.event(7,3,4)"}},
        {"event without arguments", {true, false, true}, [](QXStateMachine& m) { m.onEvent(1); },
         {"child.event(1,-1,-1)", "parent.event(1,-1,-1)"}},
        {"start runs the parent's enter when unhandled", {false, true, true}, [](QXStateMachine& m) { m.start(); },
         {"child.enter", "parent.enter"}},
        {"start stops at a handled enter", {}, [](QXStateMachine& m) { m.start(); }, {"child.enter"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        // The grandparent and parent answer false to everything, so any fallback past one level
        // would show "grand" in the trace.
        auto grand = state(r, "grand", {false, false, false});
        auto parent = state(r, "parent", {false, false, false});
        auto child = state(r, "child", c.child);
        ASSERT_TRUE(grand->addSubState(parent));
        ASSERT_TRUE(parent->addSubState(child));
        auto m = QXStateMachine::initWithObject({}, "m");
        // Only the child is registered, which makes it current while its parents stay
        // unregistered.
        m->registerState(child);
        c.act(*m);
        drain(*m);
        EXPECT_EQ(r.take(), c.expected) << "the grandparent never runs";
    }
}

TEST(StateMachine, UnhandledEventWithoutParentIsDroppedAndEventsKeepTheirOrder) {
    Recorder r;
    auto m = QXStateMachine::initWithObject({}, "m");
    // top leaves events unhandled and has no parent, so each event records only top's own call.
    m->registerState(state(r, "top", {true, false, true}));
    // Events from several threads each keep their own order.
    std::thread t1([&] { for (int i = 0; i < 50; ++i) m->onEvent(i); });
    std::thread t2([&] { for (int i = 100; i < 150; ++i) m->onEvent(i); });
    t1.join();
    t2.join();
    drain(*m);
    const QStringList trace = r.take();
    ASSERT_EQ(trace.size(), 100);
    // Each thread's events must appear in sequence: the first thread starts at 0 and the second at
    // 100, so the last seen values begin one below.
    int last1 = -1, last2 = 99;
    for (const QString& line : trace) {
        // Takes the event number between the opening parenthesis and the first comma, so
        // "top.event(5,-1,-1)" gives 5.
        const int e = line.section('(', 1).section(',', 0, 0).toInt();
        int& last = e < 100 ? last1 : last2;
        EXPECT_EQ(e, last + 1);
        last = e;
    }
}

TEST(StateMachine, SwitchToFromInsideAHandlerRunsLeaveAndEnterWithFallbacks) {
    Recorder r;
    auto m = QXStateMachine::initWithObject({}, "m");
    auto idle = state(r, "idle");
    auto end = state(r, "end", {false, false, false});
    // busy is assigned after top is built. The handler captures it by reference and so sees the
    // later value.
    std::shared_ptr<QXState> busy;
    auto top = QXState::stateWithName(
        "top", [&](QXStateMachine&) { r.add("top.enter"); return true; },
        [&](QXStateMachine& machine, std::int64_t e, const std::any&, const std::any&) {
            r.add(QStringLiteral("top.event(%1)").arg(e));
            // Event 1 switches to end and event 2 to busy; any other event switches to the current
            // state itself.
            machine.switchTo(e == 1 ? end : (e == 2 ? busy : machine.currentState()));
            return true;
        },
        [&](QXStateMachine&) { r.add("top.leave"); return true; });
    busy = state(r, "busy");
    // end answers false everywhere, so its enter and leave fall through to idle's.
    ASSERT_TRUE(idle->addSubState(end));
    m->registerState(top);
    m->registerState(idle);
    m->registerState(end);

    m->onEvent(1);  // top -> end: end's enter and leave fall back to idle's
    drain(*m);
    EXPECT_EQ(r.take(), (QStringList{"top.event(1)", "top.leave", "end.enter", "idle.enter"}));
    EXPECT_EQ(m->currentState(), end);
    m->switchTo(top);  // from the test thread: runs at once, here
    EXPECT_EQ(r.take(), (QStringList{"end.leave", "idle.leave", "top.enter"}));
    m->onEvent(0);  // to the current state itself: leave and enter all the same
    drain(*m);
    EXPECT_EQ(r.take(), (QStringList{"top.event(0)", "top.leave", "top.enter"}));
}

TEST(StateMachine, SubStateMovesKeepTheirOrder) {
    Recorder r;
    auto root = state(r, "root"), mid = state(r, "mid"), leaf = state(r, "leaf"), other = state(r, "other");
    ASSERT_TRUE(root->addSubState(mid));
    ASSERT_TRUE(mid->addSubState(leaf));
    auto m = QXStateMachine::initWithObject({}, "m");
    m->registerState(root);

    struct Step {
        std::function<bool(QXStateMachine&)> act;
        bool result;
        std::shared_ptr<QXState> current;
        QStringList trace;
    };
    // The enter of a pushed child runs while its parent is still current.
    QString currentAtEnter;
    // probe records which state is current while its enter runs. Its false answer also shows that
    // a push never falls back to leaf's enter.
    auto probe = QXState::stateWithName(
        "probe", [&](QXStateMachine& mm) { currentAtEnter = mm.currentState()->name(); return false; }, nullptr,
        nullptr);
    // probe is made a child of leaf so that it can be pushed from leaf.
    ASSERT_TRUE(leaf->addSubState(probe));
    const Step steps[] = {
        {[&](QXStateMachine& mm) { return mm.pushToSubstate(leaf); }, false, root, {}},  // not a child of root
        {[&](QXStateMachine& mm) { return mm.pushToSubstate(mid); }, true, mid, {"mid.enter"}},
        {[&](QXStateMachine& mm) { return mm.pushToSubstate(leaf); }, true, leaf, {"leaf.enter"}},
        {[&](QXStateMachine& mm) { return mm.pushToSubstate(probe); }, true, probe, {}},
        {[&](QXStateMachine& mm) { return mm.popSubstate(); }, true, leaf, {}},  // probe has no leave block
        {[&](QXStateMachine& mm) { return mm.popSubstate(0); }, true, leaf, {}},
        {[&](QXStateMachine& mm) { return mm.popSubstate(-3); }, true, leaf, {}},
        {[&](QXStateMachine& mm) { return mm.popSubstate(5); }, false, root, {"leaf.leave", "mid.leave"}},
        {[&](QXStateMachine& mm) { return mm.popSubstate(); }, false, root, {}},
        {[&](QXStateMachine& mm) { return mm.pushToSubstate(other); }, false, root, {}},
    };
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        bool result = false;
        // Each step runs on the machine's queue, as it would from a handler, and is checked before
        // the next step.
        m->workQueue().sync([&] { result = s.act(*m); });
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(m->currentState(), s.current);
        EXPECT_EQ(r.take(), s.trace);
    }
    // The push of probe ran its enter while leaf was still current.
    EXPECT_EQ(currentAtEnter, "leaf");
}

TEST(StateMachine, CyclesAreRefusedAndTheOldParentStays) {
    Recorder r;
    auto a = state(r, "a"), b = state(r, "b"), c = state(r, "c");
    ASSERT_TRUE(a->addSubState(b));
    ASSERT_TRUE(b->addSubState(c));
    // Each refused link logs one error, giving three in all.
    pavo::LogCapture log;
    EXPECT_FALSE(a->addSubState(a));
    EXPECT_FALSE(c->addSubState(a));  // a under its own grandchild
    EXPECT_FALSE(b->addSubState(b));
    EXPECT_EQ(log.messages().count("error, cycle sbuState"), 3);
    // Refused links change nothing: a stays a root, and b keeps a as its parent.
    EXPECT_EQ(a->superState(), nullptr);
    EXPECT_EQ(b->superState(), a);
    // A state may move to another parent when no cycle results.
    auto d = state(r, "d");
    // c leaves b for d, since no ancestor of d is c.
    EXPECT_TRUE(d->addSubState(c));
    EXPECT_EQ(c->superState(), d);
}

TEST(StateMachine, WorkForAMachineThatIsGoneRunsNoBlock) {
    Recorder r;
    std::promise<void> gate;
    auto m = QXStateMachine::initWithObject({}, "m");
    m->registerState(state(r, "a"));
    // Hold the queue so the event is still waiting when the machine goes.
    auto hold = gate.get_future().share();
    // This job blocks the queue until the gate opens.
    m->workQueue().async([hold] { hold.wait(); });
    // The event job now waits behind the held one.
    m->onEvent(1);
    // The machine's queue finishes its jobs when the machine goes.
    std::weak_ptr<QXStateMachine> weak = m;
    // Dropping the last owner on another thread keeps the test thread free to open the gate, even
    // if destruction waits on the queue.
    std::thread release([&m] { m.reset(); });
    while (!weak.expired()) std::this_thread::yield();
    // The weak pointer expired as soon as the last owner let go, so the gate opens while the event
    // job is still queued.
    gate.set_value();
    release.join();
    // The queued event found the machine gone and ran no block.
    EXPECT_TRUE(r.take().isEmpty());
}
