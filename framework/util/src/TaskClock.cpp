#include "vantorutil/TaskClock.h"

namespace corvane {
namespace util {

namespace {
class SteadyTaskClock : public TaskClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::time_point wakeBy(TimePoint until) override { return until; }
};

// Two, so that a power-managed wait of whole milliseconds still sleeps one.
constexpr std::chrono::milliseconds MANUAL_LOOK_INTERVAL(2);
}  // namespace

TaskClock::~TaskClock() = default;

std::shared_ptr<TaskClock> TaskClock::steady() {
    static const std::shared_ptr<TaskClock> clock = std::make_shared<SteadyTaskClock>();
    return clock;
}

ManualTaskClock::ManualTaskClock() : m_ticks(std::chrono::steady_clock::now().time_since_epoch().count()) {}

TaskClock::TimePoint ManualTaskClock::now() {
    return TimePoint(std::chrono::steady_clock::duration(m_ticks.load()));
}

std::chrono::steady_clock::time_point ManualTaskClock::wakeBy(TimePoint) {
    return std::chrono::steady_clock::now() + MANUAL_LOOK_INTERVAL;
}

void ManualTaskClock::advance(std::chrono::steady_clock::duration by) { m_ticks += by.count(); }

}  // namespace util
}  // namespace corvane
