// The microphone path's per-sub-block stages: the level meters, the echo
// and interference cancellers, NDVC, the LCB, the beam formers and the beam
// mergers.
#include <algorithm>
#include <cmath>

#include "afe_control.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {

using namespace micpath;

// When the V2 canceller exists it takes over the whole step. Otherwise the AEC works in place:
// micSB is both its input and its output, so the stages that run later on micSB see the cancelled
// signal and the raw sub-bands are gone.
void GenericAFE::cancelEcho() {
    MicPath &p = *micPath;
    if (p.aecV2) {
        cancelEchoV2();
        return;
    }
    if (!p.aec) return;
    // Learns while the reference plays, never while the alarm holds it.
    p.aec->setAdapt(p.referencePresent && !alarmSounding());
    p.aec->process(p.micSB, p.refSB, p.micSB, 0);
    // Must follow the canceller, because the powers are read from micSB, which now holds its
    // output.
    keepBinPowers();
    p.erleDb = erleOf(sumEnergy(p.aec->inputEnergy()), sumEnergy(p.aec->outputEnergy()));
    p.echoMeasure = p.erleDb;
    p.aecDiverged = p.aec->diverged();
    p.arbitrationValid = true;
    p.echoStageRan = true;
}

// The power of every bin of the first microphone's echo-cancelled sub-bands.
void GenericAFE::keepBinPowers() {
    MicPath &p = *micPath;
    // The smaller of the two sizes bounds the loop. The integer division drops a partial group:
    // with four bins to a group, 514 powers give 128 groups and the last two entries are left
    // untouched.
    const int32_t groups = std::min(p.micSB.capacity, static_cast<int32_t>(p.binPowers.size()) / kBinsPerVcplx);
    for (int32_t g = 0; g < groups; ++g) {
        const vcplx &v = p.micSB.at(0, g);
        for (int32_t lane = 0; lane < kBinsPerVcplx; ++lane)
            p.binPowers[static_cast<size_t>(g * kBinsPerVcplx + lane)] = v.re[lane] * v.re[lane] + v.im[lane] * v.im[lane];
    }
    p.binPowersReady = groups > 0;
}

// The SPL meter on the first microphone, before the input gain.
void GenericAFE::meterLevel() {
    MicPath &p = *micPath;
    const int32_t length = p.micWork.capacity;
    if (!p.splEnabled || length <= 0) return;
    float sum = 0.0f;
    for (int32_t j = 0; j < length; ++j) sum += p.micWork.at(0, j) * p.micWork.at(0, j);
    // One-pole smoothing of the mean square. With a smoothing of 0.9, an old energy of 0.01 and a
    // new mean square of 0.02, the result is 0.009 + 0.002 = 0.011.
    p.splEnergy = p.splSmoothing * p.splEnergy + (1.0f - p.splSmoothing) * sum / static_cast<float>(length);
    // The tiny addend keeps the logarithm finite on digital silence, where the level bottoms out
    // at -160 dB plus splFactor. An energy of 0.01 gives -20 dB plus splFactor.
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
        // The loudest microphone decides, so a single active channel is enough to keep the path
        // from counting as silent.
        largest = std::max(largest, p.micEnergy[ch]);
    }
    // Compares smoothed linear mean squares, not decibels. The test is inclusive, so an energy
    // exactly at the threshold still counts as silent.
    p.micSilent = largest <= p.micEnergyRecord.m_MicSilenceThreshold;
}

void GenericAFE::measureNoise() {
    MicPath &p = *micPath;
    if (!p.ndvc) return;
    // A negative volume marks "nothing to apply". Unless process overwrites it with zero or more,
    // the method returns and the gain set earlier stays.
    int32_t volume = -1;
    float gainDb = 0.0f;
    p.ndvc->process(p.micSB, &volume, &gainDb);
    if (volume < 0) return;
    const int code = setNDVCGain(gainDb, volume);
    if (code == 1) vizivOraLog("NDVC Gain modules not initialized, cannot set ndvc gain: error code = %d\n", code);
}

