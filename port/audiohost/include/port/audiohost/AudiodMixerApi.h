// The mixer interface the audio daemon host hands to its audio control
// plug-in: every change the plug-in asks of the mixer (stream gains, focus
// ducking and pausing, routing, microphone state) goes through it. The host
// implements it; the plug-in only calls it. Operations the plug-in never
// calls keep their place so that the slot order stays the host's.
#ifndef PORT_AUDIOHOST_AUDIOD_MIXER_API_H
#define PORT_AUDIOHOST_AUDIOD_MIXER_API_H

#include <string>

class AudiodMixerApi {
public:
    virtual ~AudiodMixerApi() = default;

    virtual int setStreamVolume(const char *stream, int volume, int speakerVolume, bool flag) = 0;
    virtual void setSpeakerVolume(int speakerVolume) = 0;
    virtual void duckFocusStream(int pid, unsigned int sessionId, int level) = 0;
    virtual void pauseFocusStream(int pid, unsigned int sessionId) = 0;
    virtual void resumeFocusStream(int pid, unsigned int sessionId) = 0;
    virtual void stopFocusStream(int pid, unsigned int sessionId) = 0;
    virtual void focusStreamsReset() = 0;
    virtual void allowMicRecording(bool allowed) = 0;
    virtual void dumpMixerInfo(const char *path) = 0;
    virtual void logPlayLatency() = 0;
    virtual void logCaptureLatency() = 0;
    virtual void startPassThrough(const char *wavPath) = 0;
    virtual int connectA2dpSource(const char *value) = 0;
    virtual void setA2dpSinkState(int state) = 0;
    virtual void setBtScoState(int state) = 0;
    virtual void enableLineOut(int state) = 0;
    virtual void hostTextOperationA(const char *text) = 0;
    virtual void hostTextOperationB(const char *text) = 0;
    virtual void silenceMic(int state) = 0;
    virtual void hostValueOperationA(int value) = 0;
    virtual void hostValueOperationB(int value) = 0;
    virtual int userEffect(const char *specification, int fromClient) = 0;
    virtual void hostValueOperationC(int value) = 0;
    virtual void unpairBt() = 0;
    virtual void setMicMuteState(int state) = 0;
    virtual int setAudioHalParam(const char *parameter) = 0;
    virtual int setOxaPlaybackRole(int role) = 0;
    virtual int oxaPlaybackRole() = 0;
    virtual void startLineInAux() = 0;
    virtual std::string dumpAfe() = 0;
};

#endif
