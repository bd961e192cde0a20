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
