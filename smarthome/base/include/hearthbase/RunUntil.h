/* Evaluates a condition on a thread of its own every interval until it
 * holds or the runner is destroyed. */
#ifndef HEARTHBASE_RUN_UNTIL_H
#define HEARTHBASE_RUN_UNTIL_H

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "hearthbase_export.h"

namespace smarthome {

class LooperClock;

class HEARTHBASE_EXPORT RunUntil {
public:
    // The condition is first called one interval from now. The interval is
    // counted on `clock` (the steady clock when none is given): a test's
    // manual clock says when it has passed, and wakes the runner as it moves.
    RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds interval,
             std::shared_ptr<LooperClock> clock = nullptr);
    // Stops the task and waits for it; a condition call in progress finishes first.
    ~RunUntil();
    RunUntil(const RunUntil&) = delete;
    RunUntil& operator=(const RunUntil&) = delete;

    bool isDone();

    // Shared with the clock's wake-up, which may outlive the runner.
    struct State;

private:
    void run(std::function<bool()> condition, std::chrono::milliseconds interval,
             std::chrono::steady_clock::time_point start);

    std::shared_ptr<State> m_state;
    std::future<void> m_task;
};

}  // namespace smarthome

#endif
