/*
 * Runs echo cancellers one after another over subband frames, then a second pass against a delayed
 * copy of the echo the first pass removed. SerialAEC packs the chosen microphones into a work
 * frame, and each VSBAEC_RRC stage rewrites that frame in place, so a later stage sees what the
 * earlier ones left. ResidualReferenceCanceller takes input minus output as its echo estimate,
 * delays it in a ring and feeds it to the residual stages as their reference. It can also turn a
 * stage's filter taps into a time response, for which prepareImpulseResponse,
 * extractImpulseResponse and finishImpulseResponse run in that order.
 */
#include "voxdsp/serial_aec.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"
#include "voxdsp/fft.h"

namespace voxdsp {
namespace {

constexpr int32_t L = kBinsPerVcplx;
constexpr int32_t kRoundRobinGroup = 3;

std::vector<int32_t> indices(const AlignedBuffer &list) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < list.count; ++i) v.push_back(list.ints()[i]);
    return v;
}

// A channel outside either frame makes this a no-op, so the target keeps its old contents. When
// capacities differ only the shared groups are copied, and the rest of the target is left as it
// was.
void copyChannel(const SBFrame &from, int32_t fromChannel, SBFrame &to, int32_t toChannel) {
    if (fromChannel < 0 || fromChannel >= from.channels || toChannel < 0 || toChannel >= to.channels) return;
    const int32_t groups = std::min(from.capacity, to.capacity);
    for (int32_t g = 0; g < groups; ++g) to.at(toChannel, g) = from.at(fromChannel, g);
}

}  // namespace

VSBAEC_RRC::VSBAEC_RRC(const ConfSBAEC &record, bool useExternalDTD, bool saveDTDLevel)
    : SBAEC(record, settingsOf(record), Variant::kSerialStage), m_useExternalDTD(useExternalDTD), m_saveDTDLevel(saveDTDLevel) {
    // Starting from an empty range, the loop widens it to the span covering the reference slots,
    // clamped to the existing groups. With no slots the last group stays at -1 and the loop in
    // process does not run.
    m_firstGroup = groups();
    m_lastGroup = -1;
    for (const RefInfo &slot : refInfo()) {
        m_firstGroup = std::min(m_firstGroup, std::max(slot.groupLo, 0));
        m_lastGroup = std::max(m_lastGroup, std::min(slot.groupHi, groups() - 1));
    }
}

void VSBAEC_RRC::process(const SBFrame &input, const SBFrame &reference, SBFrame &output) {
    if (m_bypass) {
        SBAEC::process(input, reference, output, 0);  // the copy
        return;
    }
    // A frame that finds the flag set is spent on the reset and writes no output. Under SerialAEC
    // input and output are the same frame, so the signal passes through this stage unchanged.
    if (m_diverged) {
        resetCanceller();
        return;
    }
    // Must come before the band loop: SerialAEC passes the same frame as input and output, so the
    // input is overwritten as the groups are processed.
    measureEnergy(input, inputs(), m_inputEnergy);
    const bool frameFlag = latchFrameFlag(0);  // takes a pending reset as "not adapting"
    for (int32_t g = m_firstGroup; g <= m_lastGroup; ++g) {
        const bool ran = bandStep(input, reference, output, g, 0, frameFlag);
        if (ran && m_enableVss && adaptMaster()) updateCoherenceStepSizes(g);
    }
    measureEnergy(output, inputsToAdapt(), m_outputEnergy);
    for (int32_t i = 0; i < inputsToAdapt() && !m_diverged; ++i) {
        const int32_t channel = adaptedInputs()[i].inIndex;
        const float in = channel < inputs() ? m_inputEnergy[channel] : 0.0f;
        // The negated comparison also catches NaN, which a plain greater-than test would let
        // through. With input energy 2 the limit is 6, so an output of 7 marks divergence and the
        // next frame resets. Zero input tolerates only zero output.
        m_diverged = !(m_outputEnergy[i] <= 3.0f * in);
    }
}

// Sets the canceller-wide switch and the enable flag of each adapted input together, so the two
// levels agree after the call.
void VSBAEC_RRC::setAdaptationMaster(bool on) {
    setAdapt(on);
    for (AdaptedInputInfo &in : adaptedInputsMutable()) in.enable = on ? 1 : 0;
}

