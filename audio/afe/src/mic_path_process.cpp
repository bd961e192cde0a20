// The microphone path frame by frame: processASR, processASRToPCM16, the
// mute and stay-muted counters, the send-out channels and the metadata.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "generic_afe.h"
#include "mic_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr int32_t kModeTypeCode[7] = {0, 0, 0x49, 0x56, 0x67, 0x68, 0x68};
constexpr uint32_t kWord2Constant = 0x02FBBC00u;
constexpr int32_t kFrameTagMask = 0x3FF;

void clearFrame(Frame<float> &frame) {
    if (frame.data && frame.total > 0) std::memset(frame.data, 0, static_cast<size_t>(frame.total) * sizeof(float));
}

// One sub-block of `source` (from sample `offset`, `count` samples) into
// `work`. A sample that is not a number becomes silence: one NaN reaching
// the adaptive filters would stay in them for good.
void copyIn(const Frame<float> &source, int32_t offset, int32_t count, Frame<float> &work) {
    const int32_t channels = std::min(source.channels, work.channels);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t j = 0; j < count; ++j) {
            const float v = source.at(c, offset + j);
            work.at(c, j) = std::isfinite(v) ? v : 0.0f;
        }
}

void copyOut(const Frame<float> &work, int32_t channel, Frame<float> &target, int32_t targetChannel, int32_t offset) {
    if (targetChannel >= target.channels || offset + work.capacity > target.capacity) return;
    for (int32_t j = 0; j < work.capacity; ++j) target.at(targetChannel, offset + j) = work.at(channel, j);
}

float sumEnergy(const std::vector<float> &energies) {
    float sum = 0.0f;
    for (float e : energies) sum += e;
    return sum;
}

// Σ |x|² over every band of every channel.
float subbandEnergy(const SBFrame &frame) {
    float sum = 0.0f;
    for (int32_t c = 0; c < frame.channels; ++c) sum += frame.bandEnergy(c, 0, frame.capacity * kBinsPerVcplx);
    return sum;
}

// 10·log10(in / out), 0 when either is 0 or the ratio is not a number.
float erleOf(float in, float out) {
    const float db = in > 0.0f && out > 0.0f ? 10.0f * std::log10(in / out) : 0.0f;
    return std::isfinite(db) ? db : 0.0f;
}

void copySubbandChannel(const SBFrame &from, int32_t fromChannel, SBFrame &to, int32_t toChannel) {
    if (fromChannel < 0 || fromChannel >= from.channels || toChannel >= to.channels) return;
    for (int32_t g = 0; g < std::min(from.capacity, to.capacity); ++g) to.at(toChannel, g) = from.at(fromChannel, g);
}

// The playback devices on which arbitration listens to one microphone.
bool isArbitrationDevice(uint32_t deviceFlags) {
    return deviceFlags == 1 || deviceFlags == 2 || deviceFlags == 4 || deviceFlags == 8;
}

uint32_t bits(float value, int32_t width) {
    const int64_t v = static_cast<int64_t>(value);
    return static_cast<uint32_t>(v) & ((1u << width) - 1u);
}

uint32_t rounded(float value, int32_t width) {
    return static_cast<uint32_t>(static_cast<int64_t>(std::lround(value))) & ((1u << width) - 1u);
}

}  // namespace

bool GenericAFE::micFramesFit(const Frame<float> &mic, const Frame<float> &ref, const Frame<float> &out) const {
    const MicPath &p = *micPath;
    const bool micOk = mic.data && mic.channels >= p.numMics && mic.capacity >= p.framesPerCall * p.micInputLength;
    const bool refOk = p.numRefs == 0 || (ref.data && ref.channels >= p.numRefs && ref.capacity >= p.refFrameLength);
    const bool outOk = out.data && out.channels >= 1 && out.capacity >= p.frameLength;
    if (micOk && refOk && outOk) return true;
    vizivOraLog("processASR: frame geometry mic %dx%d ref %dx%d out %dx%d does not match the configuration\n",
                mic.channels, mic.capacity, ref.channels, ref.capacity, out.channels, out.capacity);
    return false;
}

