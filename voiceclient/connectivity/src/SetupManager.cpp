#include "vantor/connectivity/SetupManager.h"

#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

SetupManager::SetupManager(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                           std::shared_ptr<LocaleAssetsSyncInterface> localeAssetsManager,
                           std::shared_ptr<DeviceSetupHandlerInterface> deviceSetupHandler,
                           std::shared_ptr<SpeakerManager> speakerManager,
                           std::shared_ptr<util::PowerResourceWrapper> powerResource,
                           std::shared_ptr<AuthInfoRetriever> authInfoRetriever)
    : m_vipcWrapper(std::move(vipcWrapper)),
      m_localeAssetsManager(std::move(localeAssetsManager)),
      m_deviceSetupHandler(std::move(deviceSetupHandler)),
      m_speakerManager(std::move(speakerManager)),
      m_powerResource(std::move(powerResource)),
      m_authInfoRetriever(std::move(authInfoRetriever)) {}

SetupManager::~SetupManager() { shutdownExecutor(); }

void SetupManager::shutdownExecutor() { m_executor.shutdown(); }

int SetupManager::getSetupState() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state;
}

void SetupManager::sendDeviceSetupComplete(std::chrono::milliseconds timeout, int assistedSetup) {
    util::createAppMetricsWrapper("SetupManager")->addCounter("DeviceSetupCallAttempt", 1);
    m_executor.execute([this, assistedSetup, timeout] { deviceSetupCompleteTask(assistedSetup, timeout); });
}

}  // namespace vantorApp
}  // namespace corvane
