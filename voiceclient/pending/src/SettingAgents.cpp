#include "vantor/settings/SettingAgents.h"

#include "vantor/statepublishing/CapabilityPublishers.h"

namespace orlinClientSDK {
namespace capabilityAgents {

using ::vantor::pending::createPlaceholder;
using ::vantor::pending::PlaceholderControl;

namespace audioFrontEnd {

PlaceholderControl& AudioFrontEndControllerFactory::placeholder() {
    return ::vantor::pending::control<AudioFrontEndControllerFactory>();
}

qvxCommon::utils::Optional<std::shared_ptr<sdk::CapabilityConfigurationInterface>>
AudioFrontEndControllerFactory::create(std::shared_ptr<corvane::vantorApp::AudioFrontEndPublisher> publisher) {
    placeholder().record("create");
    if (placeholder().createFails()) return {};
    // The controller refuses a missing publisher itself.
    auto controller = corvane::vantorApp::AudioFrontEndController::create(std::move(publisher));
    if (!controller) return {};
    return std::shared_ptr<sdk::CapabilityConfigurationInterface>(std::move(controller));
}

}  // namespace audioFrontEnd

namespace managedDevice {
std::shared_ptr<ManagedDevice> ManagedDevice::create(ExceptionSender sender,
                                                     SettingPtr<settings::SetupModePrivileges> setupModePrivileges,
                                                     SettingPtr<settings::ErrorSuppressions> errorSuppression,
                                                     SettingPtr<int8_t> maximumVolumeLimit) {
    return createPlaceholder<ManagedDevice>("ManagedDevice", "createFailed",
                                            {{bool(sender), "nullExceptionEncounteredSender"},
                                             {bool(setupModePrivileges), "nullSetupModePrivilegesSetting"},
                                             {bool(errorSuppression), "nullErrorSuppressionSetting"},
                                             {bool(maximumVolumeLimit), "nullMaximumVolumeLimitSetting"}},
                                            sender);
}
}  // namespace managedDevice

namespace acousticConfirmation {
std::shared_ptr<AcousticConfirmation> AcousticConfirmation::create(
    ExceptionSender sender, SettingPtr<settings::AcousticConfirmationSettingType> setting) {
    return createPlaceholder<AcousticConfirmation>(
        "AcousticConfirmation", "createFailed",
        {{bool(sender), "nullExceptionEncounteredSender"}, {bool(setting), "nullAcousticConfirmationSetting"}}, sender);
}
}  // namespace acousticConfirmation

namespace deviceDiscovery {
std::shared_ptr<DeviceDiscoveryCA> DeviceDiscoveryCA::create(
    std::shared_ptr<externalMediaPlayer::ExternalPlayerRegistry> externalMediaPlayer, ExceptionSender sender) {
    const bool hasAdapter = externalMediaPlayer && externalMediaPlayer->getAdapters().count("spotify_esdk") &&
                            externalMediaPlayer->getAdapters().at("spotify_esdk");
    return createPlaceholder<DeviceDiscoveryCA>("DeviceDiscoveryCA", "createFailed",
                                                {{bool(sender), "exceptionEncounteredSenderNull"},
                                                 {bool(externalMediaPlayer), "externalMediaPlayerNull"},
                                                 {hasAdapter, "ExternalMediaAdapterNull"}},
                                                sender);
}
}  // namespace deviceDiscovery

namespace softwareUpdate {
std::shared_ptr<SoftwareUpdateManager> SoftwareUpdateManager::create(
    std::shared_ptr<corvane::vantorApp::SoftwareUpdateController> controller,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<SoftwareUpdateSQLiteStorage> storage, std::shared_ptr<certifiedSender::CertifiedSender>,
    ExceptionSender sender) {
    return createPlaceholder<SoftwareUpdateManager>("SoftwareUpdateManager", "createFailed",
                                                    {{bool(controller), "nullSoftwareUpdateController"},
                                                     {bool(messageSender), "nullMessageSender"},
                                                     {bool(storage), "nullStorage"},
                                                     {bool(sender), "nullExceptionSender"}},
                                                    sender);
}

bool SoftwareUpdateManager::checkInProgressUpdate() {
    ::vantor::pending::control<SoftwareUpdateManager>().record("checkInProgressUpdate");
    return false;
}
}  // namespace softwareUpdate

namespace presence {
std::unique_ptr<PresenceCapabilityAgent> PresenceCapabilityAgent::create(
    SettingPtr<std::string> bleDetectionMode,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> dataManager, ExceptionSender sender) {
    auto& placeholder = ::vantor::pending::control<PresenceCapabilityAgent>();
    placeholder.record("create");
    if (::vantor::pending::refuses("PresenceCapabilityAgent", "createFailed",
                                   {{bool(sender), "nullExceptionEncountered"},
                                    {bool(dataManager), "nullDataManager"},
                                    {bool(bleDetectionMode), "nullPresenceSetting"}}) ||
        placeholder.createFails()) {
        return nullptr;
    }
    return std::unique_ptr<PresenceCapabilityAgent>(new PresenceCapabilityAgent(std::move(sender)));
}
}  // namespace presence

namespace adaptiveVolume {
std::shared_ptr<AdaptiveVolume> AdaptiveVolume::create(
    ExceptionSender sender, std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::SpeakerInterface> speaker,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>) {
    return createPlaceholder<AdaptiveVolume>("AdaptiveVolume", "create",
                                             {{bool(sender), "exceptionEncounteredSenderNull"},
                                              {bool(messageSender), "messageSenderNull"},
                                              {bool(speaker), "speakerNull"}},
                                             sender);
}

void AdaptiveVolume::onSpeakerSettingsChanged(const Source&, const sdk::ChannelVolumeType&,
                                              const sdk::SpeakerInterface::SpeakerSettings&) {
    ::vantor::pending::control<AdaptiveVolume>().record("onSpeakerSettingsChanged");
}
}  // namespace adaptiveVolume

namespace followUpMode {
std::shared_ptr<FollowUpMode> FollowUpMode::create(SettingPtr<settings::FollowUpModeSettingType> setting,
                                                   ExceptionSender sender) {
    return createPlaceholder<FollowUpMode>(
        "FollowUpMode", "createFailed",
        {{bool(sender), "nullExceptionEncountered"}, {bool(setting), "nullFollowUpModeSetting"}}, sender);
}
}  // namespace followUpMode

namespace assistantsVoice {
std::shared_ptr<AssistantsVoice> AssistantsVoice::create(SettingPtr<settings::AssistantsVoiceSettingType> setting,
                                                         ExceptionSender sender) {
    return createPlaceholder<AssistantsVoice>(
        "AssistantsVoice", "createFailed",
        {{bool(sender), "nullExceptionEncountered"}, {bool(setting), "nullAssistantsVoiceSetting"}}, sender);
}
}  // namespace assistantsVoice

namespace adaptiveListening {
std::shared_ptr<AdaptiveListening> AdaptiveListening::create(SettingPtr<settings::AdaptiveListeningSettingType> setting,
                                                             ExceptionSender sender) {
    return createPlaceholder<AdaptiveListening>(
        "AdaptiveListening", "createFailed",
        {{bool(sender), "nullExceptionEncountered"}, {bool(setting), "nullAdaptiveListeningSetting"}}, sender);
}
}  // namespace adaptiveListening

namespace orlinLocalization {
std::shared_ptr<OrlinLocalization> OrlinLocalization::create(SettingPtr<std::string> setting, ExceptionSender sender) {
    return createPlaceholder<OrlinLocalization>(
        "OrlinLocalization", "createFailed",
        {{bool(sender), "nullExceptionEncountered"}, {bool(setting), "nullOrlinLocalizationSetting"}}, sender);
}
}  // namespace orlinLocalization

}  // namespace capabilityAgents
}  // namespace orlinClientSDK
