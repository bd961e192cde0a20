// Building the microphone path from the "ASR" rows of "AFE.cfg".
#include <algorithm>
#include <cmath>

#include "generic_afe.h"
#include "mic_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/conf_detector_eq.h"

namespace voxdsp {
namespace {

enum MicRow {
    kRowMicPreProcess = 1,
    kRowFilterBank = 2,
    kRowRefDelay = 3,
    kRowHpf = 4,
    kRowAec = 6,
    kRowAbf = 15,
    kRowBeamSelector = 16,
    kRowDownsampler = 37,
    kRowTapDetector = 38,
    kRowOutputGain = 44,
    kRowPostAecGain = 45,
    kRowFalseWake = 66,
    kRowLowPowerSoundDetector = 67,
};

// The output beam's crossfade when the selection changes.
constexpr int32_t kBeamFadeMs = 32;

// The banks need whole band groups, a prototype of whole transforms and
// every one of its coefficients.
bool filterBankUsable(const ConfDFTFilterBank &bank, const AlignedBuffer &coefficients) {
    const int32_t n = bank.m_fftLen;
    return n > 0 && n % (2 * kBinsPerVcplx) == 0 && bank.m_deciRate > 0 && bank.m_deciRate <= n &&
           bank.m_filterLen >= n && bank.m_filterLen % n == 0 && bank.m_filterPtr != nullptr &&
           coefficients.count >= bank.m_filterLen;
}

}  // namespace

bool GenericAFE::buildMicRow(int32_t row, JsonNode *node, bool *built) {
    MicPath &p = *micPath;
    switch (row) {
    case kRowMicPreProcess:
        if (!node) return true;
        p.micBoostEnabled = true;
        readMicBoostDb(node, &p.micBoost);
        vizivOraLog("Mic Boost Linear: %f\n", static_cast<double>(p.micBoost));
        *built = true;
        return true;
    case kRowFilterBank:
        if (node) {
            readDftFilterBank(parser, node, &p.filterBank, &p.synthesisBank, &p.filterCoefficients);
            *built = true;
        } else {
            vizivOraLog("FilterBank definition in ASR is mandatory\n");
        }
        m_deciRate = p.filterBank.m_deciRate;
        numBands = p.filterBank.m_fftLen / 2;
        m_framesPerCall = m_deciRate != 0 ? m_frameLen / m_deciRate : 0;
        vizivOraLog("SSLCONFIG : m_frameLen = m_deciRate = %d     m_framesPerCall = %d  bnds =%d\n", m_deciRate,
                    m_framesPerCall, numBands);
        p.micDownsample = micRate == fullRate;
        if (!p.micDownsample && numMics != 0 && micRate != processingRate) {
            vizivOraLog("Microphone sampling rate must be %d or %d Hz (now is %d)\n", processingRate, fullRate, micRate);
            return false;
        }
        return true;
    case kRowRefDelay:
        if (node) {
            p.trackDelay = true;
            readRefDelayOffsets(node, &p.forwardMarginMs, &p.backwardMarginMs);
            vizivOraLog("Reference Delay Module: %d\n", 1);
            *built = true;
        }
        if (loopbackRate == fullRate) {
            vizivOraLog("Loopback sampling rate at %d. Downsampler will be invoked\n", refRate);
            p.refDownsample = true;
        } else if (loopbackRate == processingRate || loopbackRate == highRate) {
            vizivOraLog("Loopback sampling rate at %d. Downsampler will be bypassed\n", refRate);
            p.refDownsample = false;
        } else {
            vizivOraLog("Loopback sampling rate at %d. Only %d Hz %d Hz sampling rates supported\n", loopbackRate,
                        processingRate, fullRate);
            return false;
        }
        return true;
    case kRowHpf:
        if (!node || m_deciRate <= 0) return true;
        {
            bool bypass = false;
            readBiquadBlock(parser, node, &p.hpfCoefficients, &bypass);
            if (p.hpfCoefficients.count < kBiquadSetFloats) return true;
            p.micHpf.reset(new BiquadCascadeFilter(m_deciRate, numMics, 1, p.hpfCoefficients.floats(), true, bypass));
            p.refHpf.reset(new BiquadCascadeFilter(m_deciRate, workingRefs, 1, p.hpfCoefficients.floats(), true, bypass));
        }
        *built = true;
        return true;
    case kRowAec:
        if (!node || parser.findModule("ASR", "AIC", 0) || numBands <= 0) return true;
        readSbAec(parser, numMics, workingRefs, processingRate, p.filterBank, node, &p.aecRecord);
        p.aecRecord.m_enableRoundRobin = 0;
        vizivOraLog("ConfAEC enableRoundRobin set to: %d\n", 0);
        p.aec.reset(new SBAEC(p.aecRecord));
        p.aec->setAdapt(true);
        p.aec->setEnabled(true);
        *built = true;
        return true;
    case kRowAbf:
        if (!node || numBands <= 0) {
            m_nBeams = m_nSourceBeams = 1;
            return true;
        }
        vizivOraLog("**** ABF CONFIG ****\n");
        readSbAbf(parser, numMics, processingRate, p.filterBank, node, &p.abfRecord, &p.abfCoefficients);
        p.abfRecord.m_nMics = numMics;
        p.abf.reset(new VSBABF(p.abfRecord, p.abfCoefficients.count));
        p.abf->setEnabled(true);
        m_nBeams = std::max(p.abfRecord.m_nInputsToAdapt, 1);
        m_nSourceBeams = std::max(p.abfRecord.m_nInputs, 1);
        *built = true;
        return true;
    case kRowBeamSelector:
        if (!node) return true;
        readSnrBeamSelector(node, &p.selectorRecord, m_nBeams);
        p.beamSelector.reset(new BeamSelector(p.selectorRecord, m_nBeams, m_frameLen, m_deciRate));
        *built = true;
        return true;
    case kRowDownsampler:
        if (!node) return true;
        {
            bool bypass = false;
            readBiquadBlock(parser, node, &p.downsamplerCoefficients, &bypass);
        }
        *built = p.downsamplerCoefficients.count >= kBiquadSetFloats;
        return true;
    case kRowOutputGain:
        if (!node) return true;
        p.outputGainEnabled = true;
        readBoostDb(node, &p.outputGain);
        vizivOraLog("ASR Output Boost Linear: %f\n", static_cast<double>(p.outputGain));
        *built = true;
        return true;
    case kRowPostAecGain:
        if (!node) return true;
        p.postAecGainEnabled = true;
        readBoostDb(node, &p.postAecGain);
        vizivOraLog("One Mic Post AEC Boost Linear: %f\n", static_cast<double>(p.postAecGain));
        *built = true;
        return true;
    case kRowFalseWake:
        if (!node || numBands <= 0) return true;
        readFalseWwPrevention(node, &p.falseWakeRecord);
        falseWWPrevention.reset(new FalseWWPrevention(p.falseWakeRecord, numBands));
        *built = true;
        return true;
    case kRowTapDetector:
        return buildTapRow(node, built);
    case kRowLowPowerSoundDetector:
        return buildLowPowerRow(node, built);
    default:
        return true;
    }
}

void GenericAFE::finishMicPath() {
    MicPath &p = *micPath;
    p.frameLength = m_frameLen;
    p.deciRate = m_deciRate;
    p.numBands = numBands;
    p.framesPerCall = m_framesPerCall;
    p.numMics = numMics;
    p.numRefs = workingRefs;
    p.numBeams = m_nBeams;
    p.refRate = refRate;
    p.delayRate = processingRate;
    p.aecUploadDelay = globals.aecUploadSamplesDelay;
    p.micInputLength = p.micDownsample ? MicPath::kDownsampleFactor * m_deciRate : m_deciRate;
    p.refFrameLength = p.refDownsample ? MicPath::kDownsampleFactor * m_frameLen : m_frameLen;
    if (m_deciRate <= 0 || numBands <= 0 || numMics <= 0) return;
    if (!filterBankUsable(p.filterBank, p.filterCoefficients)) {
        vizivOraLog("FilterBank: FFT length %d, decimation %d, %d of %d coefficients: the microphone path stays silent\n",
                    p.filterBank.m_fftLen, p.filterBank.m_deciRate, p.filterCoefficients.count, p.filterBank.m_filterLen);
        return;
    }
    if (p.trackDelay) {
        // The estimator sees the first microphone after the input downsampler,
        // so its lags are at the processing rate whatever the capture rate.
        p.delayEstimator.reset(new RefDelayEstimator(workingRefs, m_frameLen, processingRate, refRate));
        p.delayLine.reset(new RefDelayLine(workingRefs, p.refFrameLength, refRate));
    }
    const float *coefficients = p.downsamplerCoefficients.count >= kBiquadSetFloats ? p.downsamplerCoefficients.floats()
                                                                                    : nullptr;
    if (coefficients && p.micDownsample)
        p.micDownsampler.reset(new Resampler(p.micInputLength, numMics, MicPath::kDownsampleFactor, coefficients, true));
    if (coefficients && p.refDownsample)
        p.refDownsampler.reset(new Resampler(MicPath::kDownsampleFactor * m_deciRate, workingRefs,
                                             MicPath::kDownsampleFactor, coefficients, true));
    p.micAnalysis.reset(new AnalysisBank(numMics, p.filterBank));
    p.refAnalysis.reset(new AnalysisBank(std::max(workingRefs, 1), p.filterBank));
    const ConfDFTFilterBank &synthesis = p.synthesisBank.m_filterPtr ? p.synthesisBank : p.filterBank;
    const int32_t fadeFrames = std::max((kBeamFadeMs * processingRate / 1000 + m_deciRate - 1) / m_deciRate, 1);
    p.beamSynthesis.reset(new SynthesisFront(m_nBeams, synthesis, fadeFrames));
    p.aecSynthesis.reset(new SynthesisFront(numMics, synthesis, 0));
    p.sizeFrames();
    falseWakeWindow.resize(m_framesPerCall);
    p.built = (!p.micDownsample || p.micDownsampler) && (!p.refDownsample || p.refDownsampler);
    if (!p.built) vizivOraLog("Downsampler: coefficients missing, the microphone path stays silent\n");
}

}  // namespace voxdsp
