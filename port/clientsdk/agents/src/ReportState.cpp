#include "clientsdk/agents/ReportState.h"

namespace orlinClientSDK {
namespace capabilityAgents {
namespace system {

void ReportStateHandler::addStateReportGenerator(const settings::StateReportGenerator& generator) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_generators.push_back(generator);
}

std::vector<std::string> ReportStateHandler::generateReports() const {
    std::vector<settings::StateReportGenerator> generators;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        generators = m_generators;
    }
    // Outside the lock: a report function reads its settings under their own.
    std::vector<std::string> reports;
    for (const auto& generator : generators) {
        for (auto& report : generator.generateReport()) reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace system
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
