#include "vantor/connectivity/OtaObserverRegistry.h"

#include "clientsdk/Logger.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
constexpr const char* kTag = "OtaObserverRegistry";
const std::string kDaemon = vipcDefs::serviceUuidToName(vipcDefs::COM_ZEPHAN_OTAUPDATE);
}  // namespace

OtaObserverRegistry::OtaObserverRegistry(std::shared_ptr<util::VipcWrapper> vipcWrapper)
    : m_vipcWrapper(std::move(vipcWrapper)) {}

std::shared_ptr<OtaObserverRegistry> OtaObserverRegistry::create(std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    if (!vipcWrapper) return ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullVipcWrapper")), nullptr;
    std::shared_ptr<OtaObserverRegistry> registry(new OtaObserverRegistry(std::move(vipcWrapper)));
    OtaObserverRegistry* self = registry.get();
    registry->m_subscribed = registry->m_vipcWrapper->subscribe(
        kDaemon, OTA_STATUS_CHANGED_EVENT,
        [self](std::string, util::VipcPayload& payload, void*) { self->otaStatusChangedCallback(payload); }, self);
    if (!registry->m_subscribed) ocsdkError(LogEntry(kTag, "create").m("subscribe of OTA_STATUS_CHANGED_EVENT failed"));
    return registry;
}

OtaObserverRegistry::~OtaObserverRegistry() {
    // No event reaches the registry after this.
    if (m_subscribed) m_vipcWrapper->unsubscribe(kDaemon, OTA_STATUS_CHANGED_EVENT);
}

void OtaObserverRegistry::otaStatusChangedCallback(util::VipcPayload& payload) {
    int status = 0;
    if (!payload.getIntParam(status))
        return ocsdkError(LogEntry(kTag, "otaStatusChangedCallbackFailed").d("status", "missing"));
    notifyObservers(&OtaStatusObserverInterface::onOtaStatusChanged, status);
}

}  // namespace vantorApp
}  // namespace corvane
