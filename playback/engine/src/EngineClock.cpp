#include "lyrant/EngineClock.h"

#include <utility>

namespace lyrant {

namespace {

class SystemEngineClock : public EngineClock {
public:
    SteadyTime steadyNow() override { return std::chrono::steady_clock::now(); }
    SystemTime systemNow() override { return std::chrono::system_clock::now(); }
    bool waitUntil(std::condition_variable_any &condition, Lock &lock, SteadyTime deadline,
                   const std::function<bool()> &ready) override {
        return condition.wait_until(lock, deadline, ready);
    }
    bool tryLockUntil(std::timed_mutex &mutex, SteadyTime deadline) override { return mutex.try_lock_until(deadline); }
};

// The slot is read on every contended lock and every timed wait; a plain
// mutex (not a traced one: the traced lock itself reads the clock).
// Never destroyed: a detached engine thread may still wait at exit.
std::mutex &slotMutex() {
    static std::mutex *const mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<EngineClock> &slot() {
    static auto *const clock = new std::shared_ptr<EngineClock>;
    return *clock;
}

}  // namespace

std::shared_ptr<EngineClock> EngineClock::systemClock() {
    static const auto *const clock = new std::shared_ptr<EngineClock>(std::make_shared<SystemEngineClock>());
    return *clock;
}

std::shared_ptr<EngineClock> EngineClock::get() {
    {
        std::lock_guard<std::mutex> guard(slotMutex());
        if (slot()) return slot();
    }
    return systemClock();
}

void EngineClock::set(std::shared_ptr<EngineClock> clock) {
    std::lock_guard<std::mutex> guard(slotMutex());
    slot() = std::move(clock);
}

}  // namespace lyrant
