#include "hearthbase/RunUntil.h"

#include <condition_variable>

#include "hearthbase/Looper.h"
#include <mutex>

namespace smarthome {

namespace {

// How often a runner on a clock that jumps looks at it again, should the
// wake-up of a move come just before it waits.
constexpr std::chrono::milliseconds kLookAgain{5};
// Intervals this long are waits without end (their end would overflow the
// clock).
constexpr std::chrono::hours kLongest{24 * 365 * 100};

}  // namespace

struct RunUntil::State {
    explicit State(std::shared_ptr<LooperClock> source) : clock(std::move(source)) {}
    std::chrono::steady_clock::time_point now() const {
        return clock ? clock->now() : std::chrono::steady_clock::now();
    }

    const std::shared_ptr<LooperClock> clock;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
};

RunUntil::RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds interval,
                   std::shared_ptr<LooperClock> clock)
        : m_state(std::make_shared<State>(std::move(clock))) {
    if (m_state->clock) {
        std::weak_ptr<State> weak = m_state;
        m_state->clock->watch([weak] {
            if (auto state = weak.lock()) state->wake.notify_all();
        });
    }
    // The first interval counts from now, not from when the task begins.
    m_task = std::async(std::launch::async, &RunUntil::run, this, condition, interval, m_state->now());
}

RunUntil::~RunUntil() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->done = true;
    }
    m_state->wake.notify_all();
    m_task.wait();
}

bool RunUntil::isDone() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->done;
}

void RunUntil::run(std::function<bool()> condition, std::chrono::milliseconds interval,
                   std::chrono::steady_clock::time_point start) {
    State& state = *m_state;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        // Waits out the rest of the interval, waking early only to stop.
        const bool endless = interval >= kLongest;
        while (!state.done && (endless || state.now() < start + interval)) {
            if (state.clock) {
                state.wake.wait_for(lock, kLookAgain);
            } else if (endless) {
                state.wake.wait(lock);
            } else {
                state.wake.wait_until(lock, start + interval);
            }
        }
        if (state.done) {
            break;
        }
        start = state.now();
        if (condition()) {
            break;
        }
    }
    state.done = true;
}

}  // namespace smarthome
