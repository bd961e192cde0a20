/* Power resources (wake locks) as the SDK sees them: the manager interface
 * a platform implements, and the process's power monitor through which SDK
 * components take local resources from the active manager. */
#ifndef CLIENTSDK_POWER_H
#define CLIENTSDK_POWER_H

#include <bitset>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

class PowerResourceManagerInterface {
public:
    // How much the holder needs the device awake; the platform maps it.
    enum class PowerResourceLevel : int {
        STANDBY_LOW = 0,
        STANDBY_MED = 1,
        STANDBY_HIGH = 2,
        ACTIVE_LOW = 3,
        ACTIVE_MED = 4,
        ACTIVE_HIGH = 5,
    };

    class PowerResourceId {
    public:
        explicit PowerResourceId(const std::string& resourceId) : m_resourceId(resourceId) {}
        const std::string& getResourceId() const { return m_resourceId; }

    private:
        std::string m_resourceId;
    };

    virtual ~PowerResourceManagerInterface() = default;
    virtual void acquirePowerResource(const std::string& component,
                                      PowerResourceLevel level = PowerResourceLevel::STANDBY_MED) = 0;
    virtual void releasePowerResource(const std::string& component) = 0;
    virtual bool isPowerResourceAcquired(const std::string& component) = 0;
    virtual std::chrono::milliseconds getTimeSinceLastResumeMS() = 0;
    virtual std::chrono::milliseconds getTimeSinceLastPartialMS(const std::string& component,
                                                                std::bitset<6>& sources,
                                                                std::bitset<6> filter) = 0;
    // A new resource, or none (for instance when the id exists already).
    virtual std::shared_ptr<PowerResourceId> create(const std::string& resourceId, bool isRefCounted,
                                                    PowerResourceLevel level) = 0;
    // Acquires; a time-out of 0 keeps it until released.
    virtual bool acquire(const std::shared_ptr<PowerResourceId>& id,
                         std::chrono::milliseconds autoReleaseTimeout = std::chrono::milliseconds::zero()) = 0;
    virtual bool release(const std::shared_ptr<PowerResourceId>& id) = 0;
    virtual bool close(const std::shared_ptr<PowerResourceId>& id) = 0;
};

}  // namespace sdkInterfaces

namespace utils {
namespace power {

// A named resource of the active manager; closed when the object goes.
class CLIENTSDK_EXPORT PowerResource {
public:
    using Manager = sdkInterfaces::PowerResourceManagerInterface;
    // None when the manager refuses the resource.
    static std::shared_ptr<PowerResource> create(const std::string& name, const std::shared_ptr<Manager>& manager,
                                                 Manager::PowerResourceLevel level, bool isRefCounted);
    ~PowerResource();
    PowerResource(const PowerResource&) = delete;
    PowerResource& operator=(const PowerResource&) = delete;

    const std::string& getName() const { return m_name; }
    bool acquire();
    bool release();
    bool isAcquired();

private:
    PowerResource(std::string name, std::shared_ptr<Manager> manager, std::shared_ptr<Manager::PowerResourceId> id,
                  bool isRefCounted);
    std::string m_name;
    std::shared_ptr<Manager> m_manager;
    std::shared_ptr<Manager::PowerResourceId> m_id;
    bool m_isRefCounted;
    std::mutex m_mutex;
    int m_acquisitions = 0;
};

/* The process's power monitor. Until a manager is activated it hands out
 * no resources, and SDK components run without wake locks. */
class CLIENTSDK_EXPORT PowerMonitor {
public:
    static std::shared_ptr<PowerMonitor> getInstance();
    // Makes `manager` the process's manager (an empty one is refused).
    void activate(const std::shared_ptr<sdkInterfaces::PowerResourceManagerInterface>& manager);
    void deactivate();
    bool isActive();
    std::shared_ptr<sdkInterfaces::PowerResourceManagerInterface> getPowerResourceManager();
    // A reference-counted resource of the active manager, or none.
    std::shared_ptr<PowerResource> createLocalPowerResource(
        const std::string& name,
        sdkInterfaces::PowerResourceManagerInterface::PowerResourceLevel level =
            sdkInterfaces::PowerResourceManagerInterface::PowerResourceLevel::STANDBY_MED);

private:
    PowerMonitor() = default;
    std::mutex m_mutex;
    std::shared_ptr<sdkInterfaces::PowerResourceManagerInterface> m_manager;
};

// Holds an acquisition of a resource while it exists (none for an empty one).
class CLIENTSDK_EXPORT WakeGuard {
public:
    explicit WakeGuard(std::shared_ptr<PowerResource> resource);
    ~WakeGuard();
    WakeGuard(const WakeGuard&) = delete;
    WakeGuard& operator=(const WakeGuard&) = delete;

private:
    std::shared_ptr<PowerResource> m_resource;
};

}  // namespace power
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
