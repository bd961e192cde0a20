#include "vantorutil/EventManagerWrapper.h"

#include <ujohal_kv_storage.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "vantorutil/Log.h"

namespace corvane {
namespace util {

namespace {

constexpr size_t kOtaGroupBufferSize = 7680;

// The device's update group; false when the store has none.
bool readOtaGroup(std::string& group) {
    std::vector<char> buffer(kOtaGroupBufferSize, '\0');
    int n = ujoKeyValueDsHal_get("ota_group", buffer.data(), buffer.size());
    if (n < 1) return false;
    size_t length = std::min(static_cast<size_t>(n), buffer.size());
    group.assign(buffer.data(), strnlen(buffer.data(), length));
    return true;
}

}  // namespace

bool ZotaPoolChecker::isInAllowedZotaPool(const std::unordered_set<std::string>& pools) {
    std::string group;
    if (!readOtaGroup(group)) return false;
    return pools.count(group) != 0;
}

bool ZotaPoolChecker::isInAllowedZotaPool(const char* const* pools, unsigned count) {
    std::string group;
    if (!readOtaGroup(group) || !pools) return false;
    for (unsigned i = 0; i < count; ++i) {
        if (pools[i] && std::strcmp(pools[i], group.c_str()) == 0) return true;
    }
    return false;
}

std::shared_ptr<EventManagerWrapper> EventManagerWrapper::create(ujoModules_moduleId_t moduleId, uint8_t groupId) {
    return std::make_shared<EventManagerWrapper>(moduleId, groupId);
}

EventManagerWrapper::EventManagerWrapper(ujoModules_moduleId_t moduleId, uint8_t groupId)
    : m_moduleId(moduleId), m_groupId(groupId) {}

EventManagerWrapper::~EventManagerWrapper() {
    if (m_subscribed) {
        unsubscribeEvent(ALL_EVENTS);
    } else {
        VU_LOGI("Already unsubscribed in destructor");
    }
    // The registration goes with the object: nothing may call back into it.
    if (m_registered) ujoEventMgr_deregisterSubscriber(&m_handle);
}

bool EventManagerWrapper::subscribeEvent(ujoEventMgr_callback_t callback, void* context, uint32_t eventId) {
    if (!m_registered) {
        ujoEventMgr_subscriberParams_t params;
        params.kind = 1;
        params.callback = callback;
        params.userData = context;
        int rc = ujoEventMgr_registerSubscriber(m_moduleId, &params, &m_handle);
        if (rc != 0) {
            VU_LOGE("event=failed to register ujo callback: %d", rc);
            return false;
        }
        m_registered = true;
    }
    int rc = ujoEventMgr_subscribe(&m_handle, m_groupId, eventId);
    if (rc != 0) {
        if (!m_subscribed) {
            ujoEventMgr_deregisterSubscriber(&m_handle);
            m_registered = false;
        }
        VU_LOGE("event=failed to subscribe to ujo events: %d", rc);
        return false;
    }
    m_subscribed = true;
    return true;
}

bool EventManagerWrapper::unsubscribeEvent(uint32_t eventId) {
    int rc = ujoEventMgr_unsubscribe(&m_handle, m_groupId, eventId);
    if (rc != 0) {
        VU_LOGE("event=failed to unsubscribe to ujo events: %d", rc);
        return false;
    }
    m_subscribed = false;
    return true;
}

DebugEventSender& DebugEventSender::getInstance() {
    static DebugEventSender instance;
    return instance;
}

void DebugEventSender::initialize(std::shared_ptr<VipcWrapper> wrapper) { std::atomic_store(&m_wrapper, std::move(wrapper)); }

}  // namespace util
}  // namespace corvane
