// The transport over the D-Bus property/event IPC: every operation is a
// read or write of a property of "com.zephan.audiod".
#ifndef AUDIOMGR_AUDIO_MANAGER_MIPC_H
#define AUDIOMGR_AUDIO_MANAGER_MIPC_H

#include "audiomgr/AudioManager.h"
#include "mipc.h"

#include <set>

namespace calvex {
namespace audio {
namespace framework {

class AudioManagerMipc : public AudioManagerBase {
public:
    AudioManagerMipc();
    ~AudioManagerMipc() override;

    bool isServerReady() override;
    int32_t setDeviceConnectState(corvane_audio_devices_e, corvane_audio_role_e, bool, const char *) override;
    int32_t getDeviceConnectState(corvane_audio_devices_e, corvane_audio_role_e, const char *, bool *) override;
    int32_t setVolume(corvane_audio_volume_type_e, int32_t, corvane_audio_volume_flags_e) override;
    int32_t setActiveVolume(int32_t, corvane_audio_volume_flags_e) override;
    int32_t updateVolume(corvane_audio_volume_type_e, corvane_audio_volume_update_e, corvane_audio_volume_flags_e) override;
    int32_t updateActiveVolume(corvane_audio_volume_update_e, corvane_audio_volume_type_e, corvane_audio_volume_flags_e) override;
    int32_t getVolume(corvane_audio_volume_type_e, int32_t *) override;
    int32_t setMicMute(bool) override;
    int32_t getMicMute(bool *) override;
    int32_t setAlarmVolumeRamp(bool, uint16_t, uint16_t, uint64_t) override;
    int32_t setAuxMode(corvane_aux_mode_e) override;
    int32_t getAuxMode(corvane_aux_mode_e *) override;
    int32_t setAuxInPlaybackState(corvane_aux_input_state_e) override;
    int32_t getAuxInPlaybackState(corvane_aux_input_state_e *) override;
    int32_t setMode(corvane_audio_mode_e) override;
    int32_t getMode(corvane_audio_mode_e *) override;
    int32_t setGlobalVolume(int32_t) override { return 0; }
    int32_t getGlobalVolume(int32_t *) override { return 0; }
    int32_t setGlobalMute(bool, corvane_audio_volume_flags_e) override;
    int32_t getGlobalMute(bool *) override;
    int32_t setParameters(const std::string &) override;
    std::string getParameters(const std::string &) override;
    int32_t duckVolume(corvane_audio_volume_type_e, int32_t) override;
    int32_t getActivePlaybackDevice(corvane_audio_devices_e *) override;
    int32_t getAudioUsageStatistics(corvane_audio_usage_e, bool *, uint64_t *) override;
    int32_t getSupportedPlaybackSampleRates(corvane_audio_sample_rate_e[kMaxFormats], uint32_t *) const override;
    int32_t getSupportedPlaybackChannelMasks(corvane_audio_channel_mask_e[kMaxFormats], uint32_t *) const override;
    int32_t getSupportedPlaybackSampleFormats(corvane_audio_sample_format_e[kMaxFormats], uint32_t *) const override;
    int32_t getNativePlaybackFormats(const corvane_audio_attributes_s &, corvane_audio_devices_e,
                                     corvane_audio_config_s[kMaxFormats], uint32_t *) const override;
    int32_t addAudioEventHandler(AudioEventHandler *) override;
    int32_t removeAudioEventHandler(AudioEventHandler *) override;
    int32_t allocateAudioFocusSessionId(uint32_t &) override;
    int32_t recycleAudioFocusSessionId(uint32_t) override;
    int32_t registerAudioFocusListener(uint32_t, AudioFocusListener *) override;
    int32_t unregisterAudioFocusListener(uint32_t, AudioFocusListener *) override;
    int32_t requestAudioFocus(uint32_t, const AudioFocusAttributes &) override;
    int32_t releaseAudioFocus(uint32_t) override;
    int32_t registerAudioFocusStackObserver(AudioFocusStackObserver *) override;
    int32_t unregisterAudioFocusStackObserver(AudioFocusStackObserver *) override;
    int32_t getAudioDeviceList(corvane_audio_devices_e, corvane_audio_role_e, corvane_audio_device_info_s[kMaxDeviceInfos],
                               uint32_t *) const override;
    int32_t startTelephony(corvane_audio_devices_e, const char *, corvane_audio_telephony_mode_e) override;
    int32_t stopTelephony(corvane_audio_devices_e, const char *) override;

    // Decodes one event of the daemon and delivers it to every handler.
    void dispatchAudioEvent(const char *name, MipcEventHandleStruct *event);
    static void dispatchAudioEventCallback(MipcHandleStruct *, const char *name, MipcEventHandleStruct *event,
                                           void *context);

    static void mipcEvtCallback(MipcHandleStruct *, const char *name, MipcEventHandleStruct *event, void *context);
    void notifyAudioFocusChanged(uint32_t id, int32_t event);
    void notifyAudioFocusStackChanged(int32_t groupId, int32_t event);

private:
    std::string focusEventName() const;
    std::string stackEventName() const;
    template <typename Notify>
    void deliver(Notify notify);
    void dispatchVolume(const char *name, MipcEventHandleStruct *event, corvane_audio_volume_type_e type, bool hasSource);
    void dispatchOutputDevice(const char *name, MipcEventHandleStruct *event);
    int setInt(const char *name, int value);
    int getInt(const char *name, int *value) const;
    int setText(const char *name, const std::string &value);
    // The text read into `value`; a read without text counts as failed.
    int getText(const char *name, std::string *value) const;

    MipcHandleStruct *mipcHandle = nullptr;
    std::mutex handlerLock;
    std::set<AudioEventHandler *> handlers;
    std::mutex listenerLock;
    std::unordered_map<uint32_t, AudioFocusListener *> focusListeners;
    bool focusEventSubscribed = false;
    int32_t pid = 0;
    std::mutex observerLock;
    AudioFocusStackObserver *stackObserver = nullptr;
};

}  // namespace framework
}  // namespace audio
}  // namespace calvex

#endif
