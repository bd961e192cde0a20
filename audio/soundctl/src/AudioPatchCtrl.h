// The line-in loopback: one audio patch that plays the line-in capture
// stream through the speaker, started, stopped, muted and unmuted by name.
#ifndef SOUNDCTL_AUDIO_PATCH_CTRL_H
#define SOUNDCTL_AUDIO_PATCH_CTRL_H

#include "audiofw/AudioPatch.h"

#include <memory>
#include <mutex>
#include <string>

namespace audioctrl {

class AudioPatchCtrl {
public:
    // Only "LineIn" is handled; other names do nothing.
    static void StartAudioPatch(const std::string &name);
    static void StopAudioPatch(const std::string &name);
    static void MuteAudioPatch(const std::string &name);
    static void UnMuteAudioPatch(const std::string &name);
    static bool lineInActive();

private:
    static void stopLocked();
    static std::unique_ptr<mixer::AudioPatch> m_lineInHandle;
    static std::mutex m_lock;
};

}  // namespace audioctrl

#endif
