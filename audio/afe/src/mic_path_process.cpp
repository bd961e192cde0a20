// The microphone path frame by frame: processASR, processASRToPCM16, the
// mute and stay-muted counters, the send-out channels and the metadata.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "afe_control.h"
#include "afe_detectors.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/denormals.h"

namespace voxdsp {

using namespace micpath;
namespace {

// Runs the microphone path for one call. processASR checks the frames, delays the reference and
// walks framesPerCall sub-blocks through processMicSubBlock, each of which writes its own deciRate
// samples of the output. Muting, the delay of the canceller output, the arbitration blocks and the
// send-out copies follow once per call, in that order. processASRToPCM16 wraps this, converts to
// 16 bits and embeds a metadata record packed from the flags and counters the sub-blocks left in
// MicPath. That shared state is why the steps inside a sub-block cannot be reordered freely.
constexpr int32_t kModeTypeCode[7] = {0, 0, 0x49, 0x56, 0x67, 0x68, 0x68};
// The set bits all lie from 10 to 25, so a ten-bit value below them, the low-power bit 26 and the
// flags at 27 to 29 can be merged in with a plain or.
constexpr uint32_t kWord2Constant = 0x02FBBC00u;
constexpr int32_t kFrameTagMask = 0x3FF;
constexpr uint32_t kLowPowerDetectionBit = 1u << 26;
// The utterance diagnostics' frame flags: the reference plays (low byte),
// the beams are merged (high byte).
constexpr int32_t kReferenceActiveFlag = 1;
constexpr int32_t kMergeStatisticsFlag = 1 << 8;
constexpr int32_t kSnapshotWeights = 3;
constexpr float kLevelFloor = 1e-10f;

// processASR calls this on frames that failed the geometry check, so a frame without data has to
// be accepted.
void clearFrame(Frame<float> &frame) {
    if (frame.data && frame.total > 0) std::memset(frame.data, 0, static_cast<size_t>(frame.total) * sizeof(float));
}

// One sub-block of `source` (from sample `offset`, `count` samples) into
// `work`. A sample that is not a number becomes silence: one NaN reaching
// the adaptive filters would stay in them for good.
void copyIn(const Frame<float> &source, int32_t offset, int32_t count, Frame<float> &work) {
    // Channels of the work frame beyond the shared ones keep their earlier content.
    const int32_t channels = std::min(source.channels, work.channels);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t j = 0; j < count; ++j) {
            const float v = source.at(c, offset + j);
            work.at(c, j) = std::isfinite(v) ? v : 0.0f;
        }
}

// Truncates toward zero, then keeps the low bits: 45.8 in 8 bits gives 45, and -3.7 becomes -3 and
// comes out as 253. The width must stay below 32, where the shift would be undefined.
uint32_t bits(float value, int32_t width) {
    const int64_t v = static_cast<int64_t>(value);
    return static_cast<uint32_t>(v) & ((1u << width) - 1u);
}

// As bits(), but to the nearest integer: 2.6 gives 3 here and 2 there.
uint32_t rounded(float value, int32_t width) {
    return static_cast<uint32_t>(static_cast<int64_t>(std::lround(value))) & ((1u << width) - 1u);
}

}  // namespace

