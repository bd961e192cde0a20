// The main playback path of the front end: the blocks the build creates from
// the "Playback" rows of "AFE.cfg", the chain state and the frames the
// speaker pipeline's chains work in. Every frame is sized by the build, so
// the audio thread never allocates.
#ifndef VOXDSP_PLAYBACK_PATH_H
#define VOXDSP_PLAYBACK_PATH_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/avl.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/call_blocks.h"
#include "voxdsp/channel_delay.h"
#include "voxdsp/config_file.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/conf_levelling.h"
#include "voxdsp/conf_mbcl.h"
#include "voxdsp/crossover_gain.h"
#include "voxdsp/driver_correction.h"
#include "voxdsp/fir_equalizer.h"
#include "voxdsp/generic_mbc.h"
#include "voxdsp/mb_compressor.h"
#include "voxdsp/user_eq.h"
#include "voxdsp/frame.h"
#include "voxdsp/crossover.h"
#include "voxdsp/gain_stages.h"
#include "voxdsp/matrix_mixers.h"
#include "voxdsp/output_controllers.h"
#include "voxdsp/output_metadata.h"
#include "voxdsp/limiters.h"
#include "voxdsp/mbcl.h"
#include "voxdsp/parametric_eq.h"
#include "voxdsp/resampler.h"
#include "voxdsp/spatial_audio.h"

namespace voxdsp {

struct PlaybackPath {
    static constexpr int32_t kMainChain = 0;
    static constexpr int32_t kVoipChain = 1;

    // Geometry: content channels, speaker channels, frame length, rate.
    int32_t inChannels = 0;
    int32_t outChannels = 0;
    int32_t frameLength = 0;
    int32_t rate = 0;

    // Chain state; the flags the control side writes are read once per block.
    std::atomic<bool> bypassed{false};
    std::atomic<int32_t> inCall{0};
    std::atomic<int32_t> inTTS{0};
    std::atomic<bool> lowLatency{false};
    int32_t activeChain = kMainChain;
    int32_t deviceType = 0;
    bool useARA = false;
    bool araActive = false;
    float normalLatencyMs = 0.0f;
    float lowLatencyMs = 0.0f;
    float asrLatencyMs = 0.0f;
    std::mutex playbackLock, mbclLock, limiterLock;
    // The last block's frames did not fit the geometry (and were logged).
    bool misfitLogged = false;

    // Records the blocks point into.
    std::vector<ConfMBCL> mbclConfigs;
    std::vector<int32_t> powerModes;
    // The current speaker power mode and MBCL index: the MBCL rows of both
    // playback paths and audio throttling set them, then setSpeakerPowerMode.
    int32_t powerMode = 0;
    int32_t powerModeIndex = 0;
    AutomaticVolumeLeveling::Config avlConfig;
    AlignedBuffer avlMusicTable, avlTtsTable, avlPercentTable;
    AlignedBufferArray roomEqSets;
    std::vector<float> monoMatrix;
    float outputTrimDb = 0.0f;

    // Blocks in chain order (null when "AFE.cfg" leaves them out).
    std::unique_ptr<AutomaticVolumeLeveling::Leveller> avl;
    std::unique_ptr<MonoGenerator> monoGen;
    std::unique_ptr<UserEQGainBlock> userEq;
    std::unique_ptr<CrossoverGainBlock> crossover;
    std::unique_ptr<SpatialAudioProcessing> spatial;
    std::unique_ptr<GenericMBC> genericMbc;
    std::unique_ptr<MBCompressor> mbCompressor;
    std::unique_ptr<VolumeFirBlock> firEq;  // the playback section's "EQ"
    std::unique_ptr<ParametricEQ> parametricEq;
    std::unique_ptr<BiquadCascadeFilter> roomEq;
    std::unique_ptr<SpeechEnhancement> speechEnhancement;
    std::unique_ptr<MultiBandCompLimiter> mbcl;
    std::unique_ptr<GenericMBC> genericMbl;
    std::unique_ptr<MBLimiter> mbLimiterLR;
    std::unique_ptr<GainStage> outputTrim;
    std::unique_ptr<MchLimiter> outputLimiter;
    std::unique_ptr<Limiter> driverFblLR;
    std::unique_ptr<VELMDriverCorrection> driverCorrection;