void GenericAFE::processASR(Frame<float> &mic, Frame<float> &ref, Frame<float> &out, Frame<float> &aecOut) {
    if (!micPath || !micPath->built || !micFramesFit(mic, ref, out)) {
        clearFrame(out);
        clearFrame(aecOut);
        return;
    }
    MicPath &p = *micPath;
    if (p.numRefs > 0) p.delayReference(ref);
    const int32_t refStep = p.refDownsample ? MicPath::kDownsampleFactor * p.deciRate : p.deciRate;
    for (int32_t s = 0; s < p.framesPerCall; ++s) {
        const int32_t offset = s * p.deciRate;
        ++p.subBlockCounter;
        processMicSubBlock(mic, out, aecOut, s, offset, refStep);
    }
    if (p.numRefs > 0) p.estimateDelay();
    const bool muted = p.muted != 0;
    p.silentFrame = muted || p.asrStayMuted > 0;
    if (p.silentFrame) {
        clearFrame(out);
        if (!muted && --p.asrStayMuted <= 0) {
            p.asrStayMuted = 0;
            setASRStayMuted2Unmute();
            p.resetBlocks();
        }
    }
    delayAecOutput(aecOut);
    if (p.oneMicMode && p.oneMicChannel < aecOut.channels)
        for (int32_t j = 0; j < std::min(p.frameLength, aecOut.capacity); ++j)
            p.oneMic.at(0, j) = aecOut.at(p.oneMicChannel, j);
    sendOut(aecOut, out);
}

void GenericAFE::processMicSubBlock(const Frame<float> &mic, Frame<float> &out, Frame<float> &aecOut, int32_t s,
                                    int32_t offset, int32_t refStep) {
    MicPath &p = *micPath;
    if (p.micDownsample) {
        copyIn(mic, MicPath::kDownsampleFactor * offset, p.micInputLength, p.micIn);
        p.micDownsampler->downsample(p.micIn, p.micWork);
    } else {
        copyIn(mic, offset, p.deciRate, p.micWork);
    }
    meterLevel();
    if (p.micBoostEnabled)
        for (int32_t i = 0; i < p.micWork.total; ++i) p.micWork.data[i] *= p.micBoost;
    gateMicrophones();
    if (p.numRefs > 0) {
        if (p.refDownsample) {
            copyIn(p.refDelayed, s * refStep, refStep, p.refIn);
            p.refDownsampler->downsample(p.refIn, p.refWork);
        } else {
            copyIn(p.refDelayed, s * refStep, refStep, p.refWork);
        }
    }
    p.referencePresent = p.numRefs > 0 && p.detectReference(p.refWork);
    if (p.alignedMerger) p.alignedMerger->setState(p.referencePresent ? 1 : 0, 0);
    if (p.micHpf) p.micHpf->process(p.micWork, p.micWork);
    if (p.refHpf && p.numRefs > 0) p.refHpf->process(p.refWork, p.refWork);
    copyOut(p.micWork, 0, p.micFirst, 0, offset);
    if (p.micDelay) p.micDelay->process(p.micWork, p.micWork);
    p.micAnalysis->process(p.micWork, p.micSB);
    p.refAnalysis->process(p.refWork, p.refSB);
    for (int32_t c = 0; c < p.refWork.channels; ++c) copyOut(p.refWork, c, p.refKept, c, offset);
    if (p.utilsV2) {
        if (p.numRefs > 0) p.utilsV2->updateReference(p.refWork);
        p.utilsV2->updateMicrophone(p.micWork);
        p.utilsV2->updateLevelSections(false);
    }
    p.arbitrationValid = false;
    p.echoStageRan = false;
    p.echoMeasure = 0.0f;
    const bool ara = araInUse();
    p.araOutput = ara || (p.fbfV2 && p.araV2);
    if (p.aic) {
        cancelInterference();
    } else if (ara) {
        cancelReferenceBeams();
    } else {
        cancelEcho();
        measureNoise();
    }
    // The AEC output is the last canceller's: the serial ones when they run.
    const bool serial = p.serialAec || p.rrc || p.tupleRrc;
    if (!serial) synthesiseAecOutput(aecOut, offset);
    runLcb();
    cancelSerialEcho();
    if (serial) synthesiseAecOutput(aecOut, offset);
    if (!p.aic && !ara) formBeams();
    if (forcedBeam >= 0 && forcedBeam < p.numBeams) selectedBeam = forcedBeam;
    mergeBeams();
    if (p.outputGainEnabled)
        for (int32_t j = 0; j < p.deciRate; ++j) p.beamOut.at(0, j) *= p.outputGain;
    copyOut(p.beamOut, 0, out, 0, offset);
    ++p.frameCounter;
    if (falseWWPrevention) {
        falseWWPrevention->process(p.echoMeasure, p.volume);
        if (p.arbitrationValid) falseWakeWindow.set(s, falseWWPrevention->decision(), falseWWPrevention->level());
        else falseWakeWindow.set(s, 0, 0.0f);
    }
    p.oneMicMode = p.echoStageRan && isArbitrationDevice(context.deviceFlags);
}

