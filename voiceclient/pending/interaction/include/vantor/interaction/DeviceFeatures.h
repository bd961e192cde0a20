/* Placeholders: the device features that follow the interaction manager
 * (factory reset, demo mode, the local commands, the buttons; the buttons
 * take the real offline simulation, the demo mode the real client
 * wrapper). Each records its calls; observers are held weakly. */
#ifndef VANTOR_INTERACTION_DEVICE_FEATURES_H
#define VANTOR_INTERACTION_DEVICE_FEATURES_H

#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/interaction/DefaultClientWrapper.h"
#include "vantor/interaction/OfflineModeSimulator.h"
#include "vantor/pending/Placeholder.h"
#include "inputreceiver/InputClientInterface.h"

namespace corvane {
namespace util {
class ScheduledExecutor;
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class FactoryResetHelper : public ::vantor::pending::KeepsObservers<FactoryResetHelper> {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the blocking mode controller, the volume handler, the
    // client, the setup manager, the executor or the wrapper.
    static std::shared_ptr<FactoryResetHelper> create(std::shared_ptr<void> blockingModeController,
                                                      std::shared_ptr<void> volumeInteractionHandler,
                                                      std::weak_ptr<void> defaultClient,
                                                      std::shared_ptr<void> setupManager,
                                                      std::shared_ptr<util::ScheduledExecutor> executor,
                                                      std::shared_ptr<util::VipcWrapper> vipcWrapper);
};

// Records "addObserver" and "shutdown".
// Told once boot-up UX completes: records "onBootupUXComplete".
class DemoModeController : public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                           public BootupUXCompleteObserver,
                           public ::vantor::pending::KeepsObservers<DemoModeController> {
public:
    void onBootupUXComplete() override { placeholder().record("onBootupUXComplete"); }
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the wrapper, the interaction manager or the client's
    // wrapper; the host controller and the volume handler may be missing.
    static std::shared_ptr<DemoModeController> create(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                      std::shared_ptr<void> hostController,
                                                      std::shared_ptr<void> volumeInteractionHandler,
                                                      std::shared_ptr<void> interactionManager,
                                                      std::shared_ptr<DefaultClientWrapper> clientWrapper);
    DemoModeController() : RequiresShutdown("DemoModeController") {}

protected:
    void doShutdown() override { placeholder().record("shutdown"); }
};

class DemoModeHandler {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the interaction manager or the wrapper.
    static std::shared_ptr<DemoModeHandler> create(std::shared_ptr<void> interactionManager,
                                                   std::shared_ptr<util::VipcWrapper> vipcWrapper);
};

// Records "shutdown".
class LocalCommandObserver : public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                             public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without the client or the alerts endpoint handler.
    static std::shared_ptr<LocalCommandObserver> create(std::shared_ptr<void> defaultClient,
                                                        std::weak_ptr<void> application,
                                                        std::shared_ptr<void> alertsEndpointHandler);
    LocalCommandObserver() : RequiresShutdown("LocalCommandObserver") {}
    void onDialogUXStateChanged(DialogUXState) override { placeholder().record("onDialogUXStateChanged"); }

protected:
    void doShutdown() override { placeholder().record("shutdown"); }
};

// Follows the device's buttons; its observers are added under its lock.
class ButtonController : public inputreceiver::InputClientObserver {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without any of its inputs.
    static std::shared_ptr<ButtonController> create(
        std::shared_ptr<void> dialogueBlockingHandler, std::shared_ptr<void> blockingModeController,
        std::shared_ptr<void> demoModeHandler, std::shared_ptr<void> interactionManager,
        std::shared_ptr<OfflineModeSimulator> offlineModeSimulator, std::shared_ptr<void> inputClient,
        std::shared_ptr<util::VipcWrapper> vipcWrapper);
    std::mutex& mutex() { return m_mutex; }
    // The caller holds the lock.
    template <typename Observer>
    void addObserverLocked(const std::shared_ptr<Observer>& observer) {
        placeholder().record("addObserver");
        m_observers.add(observer);
    }
    void onInputStateChange(const std::string&, int) override { placeholder().record("onInputEvent"); }

private:
    std::mutex m_mutex;
    ::vantor::pending::WeakObserverList m_observers;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
