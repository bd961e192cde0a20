/*
 * Implements a patch that only reports its calls, as text lines, to one recorder shared by the
 * whole process. The recorder and the start-failure switch are globals, so they affect all patches
 * and stay set until changed.
 */
#include "audiofw/AudioPatch.h"

#include <atomic>
#include <mutex>

namespace mixer {

namespace {
std::mutex g_recorderLock;
std::function<void(const std::string &)> g_recorder;
std::atomic<bool> g_startFails{false};

// The recorder runs with g_recorderLock held, so lines never overlap, but it must not call
// setRecorder() or a patch method: that would deadlock.
void record(const std::string &line) {
    std::lock_guard<std::mutex> lock(g_recorderLock);
    if (g_recorder) g_recorder(line);
}
}  // namespace

AudioPatch::AudioPatch(int sampleRate, int channels, int bitsPerSample, const std::string &patchName,
                       const std::string &streamName)
    : m_name(patchName) {
    record("create " + patchName + " " + streamName + " " + std::to_string(sampleRate) + " " +
           std::to_string(channels) + " " + std::to_string(bitsPerSample));
}

AudioPatch::~AudioPatch() {
    record("release " + m_name);
}

int AudioPatch::start() {
    // Read once, so the recorded line and the returned code agree even if the switch changes
    // meanwhile.
    const bool fails = g_startFails.load();
    record(std::string(fails ? "start-failed " : "start ") + m_name);
    return fails ? kStartFailed : 0;
}

int AudioPatch::stop() {
    record("stop " + m_name);
    return 0;
}

int AudioPatch::mute() {
    record("mute " + m_name);
    return 0;
}

int AudioPatch::unMute() {
    record("unmute " + m_name);
    return 0;
}

void AudioPatch::setRecorder(std::function<void(const std::string &)> recorder) {
    std::lock_guard<std::mutex> lock(g_recorderLock);
    g_recorder = std::move(recorder);
}

void AudioPatch::setStartFails(bool fails) {
    g_startFails = fails;
}

}  // namespace mixer