void GenericAFE::cancelEcho() {
    MicPath &p = *micPath;
    if (p.aecV2) {
        cancelEchoV2();
        return;
    }
    if (!p.aec) return;
    p.aec->setAdapt(p.referencePresent);
    p.aec->process(p.micSB, p.refSB, p.micSB, 0);
    p.erleDb = erleOf(sumEnergy(p.aec->inputEnergy()), sumEnergy(p.aec->outputEnergy()));
    p.echoMeasure = p.erleDb;
    p.aecDiverged = p.aec->diverged();
    p.arbitrationValid = true;
    p.echoStageRan = true;
}

// The SPL meter on the first microphone, before the input gain.
void GenericAFE::meterLevel() {
    MicPath &p = *micPath;
    const int32_t length = p.micWork.capacity;
    if (!p.splEnabled || length <= 0) return;
    float sum = 0.0f;
    for (int32_t j = 0; j < length; ++j) sum += p.micWork.at(0, j) * p.micWork.at(0, j);
    p.splEnergy = p.splSmoothing * p.splEnergy + (1.0f - p.splSmoothing) * sum / static_cast<float>(length);
    p.splLevelDb = 10.0f * std::log10(p.splEnergy + 1e-16f) + p.splFactor;
}

// The level gate on every microphone, after the input gain.
void GenericAFE::gateMicrophones() {
    MicPath &p = *micPath;
    const int32_t length = p.micWork.capacity;
    if (!p.micGateEnabled || length <= 0) return;
    const float c = p.micEnergyRecord.m_MicEnergySmoothingFactor;
    float largest = 0.0f;
    for (int32_t ch = 0; ch < p.micWork.channels && ch < static_cast<int32_t>(p.micEnergy.size()); ++ch) {
        float sum = 0.0f;
        for (int32_t j = 0; j < length; ++j) sum += p.micWork.at(ch, j) * p.micWork.at(ch, j);
        p.micEnergy[ch] = c * p.micEnergy[ch] + (1.0f - c) * sum / static_cast<float>(length);
        largest = std::max(largest, p.micEnergy[ch]);
    }
    p.micSilent = largest <= p.micEnergyRecord.m_MicSilenceThreshold;
}

void GenericAFE::measureNoise() {
    MicPath &p = *micPath;
    if (!p.ndvc) return;
    int32_t volume = -1;
    float gainDb = 0.0f;
    p.ndvc->process(p.micSB, &volume, &gainDb);
    if (volume < 0) return;
    const int code = setNDVCGain(gainDb, volume);
    if (code == 1) vizivOraLog("NDVC Gain modules not initialized, cannot set ndvc gain: error code = %d\n", code);
}

void GenericAFE::cancelEchoV2() {
    MicPath &p = *micPath;
    // Adaptation needs an active reference; the utilities' detector decides
    // when they run, the path's own otherwise.
    p.aecV2PermitA = p.utilsV2 ? p.utilsV2->isReferenceActive() : p.referencePresent;
    p.aecV2->setState(p.aecV2PermitA, true, p.referencePresent, false, false, false, false, 1.0f, 1.0f,
                      static_cast<int32_t>(context.deviceFlags));
    p.aecV2->process(p.micSB, p.refSB, p.micSB);
    const float erle = p.aecV2->erleSmoothed(0);
    p.erleDb = std::isfinite(erle) ? erle : 0.0f;
    p.echoMeasure = p.erleDb;
    p.aecDiverged = p.aecV2->divergenceDetected();
    p.arbitrationValid = true;
    p.echoStageRan = true;
}

// The adaptive reference canceller runs on the playback devices that send
// the echo through the beams (16 and 64) when its reference selector exists.
bool GenericAFE::araInUse() const {
    const MicPath &p = *micPath;
    return p.ara && p.refBeamSelector && p.abf && (context.deviceFlags == 16 || context.deviceFlags == 64);
}