// The microphone frame must hold the input of all sub-blocks of the call, the reference one whole
// reference frame, and the output at least one channel. A path without references accepts an empty
// reference frame. micPath is dereferenced unchecked, so the caller tests it first.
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
    const ScopedFlushDenormals flushDenormals;
    // Runs ahead of the geometry check, so these detectors get the frames even when the path is
    // not built.
    runDetectorsBeforePath(mic, ref);
    if (!micPath || !micPath->built || !micFramesFit(mic, ref, out)) {
        clearFrame(out);
        clearFrame(aecOut);
        return;
    }
    MicPath &p = *micPath;
    // The exchange takes and clears the request in one step, so a request arriving later is kept
    // for the next call. The reset happens before the first sub-block, not between two of them.
    if (p.resetPending.exchange(false)) p.resetBlocks();
    if (p.numRefs > 0) p.delayReference(ref);
    // Reference samples consumed per sub-block: a downsampled reference needs kDownsampleFactor
    // times as many to yield the same deciRate working samples.
    const int32_t refStep = p.refDownsample ? MicPath::kDownsampleFactor * p.deciRate : p.deciRate;
    for (int32_t s = 0; s < p.framesPerCall; ++s) {
        const int32_t offset = s * p.deciRate;
        ++p.subBlockCounter;
        processMicSubBlock(mic, out, aecOut, s, offset, refStep);
    }
    if (p.numRefs > 0) p.estimateDelay();
    const bool muted = p.muted != 0;
    // The reporter keeps measuring through the stay-muted countdown, before the output is cleared;
    // only the explicit mute stops it.
    if (p.levelReporter && !muted) p.levelReporter->process(out);
    p.silentFrame = muted || p.asrStayMuted > 0;
    if (p.silentFrame) {
        clearFrame(out);
        // The counter is decremented only while the explicit mute is off, so that mute does not
        // use up the countdown. From 2, the first frame leaves 1 and the second leaves 0; both are
        // silent. The blocks are reset at the end of the last silent frame, so the first audible
        // one starts from fresh state.
        if (!muted && --p.asrStayMuted <= 0) {
            p.asrStayMuted = 0;
            setASRStayMuted2Unmute();
            p.resetBlocks();
            if (p.levelReporter) p.levelReporter->reset();
        }
    }
    delayAecOutput(aecOut);
    // Copied after delayAecOutput, so the arbitration hears the delayed signal with its gain. The
    // mode is the one the last sub-block left behind.
    if (p.oneMicMode && p.oneMicChannel >= 0 && p.oneMicChannel < aecOut.channels)
        for (int32_t j = 0; j < std::min(p.frameLength, aecOut.capacity); ++j)
            p.oneMic.at(0, j) = aecOut.at(p.oneMicChannel, j);
    // Must come before sendOut, which may write further channels into the same output frame that
    // the arbitration blocks read.
    runArbitrationBlocks(out);
    sendOut(aecOut, out);
    runDetectorsOnAecOutput(aecOut);
}

void GenericAFE::processMicSubBlock(const Frame<float> &mic, Frame<float> &out, Frame<float> &aecOut, int32_t s,
                                    int32_t offset, int32_t refStep) {
    MicPath &p = *micPath;
    // The offset counts samples at the processing rate, so it is scaled up to find the place in
    // the faster input.
    if (p.micDownsample) {
        copyIn(mic, MicPath::kDownsampleFactor * offset, p.micInputLength, p.micIn);
        p.micDownsampler->downsample(p.micIn, p.micWork);
    } else {
        copyIn(mic, offset, p.deciRate, p.micWork);
    }
    // The reference flag is set further down, so the decay detector still sees the value of the
    // preceding sub-block.
    compensateMicDecay();
    meterLevel();
    // Applied after meterLevel, so the metered level does not contain the boost, while the gate
    // does see it.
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
    // Decided on the reference before its high-pass filter. Everything below relies on the flag,
    // as do the metadata and the diagnostics, so it has to be settled here.
    p.referencePresent = p.numRefs > 0 && p.detectReference(p.refWork);
    if (p.alignedMerger) p.alignedMerger->setState(p.referencePresent ? 1 : 0, diagnosticsRunning() ? 1 : 0);
    if (p.micHpf) p.micHpf->process(p.micWork, p.micWork);
    if (p.refHpf && p.numRefs > 0) p.refHpf->process(p.refWork, p.refWork);
    // Taken after the high-pass filter but before the microphone delay, so this copy of channel 0
    // is not delayed.
    copyOut(p.micWork, 0, p.micFirst, 0, offset);
    if (p.micDelay) p.micDelay->process(p.micWork, p.micWork);
    p.micAnalysis->process(p.micWork, p.micSB);
    p.refAnalysis->process(p.refWork, p.refSB);
    // Keeps the filtered reference of the whole frame for sendOut, because the next sub-block
    // overwrites the working frame.
    for (int32_t c = 0; c < p.refWork.channels; ++c) copyOut(p.refWork, c, p.refKept, c, offset);
    if (p.utilsV2) {
        if (p.numRefs > 0) p.utilsV2->updateReference(p.refWork);
        p.utilsV2->updateMicrophone(p.micWork);
        p.utilsV2->updateLevelSections(false);
    }
    // Cleared before the stages run, so a stage that is skipped cannot leave the previous
    // sub-block's result to be taken for a new one.
    p.arbitrationValid = false;
    p.echoStageRan = false;
    p.binPowersReady = false;
    p.echoMeasure = 0.0f;
    const bool ara = araInUse();
    p.araOutput = ara || (p.fbfV2 && p.araV2);
    // Just one of the three branches runs per sub-block. Room detection belongs to the last and
    // reads the sub-bands before cancelEcho.
    if (p.aic) {
        cancelInterference();
    } else if (ara) {
        cancelReferenceBeams();
    } else {
        detectRoomInPath();
        cancelEcho();
        measureNoise();
    }
    // The AEC output is the last canceller's: the serial ones when they run.
    const bool serial = p.serialAec || p.rrc || p.tupleRrc;
    // One of the two synthesis calls runs per sub-block: here without serial cancellers, or below
    // once cancelSerialEcho is through.
    if (!serial) synthesiseAecOutput(aecOut, offset);
    runLcb();
    copyToRes();
    cancelSerialEcho();
    if (serial) synthesiseAecOutput(aecOut, offset);
    if (!p.aic && !ara) formBeams();
    // Overrides whatever the selectors chose, and must precede mergeBeams to have an effect on it.
    // A value outside 0 to numBeams - 1 leaves the selection alone.
    if (forcedBeam >= 0 && forcedBeam < p.numBeams) selectedBeam = forcedBeam;
    mergeBeams();
    if (p.outputGainEnabled)
        for (int32_t j = 0; j < p.deciRate; ++j) p.beamOut.at(0, j) *= p.outputGain;
    copyOut(p.beamOut, 0, out, 0, offset);
    // Counts sub-blocks, not calls; metadata mode 0 halves it.
    ++p.frameCounter;
    if (falseWWPrevention) {
        if (p.binPowersReady)
            falseWWPrevention->setBinPowers(p.binPowers.data(), static_cast<int32_t>(p.binPowers.size()) / kBinsPerVcplx);
        falseWWPrevention->process(p.echoMeasure, p.volume);
        // Slot s is written in both cases, so an invalid sub-block does not leave the slot's value
        // from an earlier call.
        if (p.arbitrationValid) falseWakeWindow.set(s, falseWWPrevention->decision(), falseWWPrevention->level());
        else falseWakeWindow.set(s, 0, 0.0f);
    }
    // Set after the stages, since it depends on whether the echo stage ran, and before the
    // diagnostics, which choose their VAD by it.
    p.oneMicMode = p.echoStageRan && isArbitrationDevice(context.deviceFlags);
    recordUtteranceDiagnostics();
}

