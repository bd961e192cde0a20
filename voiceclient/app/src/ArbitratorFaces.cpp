#include "vantor/app/ArbitratorFaces.h"

namespace corvane {
namespace vantorApp {

namespace {

class CapabilitiesPresence : public ux::CapabilitiesDelegate {
public:
    explicit CapabilitiesPresence(std::shared_ptr<orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate> delegate)
        : m_delegate(std::move(delegate)) {}

private:
    const std::shared_ptr<orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate> m_delegate;
};

class SettingsErrorSuppressions : public ux::ErrorSuppressionSource {
public:
    explicit SettingsErrorSuppressions(std::shared_ptr<orlinClientSDK::settings::SupplementSettingsManager> settings)
        : m_settings(std::move(settings)) {}
    bool suppressesErrorPrompts() override {
        using orlinClientSDK::settings::ErrorSuppressionSettingType;
        const auto value = m_settings->getValue<orlinClientSDK::settings::ERROR_SUPPRESSION>();
        return value.first && value.second.count(ErrorSuppressionSettingType::CONNECTIVITY) > 0;
    }

private:
    const std::shared_ptr<orlinClientSDK::settings::SupplementSettingsManager> m_settings;
};

}  // namespace

template <typename Call>
void ArbitratorFaces::forward(Call call) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_arbitrator) call(*m_arbitrator);
}

void ArbitratorFaces::detach() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_arbitrator = nullptr;
}

void ArbitratorFaces::onSetIndicator(int state) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onSetIndicator(state); });
}

void ArbitratorFaces::onAlertStateChange(const std::string& token, const std::string& type, int state,
                                         const std::string& reason) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onAlertStateChange(token, type, state, reason); });
}

void ArbitratorFaces::onHostControllerStateChanged() {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onHostControllerStateChanged(); });
}

void ArbitratorFaces::onEventFired(const orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEvent& event) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onEventFired(event); });
}

void ArbitratorFaces::onConnectionStatusChanged(Status status, ChangedReason reason) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onConnectionStatusChanged(status, reason); });
}

void ArbitratorFaces::onConnectionStatusChanged(Status status, const std::vector<EngineConnectionStatus>& engines) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onConnectionStatusChanged(status, engines); });
}

void ArbitratorFaces::onDialogUXStateChanged(DialogUXState state) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onDialogUXStateChanged(state); });
}

void ArbitratorFaces::onSpeakerSettingsChanged(
    const Source& source, const orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType& type,
    const orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface::SpeakerSettings& settings) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onSpeakerSettingsChanged(source, type, settings); });
}

void ArbitratorFaces::onCallStateChange(CallState state) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onCallStateChange(state); });
}

void ArbitratorFaces::onEqualizerStateChanged(const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState& state) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onEqualizerStateChanged(state); });
}

void ArbitratorFaces::onEqualizerSameStateChanged(
    const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerState& state) {
    forward([&](UXEventArbitrator& arbitrator) { arbitrator.onEqualizerSameStateChanged(state); });
}

void ConnectionFace::detach() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_observer = nullptr;
}

void ConnectionFace::onConnectionStatusChanged(Status status, ChangedReason reason) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_observer) m_observer->onConnectionStatusChanged(status, reason);
}

void ConnectionFace::onConnectionStatusChanged(Status status, const std::vector<EngineConnectionStatus>& engines) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_observer) m_observer->onConnectionStatusChanged(status, engines);
}

std::shared_ptr<ux::CapabilitiesDelegate> capabilitiesPresence(
    std::shared_ptr<orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate> delegate) {
    if (!delegate) return nullptr;
    return std::make_shared<CapabilitiesPresence>(std::move(delegate));
}

std::shared_ptr<ux::ErrorSuppressionSource> errorSuppressions(
    std::shared_ptr<orlinClientSDK::settings::SupplementSettingsManager> settings) {
    if (!settings) return nullptr;
    return std::make_shared<SettingsErrorSuppressions>(std::move(settings));
}

}  // namespace vantorApp
}  // namespace corvane