void GenericAFE::cancelReferenceBeams() {
    MicPath &p = *micPath;
    p.abf->setAdapt(false);
    const bool adapting = p.referencePresent;
    p.ara->setAdapt(adapting);
    p.abf->process(p.micSB, p.beamSB);
    measureBeams();
    p.refBeamSelector->selectReferenceBeams(p.beamLevels.data());
    for (int32_t k = 0; k < MicPath::kAraReferenceSlots; ++k) {
        const int32_t beam = k < p.araReferences ? p.refBeamSelector->refs[k] : -1;
        if (beam >= 0 && beam < p.beamSB.channels) {
            copySubbandChannel(p.beamSB, beam, p.araRefSB, k);
        } else {
            for (int32_t g = 0; g < p.araRefSB.capacity; ++g) p.araRefSB.at(k, g) = vcplx{};
        }
    }
    p.ara->process(p.beamSB, p.araRefSB, p.araSB, 0);
    p.erleDb = erleOf(sumEnergy(p.ara->inputEnergy()), sumEnergy(p.ara->outputEnergy()));
    p.echoMeasure = p.erleDb;
    p.aecDiverged = p.ara->diverged();
    p.arbitrationValid = true;
    p.echoStageRan = true;
    for (int32_t b = 0; b < p.numBeams; ++b) {
        const float e = p.araSB.bandEnergy(b, 0, p.numBands);
        p.beamLevels[b] = std::isfinite(e) ? e : 0.0f;
    }
    if (!p.beamSelector) return;
    // While the canceller adapts, the reference beams are no candidates.
    if (adapting) {
        std::fill(p.beamSelector->excluded.begin(), p.beamSelector->excluded.end(), 0);
        for (int32_t k = 0; k < p.araReferences; ++k) {
            const int32_t beam = p.refBeamSelector->refs[k];
            if (beam >= 0 && beam < static_cast<int32_t>(p.beamSelector->excluded.size())) p.beamSelector->excluded[beam] = 1;
        }
    }
    p.beamSelector->selectBeam(p.beamLevels.data(), nullptr, 0, adapting);
    selectedBeam = std::min(std::max(p.beamSelector->selectedBeam, 0), p.numBeams - 1);
}

void GenericAFE::cancelInterference() {
    MicPath &p = *micPath;
    for (int32_t c = 0; c < p.refSB.channels; ++c) copySubbandChannel(p.refSB, c, p.aicRefSB, c);
    p.aic->process(p.micSB, p.aicRefSB, p.beamSB);
    p.aecDiverged = p.aic->diverged();
    p.arbitrationValid = true;
    if (p.daAec && isArbitrationDevice(context.deviceFlags)) {
        copySubbandChannel(p.micSB, p.daChannel, p.daIn, 0);
        p.daAec->setAdapt(p.referencePresent);
        p.daAec->process(p.daIn, p.refSB, p.daSB, 0);
        p.erleDb = erleOf(sumEnergy(p.daAec->inputEnergy()), sumEnergy(p.daAec->outputEnergy()));
        p.echoMeasure = p.erleDb;
        p.echoStageRan = true;
        // The arbitration microphone's AEC output is the canceller's.
        copySubbandChannel(p.daSB, 0, p.micSB, p.daChannel);
    }
    measureBeams();
    if (!p.beamSelector) return;
    if (p.localizer) {
        p.localizer->localize(p.beamLevels.data(), false);
        p.beamSelector->markExcluded(p.localizer->allowed.data());
    }
    p.beamSelector->selectBeam(p.beamLevels.data(), nullptr, 0, false);
    selectedBeam = std::min(std::max(p.beamSelector->selectedBeam, 0), p.numBeams - 1);
}

void GenericAFE::synthesiseAecOutput(Frame<float> &aecOut, int32_t offset) {
    MicPath &p = *micPath;
    p.aecSynthesis->synthesiseAll(p.micSB, p.aecTime);
    for (int32_t c = 0; c < p.aecTime.channels && c < aecOut.channels; ++c) copyOut(p.aecTime, c, aecOut, c, offset);
}

