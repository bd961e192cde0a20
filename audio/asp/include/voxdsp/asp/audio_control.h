// Audio control: keeps the speaker's user-facing playback settings, persists
// them in "audioCtrl.cfg" and hands them to the front end. One mutex guards
// every field for the whole of each operation.
#ifndef VOXDSP_ASP_AUDIO_CONTROL_H
#define VOXDSP_ASP_AUDIO_CONTROL_H

#include <cjson/cJSON.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "voxdsp/asp/asp_manager.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/audio_settings.h"
#include "voxdsp/audio_front_end.h"
#include "voxdsp_export.h"

namespace asp {

// Feature bits of the mask handed to init.
enum AudioControlFeature : int32_t {
    AC_FEATURE_USER_EQ = 0x01,
    AC_FEATURE_BALANCE = 0x02,
    AC_FEATURE_RCA_IN = 0x04,
    AC_FEATURE_CROSSOVER = 0x08,
    AC_FEATURE_NORMALIZATION = 0x10,
    AC_FEATURE_SPEECH_ENHANCEMENT = 0x20,
    AC_FEATURE_UPMIX = 0x40,
    AC_FEATURE_ALL = 0x7f,
};
constexpr int32_t kAcEventHostParameter = 13;  // event carrying a 64-byte "key=value" text
constexpr int32_t kAcEventParameterBytes = 64;
constexpr int32_t kAcChannelGains = 8;
enum UserEqBand : int32_t { USER_EQ_BASS = 0, USER_EQ_MIDRANGE = 1, USER_EQ_TREBLE = 2 };

// The user-equaliser conversions (status 0, or -1 after logging under
// "ASP/UserEq"); pairs appended before a failure stay in the list.
VOXDSP_API int32_t convertUserEqJSONToVector(const cJSON *stored, const char *request, bool absolute,
                                             AudioControlI::BandLevels *out, int32_t defaultDelta);
VOXDSP_API int32_t convertUserEqResetJSONToVector(const char *request, std::vector<int32_t> *out);

class VOXDSP_API AudioControl : public AudioControlI {
public:
    using EventSink = std::function<int32_t(int32_t code, int32_t size, const void *data)>;

    // Events go to `sink` (the manager's reportEvent); the settings file is
    // `io` (the process's own when null).
    explicit AudioControl(EventSink sink, ConfigFileIO *io = nullptr);
    ~AudioControl() override;
    AudioControl(const AudioControl &) = delete;
    AudioControl &operator=(const AudioControl &) = delete;

    int32_t init(int32_t features, voxdsp::AudioFrontEndBase *afe) override;
    int32_t setOxaClusterInfo(const char *json) override;
    int32_t updateStreamType(int32_t type, bool on) override;
    void resetAll() override;
    int32_t getAllConfig(char *reply, int32_t size) override;
    int32_t getBalance() override;
    int32_t setBalance(int32_t requested) override;
    int32_t getRcaInConsumerLevel() override;
    int32_t setRcaInAnalogLevel(int32_t level) override;
    int32_t getLevelPercent() override;
    int32_t setLevelPercent(int32_t level) override;
    float getChannelGainDb(int32_t index) override;
    int32_t importUserEqConfig(BandLevels *out) override;
    void getUserEqAllBands(char *reply, int32_t size) override;
    int32_t convertUserEqReset(const char *request, std::vector<int32_t> *out) override;
    int32_t saveUserEq(const BandLevels &applied) override;
    int32_t convertUserEq(const char *request, int32_t absolute, BandLevels *out) override;
    bool isCrossoverEnabled() override;
    void getCrossoverRecord(int32_t *record) override;
    int32_t getCrossoverConfig(char *reply, int32_t size) override;
    int32_t setCrossoverConfig(const char *text) override;
    int32_t setAudioNormalizationConfig(const char *text) override;
    int32_t getAudioNormalizationConfig(char *reply, int32_t size) override;
    int32_t setSpeechEnhancementConfig(const char *text) override;
    int32_t getSpeechEnhancementConfig(char *reply, int32_t size) override;
    int32_t setUpmixingConfig(const char *text) override;
    int32_t getUpmixingConfig(char *reply, int32_t size) override;

    // The legacy user-equaliser files, in the order they are tried.
    static const std::vector<std::string> &legacyUserEqFiles();

protected:
    // The front end's operations, one place each (tests record them).
    virtual int32_t afeGetUserEqInfo(voxdsp::UserEqInfo *info);
    virtual void afeSetUserEq(const BandLevels &levels);
    virtual void afeSetAvlContentType(int32_t type);
    virtual void afeSetSpeechEnhancement(int32_t on);
    virtual void afeSetUpmixingState(int32_t on);

private:
    int32_t importUserEqConfigLocked(BandLevels *out);
    void initUserEqLocked();
    void buildDefaultUserEqLocked();
    void storeUserEqBandsLocked(const BandLevels &applied);
    int32_t applyBalanceLocked(int32_t requested);
    int32_t updateAudioConfigToAFELocked(int32_t features);
    int32_t sendRcaInLevelLocked(int32_t level);
    int32_t importConfigLocked();
    int32_t importAudioSettingLocked(int32_t feature, AudioSettings *setting, const char *text, const char *what);
    cJSON *convertConfigToJsonLocked();
    void exportConfigLocked();
    int32_t reportParameterLocked(const char *key, const char *value);
    int32_t setSettingLocked(int32_t feature, AudioSettings *setting, const char *text, const char *failure);
    int32_t getSettingLocked(int32_t feature, const AudioSettings &setting, char *reply, int32_t size);

    int32_t features_ = 1;
    int32_t oxaClusterInfo_ = 0;
    int32_t streamTypes_ = 0;
    int32_t previousStreamTypes_ = 0;
    AudioSettings audioNormalization_{"audioNormalization"};
    AudioSettings speechEnhancement_{"speechEnhancement"};
    AudioSettings upmixMode_{"upmixMode"};
    int32_t balance_ = 0;
    int32_t levelPercent_ = 80;
    std::array<float, kAcChannelGains> channelGainDb_{};
    int32_t rcaInConsumerLevel_ = 1;
    cJSON *userEq_ = nullptr;
    int32_t defaultLevelDelta_ = 0;
    int32_t defaultLevel_ = 0;
    bool crossoverEnabled_ = false;
    std::string crossoverConfig_;
    CrossoverRecord crossoverRecord_;
    std::mutex lock_;
    voxdsp::AudioFrontEndBase *frontEnd_ = nullptr;
    EventSink sink_;
    ConfigFileIO *io_;
};

}  // namespace asp

#endif
