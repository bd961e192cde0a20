/*
 * Sends lists of (group id, event id) pairs through the platform event manager. create() turns the
 * service name into a module id and registers a publisher, publish() sends the listed events with
 * that handle, and stop() gives the registration back. The registered_ flag ties these together,
 * so deregistration is tried at most once and only after a successful registration.
 */
#include "DacEventDispatcher.h"

#include <vantorutil/VipcDefs.h>

#include <array>

#include "DacLog.h"

namespace corvane {
namespace dac {
namespace {

constexpr const char* kCls = "DacEventDispatcher";
constexpr const char* kSource = "EventDispatcher";

void putWord(uint8_t* out, uint32_t value) {
    // Low byte first on any host: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::unique_ptr<DacEventDispatcher> DacEventDispatcher::create(const std::string& serviceName) {
    DAC_LOG(UJO_LOG_DEBUG, kCls, "creating DacEventDispatcher");
    const int moduleId = ujoEventMgrDefs::serviceNameToModuleId(serviceName);
    // Tested before the cast to the module id type, since a negative result means that the name is
    // unknown.
    if (moduleId < 0) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid module name for the App (%s)", serviceName.c_str());
        return nullptr;
    }
    std::unique_ptr<DacEventDispatcher> dispatcher(new DacEventDispatcher());
    const int rc = ujoEventMgr_registerPublisher(static_cast<ujoModules_moduleId_t>(moduleId), &dispatcher->handle_);
    if (rc != 0) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Error getting EventMgr Publish Handle. Reason:%d", rc);
        countMetric(kSource, "RegisterPublisherErrorCount");
        return nullptr;
    }
    dispatcher->registered_ = true;
    return dispatcher;
}

bool DacEventDispatcher::publish(const DacEventList& events, uint32_t a, uint32_t b) {
    std::array<uint8_t, 8> block{};
    putWord(block.data(), a);
    putWord(block.data() + 4, b);
    ujoEventMgr_publishParams_t params{};
    // The payload is prepared once and shared by the whole list. If that fails, nothing is sent.
    const int rc = ujoEventMgr_setPublishParams(block.data(), static_cast<uint32_t>(block.size()), &params);
    if (rc != 0) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "set publish params failed: %d", rc);
        return false;
    }
    // An empty list therefore counts as fully published.
    bool allPublished = true;
    for (const DacEvent& event : events) {
        // Zero is not a usable group or event id. Such a pair makes the result false, but the
        // pairs after it are still tried.
        if (event.first == 0) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid groupId %d: ", event.first);
            allPublished = false;
            continue;
        }
        if (event.second == 0) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid eventId %d: ", event.second);
            allPublished = false;
            continue;
        }
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Sending event - groupId %d eventId %d", event.first, event.second);
        const int sent = ujoEventMgr_publish(&handle_, event.first, static_cast<uint32_t>(event.second), &params);
        if (sent != 0) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Publish event (%d, %d) failed %d\n", event.first, event.second, sent);
            allPublished = false;
        }
    }
    return allPublished;
}

void DacEventDispatcher::stop() {
    if (!registered_) return;
    // Cleared first, so a repeated stop() does nothing, even after a failed deregistration.
    registered_ = false;
    if (ujoEventMgr_deregisterPublisher(&handle_) != 0) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Error deregistering Ujo EventManager publisher");
        countMetric(kSource, "DeregisterPublisherErrorCount");
        return;
    }
    DAC_LOG(UJO_LOG_INFO, kCls, "DacEventDispatcher Stopped");
}

}  // namespace dac
}  // namespace corvane
