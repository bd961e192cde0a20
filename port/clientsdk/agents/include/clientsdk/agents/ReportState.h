/* The device's setting-state reports and the two services the capabilities
 * build only hands on: the ReportState handler collects the state report
 * generators of the device's settings and answers their reports together;
 * the dialog request id manager and the software component reporter are
 * named by the build and passed through, never called by it. */
#ifndef CLIENTSDK_AGENTS_REPORT_STATE_H
#define CLIENTSDK_AGENTS_REPORT_STATE_H

#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/core/Settings.h"
#include "clientsdk_agents_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

// The id of the dialog request under way.
class DialogRequestIdManagerInterface {
public:
    virtual ~DialogRequestIdManagerInterface() = default;
    virtual std::string getDialogRequestId() = 0;
};

// Reports the versions of the device's software components.
class SoftwareComponentReporterInterface {
public:
    virtual ~SoftwareComponentReporterInterface() = default;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace capabilityAgents {
namespace system {

class CLIENTSDK_AGENTS_EXPORT ReportStateHandler {
public:
    // Keeps the generator; its reports join every later state report.
    void addStateReportGenerator(const settings::StateReportGenerator& generator);
    // The reports of every generator, in the order they were added.
    std::vector<std::string> generateReports() const;

private:
    mutable std::mutex m_mutex;
    std::vector<settings::StateReportGenerator> m_generators;
};

}  // namespace system
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

#endif