void GenericAFE::runLcb() {
    MicPath &p = *micPath;
    if (!p.lcb || !p.lcbEnabled) return;
    // Utterances and diagnostics are not tracked here: the counter stays at 0.
    p.lcbCounter = 0;
    const bool filter = p.lcbCounter < p.lcbUtteranceLimit && p.referencePresent;
    for (int32_t g = 0; g < p.lcbOut.capacity; ++g) p.lcbOut.at(0, g) = vcplx{};
    if (filter) filterLcb();
    if (p.lcbRefChannel < p.refSB.channels) copySubbandChannel(p.lcbOut, 0, p.refSB, p.lcbRefChannel);
    const int32_t micSize = static_cast<int32_t>(p.lcbMicRing.size());
    const int32_t refSize = static_cast<int32_t>(p.lcbRefRing.size());
    if (micSize > 1) {
        SBFrame &current = p.lcbMicRing[p.lcbPosition % micSize];
        std::copy(p.micSB.data, p.micSB.data + p.micSB.total, current.data);
        const SBFrame &oldest = p.lcbMicRing[(p.lcbPosition + 1) % micSize];
        std::copy(oldest.data, oldest.data + oldest.total, p.micSB.data);
    }
    if (refSize > 1) {
        SBFrame &current = p.lcbRefRing[p.lcbPosition % refSize];
        const SBFrame &oldest = p.lcbRefRing[(p.lcbPosition + 1) % refSize];
        for (int32_t c = 0; c < p.refSB.channels; ++c) {
            if (c == p.lcbRefChannel) continue;
            copySubbandChannel(p.refSB, c, current, c);
            copySubbandChannel(oldest, c, p.refSB, c);
        }
    }
    const int32_t period = std::max(micSize, 1) * std::max(refSize, 1);
    p.lcbPosition = (p.lcbPosition + 1) % period;
}

// The LCB's beam over its band groups: per group, the last "Num
// Coefficients" sub-band values of every microphone (newest first) times the
// coefficients of the first source beam.
void GenericAFE::filterLcb() {
    MicPath &p = *micPath;
    LcbFilterState &state = *p.lcb;
    const int32_t taps = p.lcbRecord.m_nCoefs;
    // Each value is four real parts then four imaginary parts.
    constexpr int32_t kFloatsPerValue = 2 * kBinsPerVcplx;
    for (int32_t g = p.lcbFirstGroup; g <= p.lcbLastGroup && g < state.bandGroups(); ++g) {
        vcplx *history = state.group(g);
        const float *c = state.coefficients + static_cast<size_t>(g) * state.valuesAllBeams * kFloatsPerValue;
        vcplx &out = p.lcbOut.at(0, g);
        for (int32_t m = 0; m < state.numMics; ++m) {
            vcplx *h = history + static_cast<size_t>(m) * taps;
            std::copy_backward(h, h + taps - 1, h + taps);
            h[0] = p.micSB.at(m, g);
            for (int32_t t = 0; t < taps; ++t) {
                const float *wRe = c + static_cast<size_t>(m * taps + t) * kFloatsPerValue;
                const float *wIm = wRe + kBinsPerVcplx;
                for (int32_t lane = 0; lane < kBinsPerVcplx; ++lane) {
                    out.re[lane] += wRe[lane] * h[t].re[lane] - wIm[lane] * h[t].im[lane];
                    out.im[lane] += wRe[lane] * h[t].im[lane] + wIm[lane] * h[t].re[lane];
                }
            }
        }
    }
}

void GenericAFE::cancelSerialEcho() {
    MicPath &p = *micPath;
    // The tuple canceller replaces the RRC while a pair plays with a reference.
    ResidualReferenceCanceller *rrc =
        p.tupleRrc && p.tuplePlaying && p.referencePresent ? p.tupleRrc.get() : p.rrc.get();
    if (!p.serialAec && !rrc) return;
    const float before = subbandEnergy(p.micSB);
    if (p.serialAec) {
        for (int32_t i = 0; i < p.serialAec->stageCount(); ++i)
            p.serialAec->stage(i).setAdaptationMaster(p.referencePresent);
        p.serialAec->process(p.micSB, p.refSB, p.micSB);
    }
    if (rrc) {
        rrc->setEnable(p.referencePresent);
        rrc->process(p.micSB, p.refSB, p.micSB);
    }
    const float chain = erleOf(before, subbandEnergy(p.micSB));
    // The echo measure is the last stage's: the RRC's own, else the chain's.
    p.echoMeasure = rrc ? rrc->getERLE() : chain;
    if (!p.aec) p.erleDb = chain;
    p.arbitrationValid = true;
    p.echoStageRan = true;
}

