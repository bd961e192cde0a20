#include "vantor/interaction/ClientControl.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& LocalControlManager::placeholder() { return control<LocalControlManager>(); }

std::unique_ptr<LocalControlManager> LocalControlManager::create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                                 DefaultClientPtr defaultClient) {
    auto& placeholder = control<LocalControlManager>();
    placeholder.record("create");
    if (::vantor::pending::refuses(
            "LocalControlManager", "createFailed",
            {{mipcWrapper != nullptr, "nullMipcWrapper"}, {defaultClient != nullptr, "nullDefaultClient"}}) ||
        placeholder.createFails())
        return nullptr;
    return std::unique_ptr<LocalControlManager>(new LocalControlManager());
}

::vantor::pending::PlaceholderControl& SettingsChangeObserver::placeholder() {
    return control<SettingsChangeObserver>();
}

std::shared_ptr<SettingsChangeObserver> SettingsChangeObserver::create(
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper,
    DefaultClientPtr defaultClient, std::shared_ptr<::orlinClientSDK::settings::SupplementSettingsManager> settings) {
    return createPlaceholder<SettingsChangeObserver>("SettingsChangeObserver", "createFailed",
                                                     {{mipcWrapper != nullptr, "nullMipcWrapper"},
                                                      {vipcWrapper != nullptr, "nullVipcWrapper"},
                                                      {defaultClient != nullptr, "nullDefaultClient"},
                                                      {settings != nullptr, "nullSettingsManager"}});
}

}  // namespace vantorApp
}  // namespace corvane
