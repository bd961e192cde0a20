/* The supplementary device settings: fourteen fixed slots, each a Setting
 * with its own event sender and protocol over the device setting storage,
 * built once by SupplementSettingsManagerBuilder and handed over in one
 * SupplementSettingsManager. As a customer-data handler the manager resets
 * every setting to its default when the customer's data is wiped. Slots 8,
 * 9 and 10 (32-bit integer settings) are never filled by this build. */
#ifndef VANTOR_APP_SUPPLEMENT_SETTINGS_H
#define VANTOR_APP_SUPPLEMENT_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "clientsdk/Metrics.h"
#include "clientsdk/Storage.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/SettingManager.h"
#include "clientsdk/core/Settings.h"
#include "vantor/app/Setting.h"
#include "vantor/app/SettingTypes.h"

namespace orlinClientSDK {
namespace settings {

enum SupplementSettingIndex : size_t {
    SETUP_MODE_PRIVILEGES = 0,
    ERROR_SUPPRESSION = 1,
    MAXIMUM_VOLUME_LIMIT = 2,
    BLE_DETECTION_MODE = 3,
    FOLLOW_UP_MODE = 4,
    AUDIO_PROCESSING_MODE = 5,
    ASSISTANTS_VOICE = 6,
    ADAPTIVE_LISTENING = 7,
    UNUSED_SLOT_8 = 8,
    UNUSED_SLOT_9 = 9,
    UNUSED_SLOT_10 = 10,
    ACOUSTIC_CONFIRMATION = 11,
    LOCALE_ACCENT = 12,
    PROACTIVE_DETECTION = 13,
};

// Takes the presence detection mode the cloud set; false refuses it.
class BleDetectionModeHandlerInterface {
public:
    virtual ~BleDetectionModeHandlerInterface() = default;
    virtual bool setBleDetectionMode(const std::string& mode) = 0;
};

using SupplementSettingManagerBase =
    SettingManager<Setting<SetupModePrivileges>, Setting<ErrorSuppressions>, Setting<int8_t>, Setting<std::string>,
                   Setting<FollowUpModeSettingType>, Setting<AudioProcessingModeSettingType>,
                   Setting<AssistantsVoiceSettingType>, Setting<AdaptiveListeningSettingType>, Setting<int32_t>,
                   Setting<int32_t>, Setting<int32_t>, Setting<AcousticConfirmationSettingType>,
                   Setting<std::string>, Setting<ProactiveDetectionSettingType>>;

class SupplementSettingsManager : public SupplementSettingManagerBase {
public:
    using SupplementSettingManagerBase::SupplementSettingManagerBase;

    // The setting string of the slot's value in effect, under the manager's
    // lock; empty (logged) for an empty slot or a value without a text.
    template <size_t index>
    std::string getJsonValue() const {
        using qvxCommon::utils::logger::LogEntry;
        std::lock_guard<std::mutex> lock(this->m_mutex);
        const auto& setting = std::get<index>(this->m_settings);
        if (!setting) {
            qvxCommon::utils::logger::ocsdkDebug(
                LogEntry("SettingManager", "getJsonValue").d("result", "noSettingAvailable").d("settingIndex", index));
            return {};
        }
        const auto text = toSettingString(setting->get());
        if (!text.first) {
            qvxCommon::utils::logger::ocsdkError(LogEntry("SettingManager", "getStringValueFailed")
                                                     .d("reason", "toSettingStringFailed")
                                                     .d("settingIndex", index));
            return {};
        }
        return text.second;
    }
};

class SupplementSettingsManagerBuilderInterface {
public:
    virtual std::unique_ptr<SupplementSettingsManager> build() = 0;
    virtual ~SupplementSettingsManagerBuilderInterface() = default;
};

class SupplementSettingsManagerBuilder : public SupplementSettingsManagerBuilderInterface {
public:
    using MaximumVolumeLimitApply = std::function<bool(int8_t)>;

    // A missing storage, message sender or connection manager (the first
    // one, logged) makes `build` fail.
    SupplementSettingsManagerBuilder(
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> settingStorage,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder);

    // Each step builds its slot's setting, restoring its stored value (or
    // the default) through its apply function; a failure makes `build` fail.
    SupplementSettingsManagerBuilder& withSetupModePrivilegesSetting();
    SupplementSettingsManagerBuilder& withErrorSuppressionSetting();
    SupplementSettingsManagerBuilder& withMaximumVolumeLimitSetting(int defaultValue, MaximumVolumeLimitApply apply);
    SupplementSettingsManagerBuilder& withBleDetectionModeSetting(
        std::shared_ptr<BleDetectionModeHandlerInterface> handler);
    SupplementSettingsManagerBuilder& withFollowUpModeSetting();
    SupplementSettingsManagerBuilder& withAudioProcessingModeSetting();
    SupplementSettingsManagerBuilder& withAssistantsVoiceSetting();
    SupplementSettingsManagerBuilder& withAdaptiveListeningSetting();
    SupplementSettingsManagerBuilder& withAcousticConfirmationSetting();
    SupplementSettingsManagerBuilder& withLocaleAccentSetting();
    SupplementSettingsManagerBuilder& withProactiveDetectionSetting();

    // Null (logged) after any failure, else the manager of every slot built.
    std::unique_ptr<SupplementSettingsManager> build() override;

    const SupplementSettingsManager::SettingConfigurations& getConfigurations() const { return m_configurations; }

private:
    enum class ProtocolKind { CLOUD_CONTROLLED, SHARED, SHARED_CLOUD_AUTHORITATIVE, DEVICE_ONLY };
    template <size_t index>
    void buildSetting(const SettingEventMetadata& metadata,
                      const typename SupplementSettingsManager::ValueType<index>& defaultValue, ProtocolKind kind,
                      std::function<bool(const typename SupplementSettingsManager::ValueType<index>&)> apply = {});
    std::unique_ptr<SettingProtocol> createProtocol(const SettingEventMetadata& metadata, ProtocolKind kind);
    template <size_t... indexes>
    bool addAll(SupplementSettingsManager& manager, std::index_sequence<indexes...>);

    SupplementSettingsManager::SettingConfigurations m_configurations;
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> m_settingStorage;
    std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> m_messageSender;
    std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> m_connectionManager;
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> m_customerDataManager;
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    bool m_failed = false;
};

}  // namespace settings
}  // namespace orlinClientSDK

#endif