void GenericAFE::measureBeams() {
    MicPath &p = *micPath;
    for (int32_t b = 0; b < p.numBeams; ++b) {
        const float e = p.beamSB.bandEnergy(b, 0, p.numBands);
        p.beamLevels[b] = std::isfinite(e) ? e : 0.0f;
    }
}

void GenericAFE::formBeamsV2() {
    MicPath &p = *micPath;
    const int32_t device = static_cast<int32_t>(context.deviceFlags);
    // The normal-noise set while AEC_V2 may not adapt.
    p.fbfV2->alternateSet = p.aecV2 && !p.aecV2PermitA;
    p.fbfV2->setMode(p.referencePresent, false, false, false, device);
    p.fbfV2->process(p.micSB, p.beamSB);
    selectedBeam = 0;
    if (!p.araV2) {
        measureBeams();
        return;
    }
    const bool referenceActive = p.utilsV2 ? p.utilsV2->isReferenceActive() : p.referencePresent;
    const bool microphoneActive = p.utilsV2 ? p.utilsV2->isMicrophoneActive() : true;
    const float micLevel = p.utilsV2 ? p.utilsV2->micLevelRatio() : 1.0f;
    p.araV2->setState(referenceActive, microphoneActive, 0, p.referencePresent ? 1 : 0, 0, false, false, 0, false, 0.0f,
                      micLevel, device);
    p.araV2->process(p.beamSB, p.araSB);
    for (int32_t b = 0; b < p.numBeams; ++b) {
        const float e = p.araSB.bandEnergy(b, 0, p.numBands);
        p.beamLevels[b] = std::isfinite(e) ? e : 0.0f;
    }
}

void GenericAFE::formBeams() {
    MicPath &p = *micPath;
    if (p.fbfV2) {
        formBeamsV2();
        return;
    }
    if (p.abf) {
        p.abf->setAdapt(!p.referencePresent);
        p.abf->process(p.micSB, p.beamSB);
        measureBeams();
        if (p.beamSelector) {
            p.beamSelector->selectBeam(p.beamLevels.data(), nullptr, 0, false);
            selectedBeam = std::min(std::max(p.beamSelector->selectedBeam, 0), p.numBeams - 1);
        }
    } else {
        for (int32_t g = 0; g < p.micSB.capacity; ++g) p.beamSB.at(0, g) = p.micSB.at(0, g);
        selectedBeam = 0;
    }
}

void GenericAFE::mergeBeams() {
    MicPath &p = *micPath;
    const SBFrame &beams = p.araOutput ? p.araSB : p.beamSB;
    if (!p.mergeSynthesis) {
        p.beamSynthesis->selectOutput(beams, selectedBeam, p.beamOut);
        return;
    }
    if (p.mergerV2) {
        p.mergerV2->setPlaybackState(false, false, p.referencePresent, static_cast<int32_t>(context.deviceFlags));
        p.mergerV2->process(p.araV2->ratioCopy().data(), p.araV2->smoothedFloor().data(), p.mergeWeights.data(), beams,
                            p.mergedSB);
        p.mergeSynthesis->selectOutput(p.mergedSB, 0, p.beamOut);
        if (forcedBeam < 0 || forcedBeam >= p.numBeams) selectedBeam = p.mergerV2->centreBeam();
        return;
    }
    p.beamMetric->computeMetrics(p.beamLevels.data(), p.beamMetrics.data());
    p.groupMerger->merge(p.beamSB, p.mergedSB, p.beamMetrics.data(), p.mergeWeights.data());
    p.mergeSynthesis->selectOutput(p.mergedSB, 0, p.beamOut);
    // The merged group's centre is the beam the front end reports.
    if (forcedBeam < 0 || forcedBeam >= p.numBeams) selectedBeam = p.groupMerger->getCentreBeam();
}

