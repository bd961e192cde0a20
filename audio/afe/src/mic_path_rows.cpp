// The build of the microphone path's further rows: motion record, RES,
// room detection, the second and third adaptive beam formers, the SIR beam
// selector, the serial ARA with its merger, selector and white-noise-gain
// reduction, the microphone decay and occlusion detectors.
#include <algorithm>

#include "generic_afe.h"
#include "mic_path.h"
#include "mic_path_extras.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

// Builds the optional blocks of the microphone path from the configuration, one numbered row at a
// time. buildMicExtraRow reads the row's record and creates its block in the shared MicPathExtras,
// passing the larger rows on to helpers. A row that cannot be used is skipped with a true result
// and no block; false comes only from an adaptive beam former whose configuration cannot be read.
// The serial ARA row must precede its extension and the merger, which use its target count.
// finishMicExtras runs after all rows, because its frames and the SIR table draw on several of
// them.
enum ExtraRow {
    kRowMotion = 5,
    kRowRes = 12,
    kRowRad = 13,
    kRowAbfNonPlayback = 14,
    kRowSirSelector = 19,
    kRowEvd = 21,
    kRowSerialAra = 28,
    kRowSerialAraExt = 29,
    kRowAraMerger = 30,
    kRowAraSelector = 31,
    kRowWng = 32,
    kRowMicDecay = 36,
    kRowOcclusion = 46,
};

// The SIR selector always publishes three beams.
constexpr int32_t kSirPublished = 3;
constexpr int32_t kOcclusionMics = 2;

}  // namespace

// Created by the first row that has a configuration node. A path without such rows keeps a null
// pointer, which micExtrasIfAny hands to the processing steps as their sign to do nothing.
MicPathExtras &GenericAFE::micExtrasState() {
    if (!micPath->extras) micPath->extras.reset(new MicPathExtras());
    return *micPath->extras;
}

// A refused row leaves the caller's built flag as it was, so the caller has to preset it. The true
// result only means that the build may go on.
bool GenericAFE::buildMicExtraRow(int32_t row, JsonNode *node, bool *built) {
    if (!node) return buildAbsentExtraRow(row);
    MicPathExtras &x = micExtrasState();
    switch (row) {
    case kRowMotion:
        readMotionInfo(node, &x.motion);
        x.motionConfigured = true;
        break;
    case kRowRes:
        // RES is not created when the configuration also has an AIC module, or before the band
        // count and block size are known.
        if (parser.findModule("ASR", "AIC", 0) || numBands <= 0 || m_deciRate <= 0) return true;
        readSbWwRes(parser, 1, node, &x.resRecord);
        x.res.reset(new SBWWRES(x.resRecord, numBands, m_deciRate));
        x.resEnableAboveVolume = x.resRecord.enableAboveVolume;
        break;
    case kRowRad:
        return buildRoomDetectorRow(node, built);
    case kRowAbfNonPlayback:
    case kRowEvd:
        return buildExtraBeamFormer(row == kRowEvd, node, built);
    case kRowSirSelector:
        readSirBeamSelector(node, &x.sirRecord, m_nBeams);
        // Both counts must reach three: 6 beams with 2 selected is refused, as is a device with
        // only 2 beams.
        if (m_nBeams < kSirPublished || x.sirRecord.m_nSelectedBeams < kSirPublished) {
            vizivOraLog("SIRBeamSelector: %d beams, %d selected: at least %d of each are needed; not created\n", m_nBeams,
                        x.sirRecord.m_nSelectedBeams, kSirPublished);
            return true;
        }
        x.sir.reset(new SIRBeamSelector(x.sirRecord, m_nBeams));
        break;
    case kRowSerialAra:
    case kRowSerialAraExt:
        return buildSerialAra(row == kRowSerialAraExt, node, built);
    case kRowAraMerger:
        return buildAraMerger(node, built);
    case kRowAraSelector:
        // Read with the merger, which needs it.
        *built = static_cast<bool>(x.araSelector);
        return true;
    case kRowWng:
        if (numBands <= 0) return true;
        vizivOraLog("**** SerialARA_ARA WNG Reduction %d %d ****\n", numMics, numBands);
        readAraWngReduction(parser, node, &x.wngRecord, numMics, numBands, &x.wngCoefficients);
        x.wng.reset(new WngReduction(x.wngRecord, x.wngCoefficients.count));
        // At least one channel, so the frame is usable even if the record names no source beams.
        x.wngSB = SBFrame(std::max(x.wngRecord.m_nSourceBeamsP, 1), numBands);
        break;
    case kRowMicDecay:
        if (numMics <= 0 || m_deciRate <= 0) return true;
        readMicDecayDetector(node, &x.decayRecord, numMics, m_deciRate);
        x.decay.reset(new MicDecayDetector(x.decayRecord));
        // One entry per microphone, since the detector fills this array through a bare pointer.
        // The size also bounds the loop that applies the gains, and 1 leaves a microphone
        // unchanged.
        x.decayGains.assign(static_cast<size_t>(numMics), 1.0f);
        break;
    case kRowOcclusion:
        // Needs the echo canceller and exactly two microphones; any other layout is logged and the
        // build continues without the detector.
        if (!micPath->aec || numMics != kOcclusionMics) {
            vizivOraLog("MicOcclusionDetector Config Error!\n");
            return true;
        }
        vizivOraLog("**** Mic Occlusion Detector CONFIG ****\n");
        parseMicOcclusionDetectorConfig(node, &x.occlusionRecord);
        x.occlusion.reset(new MicOcclusionFallback(x.occlusionRecord));
        break;
    default:
        return true;
    }
    *built = true;
    return true;
}

