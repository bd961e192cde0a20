#include "vantor/pending/PlaceholderAgent.h"
#include "vantor/settings/SettingAgents.h"
#include "vantor/statepublishing/DeviceStateObservers.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& ConnectionObserver::placeholder() { return control<ConnectionObserver>(); }

std::shared_ptr<ConnectionObserver> ConnectionObserver::create(std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<ConnectionObserver>("ConnectionObserver", "createFailed",
                                                 {{vipcWrapper != nullptr, "nullVipcWrapper"}});
}

::vantor::pending::PlaceholderControl& OxaStateObserver::placeholder() { return control<OxaStateObserver>(); }

std::shared_ptr<OxaStateObserver> OxaStateObserver::create(std::shared_ptr<util::MipcWrapper> mipcWrapper) {
    return createPlaceholder<OxaStateObserver>("OxaStateObserver", "createFailed",
                                               {{mipcWrapper != nullptr, "nullMipcWrapper"}});
}

::vantor::pending::PlaceholderControl& IdleStateIndicator::placeholder() { return control<IdleStateIndicator>(); }

std::shared_ptr<IdleStateIndicator> IdleStateIndicator::create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                               std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                               std::shared_ptr<util::ScheduledExecutor> executor,
                                                               int64_t idleDelayMilliseconds) {
    return createPlaceholder<IdleStateIndicator>("IdleStateIndicator", "createFailed",
                                                 {{mipcWrapper != nullptr, "nullMipcWrapper"},
                                                  {vipcWrapper != nullptr, "nullVipcWrapper"},
                                                  {executor != nullptr, "nullScheduledExecutor"}},
                                                 idleDelayMilliseconds);
}

::vantor::pending::PlaceholderControl& SelectedEngineObserver::placeholder() {
    return control<SelectedEngineObserver>();
}

void SelectedEngineObserver::setSettingsManager(
    std::shared_ptr<::orlinClientSDK::settings::SupplementSettingsManager> settings) {
    static std::shared_ptr<::orlinClientSDK::settings::SupplementSettingsManager> s_settings;
    placeholder().record("setSettingsManager");
    s_settings = std::move(settings);
}

std::shared_ptr<SelectedEngineObserver> SelectedEngineObserver::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface>) {
    return createPlaceholder<SelectedEngineObserver>("SelectedEngineObserver", "createFailed", {});
}

}  // namespace vantorApp
}  // namespace corvane

namespace orlinClientSDK {
namespace capabilityAgents {
namespace softwareUpdate {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

::vantor::pending::PlaceholderControl& SoftwareUpdateController::placeholder() {
    return ::vantor::pending::control<SoftwareUpdateController>();
}

std::shared_ptr<SoftwareUpdateController> SoftwareUpdateController::create(
    std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper, std::shared_ptr<corvane::util::ScheduledExecutor> executor,
    std::shared_ptr<corvane::vantorApp::BlockingModeController> blockingController,
    std::shared_ptr<corvane::vantorApp::UXEventArbitrator> arbitrator, uint32_t checkAttempts,
    uint64_t pauseMilliseconds) {
    placeholder().record("create");
    constexpr const char* kTag = "SoftwareUpdateController";
    if (!vipcWrapper) {
        ocsdkError(LogEntry(kTag, "create").m("nullVipcWrapper"));
        return nullptr;
    }
    if (!blockingController) {
        ocsdkError(LogEntry(kTag, "createFailed").m("nullBlockingController"));
        return nullptr;
    }
    if (::vantor::pending::refuses(
            kTag, "createFailed",
            {{executor != nullptr, "nullScheduledExecutor"}, {arbitrator != nullptr, "nullUxEventArbitrator"}}) ||
        placeholder().createFails()) {
        return nullptr;
    }
    return std::shared_ptr<SoftwareUpdateController>(new SoftwareUpdateController(checkAttempts, pauseMilliseconds));
}

}  // namespace softwareUpdate
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