// Fills the same results as cancelEcho does with the older AEC: micSB cancelled in place, bin
// powers, ERLE, divergence and the two flags. The permission it stores in aecV2PermitA is read
// again by formBeamsV2, so this has to run before the beams of the same sub-block are formed.
void GenericAFE::cancelEchoV2() {
    MicPath &p = *micPath;
    // Adaptation needs an active reference; the utilities' detector decides
    // when they run, the path's own otherwise.
    p.aecV2PermitA = p.utilsV2 ? p.utilsV2->isReferenceActive() : p.referencePresent;
    p.aecV2->setState(p.aecV2PermitA, true, p.referencePresent, false, false, false, false, 1.0f, 1.0f,
                      static_cast<int32_t>(context.deviceFlags));
    p.aecV2->process(p.micSB, p.refSB, p.micSB);
    keepBinPowers();
    const float erle = p.aecV2->erleSmoothed(0);
    // The ERLE is taken from channel 0 alone. A NaN or infinity becomes 0 dB so that it cannot
    // spread into erleDb and echoMeasure.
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
    // The device test is for equality, not for a bit: flags of 80, which is 16 and 64 together, do
    // not qualify. cancelReferenceBeams and araReferenceBeams use the three objects named here
    // without testing them, so this condition is their precondition.
    return p.ara && p.refBeamSelector && p.abf && (context.deviceFlags == 16 || context.deviceFlags == 64);
}

// Forms the ABF beams, picks some of them as echo references and lets the ARA cancel those from
// the beams into araSB. The order matters: beamLevels first holds the ABF levels that the
// reference choice needs, and is then overwritten with the levels of the ARA output, from which
// the output beam is chosen.
void GenericAFE::cancelReferenceBeams() {
    MicPath &p = *micPath;
    p.abf->setAdapt(false);
    const bool adapting = p.referencePresent || ttsPlaying();
    p.ara->setAdapt(adapting);
    p.abf->process(p.micSB, p.beamSB);
    measureAbfBeams();
    // The pointer refers to storage owned by the control block or by the reference selector. It is
    // read again below when the references are excluded, so neither may change its list before
    // then.
    const int32_t *refs = araReferenceBeams();
    for (int32_t k = 0; k < MicPath::kAraReferenceSlots; ++k) {
        // Slots beyond the configured number of references get -1 and so take the zeroing branch,
        // as does a beam index out of range.
        const int32_t beam = k < p.araReferences ? refs[k] : -1;
        if (beam >= 0 && beam < p.beamSB.channels) {
            copySubbandChannel(p.beamSB, beam, p.araRefSB, k);
        } else {
            // araRefSB persists between sub-blocks. Without the clearing, an unused slot would
            // feed the canceller the beam copied there earlier.
            for (int32_t g = 0; g < p.araRefSB.capacity; ++g) p.araRefSB.at(k, g) = vcplx{};
        }
    }
    p.ara->process(p.beamSB, p.araRefSB, p.araSB, 0);
    p.erleDb = erleOf(sumEnergy(p.ara->inputEnergy()), sumEnergy(p.ara->outputEnergy()));
    p.echoMeasure = p.erleDb;
    p.aecDiverged = p.ara->diverged();
    p.arbitrationValid = true;
    p.echoStageRan = true;
    // From here beamLevels describes the cancelled beams. The levels of the ABF beams survive in
    // abfLevels, where measureAbfBeams copied them.
    for (int32_t b = 0; b < p.numBeams; ++b) {
        const float e = p.araSB.bandEnergy(b, 0, p.numBands);
        p.beamLevels[b] = std::isfinite(e) ? e : 0.0f;
    }
    if (!p.beamSelector) return;
    // While the canceller adapts, the reference beams are no candidates.
    if (adapting) {
        // The marks are rebuilt from nothing because the reference choice can differ from one
        // sub-block to the next, and a beam that is no longer a reference must become a candidate
        // again.
        std::fill(p.beamSelector->excluded.begin(), p.beamSelector->excluded.end(), 0);
        for (int32_t k = 0; k < p.araReferences; ++k) {
            const int32_t beam = refs[k];
            if (beam >= 0 && beam < static_cast<int32_t>(p.beamSelector->excluded.size())) p.beamSelector->excluded[beam] = 1;
        }
    }
    p.beamSelector->selectBeam(p.beamLevels.data(), nullptr, 0, adapting);
    // Keeps the index inside the beam array: with six beams, -1 becomes 0 and 9 becomes 5.
    selectedBeam = std::min(std::max(p.beamSelector->selectedBeam, 0), p.numBeams - 1);
}

