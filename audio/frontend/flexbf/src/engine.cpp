#include "flexbf/engine.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "flexbf/fixed_vectors.h"

namespace flexbf {
namespace {
constexpr int kMics = 4;
constexpr int kClearedBins = 2;  // the two lowest bins carry no output
// Far beyond full scale, yet small enough that no power of a block overflows.
constexpr float kSampleLimit = 1e4f;

// A non-finite sample would poison every tracker and coefficient for good:
// it enters as silence, and wild values are clipped.
void copySanitised(const float *src, int count, float *dst) {
    for (int i = 0; i < count; ++i) {
        const float x = src[i];
        dst[i] = std::isfinite(x) ? std::clamp(x, -kSampleLimit, kSampleLimit) : 0.0f;
    }
}
}  // namespace

FlexBfEngine &FlexBfEngine::instance() {
    static FlexBfEngine engine;
    return engine;
}

void FlexBfEngine::construct() {
    // Every member is trivially destructible: rebuild the whole record in
    // place rather than through a temporary of several hundred kilobytes.
    this->~FlexBfEngine();
    new (this) FlexBfEngine();
}

void FlexBfEngine::reset() {
    if (delayAligner.initialised == 1) delayAligner.reset();
}

void FlexBfEngine::processBlock(const float *mics, const float *ref, float *out, float *echoGainMask) {
    copySanitised(mics, kMics * kBlock, work.input);
    copySanitised(ref, kBlock, work.input + kMics * kBlock);
    step(out, echoGainMask);
}

void FlexBfEngine::step(float *out, float *echoGainMask) {
    EngineWork &w = work;
    referencePassInitialised = 1;
    float *reference = w.input + kMics * kBlock;
    float aligned[kBlock];
    delayAligner.process(reference, w.input, aligned);
    std::copy(aligned, aligned + kBlock, reference);

    analysis.initialized = 1;
    stftAnalysisStep(analysis, w.input, w.spectra);
    covariance.initialized = 1;
    covariance.estimate(w.spectra, w.covariance);
    for (int k = 0; k < kBins; ++k) w.mic1Power[k] = w.covariance[k].re;
    inputLevel.initialised = 1;
    inputLevel.trackInput(w.mic1Power, w.levelDb, &w.frameSnrDb, w.auxiliary);
    echoCoupling.initialised = 1;
    echoCoupling.estimate(w.covariance, w.mic1Power, echoGainMask);

    core.initialized = 1;
    spatialCoreStep(core, w.spectra, w.covariance, w.mic1Power, w.levelDb, w.frameSnrDb, echoGainMask, w.beam,
                    w.targetMask, w.adaptMask, w.auxiliary, w.postWork);

    float squares[kFrames * kBins];
    for (int i = 0; i < kFrames * kBins; ++i) squares[i] = w.beam[i].re * w.beam[i].re + w.beam[i].im * w.beam[i].im;
    meanOf16Rows(squares, w.outputPower);
    outputLevel.initialised = 1;
    outputLevel.trackOutput(w.outputPower, w.levelDb);

    echoGate.initialised = 1;
    echoGate.apply(w.beam, w.mic1Power, w.levelDb, echoGainMask, w.adaptMask);
    std::copy(w.levelDb, w.levelDb + kBins, w.postWork);
    postFilter.initialised = 1;
    postFilter.apply(w.beam, w.mic1Power, w.postWork, w.auxiliary, w.relativeGain);
    for (int f = 0; f < kFrames; ++f)
        for (int k = 0; k < kClearedBins; ++k) w.beam[f * kBins + k] = {0.0f, 0.0f};

    synthesis.initialized = 1;
    stftSynthesisStep(synthesis, w.beam, out);
}

}  // namespace flexbf
