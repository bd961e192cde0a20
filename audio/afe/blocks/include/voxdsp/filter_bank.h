// DFT filter banks: each time-domain channel becomes one row of N/2 complex
// sub-bands per frame of H samples (prototype window of L = P·N taps), and
// back; the synthesis front crossfades when the output beam changes.
#ifndef VOXDSP_FILTER_BANK_H
#define VOXDSP_FILTER_BANK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/fft.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

struct FftPlanDeleter {
    void operator()(FftPlan *plan) const { fftPlanDestroy(plan); }
};
using FftPlanOwner = std::unique_ptr<FftPlan, FftPlanDeleter>;

class VOXDSP_API SubbandAnalysis {
public:
    // fftSize N, hop H, window of length L (a multiple of N), copied.
    SubbandAnalysis(int32_t fftSize, int32_t hop, int32_t length, const float *window);
    // H new samples in; N/2 bins out as interleaved (re, im) pairs.
    void analyse(const float *samples, float *bins);
    void reset();

    int32_t fftSize;
    int32_t hop;
    int32_t length;

private:
    AlignedFloatBuffer window_;
    AlignedFloatBuffer history_;
    AlignedFloatBuffer fftIn_;
    AlignedFloatBuffer fftOut_;
    FftPlanOwner plan_;
};

class VOXDSP_API SubbandSynthesis {
public:
    SubbandSynthesis(int32_t fftSize, int32_t hop, int32_t length, const float *window);
    // N/2 interleaved bins in; H samples out.
    void synthesise(const float *bins, float *samples);
    void reset();

    int32_t fftSize;
    int32_t hop;
    int32_t length;

private:
    AlignedFloatBuffer window_;
    AlignedFloatBuffer overlap_;
    AlignedFloatBuffer spectrum_;
    AlignedFloatBuffer time_;
    AlignedFloatBuffer block_;  // one windowed block of the overlap-add
    FftPlanOwner plan_;
};

// One analysis stage per channel; frame by frame into an SBFrame of N/2 bands.
class VOXDSP_API AnalysisBank {
public:
    AnalysisBank(int32_t channels, const ConfDFTFilterBank &record);
    // input: channels × H samples (channel-major); output: bin k of channel c
    // in lane k mod 4 of group k/4 of the channel's row.
    void process(const Frame<float> &input, Frame<vcplx> &output);
    void reset();

private:
    std::vector<std::unique_ptr<SubbandAnalysis>> stages_;
    AlignedFloatBuffer bins_;
};

// The synthesis stages of Nb beams and the output beam with its crossfade.
class VOXDSP_API SynthesisFront {
public:
    SynthesisFront(int32_t beams, const ConfDFTFilterBank &record, int32_t fadeFrames);
    // Every channel of the sub-band frame into its time-domain row.
    void synthesiseAll(const Frame<vcplx> &subbands, Frame<float> &timeFrame);
    // synthesiseAll, then the requested beam's samples into output channel 0,
    // crossfading over fadeFrames frames when the beam changes.
    void selectOutput(const Frame<vcplx> &subbands, int32_t beam, Frame<float> &output);
    void reset();
    int32_t currentBeam() const { return current_; }
    bool fading() const { return fadeLeft_ > 0; }

private:
    int32_t beams_;
    int32_t hop_;
    int32_t fadeFrames_;
    std::vector<std::unique_ptr<SubbandSynthesis>> stages_;
    AlignedFloatBuffer fadeTable_;
    AlignedFloatBuffer bins_;
    Frame<float> time_;
    int32_t current_ = 0;
    int32_t previous_ = 0;
    int32_t fadeLeft_ = 0;
};

}  // namespace voxdsp

#endif
