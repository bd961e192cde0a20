#include "vantor/interaction/MixerModeController.h"

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
constexpr const char* kTag = "MixerModeController";
}  // namespace

std::string audioStatusToString(int status) {
    switch (status) {
        case 0:
            return "no error";
        case -110:
            return "timed out";
        case -38:
            return "invalid operation";
        case -32:
            return "dead object";
        case -22:
            return "bad value";
        case -19:
            return "no init";
        case -12:
            return "no memory";
        case -11:
            return "would block";
        case -1:
            return "permission denied";
        default:
            return "unknown error";
    }
}

std::shared_ptr<MixerModeController> MixerModeController::create(calvex::audio::framework::AudioManager* audioManager) {
    if (!audioManager) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullAudioManager"));
        return nullptr;
    }
    return std::shared_ptr<MixerModeController>(new MixerModeController(audioManager));
}

MixerModeController::MixerModeController(calvex::audio::framework::AudioManager* audioManager)
    : RequiresShutdown(kTag), m_audioManager(audioManager) {}

void MixerModeController::onAlertStateChange(int activity, int) {
    m_executor.execute([this, activity] {
        m_alertActive = activity == ALERT_ACTIVE;
        if (m_alertActive) {
            executeSwitchToAlertMode();
        } else {
            executeSwitchToDefaultMode();
        }
    });
}

void MixerModeController::onPlaybackStarted() {
    m_executor.execute([this] {
        m_alertPlaybackActive = true;
        executeSwitchToAlertMode();
    });
}

void MixerModeController::onPlaybackFinished() { endOfPlayback(); }
void MixerModeController::onPlaybackStopped() { endOfPlayback(); }
void MixerModeController::onPlaybackError(const std::string&) { endOfPlayback(); }

void MixerModeController::endOfPlayback() {
    m_executor.execute([this] {
        m_alertPlaybackActive = false;
        executeSwitchToDefaultMode();
    });
}

void MixerModeController::executeSwitchToAlertMode() {
    const int status = m_audioManager->setMode(ALARM_MODE);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "executeSwitchToAlertMode")
                       .d("Unable to set Alert Mode (AudioCtrl), status", audioStatusToString(status)));
    }
}

void MixerModeController::executeSwitchToDefaultMode() {
    if (m_alertActive || m_alertPlaybackActive) return;
    const int status = m_audioManager->setMode(DEFAULT_MODE);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "executeSwitchToDefaultMode")
                       .d("Unable to set Default Mode (AudioCtrl), status", audioStatusToString(status)));
    }
}

void MixerModeController::doShutdown() { m_executor.shutdown(); }

bool EqualizerModeController::setEqualizerMode(int) {
    ocsdkError(LogEntry("EqualizerModeController", "setEqualizerMode").d("reason", "function not implemented yet"));
    return true;
}

}  // namespace vantorApp
}  // namespace corvane