// The arbitration snapshot of one sub-block to the diagnostics collector:
// the arbitration VAD's two energies (1 and 1 without it), the selected beam,
// the echo canceller's divergence and ERLE, whether the reference plays and
// the merged group's weights. While diagnostics run, the utterance values
// follow: the reference level (-1000 dB without a valid arbitration state),
// the selected beam and the count of recorded sub-blocks.
void GenericAFE::recordUtteranceDiagnostics() {
    if (!control || !control->diagnostics) return;
    AfeControl &c = *control;
    const MicPath &p = *micPath;
    float wakeWord = 1.0f, ambient = 1.0f;
    const MultiChannelVad *vad = p.oneMicMode ? c.bestToAnswer.get() : c.bestToListen.get();
    if (vad) {
        VadMetrics metrics;
        vad->getMetrics(&metrics);
        wakeWord = static_cast<float>(metrics.speechLevel);
        ambient = static_cast<float>(metrics.noiseLevel);
    }
    const bool merging = static_cast<bool>(p.mergeSynthesis);
    float weights[kSnapshotWeights] = {0.0f, 0.0f, 0.0f};
    // Only the first three weights are reported. A group of two with 0.7 and 0.3 gives 0.7, 0.3,
    // 0.
    const size_t members = std::min(p.mergeWeights.size(), static_cast<size_t>(kSnapshotWeights));
    if (merging) std::copy(p.mergeWeights.begin(), p.mergeWeights.begin() + static_cast<long>(members), weights);
    // A sub-block with the reference playing and the beams merged gives 1 + 256 = 257.
    const int32_t flags = (p.referencePresent ? kReferenceActiveFlag : 0) | (merging ? kMergeStatisticsFlag : 0);
    c.diagnostics->recordUtteranceFrame(wakeWord, ambient, selectedBeam, p.aecDiverged, p.erleDb, flags, weights);
    if (!c.diagnosticsActive) return;
    UtteranceValues &u = c.utterance;
    u.referenceLevelDb = p.arbitrationValid ? referenceLevelDb() : UtteranceValues::kNoReferenceLevel;
    u.selectedBeam = selectedBeam;
    ++u.subBlocks;
}