bool GenericAFE::buildAbsentExtraRow(int32_t row) {
    // A missing merger row is only worth a message when no GroupBeamMerger takes its place.
    if (row == kRowAraMerger && !parser.findModule("ASR", "GroupBeamMerger", 0))
        vizivOraLog("SerialARA_BeamMerger or GroupBeamMerger: Beam merger must be present for AEC_ARA \n");
    return true;
}

bool GenericAFE::buildRoomDetectorRow(JsonNode *node, bool *built) {
    if (numBands <= 0) return true;
    MicPathExtras &x = micExtrasState();
    readAutoRad(parser, numMics, workingRefs, processingRate, micPath->filterBank, node, &x.radRecord);
    // The record must define the detector's own canceller; otherwise the row is skipped and x.room
    // stays null, which turns detectRoomInPath off.
    if (!x.radRecord.m_separateRadAecDefined) {
        vizivOraLog("Room Adaptation is defined but no AEC found");
        return true;
    }
    x.room.reset(new RoomPositionDetector(x.radRecord, makeRrcResponseSource(x.radRecord.rrc)));
    // Held within the existing microphones: with 4 of them, 9 becomes 3 and -1 becomes 0.
    // detectRoomInPath copies this channel into channel 0 of the detector's input.
    x.roomMicChannel = std::min(std::max(globals.radMicChannel, 0), std::max(numMics - 1, 0));
    *built = true;
    return true;
}

// Serves both the EVD and the second beam former. The references below pick one set of record,
// coefficients and block, so the two never share state.
bool GenericAFE::buildExtraBeamFormer(bool evd, JsonNode *node, bool *built) {
    if (numBands <= 0) return true;
    MicPathExtras &x = micExtrasState();
    vizivOraLog(evd ? "**** EVD BeamFormer CONFIG ****\n" : "**** Second ABF CONFIG ****\n");
    ConfSBABF &record = evd ? x.evdRecord : x.abf2Record;
    AlignedBuffer &coefficients = evd ? x.evdCoefficients : x.abf2Coefficients;
    // The one place in these rows where the build reports failure instead of skipping the block.
    if (!readSbAbf(parser, numMics, processingRate, micPath->filterBank, node, &record, &coefficients)) return false;
    // Set after reading and before the constructor, which takes the record with the device's real
    // microphone count.
    record.m_nMics = numMics;
    std::unique_ptr<VSBABF> &block = evd ? x.evd : x.abf2;
    block.reset(new VSBABF(record, coefficients.count));
    block->setEnabled(true);
    *built = true;
    return true;
}

