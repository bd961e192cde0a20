#include "vantorcommon/PowerResourceManager.h"

#include <algorithm>

#include <ujo_log.h>

namespace corvane {
namespace vantorApp {
namespace power {

namespace {

constexpr const char* kTag = "PowerResourceManager";
constexpr int kHighestPlatformType = 5;
constexpr const char* kPrefixSeparator = "-prm-";

int platformType(PowerResourceManager::PowerResourceLevel level) {
    return std::min(static_cast<int>(level), kHighestPlatformType);
}

}  // namespace

PowerResourceManager::PowerResourceManager(std::string platformNamePrefix) : m_prefix(std::move(platformNamePrefix)) {}

std::shared_ptr<util::PowerResourceWrapper> PowerResourceManager::getPowerResourceWrapper(const std::string& name) {
    const auto found = m_resources.find(name);
    if (found == m_resources.end()) {
        ujo_log(0, UJO_LOG_DEBUG, kTag, "Power resource does not exist.");
        return nullptr;
    }
    return found->second;
}

std::shared_ptr<PowerResourceManager::PowerResourceId> PowerResourceManager::create(const std::string& resourceId,
                                                                                    bool isRefCounted,
                                                                                    PowerResourceLevel level) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_resources.count(resourceId)) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Power resource already exists, cannot create again. resourceId=%s",
                resourceId.c_str());
        return nullptr;
    }
    const std::string name = m_prefix + resourceId;
    auto wrapper = isRefCounted ? util::PowerResourceWrapper::createWithRefCount(name, platformType(level))
                                : util::PowerResourceWrapper::create(name, platformType(level));
    if (!wrapper) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Failed to create PowerResourceWrapper");
        return nullptr;
    }
    m_resources.emplace(resourceId, std::move(wrapper));
    return std::make_shared<PowerResourceId>(resourceId);
}

bool PowerResourceManager::acquire(const std::shared_ptr<PowerResourceId>& id,
                                   std::chrono::milliseconds autoReleaseTimeout) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!id) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Power resource id is nullptr, cannot acquire.");
        return false;
    }
    const auto wrapper = getPowerResourceWrapper(id->getResourceId());
    if (!wrapper) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Power resource does not exist, cannot acquire. resourceId=%s",
                id->getResourceId().c_str());
        return false;
    }
    wrapper->acquirePowerResource(autoReleaseTimeout);
    return true;
}

bool PowerResourceManager::release(const std::shared_ptr<PowerResourceId>& id) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!id) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Power resource id is nullptr, cannot release.");
        return false;
    }
    const auto wrapper = getPowerResourceWrapper(id->getResourceId());
    if (!wrapper) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Power resource does not exist, cannot release. resourceId=%s",
                id->getResourceId().c_str());
        return false;
    }
    wrapper->releasePowerResource();
    return true;
}

bool PowerResourceManager::close(const std::shared_ptr<PowerResourceId>& id) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!id) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Power resource id is nullptr, cannot close.");
        return false;
    }
    if (!m_resources.erase(id->getResourceId())) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Power resource does not exist, cannot close. resourceId=%s",
                id->getResourceId().c_str());
        return false;
    }
    return true;
}

void PowerResourceManager::acquirePowerResource(const std::string& component, PowerResourceLevel level) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto found = m_resources.find(component);
    if (found != m_resources.end()) {
        if (found->second->isPowerResourceAcquired()) {
            ujo_log(0, UJO_LOG_WARNING, kTag, "Power resource was not released. component=%s", component.c_str());
        }
        return;
    }
    const auto id = create(component, false, level);
    if (!id) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Failed to create power resource. component=%s", component.c_str());
        return;
    }
    if (!acquire(id, std::chrono::milliseconds::zero())) {
        close(id);
        ujo_log(0, UJO_LOG_ERROR, kTag, "Failed to acquire power resource. component=%s", component.c_str());
        ujo_log(0, UJO_LOG_INFO, kTag, "Power resource was closed. component=%s", component.c_str());
    }
}

void PowerResourceManager::releasePowerResource(const std::string& component) {
    ujo_log(0, UJO_LOG_DEBUG, kTag, "component: %s", component.c_str());
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto wrapper = getPowerResourceWrapper(component);
    if (!wrapper || !wrapper->isPowerResourceAcquired()) {
        ujo_log(0, UJO_LOG_INFO, kTag, "No power resource was hold. component=%s", component.c_str());
        return;
    }
    wrapper->releasePowerResource();
    m_resources.erase(component);
}

bool PowerResourceManager::isPowerResourceAcquired(const std::string& component) {
    ujo_log(0, UJO_LOG_DEBUG, kTag, "component: %s", component.c_str());
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto wrapper = getPowerResourceWrapper(component);
    if (!wrapper) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Power resource does not exist, cannot check if acquired. component=%s",
                component.c_str());
        return false;
    }
    return wrapper->isPowerResourceAcquired();
}

std::chrono::milliseconds PowerResourceManager::getTimeSinceLastResumeMS() { return std::chrono::milliseconds::zero(); }

std::chrono::milliseconds PowerResourceManager::getTimeSinceLastPartialMS(const std::string&, std::bitset<6>&,
                                                                          std::bitset<6>) {
    return std::chrono::milliseconds::zero();
}

PowerResourceManagerBuilder::PowerResourceManagerBuilder(std::string name) : m_name(std::move(name)) {}

std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface>
PowerResourceManagerBuilder::build() {
    if (m_name.empty()) {
        ujo_log(0, UJO_LOG_ERROR, "PowerResourceManagerBuilder", "buildFailed:reason=emptyName");
        return nullptr;
    }
    return std::make_shared<PowerResourceManager>(m_name + kPrefixSeparator);
}

std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface>
PowerResourceManagerBuilder::build(const std::string& name) {
    return PowerResourceManagerBuilder(name).build();
}

}  // namespace power
}  // namespace vantorApp
}  // namespace corvane
