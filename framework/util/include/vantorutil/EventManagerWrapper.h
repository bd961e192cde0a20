/* Small wrappers around outside services:
 * - ZotaPoolChecker: whether the device's software-update group ("ota_group"
 *   in the platform key-value store) is one of the allowed pools;
 * - EventManagerWrapper: a subscription to one publisher's group of events
 *   of the platform event manager, ended when the object goes;
 * - DebugEventSender: the process-wide holder of a socket-IPC wrapper for
 *   debug events. */
#ifndef VANTORUTIL_EVENT_MANAGER_WRAPPER_H
#define VANTORUTIL_EVENT_MANAGER_WRAPPER_H

#include "vantorutil_export.h"

#include <ujo_eventmgr.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

namespace corvane {
namespace util {

class VipcWrapper;

class VANTORUTIL_EXPORT ZotaPoolChecker {
public:
    static bool isInAllowedZotaPool(const std::unordered_set<std::string>& pools);
    static bool isInAllowedZotaPool(const char* const* pools, unsigned count);
};

class VANTORUTIL_EXPORT EventManagerWrapper {
public:
    static constexpr uint32_t ALL_EVENTS = 0;

    static std::shared_ptr<EventManagerWrapper> create(ujoModules_moduleId_t moduleId, uint8_t groupId);
    EventManagerWrapper(ujoModules_moduleId_t moduleId, uint8_t groupId);
    virtual ~EventManagerWrapper();
    EventManagerWrapper(const EventManagerWrapper&) = delete;
    EventManagerWrapper& operator=(const EventManagerWrapper&) = delete;

    bool subscribeEvent(ujoEventMgr_callback_t callback, void* context, uint32_t eventId);
    bool unsubscribeEvent(uint32_t eventId);
    bool isSubscribed() const { return m_subscribed; }

private:
    ujoEventMgr_subscriberHandle_t m_handle = nullptr;
    ujoModules_moduleId_t m_moduleId;
    uint8_t m_groupId;
    bool m_subscribed = false;
    bool m_registered = false;
};

class VANTORUTIL_EXPORT DebugEventSender {
public:
    static DebugEventSender& getInstance();
    void initialize(std::shared_ptr<VipcWrapper> wrapper);
    std::shared_ptr<VipcWrapper> getWrapper() const { return std::atomic_load(&m_wrapper); }

private:
    DebugEventSender() = default;
    std::shared_ptr<VipcWrapper> m_wrapper;
};

}  // namespace util
}  // namespace corvane

#endif