bool GenericAFE::buildSerialAra(bool ext, JsonNode *node, bool *built) {
    if (numBands <= 0) return true;
    MicPathExtras &x = micExtrasState();
    vizivOraLog(ext ? "**** SerialARA_EXT CONFIG ****\n" : "**** Serial ARA CONFIG ****\n");
    ConfSB_AEC_ARA &record = ext ? x.serialAraExtRecord : x.serialAraRecord;
    parseSB_AEC_ARA(parser, m_nBeams, processingRate, m_deciRate, micPath->filterBank, node, &record);
    // Fills in the geometry the parser leaves to the path, including the target count read below,
    // so it must precede the constructor.
    setSerialAraContext(&record);
    std::unique_ptr<VSB_AEC_ARA> &block = ext ? x.serialAraExt : x.serialAra;
    block.reset(new VSB_AEC_ARA(record));
    // The targets are those of the previous frame, as in the beam former.
    block->setUsePreviousInput(true);
    block->setAdapt(true);
    block->setEnabled(true);
    // Only the plain row sets the target count and sizes the output frame. The extension is
    // compared with it, and a mismatch is logged while the block is still built.
    if (!ext) {
        x.serialAraTargets = record.m_nInputsToAdapt;
        x.serialAraDynamic = record.refTarSelectorPresent;
        x.serialAraSB = SBFrame(std::max(x.serialAraTargets, 1), numBands);
    } else if (record.m_nInputsToAdapt != x.serialAraTargets) {
        vizivOraLog("Number of target beams in Serial ARA & Ext ARA did not match \n");
    }
    *built = true;
    return true;
}

// The canceller's own frame geometry: its inputs and its references are the
// beam former's beams; the targets are the "Adapted Inputs Indexes" when
// given, else one per reference list, else the selector's target count,
// else every beam.
void GenericAFE::setSerialAraContext(ConfSB_AEC_ARA *record) const {
    record->m_nBands = record->numBands;
    record->m_samplingRate = record->samplingRate;
    record->m_deciRate = record->deciRate;
    record->m_refSigEnThresh = record->refSigEnThresh;
    record->m_nInputs = m_nBeams;
    record->m_nRefs = m_nBeams;
    // Only the first canceller's lists are counted; without cancellers the count is 0 and the next
    // rule decides.
    const int32_t lists =
        record->cancellers.empty() ? 0 : static_cast<int32_t>(record->cancellers[0].inputReferences.size());
    // The first rule that yields a positive count wins. Two adapted indexes give 2 even if there
    // are three reference lists; without indexes those lists give 3; with neither and no selector
    // count, 8 beams give 8.
    if (record->adaptedInputs.count > 0)
        record->m_nInputsToAdapt = record->adaptedInputs.count;
    else if (lists > 0)
        record->m_nInputsToAdapt = lists;
    else if (record->refTarSelectorPresent && record->refTarSelector.m_numTarBeams > 0)
        record->m_nInputsToAdapt = record->refTarSelector.m_numTarBeams;
    else
        record->m_nInputsToAdapt = m_nBeams;
}

bool GenericAFE::buildAraMerger(JsonNode *node, bool *built) {
    MicPathExtras &x = micExtrasState();
    // Without a serial ARA row read earlier this falls back to a single target.
    const int32_t targets = std::max(x.serialAraTargets, 1);
    vizivOraLog("**** SerialARA_BeamMerger CONFIG ****\n");
    readSnrBeamMerger(node, &x.araMergerRecord, targets, processingRate, 0);
    x.araMerger.reset(new SerialARA_BeamMerger(x.araMergerRecord, targets, numBands, processingRate, m_deciRate));
    *built = true;
    JsonNode *selector = parser.findModule("ASR", "SerialARA_BeamSelector", 1);
    // The merger is already marked as built, so a missing selector costs only the selector. Its
    // own row creates nothing and just reports whether this step made one.
    if (!selector) {
        vizivOraLog("SerialARA_BeamSelector. SNR beam selector config must be present for AEC_ARA with ARA Beam Merger \n");
        return true;
    }
    vizivOraLog("\n**** SerialARA Beam Selector CONFIG ****\n");
    readSnrBeamSelector(selector, &x.araSelectorRecord, targets);
    x.araSelector.reset(new BeamSelector(x.araSelectorRecord, targets, m_frameLen, m_deciRate));
    return true;
}

