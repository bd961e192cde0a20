/* Placeholders: the manager that reports the device's resource monitors
 * once per report interval, and the memory and CPU monitors. */
#ifndef VANTOR_METRICS_SYSTEM_MONITORS_H
#define VANTOR_METRICS_SYSTEM_MONITORS_H

#include <chrono>
#include <memory>
#include <vector>

#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace vantorApp {

class SystemMonitor {
public:
    SystemMonitor(std::chrono::milliseconds samplingPeriod, std::vector<int> percentiles)
        : m_samplingPeriod(samplingPeriod), m_percentiles(std::move(percentiles)) {}
    virtual ~SystemMonitor() = default;
    std::chrono::milliseconds samplingPeriod() const { return m_samplingPeriod; }
    const std::vector<int>& percentiles() const { return m_percentiles; }

private:
    const std::chrono::milliseconds m_samplingPeriod;
    const std::vector<int> m_percentiles;
};

class MemoryMonitor : public SystemMonitor {
public:
    using SystemMonitor::SystemMonitor;
};

class CPUMonitor : public SystemMonitor {
public:
    using SystemMonitor::SystemMonitor;
};

// Records "addMonitor", "start" (false while switched to fail) and "stop".
class SystemMonitorManager {
public:
    static ::vantor::pending::PlaceholderControl& placeholder() {
        return ::vantor::pending::control<SystemMonitorManager>();
    }
    explicit SystemMonitorManager(std::chrono::seconds reportInterval) : m_reportInterval(reportInterval) {}
    void addMonitor(std::shared_ptr<SystemMonitor> monitor) {
        placeholder().record("addMonitor");
        m_monitors.push_back(std::move(monitor));
    }
    bool start() {
        placeholder().record("start");
        return !placeholder().createFails();
    }
    void stop() { placeholder().record("stop"); }
    std::chrono::seconds reportInterval() const { return m_reportInterval; }

private:
    const std::chrono::seconds m_reportInterval;
    std::vector<std::shared_ptr<SystemMonitor>> m_monitors;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
