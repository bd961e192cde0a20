// Spatial audio processing: widens a stereo programme for the device's
// loudspeakers. The centre is extracted; the side content is split into a
// low band through the crosstalk canceller and a delayed high band, both
// equalised, mixed and given the delayed centre back; a delayed, equalised
// bypass path is crossfaded in and out. Enable, bypass and tuple mode are
// set from the control side and adopted at the end of the next frame.
#ifndef VOXDSP_SPATIAL_AUDIO_H
#define VOXDSP_SPATIAL_AUDIO_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/centre_extractor.h"
#include "voxdsp/crosstalk_canceller.h"
#include "voxdsp/gain_stages.h"
#include "voxdsp/wav_writer.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Coefficient sets of one equaliser stage, one per EQ index (sets of 20
// floats, once for both channels or once per channel); empty: no stage.
struct SpatialEqList {
    std::vector<std::vector<float>> sets;
};

// A fixed IIR stage (the crossovers): numSets four-section sets, common to
// both channels or per channel.
struct SpatialIirStage {
    bool present = false;
    std::vector<float> coefficients;
    int32_t numSets = 0;
    bool common = true;
};

struct SpatialAudioConfig {
    int32_t frameLength = 0;
    int32_t channels = 2;  // content channels
    int32_t sampleRate = 48000;
    bool enable = false;
    bool bypass = true;
    bool addCentre = true;
    SpatialEqList monoEq, monoEqTuple, sideHigh, sideLow, spectrumMatching, bypassEq, bypassEqTuple;
    bool hasCentreExtractor = false;
    CentreExtractorConfig centre;
    SpatialIirStage crossoverHigh, crossoverLow;
    bool hasCrossTalk = false;
    CrossTalkConfig crossTalk;
    // Delays in samples; negative: not defined.
    int32_t crossTalkDelay = -1, centreDelay = -1, bypassDelay = -1;
    bool hasSideGain = false;
    float sideGainDb = 0.0f;
};

class VOXDSP_API SpatialAudioProcessing {
public:
    static constexpr int32_t kCaptureFiles = 17;

    explicit SpatialAudioProcessing(const SpatialAudioConfig &config);
    ~SpatialAudioProcessing();
    SpatialAudioProcessing(const SpatialAudioProcessing &) = delete;
    SpatialAudioProcessing &operator=(const SpatialAudioProcessing &) = delete;

    // Returns the current tuple mode.
    int32_t process(const Frame<float> &in, Frame<float> &out);
    void setEnable(bool flag) { newEnable_.store(flag); }
    void setBypass(bool flag) { newBypass_.store(flag); }
    void setTupleMode(int32_t mode);
    void setSideContentGainInDB(float db);
    void setEQIndex(int32_t index);
    void setCaptureState(int32_t flag);
    void reset();

    bool enabled() const { return currentEnable_; }
    bool bypassed() const { return currentBypass_; }
    // The delay the block adds to playback: its bypass delay, which the
    // processed path is aligned to.
    float latencyMs() const { return bypassDelayMs_; }
    int32_t eqIndex() const { return eqIndex_; }
    // The capture file paths, in stage order (device paths).
    static const char *capturePath(int32_t file);

private:
    // An equaliser stage and its coefficient sets, kept for the filter.
    struct EqStage {
        std::vector<AlignedFloatBuffer> sets;
        std::unique_ptr<BiquadCascadeFilter> filter;
        int32_t floatsPerChannel = 0;
        explicit operator bool() const { return filter != nullptr; }
    };
    void buildEq(EqStage &stage, const SpatialEqList &list);
    void updateEq(EqStage &stage, int32_t index, const char *updated, const char *missing);
    void resetStages();
    void adoptStates();
    void switchTuple();
    void runChain(const Frame<float> &in);
    void bypassSignal(bool tuple);
    void crossfade(const Frame<float> &from, const Frame<float> &to, Frame<float> &out, int32_t channels) const;
    void capture(int32_t file, const Frame<float> &frame, int32_t channels);

    int32_t n_, inChannels_, sampleRate_;
    bool addCentre_;
    float sideGainDb_;
    std::atomic<bool> newEnable_, newBypass_;
    std::atomic<int32_t> newTupleMode_{0};
    bool currentEnable_, currentBypass_;
    int32_t currentTupleMode_ = 0;
    int32_t eqIndex_ = 0;
    bool capturing_ = false;
    float bypassDelayMs_ = 0.0f;

    EqStage monoEq_, monoEqTuple_, sideHigh_, sideLow_, spectrumMatching_, bypassEq_, bypassEqTuple_;
    std::unique_ptr<CentreExtractor> centre_;
    std::unique_ptr<BiquadCascadeFilter> crossoverHigh_, crossoverLow_;
    std::vector<float> crossoverHighSets_, crossoverLowSets_;
    std::unique_ptr<CrossTalkCanceller> crossTalk_;
    std::unique_ptr<GainStage> sideGain_;
    std::unique_ptr<DelayLine> crossTalkDelay_, centreDelay_, fourthDelay_, bypassDelay_;

    Frame<float> input_, stereo_, delayed_, mono_, extracted_, low_, high_, crossed_, mix_, centreOut_, fourthOut_;
    Frame<float> processed_, bypassed_;
    std::vector<float> interleaved_;
    std::array<WavWriter, kCaptureFiles> captures_;
    std::mutex lock_;
};

}  // namespace voxdsp

#endif
