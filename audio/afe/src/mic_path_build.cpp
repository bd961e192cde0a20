// Building the microphone path from the "ASR" rows of "AFE.cfg".
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "afe_control.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/build_records.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_levelling.h"
#include "voxdsp/fft.h"

namespace voxdsp {
namespace {

// Turns numbered configuration rows into the blocks of the microphone path. buildMicRow takes one
// row number with its node, reads the row into a record held by MicPath and creates the matching
// block from it, handing the longer rows to helpers. The rows lean on each other: the filter bank
// row sets m_deciRate and numBands, which later rows test before building, and the beam former
// rows set the beam counts that selectors and mergers are sized with. finishMicPath comes last,
// copies the settled sizes into the path and makes the filter banks, resamplers and delay
// tracking.
enum MicRow {
    kRowMicPreProcess = 1,
    kRowFilterBank = 2,
    kRowRefDelay = 3,
    kRowHpf = 4,
    kRowAec = 6,
    kRowNdvc = 7,
    kRowLcb = 8,
    kRowSerialAec = 9,
    kRowRrc = 10,
    kRowTupleRrc = 11,
    kRowAbf = 15,
    kRowBeamSelector = 16,
    kRowAra = 17,
    kRowRefBeamSelector = 18,
    kRowAlignedMerger = 20,
    kRowAecV2 = 22,
    kRowFbfV2 = 23,
    kRowAraV2 = 24,
    kRowUtilsV2 = 25,
    kRowMergerV2 = 26,
    kRowMicDelay = 27,
    kRowAic = 33,
    kRowLocalizer = 34,
    kRowMicEnergy = 35,
    kRowDownsampler = 37,
    kRowTapDetector = 38,
    kRowGroupMerger = 39,
    kRowBeamMetric = 40,
    kRowOutputGain = 44,
    kRowPostAecGain = 45,
    kRowFalseWake = 66,
    kRowLowPowerSoundDetector = 67,
    kRowLevelReporting = 119,
    kRowSplMeter = 120,
};

// The output beam's crossfade when the selection changes.
constexpr int32_t kBeamFadeMs = 32;

// Every group of the merger names at least one beam and only beams the beam
// former makes: the merger indexes the per-beam metrics with them.
bool groupsUsable(const ConfGroupBeamMerger &record, int32_t beams) {
    // The merger row sizes mergeWeights from m_beamsPerGroup with a cast to size_t, so a negative
    // count must be stopped here before it turns into a huge length.
    if (record.m_beamGroups.empty() || record.m_beamsPerGroup < 1) return false;
    for (const std::vector<int32_t> &group : record.m_beamGroups) {
        // One bad group rejects the whole record instead of being skipped. With 4 beams, the group
        // {1, 4} fails because the valid indices end at 3.
        if (group.empty()) return false;
        for (int32_t beam : group)
            if (beam < 0 || beam >= beams) return false;
    }
    return true;
}

}  // namespace

// A false return means the configuration cannot be used: an unsupported capture or loopback rate,
// or beam former coefficients that could not be read. A row that is merely absent or unusable
// returns true and leaves *built alone. A null node stands for an absent row, yet the filter bank,
// reference delay and ABF cases still do work for it.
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
            // The larger of the two channel counts is passed because finishMicPath builds both the
            // microphone and the reference analysis bank on this one record.
            requireFilterBankStorage(p.filterBank, std::max(numMics, workingRefs));
            *built = true;
        } else {
            vizivOraLog("FilterBank definition in ASR is mandatory\n");
        }
        // These values are derived even without a row, from whatever the record already holds.
        m_deciRate = p.filterBank.m_deciRate;
        numBands = p.filterBank.m_fftLen / 2;
        // Number of sub-band frames in one call: a frame of 512 samples with a decimation of 128
        // gives 4. A zero decimation gives 0 instead of dividing by zero, and later rows then
        // decline to build.
        m_framesPerCall = m_deciRate != 0 ? m_frameLen / m_deciRate : 0;
        vizivOraLog("SSLCONFIG : m_frameLen = m_deciRate = %d     m_framesPerCall = %d  bnds =%d\n", m_deciRate,
                    m_framesPerCall, numBands);
        p.micDownsample = micRate == fullRate;
        // Full-rate capture goes through the downsampler and processing-rate capture passes
        // straight on; any other rate fails the build, unless there are no microphones to capture
        // from.
        if (!p.micDownsample && numMics != 0 && micRate != processingRate) {
            vizivOraLog("Microphone sampling rate must be %d or %d Hz (now is %d)\n", processingRate, fullRate, micRate);
            return false;
        }
        return true;
    case kRowRefDelay:
        if (node) {
            // This only requests delay tracking; finishMicPath creates the estimator and the delay
            // line once the reference frame length is known.
            p.trackDelay = true;
            readRefDelayOffsets(node, &p.forwardMarginMs, &p.backwardMarginMs);
            vizivOraLog("Reference Delay Module: %d\n", 1);
            *built = true;
        }
        // The loopback rate is checked whether or not the row exists, so this row number has to be
        // visited for refDownsample to be set.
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
            // Too few coefficients leave the row unbuilt without failing the build; the
            // constructors below are handed a bare pointer and no count.
            if (p.hpfCoefficients.count < kBiquadSetFloats) return true;
            // Microphones and references get the same coefficients and the same bypass flag, so
            // both sides of the echo canceller see the same high-pass response.
            p.micHpf.reset(new BiquadCascadeFilter(m_deciRate, numMics, 1, p.hpfCoefficients.floats(), true, bypass));
            p.refHpf.reset(new BiquadCascadeFilter(m_deciRate, workingRefs, 1, p.hpfCoefficients.floats(), true, bypass));
        }
        *built = true;
        return true;
    case kRowAec:
        // A configured AIC takes the place of this canceller. buildAic then reads the same AEC row
        // itself, for a canceller with a single microphone input.
        if (!node || parser.findModule("ASR", "AIC", 0) || numBands <= 0) return true;
        readSbAec(parser, numMics, workingRefs, processingRate, p.filterBank, node, &p.aecRecord);
        // Round robin is switched off whatever the row says, and this has to happen before the
        // SBAEC is constructed from the record.
        p.aecRecord.m_enableRoundRobin = 0;
        vizivOraLog("ConfAEC enableRoundRobin set to: %d\n", 0);
        p.aec.reset(new SBAEC(p.aecRecord));
        p.aec->setAdapt(true);
        p.aec->setEnabled(true);
        *built = true;
        return true;
    case kRowNdvc:
        if (!node || numBands <= 0 || m_deciRate <= 0) return true;
        parseNDVCConfig(node, &p.ndvcRecord);
        // The sub-bands it measures are at the processing rate, whatever
        // the capture rate.
        p.ndvc.reset(new Ndvc(p.ndvcRecord, m_deciRate, processingRate, numBands, numMics));
        p.ndvcMinVolume = static_cast<int32_t>(p.ndvcRecord.minVolume);
        p.ndvcMaxVolume = static_cast<int32_t>(p.ndvcRecord.maxVolume);
        *built = true;
        return true;
    case kRowLcb:
        return buildLcb(node, built);
    case kRowSerialAec:
        if (!node || numBands <= 0) return true;
        readSerialAec(parser, numMics, workingRefs, processingRate, p.filterBank, node, &p.serialAecRecord);
        p.serialAec.reset(new SerialAEC(p.serialAecRecord));
        *built = true;
        return true;
    case kRowRrc:
    case kRowTupleRrc:
        if (!node || numBands <= 0) return true;
        {
            // Both rows share one reader and one block type; only the record and the owning
            // pointer differ, and the two choices must stay in step.
            ConfRRCAEC &record = row == kRowRrc ? p.rrcRecord : p.tupleRrcRecord;
            readRrcAec(parser, numMics, workingRefs, processingRate, p.filterBank, node, &record);
            (row == kRowRrc ? p.rrc : p.tupleRrc).reset(new ResidualReferenceCanceller(record));
        }
        *built = true;
        return true;
    case kRowAbf:
        if (!node || numBands <= 0) {
            // Without an adaptive beam former there is one beam, so the selectors, mergers and
            // metrics of later rows still get a usable count.
            m_nBeams = m_nSourceBeams = 1;
            return true;
        }
        vizivOraLog("**** ABF CONFIG ****\n");
        if (!readSbAbf(parser, numMics, processingRate, p.filterBank, node, &p.abfRecord, &p.abfCoefficients))
            return false;
        // The record's microphone count is replaced by the real one before the beam former is
        // sized from it.
        p.abfRecord.m_nMics = numMics;
        p.abf.reset(new VSBABF(p.abfRecord, p.abfCoefficients.count));
        p.abf->setEnabled(true);
        // m_nBeams counts the adapted outputs that selectors and mergers work on, while
        // m_nSourceBeams counts all inputs and sizes the ARA. A record with 6 inputs, 2 of them
        // adapted, gives 2 and 6.
        m_nBeams = std::max(p.abfRecord.m_nInputsToAdapt, 1);
        m_nSourceBeams = std::max(p.abfRecord.m_nInputs, 1);
        *built = true;
        return true;
    case kRowBeamSelector:
        if (!node) return true;
        // The selector is sized with the current m_nBeams, so the beam former rows have to be
        // built before this one.
        readSnrBeamSelector(node, &p.selectorRecord, m_nBeams);
        p.beamSelector.reset(new BeamSelector(p.selectorRecord, m_nBeams, m_frameLen, m_deciRate));
        *built = true;
        return true;
    case kRowAecV2:
    case kRowFbfV2:
    case kRowAraV2:
    case kRowUtilsV2:
    case kRowMergerV2:
        return buildSecondGeneration(row, node, built);
    case kRowAra:
        return buildAra(node, built);
    case kRowRefBeamSelector:
        // Read with the ARA, which needs it.
        *built = static_cast<bool>(p.refBeamSelector);
        return true;
    case kRowAlignedMerger:
        if (!node) return true;
        readAlignedBeamMerger(node, &p.alignedRecord, numMics);
        p.alignedMerger.reset(new AlignedBeamMerger(p.alignedRecord, m_nBeams, numBands, processingRate));
        *built = true;
        return true;
    case kRowMicDelay:
        return buildMicDelay(node, built);
    case kRowAic:
        return buildAic(node, built);
    case kRowLocalizer:
        if (!node) return true;
        readInterferenceLocalizer(node, &p.localizerRecord, m_nBeams);
        p.localizer.reset(new InterferenceLocalizer(p.localizerRecord, m_nBeams));
        *built = true;
        return true;
    case kRowMicEnergy:
        if (!node) return true;
        readMicEnergy(node, &p.micEnergyRecord);
        p.micGateEnabled = true;
        *built = true;
        return true;
    case kRowLevelReporting:
        if (!node || m_frameLen <= 0) return true;
        {
            bool bypass = false;
            parseNormalizedLevelReporting(node, &bypass);
            p.levelReporter.reset(new NormalizedLevelReporter(bypass, m_frameLen));
        }
        *built = true;
        return true;
    case kRowSplMeter:
        return buildSplMeter(node, built);
    case kRowGroupMerger:
        if (!node || numBands <= 0) return true;
        readGroupBeamMerger(node, &p.groupMergerRecord);
        // An unusable group table drops the merger but not the path: the row returns true and
        // groupMerger is not created.
        if (!groupsUsable(p.groupMergerRecord, m_nBeams)) {
            vizivOraLog("GroupBeamMerger: every group needs members among the %d beams; merger not created\n", m_nBeams);
            return true;
        }
        p.groupMerger.reset(new GroupBeamMerger(p.groupMergerRecord, numBands / kBinsPerVcplx));
        // One weight for each beam of a group, allocated here once the group size is known to be
        // at least 1.
        p.mergeWeights.assign(static_cast<size_t>(p.groupMergerRecord.m_beamsPerGroup), 0.0f);
        *built = true;
        return true;
    case kRowBeamMetric:
        if (!node) return true;
        readAllBandSnrBeamMetric(node, &p.metricRecord);
        p.beamMetric.reset(new AllBandSNRBeamMetric(p.metricRecord, m_nBeams));
        // At least one slot is kept, even if the beam count were zero.
        p.beamMetrics.assign(static_cast<size_t>(std::max(m_nBeams, 1)), 0.0f);
        *built = true;
        return true;
    case kRowDownsampler:
        if (!node) return true;
        {
            bool bypass = false;
            // Only the coefficients are kept here. finishMicPath makes the resamplers, since it
            // knows which sides need one and how long their input frames are. A set that is too
            // short reports the row as not built.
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
        // This block belongs to GenericAFE itself and not to MicPath; finishMicPath sizes the
        // falseWakeWindow beside it to the frames of one call.
        falseWWPrevention.reset(new FalseWWPrevention(p.falseWakeRecord, numBands));
        *built = true;
        return true;
    case kRowTapDetector:
        return buildTapRow(node, built);
    case kRowLowPowerSoundDetector:
        return buildLowPowerRow(node, built);
    default:
        // A row number without a case here is ignored and counts as success.
        return true;
    }
}

