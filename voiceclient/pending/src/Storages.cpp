#include <mutex>

#include "vantor/alerts/SQLiteAlertStorage.h"
#include "vantor/bluetooth/SQLiteBluetoothStorage.h"
#include "vantor/earcons/EarconsAudioProvider.h"
#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

::vantor::pending::PlaceholderControl& EarconsAudioProvider::placeholder() {
    return ::vantor::pending::control<EarconsAudioProvider>();
}

std::shared_ptr<EarconsAudioProvider> EarconsAudioProvider::getInstance(
    std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface>,
    std::shared_ptr<util::VipcWrapper>) {
    static std::mutex mutex;
    static std::shared_ptr<EarconsAudioProvider> instance;
    std::lock_guard<std::mutex> lock(mutex);
    if (!instance) {
        placeholder().record("create");
        instance = std::make_shared<EarconsAudioProvider>();
    }
    return instance;
}

audioIf::AudioFactory EarconsAudioProvider::none() {
    return [] { return audioIf::AudioStream(nullptr, orlinClientSDK::qvxCommon::utils::MediaType::UNKNOWN); };
}

}  // namespace vantorApp

namespace bluetooth {

::vantor::pending::PlaceholderControl& SQLiteBluetoothStorage::placeholder() {
    return ::vantor::pending::control<SQLiteBluetoothStorage>();
}

std::shared_ptr<SQLiteBluetoothStorage> SQLiteBluetoothStorage::create(
    const orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode&) {
    return ::vantor::pending::createPlaceholder<SQLiteBluetoothStorage>("SQLiteBluetoothStorage", "createFailed", {});
}

}  // namespace bluetooth
}  // namespace corvane

namespace orlinClientSDK {
namespace capabilityAgents {
namespace alerts {
namespace storage {

::vantor::pending::PlaceholderControl& SQLiteAlertStorage::placeholder() {
    return ::vantor::pending::control<SQLiteAlertStorage>();
}

std::shared_ptr<SQLiteAlertStorage> SQLiteAlertStorage::create(
    const qvxCommon::utils::configuration::ConfigurationNode&,
    std::shared_ptr<qvxCommon::sdkInterfaces::audio::AlertsAudioFactoryInterface> alertsAudio,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>) {
    return ::vantor::pending::createPlaceholder<SQLiteAlertStorage>("SQLiteAlertStorage", "createFailed",
                                                                    {{alertsAudio != nullptr, "nullAlertsAudio"}});
}

}  // namespace storage
}  // namespace alerts

namespace notifications {

::vantor::pending::PlaceholderControl& SQLiteNotificationsStorage::placeholder() {
    return ::vantor::pending::control<SQLiteNotificationsStorage>();
}

std::shared_ptr<SQLiteNotificationsStorage> SQLiteNotificationsStorage::create(
    const qvxCommon::utils::configuration::ConfigurationNode&) {
    return ::vantor::pending::createPlaceholder<SQLiteNotificationsStorage>("SQLiteNotificationsStorage",
                                                                            "createFailed", {});
}

}  // namespace notifications
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
