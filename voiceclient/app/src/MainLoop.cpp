#include "vantor/app/MainLoop.h"

#include <ujo_log.h>

#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
constexpr const char* kTag = "VantorApplication";
constexpr const char* kMetricsSource = "setup";
}  // namespace

constexpr std::chrono::seconds MainLoop::kStep;

MainLoop::MainLoop(std::function<bool()> connected, std::shared_ptr<util::TaskClock> clock)
    : m_connected(std::move(connected)), m_clock(std::move(clock)) {}

void MainLoop::start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = true;
}

void MainLoop::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    int connected = 0;
    m_steps = 0;
    auto deadline = m_clock->now() + kStep;
    m_looping = true;
    while (m_running) {
        if (m_clock->now() < deadline) {
            m_wake.wait_until(lock, m_clock->wakeBy(deadline));
            continue;
        }
        if (m_connected && m_connected()) ++connected;
        ++m_steps;
        if (m_steps == kStepsPerReport) {
            report(m_steps, connected);
            m_steps = 0;
            connected = 0;
        }
        deadline = m_clock->now() + kStep;
    }
    m_looping = false;
    ujo_log(0, UJO_LOG_INFO, kTag, "run - exit loop");
    if (m_steps > 0) report(m_steps, connected);
}

void MainLoop::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_wake.notify_all();
}

bool MainLoop::running() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

int MainLoop::pendingSteps() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_steps;
}

bool MainLoop::looping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_looping;
}

void MainLoop::wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake.notify_all();
}

void MainLoop::report(int steps, int connected) {
    auto metrics = util::createAppMetricsWrapper(kMetricsSource);
    metrics->addCounter("VantorAppRunning", steps);
    metrics->addCounter("VantorConnectedToQvx", connected);
}

}  // namespace vantorApp
}  // namespace corvane
