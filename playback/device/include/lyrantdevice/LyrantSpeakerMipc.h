// A player's speaker on the device's real output: the volume of one volume
// type of the audio manager (followed when another client changes it), the
// global mute, the alarm volume ramp for fade-ins, and equaliser band
// levels handed to the audio signal-processing service.
#ifndef LYRANTDEVICE_LYRANT_SPEAKER_MIPC_H
#define LYRANTDEVICE_LYRANT_SPEAKER_MIPC_H

#include <memory>
#include <mutex>
#include <string>

#include "audiomgr/AudioManager.h"
#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Media.h"
#include "lyrantdevice_export.h"

typedef struct MipcHandleStruct MipcHandleStruct;

namespace lyrant {

using calvex::audio::framework::corvane_audio_volume_flags_e;
using calvex::audio::framework::corvane_audio_volume_type_e;

class LYRANTDEVICE_EXPORT LyrantSpeakerMipc : public orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface,
                                              public orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerInterface,
                                              public orlinClientSDK::mediaPlayer::FadingInterface,
                                              public calvex::audio::framework::AudioEventHandler {
public:
    // Marks the speaker's own volume and mute requests.
    static constexpr uint32_t LyrantSpeakerIdentifier = 0x100;
    static constexpr const char *kDefaultServiceName = "com.zephan.lyrantspk";

    // Empty ("Failed to initialize!") when the audio manager cannot be
    // subscribed to. An empty service name is the default one.
    static std::shared_ptr<LyrantSpeakerMipc> create(const std::string &playerName, const std::string &serviceName);
    static corvane_audio_volume_type_e findAudioType(const std::string &playerName);

    LyrantSpeakerMipc(const std::string &playerName, const std::string &serviceName);
    ~LyrantSpeakerMipc() override;
    bool initialize();

    bool setVolume(int8_t volume) override;
    // Unmuting sends the stored volume again.
    bool setMute(bool mute) override;
    bool getSpeakerSettings(SpeakerSettings *settings) override;
    bool mipcSetVolume(int8_t volume, uint32_t flags);
    bool mipcSetMute(bool mute, uint32_t flags);
    // A gain above 100 switches the ramp off instead.
    bool mipcSetAscendingAlarm(bool enable, uint16_t startGain, uint16_t endGain, uint64_t durationMs);
    bool applyFadeIn(const orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig::FadeInConfig &config) override;

    void setEqualizerBandLevels(orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerBandLevelMap levels) override;
    int32_t getMinimumBandLevel() override { return -6; }
    int32_t getMaximumBandLevel() override { return 6; }

    // Another client's volume change of this speaker's type is followed.
    void onAudioVolumeUpdate(corvane_audio_volume_type_e type, uint32_t value,
                             corvane_audio_volume_flags_e flags) override;

private:
    static void Init(const std::string &serviceName);

    const corvane_audio_volume_type_e mType;
    int8_t mVolume;
    bool mMute = false;
    std::mutex mMutex;
    bool mRegistered = false;
};

// Hands equaliser band levels to "com.zephan.mzsp" as JSON.
class LYRANTDEVICE_EXPORT EqualizerMipcHandler {
public:
    static EqualizerMipcHandler &getInstance();
    ~EqualizerMipcHandler();
    bool InitMipc();
    bool setEqualizerBandLevels(const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerBandLevelMap &levels);
    bool mipcSetEqualizer(const std::string &text);
    bool mipcGetEqualizer(std::string &out);
    // {"bands":[{"name":"BASS","level":2},...]} in the map's order.
    static std::string payload(const orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerBandLevelMap &levels);

private:
    EqualizerMipcHandler() = default;
    MipcHandleStruct *mHandle = nullptr;
};

}  // namespace lyrant

#endif
