// The service's centre: configuration, components, one pipeline per type,
// the command route and the event fan-out. The product form supplies the
// factories and the pipeline builder.
#ifndef VOXDSP_ASP_ASP_MANAGER_H
#define VOXDSP_ASP_ASP_MANAGER_H

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "voxdsp/asp/asp_config.h"
#include "voxdsp/asp/echo_reference.h"
#include "voxdsp/asp/pipeline.h"
#include "voxdsp_export.h"

extern "C" {
typedef void (*asp_event_callback_t)(void *user, int32_t what, int32_t arg_size, const void *arg);
struct asp_init_info_t {
    int32_t reserved;
    int32_t use_default_config;  // non-zero: the built-in file and the full service
    char config_path[256];       // read when use_default_config is 0
};
}

namespace asp {

constexpr const char *kDefaultAspConfigPath = "/vendor/etc/audio-algorithms//asp.cfg";
constexpr int32_t kEventAudioFormat = 22;

// Three ports of {channel count, sample rate, frames per period, -1}.
struct AlgorithmConfig {
    struct Port {
        int32_t channels = 0;
        int32_t sampleRate = 0;
        int32_t framesPerPeriod = 0;
        int32_t reserved = -1;
    };
    Port input, reference, output;
};
enum AlgorithmSlot { ALGO_SPEAKER = 0, ALGO_ASR = 1, ALGO_VOICE = 2, ALGO_SLOTS = 10 };

// Stream-type bits of audio control.
enum StreamType : int32_t { STREAM_MUSIC = 1, STREAM_TTS = 2, STREAM_VOIP = 4, STREAM_ALARM = 8, STREAM_FLASH = 16 };

// Audio control: the user-facing playback settings (user equaliser, balance,
// line-in level, crossover, level, and the three audio settings). init and
// updateStreamType are required; the rest answer "refused" unless a form
// implements them.
class VOXDSP_API AudioControlI {
public:
    using BandLevels = std::vector<std::pair<int32_t, int32_t>>;  // (band identifier, level)

    virtual ~AudioControlI() = default;
    virtual int32_t init(int32_t features, voxdsp::AudioFrontEndBase *afe) = 0;
    virtual int32_t setOxaClusterInfo(const char *) { return 0; }
    // Operations answering a status give 1 when accepted, 0 when refused.
    virtual int32_t updateStreamType(int32_t type, bool on) = 0;
    virtual void resetAll() {}
    virtual int32_t getAllConfig(char *, int32_t) { return 0; }
    virtual int32_t getBalance() { return 0; }
    virtual int32_t setBalance(int32_t) { return 0; }
    virtual int32_t getRcaInConsumerLevel() { return 0; }
    virtual int32_t setRcaInAnalogLevel(int32_t) { return 0; }
    virtual int32_t getLevelPercent() { return 0; }
    virtual int32_t setLevelPercent(int32_t) { return 0; }
    virtual float getChannelGainDb(int32_t) { return 0.0f; }
    virtual int32_t importUserEqConfig(BandLevels *) { return 0; }
    virtual void getUserEqAllBands(char *, int32_t) {}
    virtual int32_t convertUserEqReset(const char *, std::vector<int32_t> *) { return 0; }
    virtual int32_t saveUserEq(const BandLevels &) { return 0; }
    virtual int32_t convertUserEq(const char *, int32_t, BandLevels *) { return 0; }
    virtual bool isCrossoverEnabled() { return false; }
    virtual void getCrossoverRecord(int32_t *) {}
    virtual int32_t getCrossoverConfig(char *, int32_t) { return 0; }
    virtual int32_t setCrossoverConfig(const char *) { return 0; }
    virtual int32_t setAudioNormalizationConfig(const char *) { return 0; }
    virtual int32_t getAudioNormalizationConfig(char *, int32_t) { return 0; }
    virtual int32_t setSpeechEnhancementConfig(const char *) { return 0; }
    virtual int32_t getSpeechEnhancementConfig(char *, int32_t) { return 0; }
    virtual int32_t setUpmixingConfig(const char *) { return 0; }
    virtual int32_t getUpmixingConfig(char *, int32_t) { return 0; }
};

class VOXDSP_API DspHandlerI {
public:
    virtual ~DspHandlerI() = default;
    virtual bool handles(int32_t code) = 0;
    virtual int32_t execute(int32_t code, uint32_t size, const void *data, uint32_t *replySize, void *reply) = 0;
};

class VOXDSP_API IpcHandlerI {
public:
    virtual ~IpcHandlerI() = default;
};

class VOXDSP_API AspManagerBase {
public:
    AspManagerBase();
    virtual ~AspManagerBase();
    AspManagerBase(const AspManagerBase &) = delete;
    AspManagerBase &operator=(const AspManagerBase &) = delete;