// Levels are laid out by bin, group after group, so values needs room for groups() * L floats. A
// pair index outside a group's list ends the read there and leaves the rest of values untouched.
void VSBAEC_RRC::getDTDLevels(float *values, int32_t pairIndex) const {
    if (!m_saveDTDLevel)
        afeLog("The value of DTD cannot be read for this instance since the m_saveDTDLevel is set to false!\n");
    for (int32_t g = 0; g < groups(); ++g) {
        const std::vector<SBAECPairStats> &pairs = m_aecGroups[g].pairs;
        if (pairIndex < 0 || pairIndex >= static_cast<int32_t>(pairs.size())) return;
        for (int32_t lane = 0; lane < L; ++lane) values[L * g + lane] = pairs[pairIndex].dtdLevel[lane];
    }
}

// Takes the same bin layout as getDTDLevels, and writes one set of levels to every pair of a
// group.
void VSBAEC_RRC::setDTDLevels(const float *values) {
    if (!m_useExternalDTD)
        afeLog("The value of DTD cannot be set for this instance since the m_useExternalDTD is set to false!\n");
    for (int32_t g = 0; g < groups(); ++g)
        for (SBAECPairStats &pair : m_aecGroups[g].pairs)
            for (int32_t lane = 0; lane < L; ++lane) pair.dtdLevel[lane] = values[L * g + lane];
}

SerialAEC::SerialAEC(const ConfSerialAEC &record)
    : m_mics(indices(record.micIndexes)), m_bands(record.nBands) {
    size_t longest = 0;
    for (int32_t i = 0; i < record.numAecs && i < static_cast<int32_t>(record.aecs.size()); ++i) {
        // Empty entries are skipped in both lists, which keeps m_stages and m_refs parallel. A
        // stage's position can therefore be lower than its index in the record.
        if (!record.aecs[i]) continue;
        m_stages.emplace_back(new VSBAEC_RRC(*record.aecs[i], false, false));
        m_refs.push_back(i < static_cast<int32_t>(record.refIndexes.size()) ? indices(record.refIndexes[i])
                                                                             : std::vector<int32_t>{});
        longest = std::max(longest, m_refs.back().size());
        // A stage may read more reference channels than its list names
        // ("Num Refs Per Input" above the list's length): those channels
        // exist and stay silent rather than being read past the frame.
        for (const UseRefInfo &use : m_stages.back()->useRefInfo())
            if (use.m_refSource == 1) longest = std::max(longest, static_cast<size_t>(std::max(use.m_refIndex, 0)) + 1);
    }
    m_micWork.init(static_cast<int32_t>(m_mics.size()), m_bands);
    // One reference work frame serves all stages, so it is sized for the most demanding one, with
    // at least one channel.
    m_refWork.init(static_cast<int32_t>(std::max<size_t>(longest, 1)), m_bands);
    m_spare.init(static_cast<int32_t>(m_mics.size()), m_bands);
}

void SerialAEC::process(const SBFrame &microphones, const SBFrame &references, SBFrame &output) {
    // Microphones are packed by list position: with m_mics holding 2 and 0, input channel 2 goes
    // to work channel 0 and channel 0 to work channel 1. The last loop undoes this mapping, and
    // output channels not in the list are not written.
    for (size_t i = 0; i < m_mics.size(); ++i) copyChannel(microphones, m_mics[i], m_micWork, static_cast<int32_t>(i));
    for (size_t s = 0; s < m_stages.size(); ++s) {
        for (size_t k = 0; k < m_refs[s].size(); ++k) copyChannel(references, m_refs[s][k], m_refWork, static_cast<int32_t>(k));
        m_stages[s]->process(m_micWork, m_refWork, m_micWork);
    }
    for (size_t i = 0; i < m_mics.size(); ++i) copyChannel(m_micWork, static_cast<int32_t>(i), output, m_mics[i]);
}

void SerialAEC::setAdaptation(bool on) {
    for (std::unique_ptr<VSBAEC_RRC> &stage : m_stages) stage->setEnabled(on);
}