// Builds the V2 blocks behind one shared guard, so none of them is made before the filter bank has
// set numBands. The order of rows matters: the beam former sets m_nBeams, ARA_V2 is read with that
// count, and the merger needs both.
bool GenericAFE::buildSecondGeneration(int32_t row, JsonNode *node, bool *built) {
    MicPath &p = *micPath;
    if (!node || numBands <= 0) return true;
    switch (row) {
    case kRowAecV2:
        readAecV2(parser, numMics, workingRefs, processingRate, p.filterBank, node, &p.aecV2Record);
        printAECV2(p.aecV2Record);
        p.aecV2.reset(new AecV2Vector(p.aecV2Record));
        break;
    case kRowFbfV2:
        parseSBBeamFormerV2(parser, node, numMics, &p.fbfNormal, &p.fbfDiffused, &p.fbfV2Record);
        printSBBeamFormerV2(p.fbfV2Record);
        p.fbfV2.reset(new FBF_V2(p.fbfV2Record, numBands, p.fbfNormal.count, p.fbfDiffused.count));
        // Only m_nBeams changes here; m_nSourceBeams keeps the value an earlier row gave it.
        m_nBeams = std::max(static_cast<int32_t>(p.fbfV2Record.m_numBeams), 1);
        break;
    case kRowAraV2:
        readAraV2(parser, m_nBeams, processingRate, p.filterBank, node, &p.araV2Record);
        p.araV2.reset(new AraV2Vector(p.araV2Record));
        break;
    case kRowUtilsV2:
        parseAECARAUtilsV2(node, &p.utilsRecord);
        printAECARAUtilsV2(p.utilsRecord);
        p.utilsV2.reset(new AecAraUtilsV2(p.utilsRecord, p.filterBank.m_fftLen, refRate));
        break;
    default:
        // The merger may decline to build, so it sets *built itself and must not fall through to
        // the common assignment below.
        return buildMergerV2(node, built);
    }
    *built = true;
    return true;
}

