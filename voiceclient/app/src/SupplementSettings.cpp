#include "vantor/app/SupplementSettings.h"

#include <utility>

#include "clientsdk/Logger.h"
#include "clientsdk/agents/OtherAgents.h"

namespace orlinClientSDK {
namespace settings {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

const char* const kManagedDevice = "Orlin.ManagedDevice.Settings";

SettingEventMetadata reportOnly(const char* eventNamespace, const char* event, const char* name) {
    return {eventNamespace, event, event, name};
}

const char* const kBuilder = "SupplementSettingsManagerBuilder";

}  // namespace

SupplementSettingsManagerBuilder::SupplementSettingsManagerBuilder(
    std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> settingStorage,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder)
        : m_settingStorage(std::move(settingStorage)),
          m_messageSender(std::move(messageSender)),
          m_connectionManager(std::move(connectionManager)),
          m_customerDataManager(std::move(customerDataManager)),
          m_metricRecorder(std::move(metricRecorder)) {
    const char* missing = !m_settingStorage ? "settingStorage"
                          : !m_messageSender ? "messageSender"
                          : !m_connectionManager ? "connectionManager"
                                                 : nullptr;
    if (missing) {
        ocsdkError(LogEntry(kBuilder, "checkPointerFailed").d("variable", missing));
        m_failed = true;
    }
}

std::unique_ptr<SettingProtocol> SupplementSettingsManagerBuilder::createProtocol(const SettingEventMetadata& metadata,
                                                                                  ProtocolKind kind) {
    std::shared_ptr<SettingEventSenderInterface> sender =
        SettingEventSender::create(metadata, m_messageSender, SettingEventSender::getDefaultRetryTable());
    switch (kind) {
        case ProtocolKind::CLOUD_CONTROLLED:
            return CloudControlledSettingProtocol::create(metadata, sender, m_settingStorage, m_connectionManager);
        case ProtocolKind::SHARED:
        case ProtocolKind::SHARED_CLOUD_AUTHORITATIVE:
            return SharedQVXSettingProtocol::create(metadata, sender, m_settingStorage, m_connectionManager,
                                                    m_metricRecorder,
                                                    kind == ProtocolKind::SHARED_CLOUD_AUTHORITATIVE);
        case ProtocolKind::DEVICE_ONLY:
            return DeviceOnlySettingProtocol::create(metadata, m_settingStorage);
    }
    return nullptr;
}

template <size_t index>
void SupplementSettingsManagerBuilder::buildSetting(
    const SettingEventMetadata& metadata, const typename SupplementSettingsManager::ValueType<index>& defaultValue,
    ProtocolKind kind, std::function<bool(const typename SupplementSettingsManager::ValueType<index>&)> apply) {
    using ValueT = typename SupplementSettingsManager::ValueType<index>;
    auto setting = Setting<ValueT>::create(defaultValue, createProtocol(metadata, kind), std::move(apply));
    if (!setting) {
        m_failed = true;
        return;
    }
    auto& configuration = std::get<index>(m_configurations);
    configuration.setting = std::move(setting);
    configuration.metadata = metadata;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withSetupModePrivilegesSetting() {
    buildSetting<SETUP_MODE_PRIVILEGES>(
        reportOnly(kManagedDevice, "SetupModePrivilegesReport", "setupModePrivileges"),
        SetupModePrivileges{SetupModePrivilegeSettingType::ALL_SETTINGS}, ProtocolKind::CLOUD_CONTROLLED);
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withErrorSuppressionSetting() {
    buildSetting<ERROR_SUPPRESSION>(reportOnly(kManagedDevice, "ErrorSuppressionReport", "errorSuppression"),
                                    ErrorSuppressions{}, ProtocolKind::CLOUD_CONTROLLED);
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withMaximumVolumeLimitSetting(
    int defaultValue, MaximumVolumeLimitApply apply) {
    std::function<bool(const int8_t&)> adapter;
    if (apply) adapter = [apply](const int8_t& limit) { return apply(limit); };
    buildSetting<MAXIMUM_VOLUME_LIMIT>(reportOnly(kManagedDevice, "MaximumVolumeLimitReport", "maximumVolumeLimit"),
                                       static_cast<int8_t>(defaultValue), ProtocolKind::CLOUD_CONTROLLED,
                                       std::move(adapter));
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withBleDetectionModeSetting(
    std::shared_ptr<BleDetectionModeHandlerInterface> handler) {
    std::function<bool(const std::string&)> apply;
    if (handler) apply = [handler](const std::string& mode) { return handler->setBleDetectionMode(mode); };
    buildSetting<BLE_DETECTION_MODE>({"Orlin.Presence", "BleDetectionModeChanged", "BleDetectionModeReport",
                                      "bleDetectionMode"},
                                     std::string("OFF"), ProtocolKind::CLOUD_CONTROLLED, std::move(apply));
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withFollowUpModeSetting() {
    buildSetting<FOLLOW_UP_MODE>({"SpeechRecognizer.FollowUp", "ModeChanged", "ModeReport", "mode"},
                                 FollowUpModeSettingType::OFF, ProtocolKind::SHARED_CLOUD_AUTHORITATIVE);
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withAudioProcessingModeSetting() {
    buildSetting<AUDIO_PROCESSING_MODE>(
        reportOnly("Orlin.LocalExecutionFlow", "AudioProcessingModeReport", "audioProcessingMode"),
        AudioProcessingModeSettingType::ALLOW_CLOUD, ProtocolKind::CLOUD_CONTROLLED);
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withAssistantsVoiceSetting() {
    buildSetting<ASSISTANTS_VOICE>({"RA.Assistants.Orlin.Voice", "VoiceChanged", "VoiceReport", "voice"},
                                   AssistantsVoiceSettingType::FEMALE_1, ProtocolKind::SHARED_CLOUD_AUTHORITATIVE);
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withAdaptiveListeningSetting() {
    buildSetting<ADAPTIVE_LISTENING>({"Orlin.Accessibility.AdaptiveListening", "EnablementChanged",
                                      "EnablementReport", "enablement"},
                                     AdaptiveListeningSettingType::DISABLED, ProtocolKind::CLOUD_CONTROLLED);
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withAcousticConfirmationSetting() {
    buildSetting<ACOUSTIC_CONFIRMATION>({"Orlin.EventDetectionSensor.CloudVerification",
                                         "AcousticConfirmationChanged", "AcousticConfirmationReport",
                                         "acousticConfirmation"},
                                        AcousticConfirmationSettingType::NONE, ProtocolKind::SHARED);
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withLocaleAccentSetting() {
    buildSetting<LOCALE_ACCENT>({"Orlin.Localization", "LocaleAccentChanged", "LocaleAccentReport", "localeAccent"},
                                std::string("i-default"), ProtocolKind::SHARED);
    return *this;
}

SupplementSettingsManagerBuilder& SupplementSettingsManagerBuilder::withProactiveDetectionSetting() {
    buildSetting<PROACTIVE_DETECTION>(
        capabilityAgents::endpointDetector::EndpointDetector::getProactiveDetectionSettingEventMetadata(),
        ProactiveDetectionSettingType::ENABLED, ProtocolKind::DEVICE_ONLY);
    return *this;
}

template <size_t... indexes>
bool SupplementSettingsManagerBuilder::addAll(SupplementSettingsManager& manager, std::index_sequence<indexes...>) {
    bool added = true;
    // Ascending slot order; the first refusal ends the adding.
    (void)std::initializer_list<int>{
        (added = added && (!std::get<indexes>(m_configurations).setting ||
                           manager.addSetting<indexes>(std::get<indexes>(m_configurations).setting)),
         0)...};
    return added;
}

std::unique_ptr<SupplementSettingsManager> SupplementSettingsManagerBuilder::build() {
    if (m_failed) {
        ocsdkError(LogEntry(kBuilder, "buildFailed").d("reason", "settingConstructionFailed"));
        return nullptr;
    }
    auto manager = std::make_unique<SupplementSettingsManager>(m_customerDataManager, m_configurations);
    if (!addAll(*manager, std::make_index_sequence<SupplementSettingsManager::NUMBER_OF_SETTINGS>())) {
        ocsdkError(LogEntry(kBuilder, "buildFailed").d("reason", "addSettingFailed"));
        return nullptr;
    }
    return manager;
}

}  // namespace settings
}  // namespace orlinClientSDK
