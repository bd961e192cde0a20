// The video effect of an incoming drop-in call: full strength from the
// start, faded out ten seconds later, switched off when the call ends.
// Everything but the timer's expiry runs on the call's executor.
#ifndef CALLCORE_FRIMBLE_VIDEO_EFFECT_CONTROLLER_H
#define CALLCORE_FRIMBLE_VIDEO_EFFECT_CONTROLLER_H

#include <string>

#include "callcore/MediaSessionInterface.h"
#include "talkutil/Executor.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

class FrimbleVideoEffectController : public RefCountedThreadSafe<FrimbleVideoEffectController> {
public:
    FrimbleVideoEffectController(SharedPtr<MediaSessionInterface> mediaSession, Executor &executor);
    ~FrimbleVideoEffectController() override;

    static std::string fullStrengthCommand();
    static std::string fadeOutCommand();
    static std::string endCommand();

    // Switches the effect on and arms the fade-out.
    void start();
    void stop();
    // Switches the effect off; nothing is sent after it.
    void shutdown();
    // The timer's thread: hands the expiry to the executor.
    void handleVideoEffectTimerExpiry(SharedPtr<FrimbleVideoEffectController> &self);

private:
    void executeVideoEffectTimerExpiry(SharedPtr<FrimbleVideoEffectController> &self);

    SharedPtr<MediaSessionInterface> m_mediaSession;
    Executor &m_executor;
    void *m_timerHandle = nullptr;
    bool m_isShutdown = false;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
