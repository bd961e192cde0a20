/* The base of the device's setup flow: its state word under the state
 * mutex, the observers of setup states and of the setup mode, the
 * collaborators the flow uses and a single-thread executor of its own.
 * The setup state observers are called with the state mutex held, so an
 * observer must not call back into the setup manager. */
#ifndef VANTOR_CONNECTIVITY_SETUP_MANAGER_H
#define VANTOR_CONNECTIVITY_SETUP_MANAGER_H

#include <chrono>
#include <future>
#include <cstdint>
#include <memory>
#include <mutex>

#include "clientsdk/Threading.h"
#include "clientsdk/core/Media.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/PowerResource.h"

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util

namespace vantorApp {

// What the setup flow asks of the locale assets manager.
class LocaleAssetsSyncInterface {
public:
    virtual ~LocaleAssetsSyncInterface() = default;
    // Setup has started: locale and wake-word changes wait until the sync.
    virtual void onSetupStarted() = 0;
    // True when the chosen locales' artifacts are on the device; false when
    // their download has been started.
    virtual bool syncOnSetupComplete(bool setupInitiated) = 0;
};

// The device-setup capability: the completion report to the cloud.
class DeviceSetupHandlerInterface {
public:
    virtual ~DeviceSetupHandlerInterface() = default;
    // An invalid future when the report could not be sent.
    virtual std::future<bool> sendDeviceSetupComplete(int assistedSetup) = 0;
};

class SetupManager : public util::ObserverNotifier<SetupStateObserverInterface>,
                     public util::ObserverNotifier<SetupModeObserverInterface> {
public:
    using SpeakerManager = orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerManagerInterface;
    using util::ObserverNotifier<SetupStateObserverInterface>::addObserver;
    using util::ObserverNotifier<SetupModeObserverInterface>::addObserver;

    SetupManager(std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<LocaleAssetsSyncInterface> localeAssetsManager,
                 std::shared_ptr<DeviceSetupHandlerInterface> deviceSetupHandler, std::shared_ptr<SpeakerManager> speakerManager,
                 std::shared_ptr<util::PowerResourceWrapper> powerResource,
                 std::shared_ptr<AuthInfoRetriever> authInfoRetriever);
    ~SetupManager() override;
    SetupManager(const SetupManager&) = delete;
    SetupManager& operator=(const SetupManager&) = delete;

    // Start or end a setup run for a reason; true when the setup daemon took it.
    virtual bool enableSetupMode(int reason) = 0;
    virtual bool disableSetupMode(int reason) = 0;
    virtual int getSetupState();

    // Counts the attempt and reports the completion on the executor.
    void sendDeviceSetupComplete(std::chrono::milliseconds timeout, int assistedSetup);

protected:
    // The report itself, on the executor.
    virtual void deviceSetupCompleteTask(int assistedSetup, std::chrono::milliseconds timeout) {}
    // The executor's work is stopped before the collaborators go.
    void shutdownExecutor();

    std::mutex m_stateMutex;
    int m_state = INITIALIZING;
    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    const std::shared_ptr<LocaleAssetsSyncInterface> m_localeAssetsManager;
    const std::shared_ptr<DeviceSetupHandlerInterface> m_deviceSetupHandler;
    const std::shared_ptr<SpeakerManager> m_speakerManager;
    const std::shared_ptr<util::PowerResourceWrapper> m_powerResource;
    const std::shared_ptr<AuthInfoRetriever> m_authInfoRetriever;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
