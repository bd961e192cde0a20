/* Keeps dialogues from starting while the device is blocked (an update, the
 * first-boot update, an asset download, the first cloud connection,
 * standby) and tells the user why. The blocking-mode controller reports the
 * condition; the button controller asks whether a tap is blocked; the
 * keyword detector reports a wake word that started no dialogue. Condition
 * changes and responses run in call order on the handler's own thread;
 * entering a condition also stops every current activity. */
#ifndef VANTOR_INTERACTION_DIALOGUE_BLOCKING_HANDLER_H
#define VANTOR_INTERACTION_DIALOGUE_BLOCKING_HANDLER_H

#include <atomic>
#include <memory>

#include "clientsdk/Threading.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantorutil/ObserverNotifier.h"

namespace corvane {
namespace vantorApp {

// What the handler needs of the interaction manager: stop every current
// activity (dialogue, media, alerts).
class ForegroundActivityStopper {
public:
    virtual ~ForegroundActivityStopper() = default;
    virtual void stopForeground() = 0;
};

// Told by the keyword detector when a detected wake word started no dialogue.
class WakewordFailedObserver {
public:
    virtual ~WakewordFailedObserver() = default;
    virtual void onWakewordFailed() = 0;
    virtual void onWakewordAccepted() {}
};

class DialogueBlockingHandler : public BlockModeObserver,
                                public WakewordFailedObserver,
                                public util::ObserverNotifier<DialogueBlockingObserver> {
public:
    // Empty without the interaction manager.
    static std::shared_ptr<DialogueBlockingHandler> create(
        const std::shared_ptr<ForegroundActivityStopper>& interactionManager);
    ~DialogueBlockingHandler() override;

    void enterBlockMode(blocking::BlockCondition condition) override;
    void exitBlockMode() override;
    void onWakewordFailed() override;
    // Answers at once from the condition last applied; the response to the
    // user, if any, follows on the handler's thread.
    bool isTapBlocked();

private:
    enum class Response { UPDATE, DAY0_TIMEOUT, DAY0_PAUSE, DAY0_FAILURE, ASSET_DOWNLOAD, NOT_BLOCKED };

    explicit DialogueBlockingHandler(std::weak_ptr<ForegroundActivityStopper> interactionManager);
    void respond(Response response);

    const std::weak_ptr<ForegroundActivityStopper> m_interactionManager;
    std::atomic<int> m_condition{blocking::NOT_BLOCKED};
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
