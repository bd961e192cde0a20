#include "vantor/statepublishing/StatePublishers.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& PresenceObserver::placeholder() { return control<PresenceObserver>(); }

std::shared_ptr<PresenceObserver> PresenceObserver::create(
    std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::MipcWrapper> mipcWrapper,
    std::shared_ptr<::orlinClientSDK::settings::SupplementSettingsManager> settings) {
    return createPlaceholder<PresenceObserver>("PresenceObserver", "createFailed",
                                               {{vipcWrapper != nullptr, "nullVipcWrapper"},
                                                {mipcWrapper != nullptr, "nullMipcWrapper"},
                                                {settings != nullptr, "nullSettingsManager"}});
}

::vantor::pending::PlaceholderControl& StateObserverAdapter::placeholder() { return control<StateObserverAdapter>(); }

std::shared_ptr<StateObserverAdapter> StateObserverAdapter::create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                                   std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<StateObserverAdapter>(
        "StateObserverAdapter", "createFailed",
        {{mipcWrapper != nullptr, "nullMipcWrapper"}, {vipcWrapper != nullptr, "nullVipcWrapper"}});
}

::vantor::pending::PlaceholderControl& AlertsPublisher::placeholder() { return control<AlertsPublisher>(); }

std::shared_ptr<AlertsPublisher> AlertsPublisher::create(std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<AlertsPublisher>("AlertsPublisher", "createFailed",
                                              {{vipcWrapper != nullptr, "nullVipcWrapper"}});
}

::vantor::pending::PlaceholderControl& SpeakerSettingsPublisher::placeholder() {
    return control<SpeakerSettingsPublisher>();
}

std::shared_ptr<SpeakerSettingsPublisher> SpeakerSettingsPublisher::create(
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<SpeakerSettingsPublisher>(
        "SpeakerSettingsPublisher", "createFailed",
        {{mipcWrapper != nullptr, "nullMipcWrapper"}, {vipcWrapper != nullptr, "nullVipcWrapper"}});
}

::vantor::pending::PlaceholderControl& EqualizerChangePublisher::placeholder() {
    return control<EqualizerChangePublisher>();
}

std::shared_ptr<EqualizerChangePublisher> EqualizerChangePublisher::create(
    std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<util::VipcWrapper> vipcWrapper,
    std::shared_ptr<void>) {
    // The equalizer controller is optional: a device without an equalizer
    // publishes no change.
    return createPlaceholder<EqualizerChangePublisher>(
        "EqualizerChangePublisher", "createFailed",
        {{mipcWrapper != nullptr, "nullMipcWrapper"}, {vipcWrapper != nullptr, "nullVipcWrapper"}});
}

::vantor::pending::PlaceholderControl& VolumeInteractionHandler::placeholder() {
    return control<VolumeInteractionHandler>();
}

std::shared_ptr<VolumeInteractionHandler> VolumeInteractionHandler::create(
    std::shared_ptr<sdkIf::SpeakerManagerInterface> speakerManager, std::shared_ptr<util::MipcWrapper> mipcWrapper,
    calvex::audio::framework::AudioManager*) {
    return createPlaceholder<VolumeInteractionHandler>(
        "VolumeInteractionHandler", "createFailed",
        {{speakerManager != nullptr, "nullSpeakerManager"}, {mipcWrapper != nullptr, "nullMipcWrapper"}});
}

::vantor::pending::PlaceholderControl& RevokeAuthorizationForwarder::placeholder() {
    return control<RevokeAuthorizationForwarder>();
}

void RevokeAuthorizationForwarder::onRevokeAuthorization() {
    placeholder().record("onRevokeAuthorization");
    if (m_registrationManager) m_registrationManager->onRevokeAuthorization();
}

}  // namespace vantorApp
}  // namespace corvane