    virtual int32_t init(const asp_init_info_t *info);
    virtual asp_pipeline_t *createPipeline(asp_pipeline_type_t type, asp_audio_format_t inFormat, int32_t inChannels,
                                           int32_t inRate, asp_audio_format_t outFormat, int32_t outChannels,
                                           int32_t outRate);
    virtual int32_t getMicCount() = 0;
    virtual int32_t getReferenceParam();
    virtual int32_t getAfeModeParam() { return 6; }
    virtual voxdsp::AudioFrontEndBase *createAfeLocked();
    virtual ReferenceMgrI *createReferenceMgr() = 0;
    virtual AudioControlI *createAudioControlLocked() = 0;
    virtual DspHandlerI *createDspHandlerLocked() = 0;
    virtual IpcHandlerI *createIpcHandlerLocked() = 0;
    virtual int32_t loadConfig() = 0;
    virtual int32_t configureAfeLocked();
    virtual int32_t initDeviceSpecificLocked() = 0;
    virtual int32_t getAudioControlParam() = 0;
    virtual asp_pipeline_t *createPipelineLocked(asp_pipeline_type_t type, asp_audio_format_t inFormat,
                                                 int32_t inChannels, int32_t inRate, asp_audio_format_t outFormat,
                                                 int32_t outChannels, int32_t outRate) = 0;
    virtual int32_t executeCommandLocked(int32_t code, uint32_t size, const void *data, uint32_t *replySize,
                                         void *reply);

    int32_t destroyPipeline(asp_pipeline_t *pipeline);
    int32_t setDevice(asp_pipeline_t *pipeline, uint32_t mask);
    int32_t executeCommand(asp_pipeline_t *pipeline, int32_t code, uint32_t size, const void *data,
                           uint32_t *replySize, void *reply);
    int32_t processExt(asp_pipeline_t *pipeline, const ProcessArgs &args);
    int32_t setExtRefSyncStatus(asp_pipeline_t *pipeline, asp_ref_sync_status_t status);
    int32_t setEventCallback(asp_event_callback_t callback, void *user);
    int32_t setStrevoCallback(asp_event_callback_t callback, void *user);
    int32_t unsetEventCallback(asp_event_callback_t callback);
    int32_t unsetStrevoCallback(asp_event_callback_t callback);
    int32_t reportEvent(int32_t code, int32_t size, const void *data);
    void reportToStrevo(int32_t code, int32_t size, const void *data);

    voxdsp::AudioFrontEndBase *getAfe() { return mAfe.get(); }
    AudioControlI *getAc() { return mAc.get(); }
    ReferenceMgrI *getReferenceMgr() { return mReferenceMgr.get(); }
    const Config *getConfig() const { return mAspConfig; }
    bool isInitialized() const { return mIsInitialized; }
    bool isStandalone() const { return mStandalone; }

    // The manager lock's attempt length (tests shorten it).
    void setLockAttemptForTest(std::chrono::milliseconds attempt) { mLockAttempt = attempt; }
    // The configuration loader (tests use their own).
    void setConfigLoaderForTest(AspConfig *loader) { mConfigLoader = loader; }

protected:
    // Holds the manager lock for one operation.
    class Locked {
    public:
        Locked(AspManagerBase *manager, const std::string &operation);
        ~Locked();

    private:
        AspManagerBase *manager_;
    };

    std::array<std::unique_ptr<AlgorithmConfig>, ALGO_SLOTS> mAlgoConfigs;
    bool mAsrPassthrough = false;
    bool mVoicePassthrough = false;
    bool mSpeakerPassthrough = false;
    bool mConstantFlag = true;
    bool mStandalone = false;
    const Config *mAspConfig = nullptr;
    std::timed_mutex mLock;
    bool mIsInitialized = false;

    struct Registry {
        std::mutex mutex;
        std::map<asp_event_callback_t, void *> callbacks;
    };
    Registry mEvents;
    Registry mStrevo;
    std::unique_ptr<voxdsp::AudioFrontEndBase> mAfe;
    std::unique_ptr<ReferenceMgrI> mReferenceMgr;
    std::unique_ptr<AudioControlI> mAc;
    std::unique_ptr<DspHandlerI> mDspHandler;
    std::unique_ptr<IpcHandlerI> mIpcHandler;
    std::array<std::unique_ptr<asp_pipeline_t>, ASP_PIPELINE_TABLE_SIZE> mPipelines;
    uint32_t mCurrentDevice = 0;
    std::string mLastOperation;

private:
    int32_t initLocked(const asp_init_info_t *info);
    int32_t setCallback(Registry *registry, asp_event_callback_t callback, void *user);
    int32_t unsetCallback(Registry *registry, asp_event_callback_t callback);
    int32_t toEveryPipeline(int32_t code, uint32_t size, const void *data);
    std::chrono::milliseconds mLockAttempt{1000};
    AspConfig *mConfigLoader = &AspConfig::instance();
};

// The one manager of the process, for the parts of the service that are
// not handed it (the IPC service).
VOXDSP_API int32_t aspReportEvent(int32_t code, int32_t size, const void *data);
// Removes an event callback from the manager when one exists (creates none).
VOXDSP_API int32_t aspUnsetEventCallbackIfCreated(asp_event_callback_t callback);
VOXDSP_API int32_t aspExecuteCommand(int32_t code, uint32_t size, const void *data, uint32_t *replySize, void *reply);

// The product's manager.
VOXDSP_API AspManagerBase *createProductManager();

}  // namespace asp

#endif