// The beams the ARA cancels: those setAraReferenceBeam fixed, else the
// reference beam selector's choice from the ABF's beam levels.
const int32_t *GenericAFE::araReferenceBeams() {
    MicPath &p = *micPath;
    // A fixed list counts only when it covers all the references in use. With two references, a
    // list of one beam is ignored and the selector chooses, since the caller reads araReferences
    // entries through the returned pointer.
    if (control && !control->araReferenceBeams.empty() &&
        static_cast<int32_t>(control->araReferenceBeams.size()) >= p.araReferences)
        return control->araReferenceBeams.data();
    p.refBeamSelector->selectReferenceBeams(p.beamLevels.data());
    return p.refBeamSelector->refs;
}

// The AIC turns the microphones and a copy of the references directly into beams. On arbitration
// devices a separate AEC then cleans one microphone. It runs after the AIC, which therefore still
// sees that microphone uncancelled, and only this branch updates the ERLE and sets echoStageRan.
// The divergence flag stays the AIC's.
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
    // The localizer works on the levels just measured, and its result has to reach the selector
    // before selectBeam runs to count for this sub-block.
    if (p.localizer) {
        p.localizer->localize(p.beamLevels.data(), true);
        p.beamSelector->markExcluded(p.localizer->allowed.data());
    }
    p.beamSelector->selectBeam(p.beamLevels.data(), nullptr, 0, false);
    selectedBeam = std::min(std::max(p.beamSelector->selectedBeam, 0), p.numBeams - 1);
}

// Turns all the sub-band microphone channels back into time signal, then copies out only the
// channels that both frames have.
void GenericAFE::synthesiseAecOutput(Frame<float> &aecOut, int32_t offset) {
    MicPath &p = *micPath;
    p.aecSynthesis->synthesiseAll(p.micSB, p.aecTime);
    for (int32_t c = 0; c < p.aecTime.channels && c < aecOut.channels; ++c) copyOut(p.aecTime, c, aecOut, c, offset);
}