void GenericAFE::delayAecOutput(Frame<float> &aecOut) {
    MicPath &p = *micPath;
    const int32_t length = p.frameLength;
    for (size_t c = 0; c < p.aecOutDelay.size() && static_cast<int32_t>(c) < aecOut.channels; ++c) {
        std::vector<float> &line = p.aecOutDelay[c];
        const int32_t channel = static_cast<int32_t>(c);
        std::copy(line.begin() + length, line.end(), line.begin());
        for (int32_t j = 0; j < length; ++j) line[line.size() - length + j] = aecOut.at(channel, j);
        for (int32_t j = 0; j < length; ++j) aecOut.at(channel, j) = line[j];
    }
    if (!p.postAecGainEnabled) return;
    for (int32_t c = 0; c < aecOut.channels; ++c)
        for (int32_t j = 0; j < std::min(length, aecOut.capacity); ++j) aecOut.at(c, j) *= p.postAecGain;
}

void GenericAFE::sendOut(const Frame<float> &aecOut, Frame<float> &out) {
    MicPath &p = *micPath;
    if (p.sendOutCount == 0 && p.sendOutRefs == 0) return;
    const int32_t wanted = p.sendOutOffset + p.sendOutCount + p.sendOutRefs;
    if (wanted > out.channels)
        vizivOraLog("Warning: sendOut+AEC out + AEC refs channels (%d) exceeds sendOut frame channel count %d, skipping "
                    "some channels\n.",
                    wanted, out.channels);
    const int32_t length = std::min({p.frameLength, out.capacity, aecOut.capacity});
    int32_t channel = p.sendOutOffset;
    for (int32_t i = 0; i < p.sendOutCount && channel < out.channels; ++i, ++channel) {
        const int32_t source = p.sendOutMics[i];
        for (int32_t j = 0; j < length; ++j) out.at(channel, j) = source < aecOut.channels ? aecOut.at(source, j) : 0.0f;
    }
    if (p.sendOutRefs == 1 && channel < out.channels) {
        for (int32_t j = 0; j < length; ++j) {
            float sum = 0.0f;
            for (int32_t c = 0; c < p.refKept.channels; ++c) sum += p.refKept.at(c, j);
            out.at(channel, j) = sum / static_cast<float>(std::max(p.refKept.channels, 1));
        }
        return;
    }
    for (int32_t r = 0; r < p.sendOutRefs && channel < out.channels && r < p.refKept.channels; ++r, ++channel)
        for (int32_t j = 0; j < length; ++j) out.at(channel, j) = p.refKept.at(r, j);
}

void GenericAFE::processASRToPCM16(Frame<float> &mic, Frame<float> &ref, Frame<int16_t> &out, Frame<float> &aecOut,
                                   int) {
    if (!micPath || !out.data || out.channels <= 0) return;
    MicPath &p = *micPath;
    // Sized on the first frame (the service's output layout is not known
    // before); later frames of the same layout reuse it.
    if (p.pcmScratch.channels != out.channels || p.pcmScratch.capacity != std::max(p.frameLength, 1))
        p.pcmScratch = Frame<float>(out.channels, std::max(p.frameLength, 1));
    p.inputClip = inputClipped(mic, p.frameLength);
    processASR(mic, ref, p.pcmScratch, aecOut);
    if (p.muted != 0 || p.silentFrame || !p.built) {
        for (int32_t i = 0; i < out.total; ++i) out.data[i] = 0;
        return;
    }
    p.outputClip = floatToPcm16(p.pcmScratch, out, p.frameLength);
    if (metadataEnable == 0) return;
    MetadataRecord record;
    if (!fillMetadata(out, &record)) return;
    p.embedder.enabled = true;
    p.embedder.frameType = metadataMode;
    p.embedder.embedMetadata(out, record);
    p.lastMetadata = record;
    p.frameTag = (p.frameTag + 1) & kFrameTagMask;
}