ResidualReferenceCanceller::ResidualReferenceCanceller(const ConfRRCAEC &record)
    : SerialAEC(record.serialAec),
      m_delayFrames(std::max(record.rrcDelay, 0)),
      m_roundRobin(record.enableRoundRobin) {
    const float rate = static_cast<float>(record.samplingRate);
    // These bins bound the energies that getERLE compares; both sides must use the same range for
    // the ratio to mean anything.
    m_lo = freqToBin(static_cast<float>(record.adaptBandLoHz), m_bands, rate);
    m_hi = freqToBin(static_cast<float>(record.adaptBandHiHz), m_bands, rate);
    for (size_t i = 0; i < m_stages.size() && record.rrcAec; ++i) m_residual.emplace_back(new VSBAEC_RRC(*record.rrcAec, false, false));
    for (std::unique_ptr<VSBAEC_RRC> &stage : m_stages) stage->setAdaptationMaster(true);
    for (std::unique_ptr<VSBAEC_RRC> &stage : m_residual) stage->setAdaptationMaster(true);
    const int32_t mics = static_cast<int32_t>(m_mics.size());
    m_micCopy.init(mics, m_bands);
    m_estimate.init(mics, m_bands);
    m_delayed.init(mics, m_bands);
    m_single.init(1, m_bands);
    m_singleRef.init(1, m_bands);
    const size_t frame = static_cast<size_t>(mics) * (m_bands / L);
    // The ring has D + 1 slots so that a frame can be written before the one from D frames ago is
    // read. With D = 2 writing starts in slot 2, two slots ahead of slot 0. With D = 0 the single
    // slot is written and read back in the same call.
    m_ring.assign(frame * (m_delayFrames + 1), vcplx{});
    m_ringFill = m_delayFrames;  // D frames of zeros ahead of the first estimate
    m_ringWrite = m_delayFrames % (m_delayFrames + 1);

    m_tailLength = std::max(record.firstTailLength, 0);
    // Example: a tail of 2048 with a decimation of 128 gives 16 taps per band, and 256 bands give
    // an oversampling of 4.
    m_tapsPerBand = record.deciRate > 0 ? m_tailLength / record.deciRate : 0;
    m_oversampling = record.deciRate > 0 ? 2 * m_bands / record.deciRate : 0;
    for (int32_t s = 0; s < stageCount(); ++s) {
        std::vector<IrEntry> entries;
        const std::vector<RefInfo> &slots = m_stages[s]->refInfo();
        // Group ranges become inclusive bin ranges, clamped to the bands. If L is 4, groups 2 to 5
        // cover bins 8 to 23.
        for (int32_t k = 0; k < static_cast<int32_t>(slots.size()); ++k)
            entries.push_back({s, k, std::max(slots[k].groupLo, 0) * L,
                               std::min(slots[k].groupHi * L + L - 1, m_bands - 1)});
        m_irEntries.push_back(entries);
    }
    // Room for twice the taps as (re, im) pairs; the upper half is zero padding for the transform.
    // The minimum of one tap keeps the buffers non-empty.
    m_irTaps.assign(4 * static_cast<size_t>(std::max(m_tapsPerBand, 1)), 0.0f);
    m_irSpectrum = m_irTaps;
    m_irFull.assign(2 * (2 * static_cast<size_t>(m_tailLength) + 1), 0.0f);
    m_irTime.assign(2 * static_cast<size_t>(m_tailLength), 0.0f);
}

