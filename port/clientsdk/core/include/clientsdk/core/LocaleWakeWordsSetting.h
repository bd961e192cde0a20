/* The device's locales and wake words as one setting with two faces: the
 * locale setting and the wake-words setting. Both change together through
 * the locale-assets manager (a new primary locale may need other wake
 * words), are kept in the device setting storage and are reported to the
 * cloud, each through its own event sender (the wake-words sender may be
 * absent: then wake words are not reported).
 *
 * A change runs on the setting's own thread: in progress is notified, the
 * assets are changed, both values stored, the change notified and
 * reported. Values the cloud has not accepted yet are reported again when
 * the cloud connection comes back and when the setting is made anew.
 * Locales and wake words are stored and reported as JSON arrays of text. */
#ifndef CLIENTSDK_CORE_LOCALE_WAKE_WORDS_SETTING_H
#define CLIENTSDK_CORE_LOCALE_WAKE_WORDS_SETTING_H

#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "clientsdk/Storage.h"
#include "clientsdk/Threading.h"
#include "clientsdk/core/LocaleAssets.h"
#include "clientsdk/core/SettingManager.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace settings {
namespace types {

class CLIENTSDK_CORE_EXPORT LocaleWakeWordsSetting
        : public SettingInterface<DeviceLocales>,
          public SettingInterface<WakeWords>,
          public qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
          public std::enable_shared_from_this<LocaleWakeWordsSetting> {
public:
    using LocalesSetting = SettingInterface<DeviceLocales>;
    using WakeWordsSetting = SettingInterface<WakeWords>;
    static constexpr const char* LOCALES_KEY = "System::locales";
    static constexpr const char* WAKE_WORDS_KEY = "SpeechRecognizer::wakeWords";

    /* Empty (logged) without a locale event sender, a storage or a
     * locale-assets manager. Restores the stored values when the manager
     * supports them, else the device's default locale with its default wake
     * words. */
    static std::shared_ptr<LocaleWakeWordsSetting> create(
        std::shared_ptr<SettingEventSenderInterface> localeEventSender,
        std::shared_ptr<SettingEventSenderInterface> wakeWordsEventSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> storage,
        std::shared_ptr<qvxCommon::sdkInterfaces::LocaleAssetsManagerInterface> localeAssetsManager);
    ~LocaleWakeWordsSetting() override;

    DeviceLocales getLocales() const { return LocalesSetting::get(); }
    WakeWords getWakeWords() const { return WakeWordsSetting::get(); }

    // INVALID_VALUE for locales or wake words the device does not support.
    LocalChangeResult setLocalChange(const DeviceLocales& locales) override;
    LocalChangeResult setLocalChange(const WakeWords& wakeWords) override;
    bool setQvxChange(const DeviceLocales& locales) override;
    bool setQvxChange(const WakeWords& wakeWords) override;
    // Forgets the stored values and takes the given one (with the other
    // face's value unchanged).
    bool clearData(const DeviceLocales& locales) override;
    bool clearData(const WakeWords& wakeWords) override;

    void onConnectionStatusChanged(Status status, ChangedReason reason) override;

private:
    using Status_ = qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface::SettingStatus;
    LocaleWakeWordsSetting(std::shared_ptr<SettingEventSenderInterface> localeEventSender,
                           std::shared_ptr<SettingEventSenderInterface> wakeWordsEventSender,
                           std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> storage,
                           std::shared_ptr<qvxCommon::sdkInterfaces::LocaleAssetsManagerInterface> manager,
                           const DeviceLocales& locales, const WakeWords& wakeWords);
    bool isSupported(const DeviceLocales& locales, const WakeWords& wakeWords) const;
    // The wake words to keep with new locales: the current ones when the
    // primary locale supports them, else its first set.
    WakeWords wakeWordsFor(const DeviceLocales& locales) const;
    // The first of the device's default wake word sets that the primary
    // locale supports, else its first set.
    WakeWords defaultWakeWordsFor(const DeviceLocales& locales) const;
    bool enqueue(bool local, const DeviceLocales& locales, const WakeWords& wakeWords);
    void change(bool local, const DeviceLocales& locales, const WakeWords& wakeWords);
    void notify(SettingNotifications notification);
    // Sends what is not yet accepted by the cloud.
    void reportPending();
    void report(bool local, const char* key, const std::shared_ptr<SettingEventSenderInterface>& sender);

    std::shared_ptr<SettingEventSenderInterface> m_localeEventSender;
    std::shared_ptr<SettingEventSenderInterface> m_wakeWordsEventSender;
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> m_storage;
    std::shared_ptr<qvxCommon::sdkInterfaces::LocaleAssetsManagerInterface> m_localeAssetsManager;
    std::mutex m_changeMutex;  // one change of values at a time
    qvxCommon::utils::threading::Executor m_executor;  // last: it goes first
};

}  // namespace types
}  // namespace settings
}  // namespace orlinClientSDK

#endif
