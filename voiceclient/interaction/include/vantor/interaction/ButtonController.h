/* The device's buttons as the input receiver reports them (the action
 * button, the volume keys, the privacy switch and the key combinations),
 * mapped onto the interaction manager after the demo, blocking and
 * dialogue-blocking rules. The privacy switch's state is published as a
 * socket-IPC property. */
#ifndef VANTOR_INTERACTION_BUTTON_CONTROLLER_H
#define VANTOR_INTERACTION_BUTTON_CONTROLLER_H

#include <memory>
#include <mutex>
#include <string>

#include "inputreceiver/InputClientInterface.h"
#include "inputreceiver/InputClientObserver.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

class BlockingModeController;
class DemoModeHandler;
class DialogueBlockingHandler;
class InteractionManager;
class OfflineModeSimulator;

class ButtonController : public util::ObserverNotifier<ButtonControllerObserver>,
                         public inputreceiver::ButtonCombinationObserver,
                         public inputreceiver::InputClientObserver,
                         public std::enable_shared_from_this<ButtonController> {
public:
    // Empty (logged and counted) at the first missing part; the simulator
    // may be missing.
    static std::shared_ptr<ButtonController> create(
        std::shared_ptr<DialogueBlockingHandler> blockingHandler,
        std::shared_ptr<BlockingModeController> blockingController, std::shared_ptr<DemoModeHandler> demoHandler,
        std::shared_ptr<InteractionManager> interactionManager, std::shared_ptr<OfflineModeSimulator> offlineSimulator,
        std::weak_ptr<inputreceiver::InputClientInterface> inputClient, std::shared_ptr<util::VipcWrapper> vipcWrapper);
    // Shuts the interaction manager down and releases the input client.
    ~ButtonController() override;

    void onInputStateChange(const std::string& name, int state) override;
    void onUberInputStateChange(int state) override;
    void onVolumeInputStateChange(const std::string& name, int state) override;
    void onPrivacyInputStateChange(int state) override;

    void onDiscoModeCombination() override;
    void onStandbyCombination() override;
    void onFactoryResetCombination() override;
    void onRollbackCombination() override;
    void onSimulateOfflineCombination() override;
    void onVolumeResetCombination() override;

private:
    ButtonController(std::shared_ptr<DialogueBlockingHandler> blockingHandler,
                     std::shared_ptr<BlockingModeController> blockingController,
                     std::shared_ptr<DemoModeHandler> demoHandler,
                     std::shared_ptr<InteractionManager> interactionManager,
                     std::shared_ptr<OfflineModeSimulator> offlineSimulator,
                     std::weak_ptr<inputreceiver::InputClientInterface> inputClient,
                     std::shared_ptr<util::VipcWrapper> vipcWrapper);
    bool initialize();
    bool setMicrophoneState(int state, bool silent);
    void publishPrivacyState(int state);
    bool consumedByInputClient(const std::string& name, int state);
    bool isBlocked();

    const std::shared_ptr<DialogueBlockingHandler> m_blockingHandler;
    const std::shared_ptr<BlockingModeController> m_blockingController;
    const std::shared_ptr<DemoModeHandler> m_demoHandler;
    const std::shared_ptr<InteractionManager> m_interactionManager;
    const std::shared_ptr<OfflineModeSimulator> m_offlineSimulator;
    const std::weak_ptr<inputreceiver::InputClientInterface> m_inputClient;
    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    std::shared_ptr<util::VipcWrapper::Property<int>> m_privacyProperty;

    // Power-save handling: the flag, and the reboot on the next key.
    std::mutex m_mutex;
    bool m_lowPower = false;
    // The last press or release edge of each volume key; the input
    // receiver's thread only.
    int m_volumeUpState = 0;
    int m_volumeDownState = 0;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
