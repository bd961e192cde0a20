// A mixer interface that records every call, for the plug-in's tests.
#ifndef SOUNDCTL_TESTS_RECORDING_MIXER_H
#define SOUNDCTL_TESTS_RECORDING_MIXER_H

#include "port/audiohost/AudiodMixerApi.h"

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace soundctltest {

// Records every mixer call as one line of text; `onCall` runs inside each
// call (on the plug-in's main thread for queued commands).
class RecordingMixer : public AudiodMixerApi {
public:
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    size_t count() const { return calls().size(); }
    std::function<void()> onCall;
    int result = 0;

    // Stream volumes go to their own list: every batch sends all six.
    struct StreamVolume {
        std::string stream;
        int volume;
        int speaker;
        bool flag;
    };
    int setStreamVolume(const char *stream, int volume, int speaker, bool flag) override {
        std::lock_guard<std::mutex> lock(mutex_);
        streams_.push_back({stream, volume, speaker, flag});
        return 0;
    }
    std::vector<StreamVolume> streams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return streams_;
    }
    // The six volumes of the last batch, in table order.
    std::array<int, 6> lastStreams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::array<int, 6> v{};
        const size_t from = streams_.size() - v.size();
        for (size_t i = 0; i < v.size(); ++i) v[i] = streams_[from + i].volume;
        return v;
    }
    void setSpeakerVolume(int v) override { record("setSpeakerVolume " + std::to_string(v)); }
    void duckFocusStream(int pid, unsigned int s, int level) override {
        record("duckFocusStream " + std::to_string(pid) + " " + std::to_string(s) + " " + std::to_string(level));
    }
    void pauseFocusStream(int pid, unsigned int s) override {
        record("pauseFocusStream " + std::to_string(pid) + " " + std::to_string(s));
    }
    void resumeFocusStream(int pid, unsigned int s) override {
        record("resumeFocusStream " + std::to_string(pid) + " " + std::to_string(s));
    }
    void stopFocusStream(int, unsigned int) override { record("stopFocusStream"); }
    void focusStreamsReset() override { record("focusStreamsReset"); }
    void allowMicRecording(bool a) override { record("allowMicRecording " + std::to_string(a)); }
    void dumpMixerInfo(const char *p) override { record("dumpMixerInfo " + std::string(p)); }
    void logPlayLatency() override { record("logPlayLatency"); }
    void logCaptureLatency() override { record("logCaptureLatency"); }
    void startPassThrough(const char *p) override { record("startPassThrough " + std::string(p)); }
    int connectA2dpSource(const char *v) override { return record("connectA2dpSource " + std::string(v)); }
    void setA2dpSinkState(int v) override { record("setA2dpSinkState " + std::to_string(v)); }
    void setBtScoState(int v) override { record("setBtScoState " + std::to_string(v)); }
    void enableLineOut(int v) override { record("enableLineOut " + std::to_string(v)); }
    void hostTextOperationA(const char *t) override { record("hostTextOperationA " + std::string(t)); }
    void hostTextOperationB(const char *t) override { record("hostTextOperationB " + std::string(t)); }
    void silenceMic(int v) override { record("silenceMic " + std::to_string(v)); }
    void hostValueOperationA(int v) override { record("hostValueOperationA " + std::to_string(v)); }
    void hostValueOperationB(int v) override { record("hostValueOperationB " + std::to_string(v)); }
    int userEffect(const char *s, int c) override {
        return record("userEffect " + std::string(s) + " " + std::to_string(c));
    }
    void hostValueOperationC(int v) override { record("hostValueOperationC " + std::to_string(v)); }
    void unpairBt() override { record("unpairBt"); }
    void setMicMuteState(int v) override { record("setMicMuteState " + std::to_string(v)); }
    int setAudioHalParam(const char *p) override { return record("setAudioHalParam " + std::string(p)); }
    int setOxaPlaybackRole(int r) override { return record("setOxaPlaybackRole " + std::to_string(r)); }
    int oxaPlaybackRole() override { return record("oxaPlaybackRole"); }
    void startLineInAux() override { record("startLineInAux"); }
    std::string dumpAfe() override {
        record("dumpAfe");
        return "afe";
    }

private:
    int record(std::string call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        if (onCall) onCall();
        return result;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<StreamVolume> streams_;
};

}  // namespace soundctltest

#endif