    // The content stage: one speaker, or one side (1 left, 2 right) of a pair.
    bool singletonMode = true;
    int32_t tupleSide = 0;

    // Equalisers of the content and of the fitted loudspeaker. The biquad
    // cascades point into their coefficient buffers.
    bool driverDependentEq = false;
    std::unique_ptr<ParametricEQ> driverEq;
    std::unique_ptr<ParametricEQ> contentEqSingleton, contentEqLeft, contentEqRight;
    AlignedBuffer driverIirCoefficients, driverIirTupleCoefficients;
    AlignedBuffer contentIirLeftCoefficients, contentIirRightCoefficients, contentIirSingletonCoefficients;
    std::unique_ptr<BiquadCascadeFilter> driverIir, driverIirTuple;
    std::unique_ptr<BiquadCascadeFilter> contentIirLeft, contentIirRight, contentIirSingleton;
    // Phase-compensated EQs: content singleton, left, right; driver singleton, tuple.
    static constexpr int32_t kPcdEqs = 5;
    AlignedBuffer pcdCoefficients[kPcdEqs];
    std::unique_ptr<EqWithChannelDelay> pcdEq[kPcdEqs];
    std::unique_ptr<ChannelReMapper> channelRemapper;

    // Per-driver and per-content dynamics.
    std::vector<ConfMBCL> driverMbclConfigs, contentMbclConfigs;
    std::unique_ptr<MultiChannelMBCL> driverMbcl;
    std::unique_ptr<MultiBandCompLimiter> contentMbcl;
    static constexpr int32_t kContentMbcs = 5;
    static constexpr int32_t kDriverMbls = 4;
    std::unique_ptr<GenericMBC> contentMbc[kContentMbcs];
    std::unique_ptr<GenericMBC> driverMbl[kDriverMbls];
    ConfGenericMBC driverMblRecords[kDriverMbls];
    ConfGenericMBC genericMblRecord;
    ConfMBLimiter mbLimiterLRRecord;
    float driverFblLRThresholdDb = 0.0f;

    // Audio throttling: the power modes and their limiter settings, and the
    // thresholds taken from the limiter blocks it works through. It sets the
    // current power mode and MBCL index above.
    bool throttlingEnabled = false;
    std::vector<int32_t> throttlingModes;
    std::vector<float> throttlingLimits;
    float throttlingThresholdDb = 0.0f;
    std::vector<float> throttlingBandThresholdsDb;
    std::vector<float> uspdFblThresholds;
    bool uspdFblThrottling = false;

    // The content channel mapper and the speakers' signal power meter.
    std::unique_ptr<ChannelMapper> channelMapper;
    std::unique_ptr<PlaybackSignalPower> signalPower;

    // Blocks of the other speaker roles and the global content EQs.
    std::unique_ptr<ParametricEQ> globalEq, globalEqTuple;
    std::unique_ptr<MBCompressor> mbcDriver, sbCompressor;
    static constexpr int32_t kDriverRoles = 3;  // woofer, tweeter, top
    ConfMBLimiter mbLimiterRecords[kDriverRoles];
    std::unique_ptr<MBLimiter> mbLimiter[kDriverRoles];
    std::unique_ptr<Limiter> driverFbl[kDriverRoles];
    std::unique_ptr<FilterBank> mblFilterBank;
    std::unique_ptr<BatteryLevelHandler> batteryLevelHandler;

    // Speaker mixers: singleton, tuple left, tuple right; the second form
    // adds a spatial-audio one.
    static constexpr int32_t kMixers = 3;
    static constexpr int32_t kMixersV2 = 4;
    std::unique_ptr<MatrixMixer> matrixMixer[kMixers];
    std::unique_ptr<MatrixMixerV2> matrixMixerV2[kMixersV2];

