/* While the store demo runs, button releases become the demo service's
 * events; in the "tells" demo the privacy button is the demo's alone. The
 * demo mode comes from the demo mode controller, as one of its observers. */
#ifndef VANTOR_INTERACTION_DEMO_MODE_HANDLER_H
#define VANTOR_INTERACTION_DEMO_MODE_HANDLER_H

#include <atomic>
#include <memory>
#include <string>

#include "clientsdk/Threading.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/interaction/DialogueBlockingHandler.h"
#include "vantorutil/DeviceConstants.h"

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util

namespace vantorApp {

// What the handler needs of the interaction manager: the microphone's state
// (`notifyMicrophoneState` takes whether it is muted) and the stop of every
// current activity.
class MicrophoneStateControl : public ForegroundActivityStopper {
public:
    virtual bool isMicrophoneEnabled() = 0;
    virtual void notifyMicrophoneState(bool muted) = 0;
};

class DemoModeHandler : public DemoModeObserverInterface {
public:
    // Empty (logged) without the interaction manager or the wrapper.
    static std::shared_ptr<DemoModeHandler> create(std::shared_ptr<MicrophoneStateControl> interactionManager,
                                                   std::shared_ptr<util::VipcWrapper> vipcWrapper);
    ~DemoModeHandler() override;

    bool isDemoModeOn() const;
    bool isOrlinTells() const;
    // A demo mode other than off is taken on the handler's thread; off is
    // only logged, the handler keeps acting on the mode it had.
    void setDemoMode(demo::DemoConstants::DemoStatus status) override;
    // Sends the demo event a release of the input completes; true when the
    // input is still to be handled as usual.
    bool handleButtonPress(const std::string& name, int state);

private:
    DemoModeHandler(std::shared_ptr<MicrophoneStateControl> interactionManager,
                    std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void send(const char* eventName);
    void handleVolumeKey(const std::string& name, int state);

    const std::shared_ptr<MicrophoneStateControl> m_interactionManager;
    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    std::atomic<int> m_demoStatus{demo::DemoConstants::OFF};
    // The last press or release edge of each volume key; read and written
    // by the button controller's thread only.
    int m_volumeUpState = 0;
    int m_volumeDownState = 0;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
