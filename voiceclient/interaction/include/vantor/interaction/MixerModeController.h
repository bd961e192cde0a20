/* Keeps the audio mode in step with alerts: the alarm mode while an alert
 * is active or alert audio plays, the default mode otherwise. Every
 * notification is handled on the controller's own thread, in arrival
 * order. */
#ifndef VANTOR_INTERACTION_MIXER_MODE_CONTROLLER_H
#define VANTOR_INTERACTION_MIXER_MODE_CONTROLLER_H

#include <memory>
#include <string>

#include "audiomgr/AudioManager.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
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
    using Mode = calvex::audio::framework::corvane_audio_mode_e;
    static constexpr Mode DEFAULT_MODE = calvex::audio::framework::CORVANE_AUDIO_MODE_DEFAULT;
    static constexpr Mode ALARM_MODE = calvex::audio::framework::CORVANE_AUDIO_MODE_ALARM;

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