bool GenericAFE::buildMergerV2(JsonNode *node, bool *built) {
    MicPath &p = *micPath;
    ConfBeamGroupSelection &record = p.groupsV2Record;
    readBeamGroupSelection(node, &record);
    // This structure only feeds the printout; the merger itself is constructed from the record.
    ConfGroupBeamMergerV2 sizes;
    sizes.m_groupMargin = record.beamGroupMargin;
    sizes.m_numBeamGroups = record.numBeamGroups;
    sizes.m_numBeamsInGroup = record.numBeamsInGroup;
    sizes.m_numBeams = record.numBeams;
    sizes.m_groupFrameHoldThreshold = record.framesToHoldBeamGroup;
    printGroupBeamMergerV2(sizes);
    // The merger reads one ratio and one floor per beam of its tables from
    // the ARA_V2 outputs, which hold the beam former's beams.
    if (record.numBeams < 1 || record.numBeams > m_nBeams || !p.araV2) {
        vizivOraLog("GroupBeamMergerV2: %d beams, the beam former makes %d%s; merger not created\n", record.numBeams,
                    m_nBeams, p.araV2 ? "" : " and no ARA_V2 weighs them");
        return true;
    }
    p.mergerV2.reset(new GroupBeamMergerV2(record, numBands / kBinsPerVcplx));
    // The group size is not part of the check above, so a count of zero or less still gets one
    // weight.
    p.mergeWeights.assign(static_cast<size_t>(std::max(record.numBeamsInGroup, 1)), 0.0f);
    *built = true;
    return true;
}