namespace {

bool powerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

void ResidualReferenceCanceller::prepareImpulseResponse(std::vector<float> &response) const {
    response.assign(static_cast<size_t>(m_tailLength), 0.0f);
}

// Builds one wide spectrum from the taps of many narrow bands. Here band selects an entry list of
// m_irEntries, one per stage, and is not a frequency bin. An early return leaves m_irFull at zero,
// so no result of an earlier call survives.
void ResidualReferenceCanceller::extractImpulseResponse(int32_t input, int32_t band) {
    std::fill(m_irFull.begin(), m_irFull.end(), 0.0f);
    const int32_t points = 2 * m_tapsPerBand;
    if (band < 0 || band >= static_cast<int32_t>(m_irEntries.size()) || !powerOfTwo(points)) return;
    // q is twice the oversampling, so a band's spectrum splits into q parts and its own share is
    // the two parts around its centre.
    const int32_t q = m_oversampling == 2 ? 4 : (m_oversampling == 4 ? 8 : 0);
    if (q == 0) return;  // another oversampling factor places nothing
    const int32_t fullEntries = 2 * m_tailLength + 1;
    auto place = [&](int32_t to, int32_t from, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            if (to + i < 0 || to + i >= fullEntries || from + i >= points) continue;
            m_irFull[2 * (to + i)] = m_irSpectrum[2 * (from + i)];
            m_irFull[2 * (to + i) + 1] = m_irSpectrum[2 * (from + i) + 1];
        }
    };
    const int32_t n = points, part = n / q;
    for (const IrEntry &entry : m_irEntries[band]) {
        VSBAEC_RRC &stage = *m_stages[entry.stage];
        const int32_t slots = stage.refsPerInput();
        if (input < 0 || input >= stage.inputsToAdapt()) continue;
        for (int32_t j = entry.first; j <= entry.last; ++j) {
            const std::vector<vcplx> &taps = stage.bandGroup(j / L).pairs[input * slots + entry.slot].taps;
            std::fill(m_irTaps.begin(), m_irTaps.end(), 0.0f);
            // Only the newest m_tapsPerBand taps are used; a shorter filter leaves zeros behind
            // it.
            const int32_t count = std::min(static_cast<int32_t>(taps.size()), m_tapsPerBand);
            for (int32_t t = 0; t < count; ++t) {  // newest tap first
                const vcplx &w = taps[taps.size() - 1 - t];
                m_irTaps[2 * t] = w.re[j % L];
                m_irTaps[2 * t + 1] = w.im[j % L];
            }
            std::copy(m_irTaps.begin(), m_irTaps.begin() + 2 * n, m_irSpectrum.begin());
            fftComplexInPlace(m_irSpectrum.data(), n, -1);
            // Decimation folds the centre of bin j to part 2 * lane of the band's spectrum, where
            // lane is j modulo the oversampling.
            const int32_t lane = q == 4 ? j % 2 : j % 4;
            // Bin 0 has no room below its centre, so only its upper part is placed.
            if (j == 0) {
                place(0, 0, part);
            } else if (lane == 0) {
                // The centre sits at entry 0 here, so the lower half wraps to the last part. With
                // n = 32 and q = 8 a part is 4: bin 8 puts entries 28 to 31 at 60 and entries 0 to
                // 3 at 64.
                place((2 * j - 1) * part, (q - 1) * part, part);
                place(2 * j * part, 0, part);
            } else {
                // The two parts are contiguous here. With the same sizes, bin 5 has lane 1, so
                // entries 4 to 11 go to 36 to 43, around the centre at 40.
                place((2 * j - 1) * part, (2 * lane - 1) * part, 2 * part);
            }
        }
    }
}

void ResidualReferenceCanceller::finishImpulseResponse(std::vector<float> &response) {
    const int32_t n = 2 * m_tailLength;
    // A length that is not a power of two leaves the response as the caller passed it, which is
    // zeros after prepareImpulseResponse.
    if (!powerOfTwo(n)) return;
    // The real inverse reads bins 0 … n/2 in the packed layout. The plan is
    // a value: reading a response on the audio thread allocates nothing.
    const FftPlan plan{n, -1};
    std::vector<float> &packed = m_irFull;  // entries 0 … TailLen are (re, im) pairs already
    fftRealExecute(packed.data(), m_irTime.data(), &plan);
    // The transform yields twice the tail length; a response sized by prepareImpulseResponse keeps
    // the first half.
    const size_t count = std::min(response.size(), m_irTime.size());
    std::copy(m_irTime.begin(), m_irTime.begin() + count, response.begin());
}

// Measures channel 0 only, and gives zero for a frame without channels.
float ResidualReferenceCanceller::bandEnergy(const SBFrame &frame, int32_t lo, int32_t hi) {
    return frame.channels > 0 ? frame.bandEnergy(0, lo, std::min(hi, frame.capacity * L)) : 0.0f;
}