// The loudest reference channel's smoothed energy, in dB.
float GenericAFE::referenceLevelDb() const {
    const std::vector<float> &energy = micPath->referenceEnergy;
    const float largest = energy.empty() ? 0.0f : *std::max_element(energy.begin(), energy.end());
    // The floor keeps the logarithm finite: an energy of 0.01 gives -20 dB, while zero or an empty
    // list gives -100 dB.
    return 10.0f * std::log10(std::max(largest, kLevelFloor));
}

// Each line holds one frame plus the delay. It is shifted left by a frame, the new samples go to
// its end and the oldest frame is returned. With a frame of 4 and a line of 6, the output is the
// last two samples of the previous frame, then the first two of this one. A line must be at least
// one frame long.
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
    // The gain is applied behind the delay lines, which hold samples without it, so a changed gain
    // acts on the whole frame at once. It also covers channels that have no line.
    if (!p.postAecGainEnabled) return;
    for (int32_t c = 0; c < aecOut.channels; ++c)
        for (int32_t j = 0; j < std::min(length, aecOut.capacity); ++j) aecOut.at(c, j) *= p.postAecGain;
}

// Lays the chosen canceller channels and then the references into the output from sendOutOffset
// on. With offset 1, two microphones and one reference, 4 channels are wanted; a frame of 3 takes
// both microphones and drops the reference.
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
        // A source the canceller output does not have becomes silence, so the channels after it
        // keep their positions.
        for (int32_t j = 0; j < length; ++j) out.at(channel, j) = source < aecOut.channels ? aecOut.at(source, j) : 0.0f;
    }
    // A single requested reference is the mean of all kept ones, not the first: 0.2 and 0.6 give
    // 0.4. Without kept references the divisor is held at 1 and the channel is silent.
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

// Works in a float scratch frame and converts at the end. Silent frames return early, with every
// sample zero, no metadata and the frame tag unchanged.
void GenericAFE::processASRToPCM16(Frame<float> &mic, Frame<float> &ref, Frame<int16_t> &out, Frame<float> &aecOut,
                                   int) {
    const ScopedFlushDenormals flushDenormals;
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
    // Converted before fillMetadata, which packs the clip flag and in mode 6 measures the 16-bit
    // samples.
    p.outputClip = floatToPcm16(p.pcmScratch, out, p.frameLength);
    if (metadataEnable == 0) return;
    MetadataRecord record;
    // A refused record leaves the frame without metadata and does not advance the tag.
    if (!fillMetadata(out, &record)) return;
    p.embedder.enabled = true;
    p.embedder.frameType = metadataMode;
    p.embedder.embedMetadata(out, record);
    p.lastMetadata = record;
    // Advances only after an embedded record, in ten bits, so 1023 is followed by 0.
    p.frameTag = (p.frameTag + 1) & kFrameTagMask;
}

