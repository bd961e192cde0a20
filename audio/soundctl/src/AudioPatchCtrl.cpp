#include "AudioPatchCtrl.h"

#include "Log.h"

namespace audioctrl {

namespace {
constexpr const char *kLineIn = "LineIn";
constexpr const char *kLineInStream = "lineIn";
constexpr int kRate = 48000, kChannels = 2, kBits = 16;
}  // namespace

std::unique_ptr<mixer::AudioPatch> AudioPatchCtrl::m_lineInHandle;
std::mutex AudioPatchCtrl::m_lock;

void AudioPatchCtrl::StartAudioPatch(const std::string &name) {
    if (name != kLineIn) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_lineInHandle) return;
    m_lineInHandle.reset(new mixer::AudioPatch(kRate, kChannels, kBits, kLineIn, kLineInStream));
    if (m_lineInHandle->start() == mixer::AudioPatch::kStartFailed) {
        SOUNDCTL_E("E AudioPatchCtrl:StartAudioPatch::Failed to start audio patch. Invalid handle.");
        stopLocked();
    }
}

void AudioPatchCtrl::StopAudioPatch(const std::string &name) {
    if (name != kLineIn) return;
    std::lock_guard<std::mutex> lock(m_lock);
    stopLocked();
}

void AudioPatchCtrl::stopLocked() {
    if (!m_lineInHandle) return;
    m_lineInHandle->stop();
    m_lineInHandle.reset();
}

void AudioPatchCtrl::MuteAudioPatch(const std::string &name) {
    if (name != kLineIn) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_lineInHandle) m_lineInHandle->mute();
}

void AudioPatchCtrl::UnMuteAudioPatch(const std::string &name) {
    if (name != kLineIn) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_lineInHandle) m_lineInHandle->unMute();
}

bool AudioPatchCtrl::lineInActive() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<bool>(m_lineInHandle);
}

}  // namespace audioctrl