// The frames of the further rows, once every row is read, and the checks
// that need the whole path: the SIR selector's table comes from the
// ABFNonPlayback's adapted inputs (the beam, then the beams it cancels).
void GenericAFE::finishMicExtras() {
    // No extras means no such row was configured, and nothing needs sizing.
    if (!micPath->extras) return;
    MicPathExtras &x = *micPath->extras;
    MicPath &p = *micPath;
    if (numBands <= 0) return;
    // Wide enough for the beams or the microphones, whichever are more: 6 beams and 4 microphones
    // give 6 channels. copyToRes fills the leading ones from the microphones.
    if (x.res) x.resIn = SBFrame(std::max(m_nBeams, numMics), numBands);
    if (x.res && p.abf)
        x.abfLcb.reset(new LcbFilterState(numBands, p.abfRecord.m_nMics, p.abfRecord.m_nInputsToAdapt,
                                          p.abfCoefficients.floats(), p.abfRecord.m_nCoefs));
    // At least one channel each, so the copy into channel 0 has a target. detectRoomInPath limits
    // its copies to the smaller of the two frames.
    if (x.room) {
        x.roomMicSB = SBFrame(std::max(numMics, 1), numBands);
        x.roomRefSB = SBFrame(std::max(workingRefs, 1), numBands);
    }
    // formNonPlaybackBeams tests this flag before it touches the selector, so a refused table
    // turns those beams off instead of failing the build.
    x.sirUsable = buildSirTable();
    // The synthesis bank may be left unset; the analysis bank is then used for both directions.
    sizeSerialAra(p.synthesisBank.m_filterPtr ? p.synthesisBank : p.filterBank);
}

void GenericAFE::applyStartContext() {
    ProcessingContext start;
    start.deviceFlags = 1;
    setProcessingContext(start);
}

// Fills one row of 1 + nulls entries per beam: the beam itself, then the beams it cancels. With 6
// beams and 2 nulls that makes 18 entries, and the row of beam 2 starts at 12 / 2 = 6. Returns
// false without the selector or the second beam former.
bool GenericAFE::buildSirTable() {
    MicPathExtras &x = *micPath->extras;
    if (!x.sir || !x.abf2) return false;
    const int32_t nulls = std::max(x.sirRecord.m_nRefsPerInput, 0);
    const std::vector<AdaptedInputInfo> &inputs = x.abf2->adaptedInputs();
    const std::vector<UseRefInfo> &refs = x.abf2->useRefInfo();
    // The beam former must adapt exactly one input per beam, and hold enough references for each,
    // since the loop below reads that many slots of every input.
    if (static_cast<int32_t>(inputs.size()) != m_nBeams || x.abf2->refsPerInput() < nulls) {
        vizivOraLog("SIRBeamSelector: the second ABF adapts %d beams with %d references each; %d beams with %d null "
                    "beams are needed\n",
                    static_cast<int32_t>(inputs.size()), x.abf2->refsPerInput(), m_nBeams, nulls);
        return false;
    }
    x.sirTable.assign(static_cast<size_t>(m_nBeams * (1 + nulls)), -1);
    for (int32_t i = 0; i < m_nBeams; ++i) {
        int32_t *entry = x.sirTable.data() + i * (1 + nulls);
        entry[0] = inputs[i].inIndex;
        for (int32_t j = 0; j < nulls; ++j) {
            const int32_t slot = inputs[i].slotRef[j];
            // The slot is not a beam number but an index into the reference list, which names the
            // beam. A slot outside the list becomes -1 and is refused by the check that follows.
            const int32_t beam = slot >= 0 && slot < static_cast<int32_t>(refs.size()) ? refs[slot].m_refIndex : -1;
            if (beam < 0 || beam >= m_nBeams || entry[0] < 0 || entry[0] >= m_nBeams) {
                vizivOraLog("SIRBeamSelector: beam %d names null beam %d outside the %d beams\n", entry[0], beam,
                            m_nBeams);
                // One bad entry rejects the whole table. The rows filled so far stay in memory,
                // but the false result keeps them from being used.
                return false;
            }
            entry[1 + j] = beam;
        }
    }
    // One level per beam, allocated only once the table is complete. formNonPlaybackBeams copies
    // the beam levels in here before each selection.
    x.sirEnergies.assign(static_cast<size_t>(m_nBeams), 0.0f);
    return true;
}

}  // namespace voxdsp