// Packs the words for the current mode and returns false when nothing should be embedded. Fields
// are merged with or, so each must stay within its own bits. Modes 0 to 4 return early; 5 and 6
// run to the end.
bool GenericAFE::fillMetadata(const Frame<int16_t> &out, MetadataRecord *record) {
    MicPath &p = *micPath;
    const int32_t mode = metadataMode;
    if (mode < 0 || mode > 6) return false;
    uint32_t *w = record->words;
    if (mode == 0) {
        // Advances by one for every two sub-blocks: a counter of 7 gives 3.
        w[1] = static_cast<uint32_t>(p.frameCounter / 2);
        return true;
    }
    VadInfo info;
    getVADInfo(&info);
    const float level = info.averageLevel;
    const uint32_t decision = info.wakeDecision != 0 ? 1u : 0u;
    if (mode == 1) {
        // Only frames a wake word may have come from the device's own playback.
        const bool enabled = falseWWPrevention && p.falseWakeRecord.m_enable;
        const bool playing = p.referencePresent || ttsPlaying();
        if (!p.arbitrationValid || !playing || utteranceRunning() || !enabled) return false;
        // A level of 45.8 with a positive decision gives 45 in bits 16 to 23 and bit 24 set,
        // 0x012D0000.
        w[0] = (bits(level, 8) << 16) | (decision << 24);
        return true;
    }
    // The type code has seven bits below the level, and its largest value 0x68 fits. Mode 2 with
    // level 45 and a positive decision gives 0x96C90000. Modes 0 and 1 have returned by now.
    w[0] = (decision << 31) | (bits(level, 8) << 23) | (static_cast<uint32_t>(kModeTypeCode[mode]) << 16);
    const uint32_t states = contentStateBits();
    // The four content bits come first, then a fraction as a percentage in bits 4 to 10, so 0.75
    // is sent as 75, then the volume in bits 11 to 17.
    w[1] = states | (bits(info.falseWakeValue[0] * 100.0f, 7) << 4) | (bits(static_cast<float>(p.volume), 7) << 11);
    // Mode 6 puts the output level in bits 18 to 25 and sets bit 26, where the others carry two
    // six-bit values up to bit 29.
    if (mode == 6)
        w[1] |= (static_cast<uint32_t>(pcmLevelDb(out)) & 0xFFu) << 18 | (1u << 26);
    else
        w[1] |= (bits(info.falseWakeValue[1], 6) << 18) | (bits(info.falseWakeValue[2], 6) << 24);
    const uint32_t flags = (p.aecDiverged ? 1u << 27 : 0u) | (p.inputClip ? 1u << 28 : 0u) |
                           (p.outputClip ? 1u << 29 : 0u);
    float dtd[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (falseWWPrevention) falseWWPrevention->dtdDiagnostics(dtd);
    const uint32_t lowPower = getLPMSDDetection() != 0 ? kLowPowerDetectionBit : 0u;
    // These modes build on each other: 2 ends after word 2 without the clip and divergence flags,
    // 3 adds those and the frame tag, and 4 also clears word 4.
    if (mode == 2 || mode == 3 || mode == 4) {
        w[2] = bits(info.falseWakeValue[3], 10) | kWord2Constant | lowPower;
        if (mode == 2) return true;
        w[2] |= flags;
        w[3] = static_cast<uint32_t>(p.frameTag) & kFrameTagMask;
        if (mode == 4) w[4] = 0;
        return true;
    }
    // Modes 5 and 6 replace the wake value by a scaled detector value, 0.3 becoming 307, and word
    // 3 holds detector values instead of the frame tag.
    w[2] = rounded(dtd[0] * 1024.0f, 10) | kWord2Constant | lowPower | flags;
    const uint32_t inputFlag = falseWWPrevention && falseWWPrevention->inputFlag() ? 1u : 0u;
    const uint32_t dtdFlag = falseWWPrevention && falseWWPrevention->dtdFlag() ? 1u : 0u;
    // The fields follow without gaps: ten bits, the input flag at 10, eight bits from 11, eight
    // from 19 and the last flag at 27.
    w[3] = rounded(dtd[1] * 1024.0f, 10) | (inputFlag << 10) | (rounded(dtd[2] * 256.0f, 8) << 11) |
           (rounded(dtd[3] * 256.0f, 8) << 19) | (dtdFlag << 27);
    return true;
}

// Word 1's low bits: call active, music, text-to-speech, alarm.
uint32_t GenericAFE::contentStateBits() const {
    // Several states can hold at once: music during a call gives 3. Without a control block it
    // reads 0.
    if (!control) return 0;
    const AfeControl &c = *control;
    return (c.inVoIP != 0 ? 1u : 0u) | (c.inMusic ? 2u : 0u) | (c.inTTS ? 4u : 0u) | (c.inAlarm ? 8u : 0u);
}

// Returns 1 when the selection is taken and 0 when it is refused. Every check comes before the
// first write, so a refused request leaves the former selection working.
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
        // A null offset list reads as -1 and is refused at element 0.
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
    // Entries past the count are set to -1, so nothing of a longer earlier selection remains.
    for (int32_t i = 0; i < numMics; ++i) p.sendOutMics[i] = i < count ? micOffsets[i] : -1;
    p.sendOutCount = count;
    p.sendOutOffset = offset;
    p.sendOutRefs = std::max(refs, 0);
    return 1;
}

void GenericAFE::setASRStayMuted2Unmute() {
    vizivOraLog("setASRStayMuted2Unmute \n");
    // Done before the path is checked, so the detector is unmuted even when there is no microphone
    // path.
    if (detectors && detectors->lpmsd) detectors->lpmsd->setMuted(false);
    if (!micPath) return;
    if (micPath->rrc) micPath->rrc->setFreeze(false);
    if (micPath->tupleRrc) micPath->tupleRrc->setFreeze(false);
}

// The ABF's per-beam levels; a count beyond its beams reads 0 for the rest.
void GenericAFE::getBeamSelectorLevels(float *levels, int32_t count) {
    // Without an adaptive beam former the caller's array is not written at all.
    if (!levels || count <= 0 || !micPath || !micPath->abf) return;
    const std::vector<float> &abf = micPath->abfLevels;
    for (int32_t b = 0; b < count; ++b) levels[b] = b < static_cast<int32_t>(abf.size()) ? abf[b] : 0.0f;
}

}  // namespace voxdsp