// Puts the LCB's beam, or silence, into one reference channel and delays the microphones and the
// other reference channels through ring buffers. The filter runs first because it needs the
// present microphone values, which the ring then replaces in micSB with older ones.
void GenericAFE::runLcb() {
    MicPath &p = *micPath;
    if (!p.lcb || !p.lcbEnabled) return;
    // Sub-blocks of the running utterance or diagnostics period.
    p.lcbCounter = utteranceRunning() || diagnosticsRunning() ? p.lcbCounter + 1 : 0;
    // The counter is already 1 on the first sub-block of a run, so a limit of 100 lets the filter
    // work for 99 sub-blocks. Outside a run it stays 0 and the reference alone decides, given a
    // positive limit.
    const bool filter = p.lcbCounter < p.lcbUtteranceLimit && p.referencePresent;
    // filterLcb adds into this frame, so it must start at zero. The zeros are also what the
    // reference channel receives when the filter is off or a band group lies outside its range.
    for (int32_t g = 0; g < p.lcbOut.capacity; ++g) p.lcbOut.at(0, g) = vcplx{};
    if (filter) filterLcb();
    if (p.lcbRefChannel < p.refSB.channels) copySubbandChannel(p.lcbOut, 0, p.refSB, p.lcbRefChannel);
    const int32_t micSize = static_cast<int32_t>(p.lcbMicRing.size());
    const int32_t refSize = static_cast<int32_t>(p.lcbRefRing.size());
    if (micSize > 1) {
        // Writing the current slot and reading the next one gives a delay of the ring size less
        // one. With three slots, position 4 writes slot 1 and reads slot 2, last written at
        // position 2, two sub-blocks ago. A ring of one or none means no delay.
        SBFrame &current = p.lcbMicRing[p.lcbPosition % micSize];
        std::copy(p.micSB.data, p.micSB.data + p.micSB.total, current.data);
        const SBFrame &oldest = p.lcbMicRing[(p.lcbPosition + 1) % micSize];
        std::copy(oldest.data, oldest.data + oldest.total, p.micSB.data);
    }
    if (refSize > 1) {
        SBFrame &current = p.lcbRefRing[p.lcbPosition % refSize];
        const SBFrame &oldest = p.lcbRefRing[(p.lcbPosition + 1) % refSize];
        for (int32_t c = 0; c < p.refSB.channels; ++c) {
            // This channel already carries the beam written above. Passing it through the ring
            // would overwrite it with an old value.
            if (c == p.lcbRefChannel) continue;
            copySubbandChannel(p.refSB, c, current, c);
            copySubbandChannel(oldest, c, p.refSB, c);
        }
    }
    // The counter wraps at a multiple of both ring sizes, so neither ring jumps a slot. With sizes
    // 3 and 4 it wraps after 11, where the slots are 2 and 3, and both go on at slot 0.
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
        // Each group's coefficients take up valuesAllBeams values, the first source beam's at the
        // front. Stepping by the full count skips the other beams.
        const float *c = state.coefficients + static_cast<size_t>(g) * state.valuesAllBeams * kFloatsPerValue;
        vcplx &out = p.lcbOut.at(0, g);
        for (int32_t m = 0; m < state.numMics; ++m) {
            vcplx *h = history + static_cast<size_t>(m) * taps;
            // Shifts the history by one place, dropping the oldest value and freeing h[0] for the
            // newest. The ranges overlap, so the copy has to run from the back. At least one tap
            // is required; with exactly one the shift is empty.
            std::copy_backward(h, h + taps - 1, h + taps);
            h[0] = p.micSB.at(m, g);
            for (int32_t t = 0; t < taps; ++t) {
                // Coefficients are ordered by microphone, then by tap. With four taps, microphone
                // 1 and tap 2 give value 6, which starts at float 48 of the group.
                const float *wRe = c + static_cast<size_t>(m * taps + t) * kFloatsPerValue;
                const float *wIm = wRe + kBinsPerVcplx;
                for (int32_t lane = 0; lane < kBinsPerVcplx; ++lane) {
                    // A plain complex product without conjugation: a weight of 2+1i and a value of
                    // 3+4i add 6-4 = 2 to the real part and 8+3 = 11 to the imaginary part.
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
    // Taken before either stage because both write back into micSB. Afterwards the input energy
    // could no longer be measured.
    const float before = subbandEnergy(p.micSB);
    if (p.serialAec) {
        for (int32_t i = 0; i < p.serialAec->stageCount(); ++i)
            p.serialAec->stage(i).setAdaptationMaster(p.referencePresent);
        p.serialAec->process(p.micSB, p.refSB, p.micSB);
    }
    if (rrc) {
        // An utterance or a diagnostics run is not learnt as echo.
        rrc->setEnable(p.referencePresent && !utteranceRunning() && !diagnosticsRunning());
        rrc->process(p.micSB, p.refSB, p.micSB);
    }
    const float chain = erleOf(before, subbandEnergy(p.micSB));
    // The echo measure is the last stage's: the RRC's own, else the chain's.
    p.echoMeasure = rrc ? rrc->getERLE() : chain;
    // When the first-stage AEC exists, erleDb is left as it was and the result of this chain shows
    // only in echoMeasure.
    if (!p.aec) p.erleDb = chain;
    p.arbitrationValid = true;
    p.echoStageRan = true;
}

void GenericAFE::measureBeams() {
    MicPath &p = *micPath;
    for (int32_t b = 0; b < p.numBeams; ++b) {
        const float e = p.beamSB.bandEnergy(b, 0, p.numBands);
        // A non-finite energy is stored as zero, since comparisons with a NaN are false and would
        // upset any ranking of the beams.
        p.beamLevels[b] = std::isfinite(e) ? e : 0.0f;
    }
}

// The ABF's beams: their levels are also what the reports read.
void GenericAFE::measureAbfBeams() {
    MicPath &p = *micPath;
    measureBeams();
    // A separate copy is needed because cancelReferenceBeams later reuses beamLevels for the
    // cancelled beams. abfLevels must be at least as long as beamLevels.
    std::copy(p.beamLevels.begin(), p.beamLevels.end(), p.abfLevels.begin());
}

void GenericAFE::formBeamsV2() {
    MicPath &p = *micPath;
    const int32_t device = static_cast<int32_t>(context.deviceFlags);
    // The normal-noise set while AEC_V2 may not adapt.
    p.fbfV2->alternateSet = p.aecV2 && !p.aecV2PermitA;
    p.fbfV2->setMode(p.referencePresent, false, false, false, device);
    p.fbfV2->process(p.micSB, p.beamSB);
    // This path makes no choice among the beams. Beam 0 stands until mergeBeams reports a merger's
    // centre beam.
    selectedBeam = 0;
    if (!p.araV2) {
        measureBeams();
        return;
    }
    const bool referenceActive = p.utilsV2 ? p.utilsV2->isReferenceActive() : p.referencePresent;
    // Without the utilities the microphone counts as active and the level ratio as 1, so the ARA
    // still gets a usable state.
    const bool microphoneActive = p.utilsV2 ? p.utilsV2->isMicrophoneActive() : true;
    const float micLevel = p.utilsV2 ? p.utilsV2->micLevelRatio() : 1.0f;
    p.araV2->setState(referenceActive, microphoneActive, 0, p.referencePresent ? 1 : 0, 0, false, false, 0, false, 0.0f,
                      micLevel, device);
    // Writes to araSB and leaves the fixed beams in beamSB. The levels below are therefore those
    // of the cancelled beams.
    p.araV2->process(p.beamSB, p.araSB);
    for (int32_t b = 0; b < p.numBeams; ++b) {
        const float e = p.araSB.bandEnergy(b, 0, p.numBands);
        p.beamLevels[b] = std::isfinite(e) ? e : 0.0f;
    }
}

// The first former that applies wins: the V2 beam former, the non-playback beams, the serial ARA
// stage, then the ABF. The two calls in the middle return true when they have done the work, and
// false hands over to the next choice.
void GenericAFE::formBeams() {
    MicPath &p = *micPath;
    if (p.fbfV2) {
        formBeamsV2();
        return;
    }
    if (formNonPlaybackBeams()) return;
    if (formSerialAraBeams()) return;
    if (p.abf) {
        p.abf->setAdapt(!p.referencePresent && !voiceMessagingOn());
        p.abf->process(p.micSB, p.beamSB);
        measureAbfBeams();
        if (p.beamSelector) {
            p.beamSelector->selectBeam(p.beamLevels.data(), nullptr, 0, false);
            selectedBeam = std::min(std::max(p.beamSelector->selectedBeam, 0), p.numBeams - 1);
        }
    } else {
        // With no beam former the first microphone becomes beam 0. beamLevels is not measured on
        // this branch.
        for (int32_t g = 0; g < p.micSB.capacity; ++g) p.beamSB.at(0, g) = p.micSB.at(0, g);
        selectedBeam = 0;
    }
}

// Produces the single output signal in beamOut. The serial ARA's merger goes first; without a
// merge synthesis the selected beam is synthesised alone; otherwise the V2 merger or the group
// merger combines the beams into one channel. It relies on the levels and on selectedBeam left by
// the beam-forming step.
void GenericAFE::mergeBeams() {
    MicPath &p = *micPath;
    if (mergeSerialAraBeams()) return;
    const SBFrame &beams = p.araOutput ? p.araSB : p.beamSB;
    if (!p.mergeSynthesis) {
        p.beamSynthesis->selectOutput(beams, selectedBeam, p.beamOut);
        return;
    }
    if (p.mergerV2) {
        p.mergerV2->setPlaybackState(false, false, p.referencePresent, static_cast<int32_t>(context.deviceFlags));
        // The merger reads the ratios and the smoothed floor held by araV2, so araV2 must exist
        // and have processed this sub-block first.
        p.mergerV2->process(p.araV2->ratioCopy().data(), p.araV2->smoothedFloor().data(), p.mergeWeights.data(), beams,
                            p.mergedSB);
        p.mergeSynthesis->selectOutput(p.mergedSB, 0, p.beamOut);
        // A forced beam within range keeps selectedBeam as it is. A negative number or one past
        // the last beam means that nothing is forced, and the merger's centre is reported.
        if (forcedBeam < 0 || forcedBeam >= p.numBeams) selectedBeam = p.mergerV2->centreBeam();
        return;
    }
    p.beamMetric->computeMetrics(p.beamLevels.data(), p.beamMetrics.data());
    p.groupMerger->merge(p.beamSB, p.mergedSB, p.beamMetrics.data(), p.mergeWeights.data());
    p.mergeSynthesis->selectOutput(p.mergedSB, 0, p.beamOut);
    // The merged group's centre is the beam the front end reports.
    if (forcedBeam < 0 || forcedBeam >= p.numBeams) selectedBeam = p.groupMerger->getCentreBeam();
}

}  // namespace voxdsp
