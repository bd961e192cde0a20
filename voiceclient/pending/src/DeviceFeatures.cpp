#include "vantor/interaction/DeviceFeatures.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& FactoryResetHelper::placeholder() { return control<FactoryResetHelper>(); }

std::shared_ptr<FactoryResetHelper> FactoryResetHelper::create(std::shared_ptr<void> blockingModeController,
                                                               std::shared_ptr<void> volumeInteractionHandler,
                                                               std::weak_ptr<void> defaultClient,
                                                               std::shared_ptr<void> setupManager,
                                                               std::shared_ptr<util::ScheduledExecutor> executor,
                                                               std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<FactoryResetHelper>("FactoryResetHelper", "createFailed",
                                                 {{blockingModeController != nullptr, "nullBlockingModeController"},
                                                  {volumeInteractionHandler != nullptr, "nullVolumeHandler"},
                                                  {!defaultClient.expired(), "nullDefaultClient"},
                                                  {setupManager != nullptr, "nullSetupManager"},
                                                  {executor != nullptr, "nullExecutor"},
                                                  {vipcWrapper != nullptr, "nullVipcWrapper"}});
}

::vantor::pending::PlaceholderControl& DemoModeController::placeholder() { return control<DemoModeController>(); }

std::shared_ptr<DemoModeController> DemoModeController::create(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                               std::shared_ptr<void>, std::shared_ptr<void>,
                                                               std::shared_ptr<void> interactionManager,
                                                               std::shared_ptr<DefaultClientWrapper> clientWrapper) {
    return createPlaceholder<DemoModeController>("DemoModeController", "createFailed",
                                                 {{vipcWrapper != nullptr, "nullVipcWrapper"},
                                                  {interactionManager != nullptr, "nullInteractionManager"},
                                                  {clientWrapper != nullptr, "nullDefaultClientWrapper"}});
}

::vantor::pending::PlaceholderControl& DemoModeHandler::placeholder() { return control<DemoModeHandler>(); }

std::shared_ptr<DemoModeHandler> DemoModeHandler::create(std::shared_ptr<void> interactionManager,
                                                         std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<DemoModeHandler>(
        "DemoModeHandler", "createFailed",
        {{interactionManager != nullptr, "nullInteractionManager"}, {vipcWrapper != nullptr, "nullVipcWrapper"}});
}

::vantor::pending::PlaceholderControl& LocalCommandObserver::placeholder() { return control<LocalCommandObserver>(); }

std::shared_ptr<LocalCommandObserver> LocalCommandObserver::create(std::shared_ptr<void> defaultClient,
                                                                   std::weak_ptr<void>,
                                                                   std::shared_ptr<void> alertsEndpointHandler) {
    return createPlaceholder<LocalCommandObserver>("LocalCommandObserver", "createFailed",
                                                   {{defaultClient != nullptr, "nullDefaultClient"},
                                                    {alertsEndpointHandler != nullptr, "nullAlertsEndpointHandler"}});
}

::vantor::pending::PlaceholderControl& ButtonController::placeholder() { return control<ButtonController>(); }

std::shared_ptr<ButtonController> ButtonController::create(
    std::shared_ptr<void> dialogueBlockingHandler, std::shared_ptr<void> blockingModeController,
    std::shared_ptr<void> demoModeHandler, std::shared_ptr<void> interactionManager,
    std::shared_ptr<OfflineModeSimulator> offlineModeSimulator, std::shared_ptr<void> inputClient,
    std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<ButtonController>("ButtonController", "createFailed",
                                               {{dialogueBlockingHandler != nullptr, "nullDialogueBlockingHandler"},
                                                {blockingModeController != nullptr, "nullBlockingModeController"},
                                                {demoModeHandler != nullptr, "nullDemoModeHandler"},
                                                {interactionManager != nullptr, "nullInteractionManager"},
                                                {offlineModeSimulator != nullptr, "nullOfflineModeSimulator"},
                                                {inputClient != nullptr, "nullInputClient"},
                                                {vipcWrapper != nullptr, "nullVipcWrapper"}});
}

}  // namespace vantorApp
}  // namespace corvane