void ResidualReferenceCanceller::process(const SBFrame &microphones, const SBFrame &references, SBFrame &output) {
    m_inputEnergy = bandEnergy(microphones, m_lo, m_hi);
    if (m_roundRobin && !m_freeze && m_enable) {
        // The phase flips between 0 and 1 each frame. In phase 1 stages 0 to 2 and the residual
        // stages adapt; in phase 0 stages 3 and up do. While frozen or disabled the phase stands
        // still and the masters keep their last setting.
        m_phase = 1 - m_phase;
        for (int32_t s = 0; s < stageCount(); ++s) {
            const bool firstGroup = s < kRoundRobinGroup;
            m_stages[s]->setAdaptationMaster(m_phase == 1 ? firstGroup : !firstGroup);
        }
        for (std::unique_ptr<VSBAEC_RRC> &stage : m_residual) stage->setAdaptationMaster(m_phase == 1);
    }
    const int32_t mics = static_cast<int32_t>(m_mics.size());
    // The copy is taken before the chain runs, so the subtraction below still has the untouched
    // input if the caller passes one frame as both input and output.
    for (int32_t c = 0; c < mics; ++c) copyChannel(microphones, c, m_micCopy, c);
    SerialAEC::process(microphones, references, output);
    for (int32_t c = 0; c < mics; ++c)
        for (int32_t g = 0; g < m_bands / L; ++g) {
            const vcplx &a = m_micCopy.at(c, g);
            const vcplx &b = output.at(c, g);
            vcplx &e = m_estimate.at(c, g);
            for (int32_t lane = 0; lane < L; ++lane) {
                e.re[lane] = a.re[lane] - b.re[lane];
                e.im[lane] = a.im[lane] - b.im[lane];
            }
        }
    // The estimate enters the ring; the oldest frame comes out D frames late.
    const size_t frame = static_cast<size_t>(mics) * (m_bands / L);
    const int32_t slots = m_delayFrames + 1;
    // The write comes before the read, so with no delay the residual stages get this frame's own
    // estimate.
    std::copy(m_estimate.data, m_estimate.data + frame, m_ring.begin() + static_cast<size_t>(m_ringWrite) * frame);
    m_ringWrite = (m_ringWrite + 1) % slots;
    ++m_ringFill;
    if (m_ringFill >= 1) {
        std::copy(m_ring.begin() + static_cast<size_t>(m_ringRead) * frame,
                  m_ring.begin() + static_cast<size_t>(m_ringRead + 1) * frame, m_delayed.data);
        m_ringRead = (m_ringRead + 1) % slots;
        --m_ringFill;
    }
    for (int32_t i = 0; i < mics && i < static_cast<int32_t>(m_residual.size()); ++i) {
        const int32_t m = m_mics[i];
        copyChannel(output, m, m_single, 0);
        copyChannel(m_delayed, m, m_singleRef, 0);
        // Each residual stage handles one microphone through a single-channel frame, in place, and
        // its result replaces the chain's output for that channel.
        m_residual[i]->process(m_single, m_singleRef, m_single);
        copyChannel(m_single, 0, output, m);
    }
    m_outputEnergy = bandEnergy(output, m_lo, m_hi);
}

void ResidualReferenceCanceller::setAdaptation(bool on) {
    SerialAEC::setAdaptation(on);
    for (std::unique_ptr<VSBAEC_RRC> &stage : m_residual) stage->setEnabled(on);
}

// Works through the adaptation masters, whereas setAdaptation and setFreeze go through setEnabled.
// With round robin on and no freeze, the next process call divides the masters between the groups
// again.
void ResidualReferenceCanceller::setEnable(bool on) {
    m_enable = on;
    for (std::unique_ptr<VSBAEC_RRC> &stage : m_stages) stage->setAdaptationMaster(on);
    for (std::unique_ptr<VSBAEC_RRC> &stage : m_residual) stage->setAdaptationMaster(on);
}

void ResidualReferenceCanceller::setFreeze(bool on) {
    m_freeze = on;
    setAdaptation(!on);
}

// Compares the latest frame's energies in dB: 100 in and 1 out is 20 dB. The guard returns 0 when
// either energy is not positive, which also covers a silent frame and avoids dividing by zero.
float ResidualReferenceCanceller::getERLE() const {
    if (m_inputEnergy <= 0.0f || m_outputEnergy <= 0.0f) return 0.0f;
    return 10.0f * std::log10(m_inputEnergy / m_outputEnergy);
}

}  // namespace voxdsp
