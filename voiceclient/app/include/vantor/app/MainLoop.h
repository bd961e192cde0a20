/* The application's main loop: blocks the main thread until stopped,
 * counting every 300 seconds a step and whether the cloud connection was
 * up at it; each 12 steps (an hour), and the partial hour at the end, go
 * to the metrics as "VantorAppRunning" and "VantorConnectedToQvx". Time is
 * read from a task clock, so tests move it themselves. */
#ifndef VANTOR_APP_MAIN_LOOP_H
#define VANTOR_APP_MAIN_LOOP_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "vantorutil/TaskClock.h"

namespace corvane {
namespace vantorApp {

class MainLoop {
public:
    static constexpr std::chrono::seconds kStep{300};
    static constexpr int kStepsPerReport = 12;

    MainLoop(std::function<bool()> connected, std::shared_ptr<util::TaskClock> clock = util::TaskClock::steady());

    // Lets run wait (the application sets it once initialised).
    void start();
    // Returns when stopped (at once when not started).
    void run();
    // Ends run; from any thread.
    void stop();
    bool running();
    // Steps counted since the last report (tests wait on it).
    int pendingSteps();
    // Whether run has taken its first deadline (tests wait on it).
    bool looping();
    // Wakes run without stopping it.
    void wake();

private:
    void report(int steps, int connected);

    std::function<bool()> m_connected;
    std::shared_ptr<util::TaskClock> m_clock;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_running = false;
    int m_steps = 0;
    bool m_looping = false;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
