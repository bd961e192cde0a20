#include "vantor/interaction/OfflineModeSimulator.h"

#include "clientsdk/Logger.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

constexpr const char* kTag = "OfflineModeSimulator";
constexpr const char* kEventName = "simulateOfflineMode";

const char* modeName(bool offline) { return offline ? "offline" : "online"; }

void countSerializingFailure() {
    static const util::MetricsWrapper::Creator factory = util::makeMetricsWrapperFactory("vipcWrapper");
    auto record = factory();
    record->addCounter("ERROR.VipcWrapperSendEventFailed", 1);
    record->addString("reason", "ErrorSerializingParams");
}

}  // namespace

std::shared_ptr<OfflineModeSimulator> OfflineModeSimulator::create(std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    if (!vipcWrapper) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullVipcWrapper"));
        return nullptr;
    }
    return std::shared_ptr<OfflineModeSimulator>(new OfflineModeSimulator(std::move(vipcWrapper)));
}

OfflineModeSimulator::OfflineModeSimulator(std::shared_ptr<util::VipcWrapper> vipcWrapper)
    : m_vipcWrapper(std::move(vipcWrapper)) {}

bool OfflineModeSimulator::isOfflineSimulated() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offlineSimulated;
}

bool OfflineModeSimulator::toggleConnectivityStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool wanted = !m_offlineSimulated;
    util::VipcPayload payload("");
    bool sent = false;
    if (!payload.addStringParam(kEventName) || !payload.addIntParam(wanted ? 1 : 0)) {
        countSerializingFailure();
    } else {
        sent = m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, kEventName, payload);
    }
    if (!sent) {
        ocsdkError(LogEntry(kTag, "toggleConnectivityStatus")
                       .d("failed to set mode from:", modeName(m_offlineSimulated))
                       .d(" to:", modeName(wanted)));
        return false;
    }
    m_offlineSimulated = wanted;
    return true;
}

}  // namespace vantorApp
}  // namespace corvane
