#include "vantor/interaction/ClientControl.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& SettingsInteractionHandler::placeholder() {
    return control<SettingsInteractionHandler>();
}

std::shared_ptr<SettingsInteractionHandler> SettingsInteractionHandler::create(
    std::shared_ptr<::orlinClientSDK::settings::SupplementSettingsManager> settings) {
    return createPlaceholder<SettingsInteractionHandler>("SettingsInteractionHandler", "createFailed",
                                                         {{settings != nullptr, "nullSettingsManager"}});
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