bool GenericAFE::fillMetadata(const Frame<int16_t> &out, MetadataRecord *record) {
    MicPath &p = *micPath;
    const int32_t mode = metadataMode;
    if (mode < 0 || mode > 6) return false;
    uint32_t *w = record->words;
    if (mode == 0) {
        w[1] = static_cast<uint32_t>(p.frameCounter / 2);
        return true;
    }
    VadInfo info;
    getVADInfo(&info);
    const float level = info.averageLevel;
    const uint32_t decision = info.wakeDecision != 0 ? 1u : 0u;
    if (mode == 1) {
        const bool enabled = falseWWPrevention && p.falseWakeRecord.m_enable;
        if (!p.arbitrationValid || !p.referencePresent || !enabled) return false;
        w[0] = (bits(level, 8) << 16) | (decision << 24);
        return true;
    }
    w[0] = (decision << 31) | (bits(level, 8) << 23) | (static_cast<uint32_t>(kModeTypeCode[mode]) << 16);
    const uint32_t states = 0;  // call, music, text-to-speech and alarm belong to the control operations
    w[1] = states | (bits(info.falseWakeValue[0] * 100.0f, 7) << 4) | (bits(static_cast<float>(p.volume), 7) << 11);
    if (mode == 6)
        w[1] |= (static_cast<uint32_t>(pcmLevelDb(out)) & 0xFFu) << 18 | (1u << 26);
    else
        w[1] |= (bits(info.falseWakeValue[1], 6) << 18) | (bits(info.falseWakeValue[2], 6) << 24);
    const uint32_t flags = (p.aecDiverged ? 1u << 27 : 0u) | (p.inputClip ? 1u << 28 : 0u) |
                           (p.outputClip ? 1u << 29 : 0u);
    float dtd[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (falseWWPrevention) falseWWPrevention->dtdDiagnostics(dtd);
    if (mode == 2 || mode == 3 || mode == 4) {
        w[2] = bits(info.falseWakeValue[3], 10) | kWord2Constant;
        if (mode == 2) return true;
        w[2] |= flags;
        w[3] = static_cast<uint32_t>(p.frameTag) & kFrameTagMask;
        if (mode == 4) w[4] = 0;
        return true;
    }
    w[2] = rounded(dtd[0] * 1024.0f, 10) | kWord2Constant | flags;
    const uint32_t inputFlag = falseWWPrevention && falseWWPrevention->inputFlag() ? 1u : 0u;
    const uint32_t dtdFlag = falseWWPrevention && falseWWPrevention->dtdFlag() ? 1u : 0u;
    w[3] = rounded(dtd[1] * 1024.0f, 10) | (inputFlag << 10) | (rounded(dtd[2] * 256.0f, 8) << 11) |
           (rounded(dtd[3] * 256.0f, 8) << 19) | (dtdFlag << 27);
    return true;
}

int GenericAFE::selectAECOutChannels(const int32_t *micOffsets, int32_t count, int32_t offset, int32_t refs) {
    if (!micPath || !micPath->aec) {
        vizivOraLog("selectAECOutChannels: No AEC module present!.\n");
        return 0;
    }
    MicPath &p = *micPath;
    if (count < 1 || count > numMics) {
        vizivOraLog("selectAECOutChannels: numMics specified is %d, must be in range [1,%d].\n", count, numMics);
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t m = micOffsets ? micOffsets[i] : -1;
        if (m < 0 || m > numMics - 1) {
            vizivOraLog("selectAECOutChannels: Mic offset %d (element %d of array) not in range [0,%d].\n", m, i,
                        numMics - 1);
            return 0;
        }
    }
    if (refs > p.numRefs) {
        vizivOraLog("selectAECOutChannels: Requested number of reference channels %d exceeds available number of "
                    "channels %d\n",
                    refs, p.numRefs);
        return 0;
    }
    for (int32_t i = 0; i < numMics; ++i) p.sendOutMics[i] = i < count ? micOffsets[i] : -1;
    p.sendOutCount = count;
    p.sendOutOffset = offset;
    p.sendOutRefs = std::max(refs, 0);
    return 1;
}

void GenericAFE::setMicMuted(int32_t state) {
    if (!micPath) return;
    MicPath &p = *micPath;
    if (p.muted != 0 && state == 0) {
        p.asrStayMuted = m_frames2MuteASRAfterUnmute;
        p.voipStayMuted = m_frames2MuteVoIPAfterUnmute;
    }
    p.muted = state;
}

void GenericAFE::setASRStayMuted2Unmute() {
    vizivOraLog("setASRStayMuted2Unmute \n");
    if (!micPath) return;
    if (micPath->rrc) micPath->rrc->setFreeze(false);
    if (micPath->tupleRrc) micPath->tupleRrc->setFreeze(false);
}

void GenericAFE::getBeamSelectorLevels(float *levels, int32_t count) {
    if (!levels || count <= 0) return;
    const BeamSelector *selector = micPath ? micPath->beamSelector.get() : nullptr;
    for (int32_t b = 0; b < count; ++b)
        levels[b] = selector && b < static_cast<int32_t>(selector->snrLinear.size()) ? selector->snrLinear[b] : 0.0f;
}

}  // namespace voxdsp