// Builds the second canceller, whose inputs are the source beams and whose references are beams
// picked by the RefBeamSelector. Neither is created without the other: if the selector's row is
// missing, the function returns with only the record filled.
bool GenericAFE::buildAra(JsonNode *node, bool *built) {
    MicPath &p = *micPath;
    if (!node || numBands <= 0) return true;
    readSbAec(parser, m_nSourceBeams, MicPath::kAraReferenceSlots, processingRate, p.filterBank, node, &p.araRecord);
    JsonNode *selectorNode = parser.findModule("ASR", "RefBeamSelector", 1);
    if (!selectorNode) return true;
    vizivOraLog("**** ARA CONFIG ****\n");
    readReferenceBeamSelector(selectorNode, &p.refSelectorRecord, m_nBeams);
    // The kRowRefBeamSelector case reports itself built from this pointer, so the ARA row has to
    // come before it.
    p.refBeamSelector.reset(new RefBeamSelector(p.refSelectorRecord, m_nBeams));
    // An AEC that was built decides how many references count as active; otherwise the working
    // references do. One active reference gives one ARA reference, and 2 or 6 give two.
    const int32_t activeRefs = p.aec ? p.aecRecord.m_nRefs : workingRefs;
    p.araReferences = activeRefs < 2 ? 1 : 2;
    p.araRecord.m_nInputs = m_nSourceBeams;
    // The canceller is always sized for the full number of slots, even when araReferences is 1.
    p.araRecord.m_nRefs = MicPath::kAraReferenceSlots;
    printSbAec(p.araRecord);
    p.ara.reset(new SBAEC(p.araRecord));
    p.ara->setEnabled(true);
    // The beams setAraReferenceBeam fixes are read by the audio thread: their
    // storage exists before the first frame and never moves.
    controlState().araReferenceBeams.reserve(MicPath::kAraReferenceSlots);
    *built = true;
    return true;
}

