// The call uplink of the front end: the blocks the build creates from the
// "Voice" rows of "AFE.cfg" and the frames processVoice works in. Every frame
// is sized by the build, so the voice thread never allocates.
#ifndef VOXDSP_VOICE_PATH_H
#define VOXDSP_VOICE_PATH_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/conf_canceller.h"
#include "voxdsp/conf_dynamics.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp/dereverberator.h"
#include "voxdsp/feedback_cng.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/frame.h"
#include "voxdsp/gain_ramp_up.h"
#include "voxdsp/gain_stages.h"
#include "voxdsp/limiters.h"
#include "voxdsp/noise_reduction.h"
#include "voxdsp/resampler.h"
#include "voxdsp/residual_echo_suppressors.h"
#include "voxdsp/sb_aec.h"
#include "voxdsp/subband_agc.h"
#include "voxdsp/voip_agc.h"
#include "voice_multimic.h"

namespace voxdsp {

struct VoicePath {
    static constexpr int32_t kDownsampleFactor = 3;

    // Geometry.
    int32_t micChannel = 0;       // the microphone that feeds the call
    int32_t secondMicChannel = 0; // the dereverberator's second microphone
    int32_t mics = 1;             // 2 with a dereverberator
    int32_t frameLength = 0;      // samples per sub-block at the processing rate
    int32_t inLength = 0;         // microphone samples per sub-block at the input rate
    int32_t bands = 0;
    int32_t asrFrameLength = 0;   // the frame the voice pipeline hands in
    bool micDownsample = false;
    bool configured = false;      // the voice filter bank was read and the frames exist
    float micBoost = 1.0f;
    bool micBoostEnabled = false;
    bool configuredTxAgcBypass = false;
    bool fullbandAgc = false;
    bool nrBypass = true;

    // Records the blocks point into.
    ConfDFTFilterBank filterBank, synthesisBank;
    AlignedBuffer filterCoefficients, hpfCoefficients;
    CdrDereverberatorConfig derRecord;
    TimeDelayConfig micDelayRecord;
    ConfSBAEC aecRecord;
    SubbandAgcConfig subbandAgcRecord;
    VoipAgcConfig voipAgcRecord;
    ResConfig resRecord;
    NoiseReductorConfig nrRecord;
    CngConfig cngRecord;
    AfrConfig afrRecord;
    ConfLimiter limiterRecord;

    // Blocks (null when "AFE.cfg" leaves them out).
    std::unique_ptr<Dereverberator> der;
    std::unique_ptr<DelayLine> micDelay;
    std::unique_ptr<SBAEC> aec;
    std::unique_ptr<SubbandAgc> subbandAgc;
    std::unique_ptr<VoipAgc> txAgc;
    std::unique_ptr<ResidualEchoSuppressor> res;
    std::unique_ptr<NoiseReductor> nrEstimator, nrApplier;
    std::unique_ptr<ComfortNoiseGenerator> cng;
    std::unique_ptr<AdaptiveFeedbackReducer> afr;
    std::unique_ptr<Resampler> micDownsampler, refDownsampler;
    std::unique_ptr<BiquadCascadeFilter> micHpf, refHpf;
    std::unique_ptr<GainRampUp> micRamp, refRamp;
    std::unique_ptr<AnalysisBank> micAnalysis, refAnalysis;
    std::unique_ptr<SynthesisFront> synthesis;
    std::unique_ptr<MchLimiter> txLimiter;
    // "SFRCompensationFilter": equalises the send signal before the limiter.
    std::unique_ptr<AfeBlock> sfrFilter;
    // The "Line In" filter: one biquad stage over its own geometry.
    AlignedBuffer lineInCoefficients;
    int32_t lineInChannels = 0, lineInFrameLength = 0;
    std::unique_ptr<BiquadCascadeFilter> lineInFilter;
    Frame<float> lineInFrame;

    // Work frames.
    Frame<float> micIn, refIn, micWork, refWork, outTime;
    SBFrame micSB, refSB, outSB, echoSB, derSB;
    std::vector<float> derGains, cngFloor;
    std::vector<const float *> cngFloorRows;

    // The call's own input downsampler coefficients ("MicInVOIPDownsampler",
    // "RefInVOIPDownsampler"); without them the "ASR" path's "Downsampler".
    AlignedBuffer micInCoefficients, refInCoefficients;
    // The multi-microphone chain ("MultiMicBtHdmi", null when not available)
    // and whether the current device type has calls use it.
    std::unique_ptr<MultiMicChain> multiMic;
    std::atomic<bool> multiMicVoip{false};

    // Call state.
    std::atomic<bool> resetPending{false};
    // A playback device change during the call: the canceller, the
    // suppressor and the gain ramps start again at the next frame.
    std::atomic<bool> deviceChangePending{false};
    // The suppressor's tuning for a new playback device, taken at the next frame.
    std::atomic<bool> resUpdatePending{false};
    std::mutex resUpdateLock;
    std::unique_ptr<ResConfig> resUpdate;
    bool useTxAgc = false;
    bool fadeInEnabled = false;
    int32_t fadeInLength = 0;
    int32_t fadeInFrames = 0;
    int32_t fadeInCounter = 0;
    float derValue = -1.0f;
    float nrSnr = 0.0f;
    float agcGain = 1.0f;

    // Sizes every work frame once the blocks exist.
    void sizeFrames();
    // The blocks a new call starts from.
    void resetBlocks();
    // The blocks a device change during a call starts again.
    void restartForDevice();
    // Hands a pending suppressor tuning to the suppressor.
    void takeSuppressorUpdate();
};

}  // namespace voxdsp

#endif
