#include "vantorutil/PowerResource.h"

#include "vantorutil/Log.h"

namespace corvane {
namespace util {

namespace {
constexpr uint32_t MAX_ACQUIRE_MS = 2147483647u;
constexpr int INVALID_ARGUMENT = -22;
}  // namespace

std::shared_ptr<PowerResourceWrapper> PowerResourceWrapper::create(const std::string& name,
                                                                   ujoPWR_resourceType_t type) {
    return PowerServiceApiWrapper::create(name, type);
}

std::shared_ptr<PowerResourceWrapper> PowerResourceWrapper::createWithRefCount(const std::string& name,
                                                                               ujoPWR_resourceType_t type) {
    return PowerServiceApiWrapper::createWithRefCount(name, type);
}

std::shared_ptr<PowerResourceWrapper> PowerResourceWrapper::createWithResourceFlags(const std::string& name,
                                                                                    uint32_t flags,
                                                                                    bool refCounted) {
    return PowerServiceApiWrapper::createWithResourceFlags(name, flags, refCounted);
}

int PowerResourceWrapper::updateResourceFlags(uint32_t& flags, resource_type_enum kind, unsigned long mode) {
    if (mode >= 3) {
        VU_LOGE("Invalid resourceMode flag supplied: %lu", mode);
        return INVALID_ARGUMENT;
    }
    if (kind <= 3) {
        uint32_t shift = 2 * kind;
        flags = (flags & ~(3u << shift)) | (static_cast<uint32_t>(mode) << shift);
    }
    return 0;
}

uint32_t PowerServiceApiWrapper::getPwrsvcResType(ujoPWR_resourceType_t type) {
    switch (type) {
        case 0:
            return 0x00;
        case 2:
        case 5:
            return 0xAA;
        case 3:
            return 0x15;
        default:
            return 0x55;
    }
}

std::shared_ptr<PowerResourceWrapper> PowerServiceApiWrapper::create(const std::string& name,
                                                                     ujoPWR_resourceType_t type) {
    return createWithResourceFlags(name, getPwrsvcResType(type), false);
}

std::shared_ptr<PowerResourceWrapper> PowerServiceApiWrapper::createWithRefCount(const std::string& name,
                                                                                 ujoPWR_resourceType_t type) {
    return createWithResourceFlags(name, getPwrsvcResType(type), true);
}

std::shared_ptr<PowerResourceWrapper> PowerServiceApiWrapper::createWithResourceFlags(const std::string& name,
                                                                                      uint32_t flags,
                                                                                      bool refCounted) {
    pwr_res* handle = pwr_res_open(name.c_str(), flags);
    if (!handle) {
        VU_LOGE("Failed to create power resource. component: %s", name.c_str());
        return nullptr;
    }
    return std::shared_ptr<PowerResourceWrapper>(new PowerServiceApiWrapper(handle, refCounted, name));
}

PowerServiceApiWrapper::PowerServiceApiWrapper(pwr_res* handle, bool refCounted, const std::string& name)
    : m_handle(handle), m_isRefCounted(refCounted), m_componentName(name) {}

PowerServiceApiWrapper::~PowerServiceApiWrapper() {
    if (m_handle) pwr_res_close(m_handle);
}

void PowerServiceApiWrapper::acquirePowerResource() { acquirePowerResource(std::chrono::milliseconds(0)); }

void PowerServiceApiWrapper::acquirePowerResource(std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_handle) {
        VU_LOGE("Power resource handle is null. Cannot acquire resource. component: %s", m_componentName.c_str());
        return;
    }
    if (duration.count() < 0) {
        // A negative time-out would reach the service as a huge 32-bit one.
        VU_LOGE("Invalid timeout value for acquire(): %lld ms. component: %s",
                static_cast<long long>(duration.count()), m_componentName.c_str());
        return;
    }
    uint32_t ms = static_cast<uint32_t>(duration.count());
    if (duration.count() > static_cast<long long>(MAX_ACQUIRE_MS)) {
        VU_LOGE("Timeout value for acquire() too high. Capping it to possible max value: %u ms. component: %s",
                MAX_ACQUIRE_MS, m_componentName.c_str());
        ms = MAX_ACQUIRE_MS;
    }
    if (pwr_res_acquire(m_handle, ms) != 0) {
        VU_LOGE("Power resource could not be acquired. component: %s", m_componentName.c_str());
    }
}

void PowerServiceApiWrapper::releasePowerResource() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_handle) {
        VU_LOGE("Power resource handle is null. Cannot release resource. component: %s", m_componentName.c_str());
        return;
    }
    if (pwr_res_release(m_handle) != 0) {
        VU_LOGE("Failed to release power resource. component: %s", m_componentName.c_str());
    }
}

bool PowerServiceApiWrapper::isPowerResourceAcquired() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handle && pwr_res_get_refcount(m_handle) > 0;
}

bool PowerServiceApiWrapper::getIsRefCounted() { return m_isRefCounted; }

uint64_t PowerServiceApiWrapper::timeSinceLastResumeMS() { return pwr_time_since_last_resume_ms(); }

int64_t PowerServiceApiWrapper::timeSinceLastPartialMS(unsigned* out, unsigned count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_handle) {
        VU_LOGE("Power resource handle is null. Cannot obtain timeSinceLastPartial. component: %s",
                m_componentName.c_str());
        return 0;
    }
    return pwr_time_since_last_partial_ms(m_handle, out, count);
}

}  // namespace util
}  // namespace corvane