// Sets up a sound level meter that reports perSecond times a second and smooths the energy with a
// time constant. It needs the decimation and the capture rate, since both results are counted in
// frames of m_deciRate samples.
bool GenericAFE::buildSplMeter(JsonNode *node, bool *built) {
    MicPath &p = *micPath;
    if (!node || m_deciRate <= 0 || micRate <= 0) return true;
    uint32_t perSecond = 0;
    const char *responseTime = nullptr;
    const char *reading = nullptr;
    parseSplMeter(node, &p.splFactor, &perSecond, &responseTime, &reading);
    constexpr float kSlowSeconds = 5.0f, kFastSeconds = 0.1f, kDecay = 0.37f;
    const std::string response = responseTime ? responseTime : "";
    // The response time is "Slow" (5 s), "Fast" (0.1 s) or a number of seconds. The words are
    // matched exactly: "fast" is parsed as a number, gives 0 and is refused below.
    float tau = response == "Slow" ? kSlowSeconds : response == "Fast" ? kFastSeconds : std::strtof(response.c_str(), nullptr);
    // Zero reports a second would divide by zero below. Writing the test as !(tau > 0) also
    // refuses a NaN, which tau <= 0 would let through.
    if (perSecond == 0 || !(tau > 0.0f)) {
        vizivOraLog("SPL Meter: %u values per second, response time \"%s\": the meter stays off\n", perSecond,
                    response.c_str());
        return true;
    }
    const int64_t perReport = static_cast<int64_t>(m_deciRate) * perSecond;
    // Frames between reports, rounded up. At 16000 Hz with a decimation of 128 and 10 reports a
    // second, perReport is 1280, and 17279 / 1280 gives 13 frames for an exact 12.5.
    p.splReportFrames = static_cast<int32_t>((micRate + perReport - 1) / perReport);
    // Per-frame factor chosen so that an old value decays to 0.37 of itself after tau seconds.
    // With "Fast", 128 samples at 16000 Hz are 8 ms, the exponent is 0.08 and the factor is about
    // 0.92.
    p.splSmoothing = std::pow(kDecay, static_cast<float>(m_deciRate) / (tau * static_cast<float>(micRate)));
    // The smoothing starts from the microphone energy row's initial value, so that row has to be
    // read first for its value to count.
    p.splEnergy = p.micEnergyRecord.m_MicEnergyInitValue;
    p.splEnabled = true;
    *built = true;
    return true;
}

