#include "clientsdk/Power.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace power {

std::shared_ptr<PowerResource> PowerResource::create(const std::string& name, const std::shared_ptr<Manager>& manager,
                                                     Manager::PowerResourceLevel level, bool isRefCounted) {
    if (!manager) return nullptr;
    auto id = manager->create(name, isRefCounted, level);
    if (!id) {
        logger::ocsdkError(logger::LogEntry("PowerResource", "createFailed").d("name", name));
        return nullptr;
    }
    return std::shared_ptr<PowerResource>(new PowerResource(name, manager, id, isRefCounted));
}

PowerResource::PowerResource(std::string name, std::shared_ptr<Manager> manager,
                             std::shared_ptr<Manager::PowerResourceId> id, bool isRefCounted)
        : m_name(std::move(name)), m_manager(std::move(manager)), m_id(std::move(id)), m_isRefCounted(isRefCounted) {}

PowerResource::~PowerResource() { m_manager->close(m_id); }

bool PowerResource::acquire() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_isRefCounted && m_acquisitions > 0) return true;
    if (!m_manager->acquire(m_id)) return false;
    ++m_acquisitions;
    return true;
}

bool PowerResource::release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_acquisitions == 0) return false;
    if (!m_manager->release(m_id)) return false;
    --m_acquisitions;
    return true;
}

bool PowerResource::isAcquired() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_acquisitions > 0;
}

std::shared_ptr<PowerMonitor> PowerMonitor::getInstance() {
    static std::shared_ptr<PowerMonitor> instance(new PowerMonitor());
    return instance;
}

void PowerMonitor::activate(const std::shared_ptr<sdkInterfaces::PowerResourceManagerInterface>& manager) {
    if (!manager) {
        logger::ocsdkError(logger::LogEntry("PowerMonitor", "activateFailed").d("reason", "nullPowerResourceManager"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_manager = manager;
}

void PowerMonitor::deactivate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_manager.reset();
}

bool PowerMonitor::isActive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_manager != nullptr;
}

std::shared_ptr<sdkInterfaces::PowerResourceManagerInterface> PowerMonitor::getPowerResourceManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_manager;
}

std::shared_ptr<PowerResource> PowerMonitor::createLocalPowerResource(
    const std::string& name, sdkInterfaces::PowerResourceManagerInterface::PowerResourceLevel level) {
    const auto manager = getPowerResourceManager();
    if (!manager) return nullptr;
    return PowerResource::create(name, manager, level, true);
}

WakeGuard::WakeGuard(std::shared_ptr<PowerResource> resource) : m_resource(std::move(resource)) {
    if (m_resource) m_resource->acquire();
}

WakeGuard::~WakeGuard() {
    if (m_resource) m_resource->release();
}

}  // namespace power
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
