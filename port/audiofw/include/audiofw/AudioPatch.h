// The audio-patch library: a patch loops a capture stream of the mixer to
// the speaker. This stand-in carries no audio; it records every call it
// gets (for the host's action log and for tests) and can be told to fail
// its starts.
#ifndef AUDIOFW_AUDIO_PATCH_H
#define AUDIOFW_AUDIO_PATCH_H

#include <functional>
#include <string>

namespace mixer {

class AudioPatch {
public:
    static constexpr int kStartFailed = 1;

    AudioPatch(int sampleRate, int channels, int bitsPerSample, const std::string &patchName,
               const std::string &streamName);
    ~AudioPatch();
    AudioPatch(const AudioPatch &) = delete;
    AudioPatch &operator=(const AudioPatch &) = delete;

    // 0, or kStartFailed while starts are scripted to fail.
    int start();
    int stop();
    int mute();
    int unMute();

    // Every call of every patch of the process as one line ("create LineIn
    // lineIn 48000 2 16", "start LineIn", ...); one recorder at a time.
    static void setRecorder(std::function<void(const std::string &)> recorder);
    static void setStartFails(bool fails);

private:
    std::string m_name;
};

}  // namespace mixer

#endif