// Creates the LCB state only after the record has been checked against the real microphones,
// references and coefficient count. A mismatch is logged and leaves the LCB out, without failing
// the build.
bool GenericAFE::buildLcb(JsonNode *node, bool *built) {
    MicPath &p = *micPath;
    if (!node || numBands <= 0) return true;
    ConfSBBeamFormerLCB &r = p.lcbRecord;
    readSbBeamFormerLcb(parser, p.filterBank, node, &r, &p.lcbCoefficients, numMics);
    // Per band group and source beam, numMics × "Num Coefficients" values
    // of four complex lanes (8 floats each).
    const int64_t needed = static_cast<int64_t>(numBands / kBinsPerVcplx) * std::max(r.m_nSourceBeams, 0) *
                           std::max(r.m_nMics, 0) * std::max(r.m_nCoefs, 0) * 8;
    const bool sizes = r.m_nSourceBeams >= 1 && r.m_nCoefs >= 1 && r.m_nMics == numMics && needed > 0;
    if (!sizes || p.lcbCoefficients.count < needed || r.m_refChannel < 0 || r.m_refChannel >= workingRefs ||
        r.m_micHistSize < 0 || r.m_refHistSize < 0) {
        vizivOraLog("LCB: %d of %lld coefficients, reference channel %d of %d, delays %d and %d: LCB not created\n",
                    p.lcbCoefficients.count, static_cast<long long>(needed), r.m_refChannel, workingRefs,
                    r.m_micHistSize, r.m_refHistSize);
        return true;
    }
    p.lcb.reset(new LcbFilterState(r));
    // Each history is one longer than its delay: a delay of 3 gives 4 entries, and a delay of 0
    // still gives one.
    p.lcbMicHistory = r.m_micHistSize + 1;
    p.lcbRefHistory = r.m_refHistSize + 1;
    p.lcbRefChannel = r.m_refChannel;
    // The sub-bands are at the processing rate, whatever the capture rate.
    const float rate = static_cast<float>(processingRate);
    // The band limits are turned from hertz into bins and then into groups of bins. The upper one
    // is capped at the last group, so 128 bands in groups of four never go past index 31.
    p.lcbFirstGroup = freqToBin(static_cast<float>(r.filtBandLoHz), numBands, rate) / kBinsPerVcplx;
    p.lcbLastGroup = std::min(freqToBin(static_cast<float>(r.filtBandHiHz), numBands, rate) / kBinsPerVcplx,
                              numBands / kBinsPerVcplx - 1);
    p.lcbUtteranceLimit = r.m_inUtteranceCntTh;
    *built = true;
    return true;
}