    // Dynamics that replace the MBCL in low-latency mode.
    std::unique_ptr<MBCompressor> mbcLowLatency;
    std::unique_ptr<MBLimiter> mblLowLatency;
    std::unique_ptr<Limiter> fblLowLatency;

    // The gain the noise-dependent volume control asks for (dB, smoothed),
    // and the far-end thresholds the call downlink freezes it by when the
    // "ASR" path has no NDVC of its own: the SNR and the pause in frames.
    std::unique_ptr<SmoothedGain> ndvcGain;
    float ndvcFreezeThreshold = 0.0f;
    int32_t ndvcFreezeFrames = 0;

    // The volume-dependent EQ: one four-section set per volume level.
    AlignedBuffer volumeEqLevels, volumeEqCoefficients;
    int32_t volumeEqSets = 0;
    int32_t volumeEqSet = -1;
    std::unique_ptr<BiquadCascadeFilter> volumeEq;

    // Brings the reference channels from the reference rate to the speaker rate.
    AlignedBuffer upsamplerCoefficients;
    std::unique_ptr<Resampler> playbackUpsampler;

    // The mixer's input copy: max(inChannels, outChannels) × frameLength.
    Frame<float> mixInput;
};

// What the build of one speaker-side row needs besides the path: the
// configuration's files, the geometry and the vendor name it may change.
struct SpeakerRowContext {
    const AfeConfigFile *config = nullptr;
    int32_t frameLength = 0;
    int32_t rate = 0;
    std::string *manufacturer = nullptr;
    int32_t *driverEqValidity = nullptr;
};

enum SpeakerRowResult { kSpeakerRowNotMine = 0, kSpeakerRowBuilt, kSpeakerRowSkipped, kSpeakerRowFailed };

// What the level rows (playback upsampler, NDVC gain, volume EQ) need
// besides the path.
struct LevelRowContext {
    const AfeConfigFile *config = nullptr;
    int32_t numRefs = 0;
    int32_t speakerRate = 0;
    int32_t refRate = 0;
    int32_t micRate = 0;
    int32_t deciRate = 0;
    bool ndvcBuilt = false;  // the "ASR" path's NDVC exists
};

struct MicPath;
struct VoicePath;

// A device change during a call: logs what restarts and has the voice
// thread restart the call's canceller, suppressor and gain ramps.
void restartCallForDevice(VoicePath &v);

// The microphone path's echo canceller and the device-arbitration canceller
// take these active reference counts and clear their filters at their next
// frame.
void setEchoReferences(MicPath &m, int32_t aecReferences, int32_t arbitrationReferences);

// Reads "AFE.cfg" again for the suppressor's tuning of the device's mode and
// hands it to the voice thread (logged when there is none).
void reconfigureSuppressor(VoicePath *v, const std::string &directory, const std::string &fileName, int32_t type,
                           int32_t mode);

// A pause in seconds as microphone sub-band frames, rounded.
int32_t freezeFrames(float seconds, int32_t micRate, int32_t deciRate);

// Builds rows 53 (upsampler), 94 (NDVC gain) and 159 (volume EQ).
SpeakerRowResult buildLevelRow(PlaybackPath &p, int32_t row, const JsonNode *node, const LevelRowContext &c);

// The volume EQ's set for `volume`: that of the highest level at or below
// it, the lowest level's below every level. Between frames (the filter's lock).
void selectVolumeEqSet(PlaybackPath &p, int32_t volume);

// Builds the speaker and content equalisers, their dynamics, audio
// throttling and the low-latency dynamics; kSpeakerRowFailed ends the build.
SpeakerRowResult buildSpeakerRow(PlaybackPath &p, int32_t row, const JsonNode *node, SpeakerRowContext &c);

}  // namespace voxdsp

#endif
