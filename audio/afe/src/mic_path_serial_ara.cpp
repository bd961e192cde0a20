// The serial ARA stage of the microphone path: the beam former (the EVD beam
// former when configured, else the ABF) forms the beams; the serial ARA
// (its external-output twin while the playback leaves through line-out or
// Bluetooth) cancels from its target beams what the reference beams
// predict; the white-noise-gain reduction mixes in its parallel beams; the
// ARA's beam selector picks a target and its merger sums the targets.
#include <algorithm>
#include <cmath>

#include "generic_afe.h"
#include "mic_path.h"
#include "mic_path_extras.h"

namespace voxdsp {

using namespace micpath;

namespace {

// Counts silence toward the canceller's reset after a quiet period.
constexpr int32_t kCountSilence = 1;

// The output devices whose playback leaves the device (line-out and the
// Bluetooth types of the playback modes the cancellers share).
bool externalOutput(uint32_t deviceFlags) {
    constexpr uint32_t kLineOut = 2 | 4 | 8 | 128, kBluetooth = 16 | 32 | 64;
    const bool oneType = deviceFlags != 0 && (deviceFlags & (deviceFlags - 1)) == 0;
    return oneType && (deviceFlags & (kLineOut | kBluetooth)) != 0;
}

float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

bool GenericAFE::serialAraUsable() const {
    const MicPathExtras *x = micExtrasIfAny();
    return x && x->serialAra && (x->evd || micPath->abf) && x->serialAraTargets > 0;
}

bool GenericAFE::formSerialAraBeams() {
    MicPathExtras *x = micExtrasIfAny();
    if (x) x->serialAraRan = false;
    if (!serialAraUsable()) return false;
    MicPath &p = *micPath;
    VSBABF &former = x->evd ? *x->evd : *p.abf;
    former.setAdapt(!p.referencePresent && !voiceMessagingOn());
    former.process(p.micSB, p.beamSB);
    measureAbfBeams();
    VSB_AEC_ARA &ara = x->serialAraExt && externalOutput(context.deviceFlags) ? *x->serialAraExt : *x->serialAra;
    ara.process(p.beamSB, p.beamSB, x->serialAraSB, p.beamLevels.data(), p.referencePresent, kCountSilence);
    mixParallelBeams(ara);
    const std::vector<AdaptedInputInfo> &targets = ara.adaptedInputs();
    for (int32_t t = 0; t < x->serialAraSB.channels; ++t) {
        x->serialAraLevels[t] = finiteOrZero(x->serialAraSB.bandEnergy(t, 0, p.numBands));
        // The cleaned target replaces its beam for what follows.
        const int32_t beam = t < static_cast<int32_t>(targets.size()) ? targets[t].inIndex : -1;
        if (beam >= 0 && beam < p.beamSB.channels) copySubbandChannel(x->serialAraSB, t, p.beamSB, beam);
    }
    measureBeams();
    p.erleDb = erleOf(sumEnergy(ara.inputEnergy()), sumEnergy(ara.outputEnergy()));
    p.aecDiverged = p.aecDiverged || ara.diverged();
    x->serialAraRan = true;
    selectSerialAraBeam(targets);
    return true;
}

// The white-noise-gain reduction: weights from the microphones' power while
// neither the far end nor an utterance speaks, and the ARA's noise shares;
// the parallel beams are mixed into the targets they stand beside.
void GenericAFE::mixParallelBeams(const VSB_AEC_ARA &ara) {
    MicPathExtras &x = *micPath->extras;
    if (!x.wng) return;
    MicPath &p = *micPath;
    const int32_t targets = x.serialAraSB.channels;
    for (int32_t t = 0; t < targets; ++t) x.serialAraRatios[t] = ara.ratio(t);
    x.wng->update(p.micSB, p.referencePresent, utteranceRunning(), x.wngRecord.parallelBF, targets, 2 * p.numBands,
                  x.serialAraRatios.data());
    x.wng->beamform(p.micSB, x.wngSB);
    const float main = x.wng->mainWeight(), parallel = x.wng->parallelWeight();
    const int32_t mixed = std::min(targets, x.wngSB.channels);
    for (int32_t t = 0; t < mixed; ++t)
        for (int32_t g = 0; g < x.serialAraSB.capacity && g < x.wngSB.capacity; ++g) {
            vcplx &out = x.serialAraSB.at(t, g);
            const vcplx &side = x.wngSB.at(t, g);
            for (int32_t lane = 0; lane < kBinsPerVcplx; ++lane) {
                out.re[lane] = main * out.re[lane] + parallel * side.re[lane];
                out.im[lane] = main * out.im[lane] + parallel * side.im[lane];
            }
        }
}

// The ARA's own selector picks among its targets, reported as the target's
// beam; without it the beam selector picks among the cleaned beams.
void GenericAFE::selectSerialAraBeam(const std::vector<AdaptedInputInfo> &targets) {
    MicPathExtras &x = *micPath->extras;
    MicPath &p = *micPath;
    if (x.araSelector) {
        x.araSelector->selectBeam(x.serialAraLevels.data(), nullptr, 0, false);
        const int32_t count = x.serialAraSB.channels;
        x.serialAraTarget = std::min(std::max(x.araSelector->selectedBeam, 0), count - 1);
        const int32_t beam =
            x.serialAraTarget < static_cast<int32_t>(targets.size()) ? targets[x.serialAraTarget].inIndex : 0;
        selectedBeam = std::min(std::max(beam, 0), p.numBeams - 1);
        return;
    }
    x.serialAraTarget = 0;
    if (!p.beamSelector) return;
    p.beamSelector->selectBeam(p.beamLevels.data(), nullptr, 0, false);
    selectedBeam = std::min(std::max(p.beamSelector->selectedBeam, 0), p.numBeams - 1);
}

// The ARA's merger over its targets, weighed by the energy of every
// four-bin block of each target; while an utterance runs the speech biases
// hold.
bool GenericAFE::mergeSerialAraBeams() {
    MicPathExtras *x = micExtrasIfAny();
    if (!x || !x->serialAraRan || !x->araMerger || !x->araMergeSynthesis) return false;
    const SBFrame &targets = x->serialAraSB;
    const int32_t entries = targets.capacity;
    for (int32_t t = 0; t < targets.channels; ++t)
        for (int32_t j = 0; j < entries; ++j) {
            const vcplx &v = targets.at(t, j);
            float e = 0.0f;
            for (int32_t lane = 0; lane < kBinsPerVcplx; ++lane) e += v.re[lane] * v.re[lane] + v.im[lane] * v.im[lane];
            x->serialAraBandTable[static_cast<size_t>(t * entries + j)] = finiteOrZero(e);
        }
    x->araMerger->merge(targets, x->araMergedSB, x->serialAraBandTable.data(), x->serialAraTarget, utteranceRunning());
    x->araMergeSynthesis->selectOutput(x->araMergedSB, 0, micPath->beamOut);
    return true;
}

// The frames of the serial ARA stage, once the whole path is read.
void GenericAFE::sizeSerialAra(const ConfDFTFilterBank &synthesis) {
    MicPathExtras &x = *micPath->extras;
    if (!x.serialAra) return;
    const int32_t targets = x.serialAraSB.channels;
    x.serialAraLevels.assign(static_cast<size_t>(targets), 0.0f);
    x.serialAraRatios.assign(static_cast<size_t>(targets), 0.0f);
    x.serialAraBandTable.assign(static_cast<size_t>(targets * x.serialAraSB.capacity), 0.0f);
    if (!x.araMerger) return;
    x.araMergedSB = SBFrame(1, numBands);
    x.araMergeSynthesis.reset(new SynthesisFront(1, synthesis, 0));
}

}  // namespace voxdsp