bool GenericAFE::buildMicDelay(JsonNode *node, bool *built) {
    MicPath &p = *micPath;
    if (!node || m_deciRate <= 0) return true;
    vizivOraLog("**** Mic Delay Line original config ****\n");
    readTimeDelay(node, &p.micDelayRecord);
    // The channel count and frame length from the row are replaced by the real ones, which is why
    // the record is printed again afterwards.
    p.micDelayRecord.m_numChannels = numMics;
    p.micDelayRecord.m_frameLen = m_deciRate;
    vizivOraLog("**** Mic Delay Line modified config ****\n");
    printTimeDelay(p.micDelayRecord);
    // A negative delay would need samples that have not arrived yet. A delay of zero is accepted
    // and still creates the line.
    if (p.micDelayRecord.m_nSamplesToDelay < 0) {
        vizivOraLog("MicDelay: a delay of %d samples cannot be made; the microphones pass undelayed\n",
                    p.micDelayRecord.m_nSamplesToDelay);
        return true;
    }
    DelayLineConfig line;
    line.channels = numMics;
    line.delay = p.micDelayRecord.m_nSamplesToDelay;
    line.frameLength = m_deciRate;
    p.micDelay.reset(new DelayLine(line));
    *built = true;
    return true;
}

// Builds the interference canceller in the role of the ABF and, if there is an AEC row, a
// one-microphone echo canceller beside it. It replaces the beam counts an earlier ABF row set, so
// blocks sized by them must be built after it.
bool GenericAFE::buildAic(JsonNode *node, bool *built) {
    MicPath &p = *micPath;
    if (!node || numBands <= 0) return true;
    if (!readSbAic(parser, numMics, processingRate, p.filterBank, node, &p.aicRecord, &p.aicCoefficients)) return false;
    p.aicRecord.m_nMics = numMics;
    p.aicReferences = p.aicRecord.m_nRefs;
    p.aic.reset(new SBAIC(p.aicRecord, p.aicCoefficients.count));
    p.aic->setEnabled(true);
    p.aic->dumpSettings();
    m_nBeams = std::max(p.aicRecord.m_nInputsToAdapt, 1);
    m_nSourceBeams = std::max(p.aicRecord.m_nInputs, 1);
    vizivOraLog("m_nBeams = %d\n", m_nBeams);
    vizivOraLog("m_nSourceBeams = %d\n", m_nSourceBeams);
    *built = true;
    JsonNode *aecNode = parser.findModule("ASR", "AEC", 0);
    // The AIC is already reported as built, so a missing AEC row only means that daAec is not
    // created.
    if (!aecNode) return true;
    vizivOraLog("EVT dump for AEC configuration used for DA:\n");
    // One input is enough here, whatever numMics is: finishMicPath assigns this side a single
    // channel, daChannel.
    readSbAec(parser, 1, workingRefs, processingRate, p.filterBank, aecNode, &p.daAecRecord);
    p.daAecRecord.m_enableRoundRobin = 0;
    vizivOraLog("ConfAECDA enableRoundRobin set to: %d\n", 0);
    p.daAec.reset(new SBAEC(p.daAecRecord));
    p.daAec->setAdapt(true);
    p.daAec->setEnabled(true);
    return true;
}

