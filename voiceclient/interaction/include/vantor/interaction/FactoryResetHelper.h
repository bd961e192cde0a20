/* Prepares the voice client when the factory reset service starts a reset:
 * it leaves setup mode, stops every activity and says so, blocks voice
 * interaction, restores the default volumes and logs the account out, and
 * tells its observers the reset's type; a failed reset is told too. */
#ifndef VANTOR_INTERACTION_FACTORY_RESET_HELPER_H
#define VANTOR_INTERACTION_FACTORY_RESET_HELPER_H

#include <memory>
#include <mutex>
#include <string>

#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/interaction/CallbackGate.h"
#include "vantor/interaction/InteractionManager.h"
#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/ScheduledExecutor.h"

namespace corvane {
namespace util {
class VipcPayload;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class BlockingModeController;

class FactoryResetHelper : public util::ObserverNotifier<FactoryResetObserverInterface> {
public:
    using Client = orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface;

    // The reset type's code: "SUPER_DEEP" 0, "DEEP" 1, "SHALLOW" 2, else 3.
    static int resetTypeCode(const std::string& type);

    // Empty (logged) at the first missing part or when the subscriptions fail.
    static std::shared_ptr<FactoryResetHelper> create(
        std::shared_ptr<BlockingModeController> blockingModeController,
        std::shared_ptr<interaction::VolumeControl> volumeInteractionHandler, std::weak_ptr<Client> defaultClient,
        std::shared_ptr<interaction::SetupModeSource> setupManager,
        std::shared_ptr<util::ScheduledExecutor> scheduledExecutor, std::shared_ptr<util::VipcWrapper> vipcWrapper);
    ~FactoryResetHelper() override;

private:
    FactoryResetHelper(std::shared_ptr<BlockingModeController> blockingModeController,
                       std::shared_ptr<interaction::VolumeControl> volumeInteractionHandler,
                       std::weak_ptr<Client> defaultClient, std::shared_ptr<interaction::SetupModeSource> setupManager,
                       std::shared_ptr<util::ScheduledExecutor> scheduledExecutor,
                       std::shared_ptr<util::VipcWrapper> vipcWrapper);
    bool init();
    void scheduleFactoryResetTasks(util::VipcPayload& payload);
    void handleFactoryResetStarted(const std::string& type);
    void handleFactoryResetFailed();

    const std::shared_ptr<BlockingModeController> m_blockingModeController;
    const std::shared_ptr<interaction::VolumeControl> m_volumeInteractionHandler;
    const std::weak_ptr<Client> m_defaultClient;
    const std::shared_ptr<interaction::SetupModeSource> m_setupManager;
    const std::shared_ptr<util::ScheduledExecutor> m_scheduledExecutor;
    std::mutex m_taskMutex;
    std::shared_ptr<util::ScheduledExecutor::Task> m_resetTask;  // kept until it ran
    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    int m_subscribed = 0;
    CallbackGate<FactoryResetHelper> m_gate{this};
};

}  // namespace vantorApp
}  // namespace corvane

#endif
