/* Keeps the audio mode in step with alerts: the alarm mode while an alert
 * is active or alert audio plays, the default mode otherwise. Every
 * notification is handled on the controller's own thread, in arrival
 * order. */
#ifndef VANTOR_INTERACTION_MIXER_MODE_CONTROLLER_H
#define VANTOR_INTERACTION_MIXER_MODE_CONTROLLER_H

#include <memory>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "vantor/audioclient/AudioManager.h"
#include "vantor/playback/PlaybackObserverInterface.h"
#include "vantor/statepublishing/StateObserverInterface.h"

namespace corvane {
namespace vantorApp {

// The audio manager's statuses as the voice client logs them.
std::string audioStatusToString(int status);

class MixerModeController : public StateObserverInterface,
                            public PlaybackObserverInterface,
                            public orlinClientSDK::qvxCommon::utils::RequiresShutdown {
public:
    static constexpr int DEFAULT_MODE = 0;
    static constexpr int ALARM_MODE = 2;

    // Empty without an audio manager.
    static std::shared_ptr<MixerModeController> create(calvex::audio::framework::AudioManager* audioManager);

    void onAlertStateChange(int activity, int detail) override;
    void onPlaybackStarted() override;
    void onPlaybackFinished() override;
    void onPlaybackStopped() override;
    void onPlaybackError(const std::string& error) override;

protected:
    void doShutdown() override;

private:
    explicit MixerModeController(calvex::audio::framework::AudioManager* audioManager);
    void endOfPlayback();
    void executeSwitchToAlertMode();
    void executeSwitchToDefaultMode();

    calvex::audio::framework::AudioManager* const m_audioManager;
    bool m_alertActive = false;
    bool m_alertPlaybackActive = false;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

// Equaliser modes are not implemented.
class EqualizerModeController {
public:
    bool setEqualizerMode(int mode);
};

}  // namespace vantorApp
}  // namespace corvane

#endif