// Has to run after the rows, because it copies the beam counts they settled and looks at which
// blocks exist. Its early returns skip the allocations, the assignment of p.built and
// finishMicExtras.
void GenericAFE::finishMicPath() {
    MicPath &p = *micPath;
    p.frameLength = m_frameLen;
    p.deciRate = m_deciRate;
    p.numBands = numBands;
    p.framesPerCall = m_framesPerCall;
    p.numMics = numMics;
    p.numRefs = workingRefs;
    p.numBeams = m_nBeams;
    p.sourceBeams = m_nSourceBeams;
    p.refRate = refRate;
    p.delayRate = processingRate;
    p.aecUploadDelay = globals.aecUploadSamplesDelay;
    // Clamps the channel to the microphones present: with 4 of them, 7 becomes 3 and -2 becomes 0.
    // With no microphones the result is 0.
    p.oneMicChannel = std::min(std::max(p.oneMicChannel, 0), std::max(numMics - 1, 0));
    p.daChannel = p.oneMicChannel;
    // The playback device handling starts from the internal speaker.
    context = ProcessingContext();
    // Has to follow the reset of the context, which would otherwise wipe the flag.
    context.deviceFlags = 1;
    // The microphone length covers one hop of m_deciRate samples, while the reference length below
    // covers the whole frame. Both grow by the downsample factor when their input arrives at the
    // full rate.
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
        // Uses the reference length before downsampling, together with refRate, so refFrameLength
        // must already be set.
        p.delayLine.reset(new RefDelayLine(workingRefs, p.refFrameLength, refRate));
    }
    // A coefficient set that is too short becomes a null pointer. The resamplers are then not
    // created, and the test of p.built below catches the case.
    const float *coefficients = p.downsamplerCoefficients.count >= kBiquadSetFloats ? p.downsamplerCoefficients.floats()
                                                                                    : nullptr;
    if (coefficients && p.micDownsample)
        p.micDownsampler.reset(new Resampler(p.micInputLength, numMics, MicPath::kDownsampleFactor, coefficients, true));
    if (coefficients && p.refDownsample)
        p.refDownsampler.reset(new Resampler(MicPath::kDownsampleFactor * m_deciRate, workingRefs,
                                             MicPath::kDownsampleFactor, coefficients, true));
    p.micAnalysis.reset(new AnalysisBank(numMics, p.filterBank));
    // A bank with one channel is made even when there are no working references.
    p.refAnalysis.reset(new AnalysisBank(std::max(workingRefs, 1), p.filterBank));
    // Without a synthesis filter of its own, the path synthesizes with the analysis filter bank's
    // record.
    const ConfDFTFilterBank &synthesis = p.synthesisBank.m_filterPtr ? p.synthesisBank : p.filterBank;
    // The fade time in frames, rounded up and at least 1. At 16000 Hz, 32 ms are 512 samples,
    // which is 4 frames at a decimation of 128 and 6 at a decimation of 100.
    const int32_t fadeFrames = std::max((kBeamFadeMs * processingRate / 1000 + m_deciRate - 1) / m_deciRate, 1);
    p.beamSynthesis.reset(new SynthesisFront(m_nBeams, synthesis, fadeFrames));
    p.aecSynthesis.reset(new SynthesisFront(numMics, synthesis, 0));
    if (p.groupMerger && !p.beamMetric)
        vizivOraLog("GroupBeamMerger: no AllBandSNRBeamMetric to weigh the beams; the selected beam is used\n");
    // The merged beam needs its own synthesis only if a merger can deliver it: the first one also
    // requires the beam metric, while mergerV2 stands on its own.
    if ((p.groupMerger && p.beamMetric) || p.mergerV2) p.mergeSynthesis.reset(new SynthesisFront(1, synthesis, 0));
    p.sizeFrames();
    falseWakeWindow.resize(m_framesPerCall);
    // A side that needs no downsampling passes at once; a side that does must have got its
    // resampler. With either one missing, the path counts as not built.
    p.built = (!p.micDownsample || p.micDownsampler) && (!p.refDownsample || p.refDownsampler);
    if (!p.built) vizivOraLog("Downsampler: coefficients missing, the microphone path stays silent\n");
    finishMicExtras();
}

}  // namespace voxdsp
