// The mixer interface audiohostd hands its plug-in: every call is one JSON
// line of $PORT_ROOT/data/audiohost/plugin.jsonl ({"call":NAME, ...its
// arguments}) after it reached the mixer it drives; results a test scripts
// (0 by default); a mixer dump writes the mixer's state to the file asked for.
#ifndef PORT_AUDIOHOST_PLUGIN_MIXER_H
#define PORT_AUDIOHOST_PLUGIN_MIXER_H

#include "port/audiohost/AudiodMixerApi.h"
#include "port/audiohost/Mixer.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace port {
namespace audiohost {

class PluginMixer : public AudiodMixerApi {
public:
    PluginMixer();
    // The mixer the calls drive (stream volumes as gains, focus ducking
    // and pausing, the line out, the microphone's mute); it outlives this
    // object. Without one the calls are only recorded.
    void drive(Mixer *mixer) { m_mixer = mixer; }

    // The result the operation `name` returns from now on.
    void setResult(const std::string &name, int result);
    void setAfeText(const std::string &text);
    // A write of a name the host serves: {"call":"hostWrite","name":...,"value":...}.
    void hostWrite(const std::string &name, const std::string &value) {
        record("hostWrite", {txt("name", name.c_str()), txt("value", value.c_str())});
    }

    int setStreamVolume(const char *stream, int volume, int speakerVolume, bool flag) override;
    void setSpeakerVolume(int speakerVolume) override;
    void duckFocusStream(int pid, unsigned int sessionId, int level) override;
    void pauseFocusStream(int pid, unsigned int sessionId) override;
    void resumeFocusStream(int pid, unsigned int sessionId) override;
    void stopFocusStream(int pid, unsigned int sessionId) override;
    void focusStreamsReset() override;
    void allowMicRecording(bool allowed) override;
    void dumpMixerInfo(const char *path) override;
    void logPlayLatency() override;
    void logCaptureLatency() override;
    void startPassThrough(const char *wavPath) override;
    int connectA2dpSource(const char *value) override;
    void setA2dpSinkState(int state) override;
    void setBtScoState(int state) override;
    void enableLineOut(int state) override;
    void hostTextOperationA(const char *text) override;
    void hostTextOperationB(const char *text) override;
    void silenceMic(int state) override;
    void hostValueOperationA(int value) override;
    void hostValueOperationB(int value) override;
    int userEffect(const char *specification, int fromClient) override;
    void hostValueOperationC(int value) override;
    void unpairBt() override;
    void setMicMuteState(int state) override;
    int setAudioHalParam(const char *parameter) override;
    int setOxaPlaybackRole(int role) override;
    int oxaPlaybackRole() override;
    void startLineInAux() override;
    std::string dumpAfe() override;

private:
    struct Arg {
        const char *key;
        bool isText;
        long long number;
        std::string text;
    };
    static Arg num(const char *key, long long value) { return Arg{key, false, value, {}}; }
    static Arg txt(const char *key, const char *value) { return Arg{key, true, 0, value != nullptr ? value : ""}; }
    int record(const char *call, const std::vector<Arg> &args);
    void updateMic();

    std::mutex m_lock;
    std::string m_logPath;
    std::map<std::string, int> m_results;
    std::map<std::string, int> m_streamVolumes;
    int m_lineOut = 0;
    int m_micMute = -1;
    int m_oxaRole = 0;
    std::string m_afe = "afe stand-in";
    int m_silenced = 0;
    Mixer *m_mixer = nullptr;
};

}  // namespace audiohost
}  // namespace port

#endif
