/* The voice-client SDK's power resource manager over the platform power
 * service: named wake locks the SDK creates, acquires, releases and closes,
 * and per-component acquisitions, sharing one table. Platform resources are
 * named "<prefix><resource id or component>"; their type is the SDK level,
 * at most 5. Every refusal is a logged error with a false or empty result. */
#ifndef VANTORCOMMON_POWER_RESOURCE_MANAGER_H
#define VANTORCOMMON_POWER_RESOURCE_MANAGER_H

#include "vantorcommon_export.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <clientsdk/Power.h>
#include <vantorutil/PowerResource.h>

namespace corvane {
namespace vantorApp {
namespace power {

class VANTORCOMMON_EXPORT PowerResourceManager : public orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface {
public:
    explicit PowerResourceManager(std::string platformNamePrefix);

    void acquirePowerResource(const std::string& component, PowerResourceLevel level) override;
    void releasePowerResource(const std::string& component) override;
    bool isPowerResourceAcquired(const std::string& component) override;
    std::chrono::milliseconds getTimeSinceLastResumeMS() override;
    std::chrono::milliseconds getTimeSinceLastPartialMS(const std::string& component, std::bitset<6>& sources,
                                                        std::bitset<6> filter) override;
    std::shared_ptr<PowerResourceId> create(const std::string& resourceId, bool isRefCounted,
                                            PowerResourceLevel level) override;
    bool acquire(const std::shared_ptr<PowerResourceId>& id, std::chrono::milliseconds autoReleaseTimeout) override;
    bool release(const std::shared_ptr<PowerResourceId>& id) override;
    bool close(const std::shared_ptr<PowerResourceId>& id) override;

private:
    std::shared_ptr<util::PowerResourceWrapper> getPowerResourceWrapper(const std::string& name);

    const std::string m_prefix;
    std::unordered_map<std::string, std::shared_ptr<util::PowerResourceWrapper>> m_resources;
    // Recursive: the per-component operations call the resource operations.
    std::recursive_mutex m_lock;
};

/* Builds the power resource manager of a client ("VantorApp", "Cued",
 * "Stashd"): its platform resources are named "<name>-prm-<id>". */
class VANTORCOMMON_EXPORT PowerResourceManagerBuilder {
public:
    explicit PowerResourceManagerBuilder(std::string name);
    // None for an empty name.
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> build();
    static std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> build(
        const std::string& name);

private:
    std::string m_name;
};

}  // namespace power
}  // namespace vantorApp
}  // namespace corvane

#endif
