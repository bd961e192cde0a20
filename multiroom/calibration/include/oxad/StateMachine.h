// A small state machine: entry and exit actions per state and handlers per
// (state, event), events handled one at a time, in the order posted, on a
// worker thread of its own ("StateMachine"); an event the current state
// does not accept is dropped.
#ifndef OXAD_STATEMACHINE_H
#define OXAD_STATEMACHINE_H

#include <functional>
#include <map>
#include <utility>

#include "oxad/Active.h"

namespace Oxad {

template <typename State, typename Event>
class StateMachine {
public:
    using Action = std::function<void()>;
    using EventHandler = std::pair<Event, Action>;

    explicit StateMachine(State initial) : mState(initial), mWorker("StateMachine") { mWorker.enable(true, false, false); }
    virtual ~StateMachine() { stopWorker(); }
    StateMachine(const StateMachine &) = delete;
    StateMachine &operator=(const StateMachine &) = delete;

    void addState(State state, Action entry, Action exit, const EventHandler *pairs, size_t count) {
        if (entry) mEntryActions[state] = std::move(entry);
        if (exit) mExitActions[state] = std::move(exit);
        for (size_t i = 0; i < count; ++i) mHandlers[{state, pairs[i].first}] = pairs[i].second;
    }
    void postEvent(Event event) {
        mWorker.push(0, [this, event] {
            auto found = mHandlers.find({mState, event});
            if (found != mHandlers.end()) found->second();
        });
    }
    // Leaves the current state for `state` on the caller's thread (nothing
    // when it is the current one).
    void transition(State state) {
        if (state == mState) return;
        auto exit = mExitActions.find(mState);
        if (exit != mExitActions.end()) exit->second();
        mState = state;
        auto entry = mEntryActions.find(mState);
        if (entry != mEntryActions.end()) entry->second();
    }
    State state() const { return mState; }
    // Runs `fn` on the worker, after the events posted before it.
    void runOnWorker(Action fn) { mWorker.push(0, std::move(fn)); }

protected:
    // Ends the worker once what is queued has run; owners whose actions
    // use their own members call it first in their destructor.
    void stopWorker() { mWorker.join(); }

private:
    std::map<State, Action> mEntryActions;
    std::map<State, Action> mExitActions;
    std::map<std::pair<State, Event>, Action> mHandlers;
    State mState;
    qzf::Active mWorker;
};

}  // namespace Oxad

#endif
