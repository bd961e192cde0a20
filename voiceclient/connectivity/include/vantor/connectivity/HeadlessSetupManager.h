/* The voice client's side of the screenless first-time setup that the
 * setup daemon ("com.corvane.welcomerd") runs: follows the daemon's events,
 * decides when setup is finished (locale assets synchronised, the day-zero
 * update checked, the cloud connected), drives the setup prompts through
 * the UX event arbitrator and publishes one setup state to its observers.
 * The day-zero update started during setup is remembered across the
 * restart that installs it in the marker file "first_ota_check" of the
 * voice client's temporary folder. */
#ifndef VANTOR_CONNECTIVITY_HEADLESS_SETUP_MANAGER_H
#define VANTOR_CONNECTIVITY_HEADLESS_SETUP_MANAGER_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "vantor/connectivity/SetupManager.h"
#include "vantor/connectivity/UXEventFaces.h"

namespace corvane {
namespace util {
class MipcWrapper;
class VipcPayload;
}  // namespace util

namespace vantorApp {

class SoftwareUpdateController;

class HeadlessSetupManager : public SetupManager,
                             public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface {
public:
    enum SetupEvent : int {
        AUTHENTICATED_INITIALIZATION = 0,
        OOBE_STARTED_EVENT = 1,
        OOBE_REQUESTING_VALIDATION = 2,
        OOBE_TERMINATED = 3,
        ASSETS_DOWNLOAD_FAILED = 4,
        ASSETS_DOWNLOAD_FINISHED = 5,
        CONNECTION_ESTABLISHED = 6,
        OOBE_STARTED_ON_WIFI_DISCONNECT = 7,
        OOBE_TERMINATED_ON_WIFI_RECONNECT = 8,
    };
    static constexpr const char* START_PROPERTY = "com.corvane.vantor.WELCOMERD_START";
    static constexpr const char* MARKER_FILE = "first_ota_check";
    static constexpr std::chrono::milliseconds SETUP_COMPLETE_REPORT_TIMEOUT{15000};

    static std::shared_ptr<HeadlessSetupManager> create(
        std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::MipcWrapper> mipcWrapper,
        std::shared_ptr<SetupUXInterface> uxEventArbitrator,
        std::shared_ptr<SoftwareUpdateController> softwareUpdateController,
        std::shared_ptr<LocaleAssetsSyncInterface> localeAssetsManager,
        std::shared_ptr<DeviceSetupHandlerInterface> deviceSetupHandler,
        std::shared_ptr<SpeakerManager> speakerManager, std::shared_ptr<AuthInfoRetriever> authInfoRetriever);
    ~HeadlessSetupManager() override;

    bool enableSetupMode(int reason) override;
    bool disableSetupMode(int reason) override;
    bool oobeButtonHoldEvent();
    bool sendRepeatInstructions();
    bool isSetupModeEnabled();
    bool checkSetupOnStartup(bool firstStartSinceBoot);
    // The application's other name for the start-up check.
    bool initialize(bool firstStartSinceBoot) { return checkSetupOnStartup(firstStartSinceBoot); }
    // The locale assets manager's change notification (0-4).
    void onSettingsChanged(int notification, bool isSetupInitiated, bool sameValues);
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;

protected:
    void deviceSetupCompleteTask(int assistedSetup, std::chrono::milliseconds timeout) override;

private:
    HeadlessSetupManager(std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::MipcWrapper> mipcWrapper,
                         std::shared_ptr<SetupUXInterface> uxEventArbitrator,
                         std::shared_ptr<SoftwareUpdateController> softwareUpdateController,
                         std::shared_ptr<LocaleAssetsSyncInterface> localeAssetsManager,
                         std::shared_ptr<DeviceSetupHandlerInterface> deviceSetupHandler,
                         std::shared_ptr<SpeakerManager> speakerManager,
                         std::shared_ptr<util::PowerResourceWrapper> powerResource,
                         std::shared_ptr<AuthInfoRetriever> authInfoRetriever);
    bool subscribeToDaemon();
    void onDaemonEvent(const std::string& event);

    // State mutex held.
    void handleUxStateLocked(SetupEvent event);
    bool otaCheckCompletedLocked();
    void validateLocked();
    void finishLocked();
    void assetsDownloadFailedLocked();
    void assetsDownloadFinishedLocked();
    void reportOtaCheckLocked();
    void oobeSetupRegisteredLocked();
    void ensureAudibleLocked();
    bool setupDoneLocked() const;

    const std::shared_ptr<util::MipcWrapper> m_mipcWrapper;
    const std::shared_ptr<SetupUXInterface> m_uxEventArbitrator;
    const std::shared_ptr<SoftwareUpdateController> m_softwareUpdateController;

    std::atomic<bool> m_setupModeOn{false};
    std::atomic<bool> m_zizDevice{false};
    bool m_validationRequested = false;
    std::chrono::steady_clock::time_point m_assetsDownloadStart{};
    bool m_setupFailedSeen = false;
    std::chrono::steady_clock::time_point m_setupFailedTime{};
    std::atomic<bool> m_deviceSetupReported{true};
    bool m_cloudConnected = false;
    int m_lastDisableReason = 0;
    std::string m_registeredAccount;
    std::vector<std::string> m_subscribed;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
