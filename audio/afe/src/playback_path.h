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
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/avl.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/conf_levelling.h"
#include "voxdsp/conf_mbcl.h"
#include "voxdsp/crossover_gain.h"
#include "voxdsp/driver_correction.h"
#include "voxdsp/fir_equalizer.h"
#include "voxdsp/generic_mbc.h"
#include "voxdsp/mb_compressor.h"
#include "voxdsp/user_eq.h"
#include "voxdsp/ndvc.h"
#include "voxdsp/frame.h"
#include "voxdsp/gain_stages.h"
#include "voxdsp/limiters.h"
#include "voxdsp/mbcl.h"
#include "voxdsp/parametric_eq.h"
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

    // Records the blocks point into.
    std::vector<ConfMBCL> mbclConfigs;
    std::vector<int32_t> powerModes;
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

    // The noise-dependent volume control of the "ASR" path.
    std::unique_ptr<Ndvc> ndvc;

    // The mixer's input copy: max(inChannels, outChannels) × frameLength.
    Frame<float> mixInput;
};

}  // namespace voxdsp

#endif
