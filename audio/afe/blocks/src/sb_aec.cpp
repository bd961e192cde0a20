/*
 * Cancels echo in sub-bands: a filter per input and reference slot estimates the echo from past
 * reference samples, and the input minus the estimates is the output. Adaptation is a second-order
 * affine projection on the newest and the previous sample. For each group bandStep filters, forms
 * the error and prepares gains, after which the step routines set the steps for the next frame's
 * gains. Gains reach the weights one frame late, so rings, gains, errors and steps form one linked
 * history. Too much output energy marks divergence, and the next unbypassed process call resets
 * the canceller.
 */
#include "voxdsp/sb_aec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxdsp/afe_log.h"
#include "voxdsp/vector_kernels.h"

namespace voxdsp {
namespace {

constexpr int32_t L = kBinsPerVcplx;
constexpr int32_t kSimdLanes = 4;
// Compared with summed squares, so the output may exceed the input by about 4.8 dB before the
// filters count as diverged.
constexpr float kDivergenceFactor = 3.0f;
constexpr float kCorrelationEnergy = 1e-4f;
// Staying below 1 keeps a remnant of the error power in the step formula, where it is weighted by
// one minus the coherence.
constexpr float kMaxCoherence = 0.999f;
constexpr float kMaxStepTotal = 0.99f;
constexpr float kMinStepMultiplier = 0.1f;
constexpr float kMinPowerShare = 0.5f;

// 1/d refined from an estimate by two Newton steps, x·(2 − d·x); on a
// float that is what a plain division gives to rounding, which we use.
float reciprocal(float d) { return 1.0f / d; }

void zeroLanes(Lanes &v) { v.fill(0.0f); }

bool finiteLanes(const Lanes &v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

SBAEC::Settings SBAEC::settingsOf(const ConfSBAEC &record) {
    Settings s;
    s.bypass = record.m_bypass;
    s.enableVss = record.m_enableVSS;
    s.enableRvss = record.m_enableRvss;
    s.rvssDeltaMin = record.m_rvssDeltaMin;
    s.rvssDeltaInit = record.m_rvssDeltaInit;
    s.rvssTimeConstSec = record.m_rvssTimeConstSec;
    s.stepSizeErrorScale = record.m_stepSizeErrorScale;
    s.refSigEnThresh = record.m_refSigEnThresh;
    s.numRefsRoundRobin = record.numRefsRoundRobin;
    return s;
}

SBAEC::SBAEC(const ConfSBAEC &record) { setUp(record, settingsOf(record), Variant::kSbaec); }

SBAEC::SBAEC(const ConfSBGenericCanceller &record, const Settings &settings, Variant variant) {
    setUp(record, settings, variant);
}

// Both constructors end here. init(record) runs before the array sizes are asked for, and that
// order has to stay. Robust steps and round robin are open to Variant::kSbaec only.
void SBAEC::setUp(const ConfSBGenericCanceller &record, const Settings &settings, Variant variant) {
    init(record);
    const bool plain = variant == Variant::kSbaec;
    // Indexed by the numeric value of Variant, so the lines must keep the order of that enum and
    // grow with it.
    static const char *const kInitLines[] = {"SBAEC: init()\n", "VSBAEC_RRC: init()\n", "VSB_AEC_ARA: init()\n"};
    afeLog("%s", kInitLines[static_cast<int>(variant)]);
    m_bypass = settings.bypass;
    if (variant != Variant::kAdaptiveReference) afeLog("*******bypass : %d\n", m_bypass ? 1 : 0);
    m_enableVss = settings.enableVss;
    m_enableRvss = plain && settings.enableRvss;
    m_rvssDeltaMin = settings.rvssDeltaMin;
    m_rvssDeltaInit = settings.rvssDeltaInit;
    const double frameSeconds =
        record.m_samplingRate > 0 ? static_cast<double>(record.m_deciRate) / record.m_samplingRate : 0.0;
    // Forgetting factor per frame: 8 ms frames and a time constant of 0.8 s give exp(-0.01), about
    // 0.990. The 1e-10 covers a time constant of 0. A sampling rate of 0 gives a factor of 1,
    // which stops the averaging of delta.
    m_lambda = static_cast<float>(std::exp(-frameSeconds / (settings.rvssTimeConstSec + 1e-10)));
    m_errorScale = settings.stepSizeErrorScale;
    // The first canceller's scale serves all inputs, and without cancellers it is 1.
    m_reductionScale = record.cancellers.empty() ? 1.0f : record.cancellers[0].m_stepSizeRednScale;
    stepReductionScale = m_reductionScale;

    const int32_t g = groups();
    m_aecGroups.assign(static_cast<size_t>(g), SBAECBandGroup{});
    for (SBAECBandGroup &group : m_aecGroups) {
        group.refs.assign(useRefInfo().size(), SBAECReferenceStats{});
        // The max with 0 matters here and below: a negative count cast to size_t would ask for an
        // enormous array.
        group.inputs.assign(static_cast<size_t>(std::max(inputsToAdapt(), 0)), SBAECInputState{});
        group.pairs.assign(static_cast<size_t>(std::max(inputsToAdapt() * refsPerInput(), 0)), SBAECPairStats{});
    }
    m_coherence.assign(static_cast<size_t>(std::max(inputsToAdapt() * refsPerInput() * g, 0)), Lanes{});
    m_inputEnergy.assign(static_cast<size_t>(std::max(inputs(), 0)), 0.0f);
    m_outputEnergy.assign(static_cast<size_t>(std::max(inputsToAdapt(), 0)), 0.0f);
    m_inputCopy.assign(static_cast<size_t>(std::max(inputs(), 0)), vcplx{});

    if (m_enableRvss) {
        // The robust update multiplies stepEffective in place by at most 1. Only the coherence
        // update writes it afresh each frame. Without that the steps would shrink from frame to
        // frame and not recover, so robust mode forces the coherence update on.
        m_enableVss = true;
        for (SBAECBandGroup &group : m_aecGroups) group.delta.fill(m_rvssDeltaInit);
        afeLog("RVSS reset done.\n");
    }
    if (settings.extraLine) afeLog("%s", settings.extraLine);
    afeLog("enableVSS : %d\n", m_enableVss ? 1 : 0);
    if (plain) afeLog("enableRvss : %d\n", m_enableRvss ? 1 : 0);
    const int32_t totBands = record.m_nBands;
    // m_corrEner is compared with the power of a single band, hence the division by the band
    // count. The added 1 keeps the divisor above zero when there are no bands.
    m_sigEn = settings.refSigEnThresh / static_cast<float>(totBands + 1);
    m_corrEner = kCorrelationEnergy / static_cast<float>(totBands + 1);
    afeLog("sigEn %0.25f     corrEner %0.25f  bands=%d  totBands=%d   SIMD_LANES = %d\n", m_sigEn, m_corrEner, g,
           totBands, kSimdLanes);
    energyFloor = m_sigEn;
    // rotateRoundRobinReferences reads m_activeRefs, so it is set first. A round-robin count that
    // covers all slots leaves nothing to rotate, and the mode stays off.
    m_activeRefs = refsPerInput();
    m_roundRobinCount = settings.numRefsRoundRobin;
    if (plain && m_roundRobinCount > 0 && m_roundRobinCount < refsPerInput()) {
        m_roundRobin = true;
        rotateRoundRobinReferences();
    }
    resetCanceller();
}

// The group index runs fastest, then slot, then input. With 2 slots and 10 groups, input 1, slot
// 1, group 3 lies at (1 * 2 + 1) * 10 + 3 = 33. updateCoherenceStepSizes writes with the same
// formula, so the two must change together.
const Lanes &SBAEC::coherence(int32_t input, int32_t slot, int32_t group) const {
    return m_coherence[static_cast<size_t>((input * refsPerInput() + slot) * groups() + group)];
}

// The gains have to go with the weights: the next bandStep would otherwise add a correction
// computed for the old filters to the cleared ones.
void SBAEC::clearFilters() {
    resetAdaptiveState();
    for (SBAECBandGroup &group : m_aecGroups)
        for (SBAECPairStats &pair : group.pairs) {
            pair.gain0 = vcplx{};
            pair.gain1 = vcplx{};
        }
}

void SBAEC::resetCanceller() {
    m_diverged = false;
    for (std::vector<float> *sums : {&m_inputEnergy, &m_outputEnergy}) std::fill(sums->begin(), sums->end(), 0.0f);
    fullReset();  // weights, estimates, steps back to μ0, rings to their start
    for (int32_t g = 0; g < groups(); ++g) {
        SBAECBandGroup &group = m_aecGroups[g];
        for (SBAECPairStats &pair : group.pairs) {
            pair.gain0 = vcplx{};
            pair.gain1 = vcplx{};
            zeroLanes(pair.estimatePower);
            zeroLanes(pair.dtdLevel);
            pair.correlation = vcplx{};
            // Against an estimate power of 0, a correlation of 1 gives a coherence clipped at
            // kMaxCoherence. The canceller thus starts as if the error were echo, until the
            // averages fill.
            std::fill(pair.correlation.re, pair.correlation.re + L, 1.0f);
        }
        for (SBAECInputState &in : group.inputs) in = SBAECInputState{};
        // The reference statistics survive a reset, unless non-finite input
        // poisoned them: then the canceller could never come back.
        for (SBAECReferenceStats &ref : group.refs)
            if (!finiteLanes(ref.p0) || !finiteLanes(ref.p1) || !finiteLanes(ref.r1re) || !finiteLanes(ref.r1im) ||
                !finiteLanes(ref.invA) || !finiteLanes(ref.invB) || !finiteLanes(ref.invCre) ||
                !finiteLanes(ref.invCim))
                ref = SBAECReferenceStats{};
        if (!finiteLanes(group.delta)) group.delta.fill(m_rvssDeltaInit);
    }
    if (m_enableRvss) resetRvss();
    if (m_roundRobin) {
        // Going back to slot 0 makes the rotation after a reset the same each time.
        m_roundRobinPosition = 0;
        rotateRoundRobinReferences();
    }
}

void SBAEC::resetRvss() {
    if (!m_enableRvss) return;
    for (SBAECBandGroup &group : m_aecGroups) group.delta.fill(m_rvssDeltaInit);
    afeLog("RVSS reset done.\n");
}

// The caller must size steps to the number of groups beforehand, and any other size is answered
// with an empty vector. coherenceStep is kept per group, so the value is that of the last input
// and slot updated, before clipping.
void SBAEC::getStepSizes(std::vector<Lanes> &steps) const {
    if (steps.size() != m_aecGroups.size()) {
        steps.clear();
        return;
    }
    for (size_t g = 0; g < steps.size(); ++g)
        for (int32_t lane = 0; lane < L; ++lane)
            steps[g][lane] = m_aecGroups[g].coherenceStep[lane] / m_reductionScale;
}

// Adds up all bands of pair 0 only, that is the first input with the first slot.
float SBAEC::getStepSizeSum() const {
    float sum = 0.0f;
    for (int32_t g = 0; g < groups(); ++g) {
        if (bandGroup(g).pairs.empty()) continue;
        for (int32_t lane = 0; lane < L; ++lane) sum += bandGroup(g).pairs[0].stepEffective[lane];
    }
    return sum;
}

// Channels the frame does not have keep their old sum. sums must already hold an entry for each
// channel written.
void SBAEC::measureEnergy(const SBFrame &frame, int32_t channels, std::vector<float> &sums) const {
    for (int32_t c = 0; c < channels && c < frame.channels; ++c) {
        float sum = 0.0f;
        for (int32_t g = 0; g < groups() && g < frame.capacity; ++g) {
            const vcplx &v = frame.at(c, g);
            for (int32_t lane = 0; lane < L; ++lane) sum += v.re[lane] * v.re[lane] + v.im[lane] * v.im[lane];
        }
        sums[c] = sum;
    }
}

void SBAEC::process(const SBFrame &input, const SBFrame &reference, SBFrame &output, int32_t gatingFlag) {
    if (m_bypass) {
        if (&output != &input) {
            const size_t count = static_cast<size_t>(std::min(input.total, output.total));
            std::memcpy(output.data, input.data, count * sizeof(vcplx));
            output.length = input.length;
            output.interleaved = input.interleaved;
        }
        return;
    }
    // The call after a divergence is spent on the reset alone: no group is filtered and the output
    // is not written.
    if (m_diverged) {
        resetCanceller();
        return;
    }
    applyActiveReferenceCount();
    // Has to run before the band loop, because the output may be the input frame and would
    // overwrite what is measured here.
    measureEnergy(input, inputs(), m_inputEnergy);
    for (int32_t g = 0; g < groups(); ++g) {
        // Both updates read the error and the estimates that bandStep leaves. The robust one
        // scales what the coherence one has just written, so their order is fixed too.
        if (!bandStep(input, reference, output, g, gatingFlag, latchFrameFlag(g))) continue;
        if (m_enableVss && adaptMaster()) updateCoherenceStepSizes(g);
        if (m_enableRvss && adaptMaster()) updateRobustStepSizes(g);
    }
    measureEnergy(output, inputsToAdapt(), m_outputEnergy);
    for (int32_t i = 0; i < inputsToAdapt(); ++i) {
        // With an input energy of 1.0, an output of 3.1 counts as diverged and 3.0 does not. A
        // silent input with any output energy counts as well, while zero against zero passes.
        const int32_t channel = adaptedInputs()[i].inIndex;
        const float in = channel < inputs() ? m_inputEnergy[channel] : 0.0f;
        // A non-finite output counts as diverged too: only a reset clears it.
        if (!(m_outputEnergy[i] <= kDivergenceFactor * in)) {
            m_diverged = true;
            break;
        }
    }
    // Rotating after the band loop keeps the same slots adapting in all groups of a frame.
    if (m_roundRobin) rotateRoundRobinReferences();
}

// Puts the newest sample into the ring of each enabled reference and refreshes the inverse of the
// 2x2 correlation matrix of newest and previous sample, from which bandStep builds its gains. A
// disabled reference keeps its ring and statistics unchanged. A missing source counts as silence,
// so the ring still advances.
void SBAEC::pushReferences(SBAECBandGroup &stats, SBCancellerBandGroup &group, const vcplx *input,
                           const vcplx *references) {
    const std::vector<UseRefInfo> &uses = useRefInfo();
    for (size_t e = 0; e < uses.size(); ++e) {
        const UseRefInfo &use = uses[e];
        if (!use.m_enable) continue;
        SBCancellerRefState &ring = group.refs[e];
        const int32_t size = static_cast<int32_t>(ring.ring.size());
        if (size == 0) continue;
        const vcplx *source = use.m_refSource == 1 ? references : input;
        const vcplx x = source ? source[use.m_refIndex] : vcplx{};
        // Must be read before writePosition moves: at this point it is still the newest sample of
        // the last frame.
        const vcplx previous = ring.ring[ring.writePosition];
        ring.writePosition = ring.writePosition + 1 == size ? 0 : ring.writePosition + 1;
        ring.ring[ring.writePosition] = x;
        SBAECReferenceStats &s = stats.refs[e];
        const float t = static_cast<float>(ring.taps);
        const float d = use.regularisation;
        for (int32_t lane = 0; lane < L; ++lane) {
            const float a = ring.alpha[lane];
            const float b = 1.0f - a;
            const float xr = x.re[lane], xi = x.im[lane];
            const float pr = previous.re[lane], pi = previous.im[lane];
            s.p0[lane] = a * s.p0[lane] + b * (xr * xr + xi * xi);
            s.p1[lane] = a * s.p1[lane] + b * (pr * pr + pi * pi);
            s.r1re[lane] = a * s.r1re[lane] + b * (xr * pr + xi * pi);
            s.r1im[lane] = a * s.r1im[lane] + b * (xr * pi - pr * xi);
            // Mean power times the tap count stands for the energy over the whole filter, and the
            // regularisation goes on the diagonal only. With d = 0.1, t = 4, p0 = p1 = 1 and r1re
            // = 0.5, ma and mb are 4.1, cr is 2 and det is 12.81, so invA is 0.32 and invCre
            // -0.156.
            const float ma = d + t * s.p0[lane];
            const float mb = d + t * s.p1[lane];
            const float cr = t * s.r1re[lane];
            const float ci = t * s.r1im[lane];
            float det = ma * mb - cr * cr - ci * ci;
            if (det == 0.0f) det = d;
            // Without regularisation a silent reference leaves det at 0: no
            // step, rather than an infinite inverse.
            const float inv = det != 0.0f ? reciprocal(det) : 0.0f;
            s.invA[lane] = mb * inv;
            s.invB[lane] = ma * inv;
            s.invCre[lane] = -cr * inv;
            s.invCim[lane] = -ci * inv;
        }
    }
}

// Returns true only when the group was filtered, which process takes as the condition for updating
// its steps. With frameFlag false the inputs go out uncancelled and the reference rings do not
// move.
bool SBAEC::bandStep(const SBFrame &input, const SBFrame &reference, SBFrame &output, int32_t g,
                     int32_t gatingFlag, bool frameFlag) {
    SBCancellerBandGroup &group = bandGroup(g);
    SBAECBandGroup &stats = m_aecGroups[g];
    const int32_t nInputs = inputs();
    // Channels are reached by pointer steps from channel 0, so a frame must store the channels of
    // one group next to each other. The references are read the same way.
    const vcplx *current = &input.at(0, g);
    // The output may be the input frame: work from a copy of this group.
    if (inputDelay()) {
        // With the delay on, the group works on the last frame's input and stores this one for the
        // next call. previousInput therefore has to be copied out before it is overwritten.
        std::copy(group.previousInput.begin(), group.previousInput.end(), m_inputCopy.begin());
        std::copy(current, current + nInputs, group.previousInput.begin());
    } else {
        std::copy(current, current + nInputs, m_inputCopy.begin());
    }
    const vcplx *x = m_inputCopy.data();
    const vcplx *refs = reference.data && reference.channels > 0 ? &reference.at(0, g) : nullptr;
    if (!frameFlag) {
        for (int32_t i = 0; i < inputsToAdapt(); ++i) output.at(i, g) = x[adaptedInputs()[i].inIndex];
        return false;
    }
    pushReferences(stats, group, x, refs);

    std::vector<RefInfo> &slots = refInfoMutable();
    const int32_t slotCount = refsPerInput();
    const bool adapting = adaptMaster();
    for (int32_t i = 0; i < inputsToAdapt(); ++i) {
        const AdaptedInputInfo &in = adaptedInputs()[i];
        const vcplx &d = x[in.inIndex];
        if (!in.enable) {
            output.at(i, g) = d;
            continue;
        }
        // The slots are shared by all inputs, so with gatingFlag 1 their enables are rewritten for
        // each input before its filters run. That replaces what rotation or the active count had
        // chosen.
        if (gatingFlag == 1)
            for (RefInfo &slot : slots) slot.enable = inputAdaptFlag(i);
        vcplx total{};
        for (int32_t s = 0; s < slotCount; ++s) {
            const RefInfo &slot = slots[s];
            const int32_t e = in.slotRef[s];
            if (e < 0 || g < slot.groupLo || g > slot.groupHi) continue;
            SBCancellerPairState &pair = group.pairs[i * slotCount + s];
            const SBAECPairStats &ps = stats.pairs[i * slotCount + s];
            SBCancellerRefState &ring = group.refs[e];
            const int32_t taps = ring.taps;
            const int32_t size = static_cast<int32_t>(ring.ring.size());
            const vcplx *start = ring.ring.data();
            // X[j] is the sample j places after the newest, X[0] the oldest.
            const int32_t oldest = ring.writePosition + 1 == size ? 0 : ring.writePosition + 1;
            // A frozen slot still filters and its estimate is still subtracted; only the weight
            // update is left out. The samples for the taps start two places after the oldest.
            if (!adapting || !slot.enable) {
                const int32_t from = (oldest + 2) % size;
                neonV4cplxMACCircular32f_optimized(&pair.estimate, start + from, start, start + size,
                                                   pair.taps.data(), taps);
            } else {
                // Applies the last frame's gains and filters with the updated weights in a single
                // pass. The samples those gains belong to have since aged by one place, hence X[t
                // + 1] and X[t] for the update and X[t + 2] for the output. The ring therefore
                // needs two samples more than there are taps. With size 6, 4 taps and
                // writePosition 2, j2 runs 5, 0, 1, 2 and ends on the newest sample.
                vcplx y{};
                int32_t j0 = oldest;                        // X[t]
                int32_t j1 = j0 + 1 == size ? 0 : j0 + 1;  // X[t + 1]
                int32_t j2 = j1 + 1 == size ? 0 : j1 + 1;  // X[t + 2]
                for (int32_t t = 0; t < taps; ++t) {
                    vcplx &w = pair.taps[t];
                    const vcplx &a = start[j1];
                    const vcplx &b = start[j0];
                    const vcplx &c = start[j2];
                    for (int32_t lane = 0; lane < L; ++lane) {
                        // W += G0·conj(X[t+1]) + G1·conj(X[t])
                        const float g0r = ps.gain0.re[lane], g0i = ps.gain0.im[lane];
                        const float g1r = ps.gain1.re[lane], g1i = ps.gain1.im[lane];
                        w.re[lane] += (g0r * a.re[lane] + g0i * a.im[lane]) + (g1r * b.re[lane] + g1i * b.im[lane]);
                        w.im[lane] += (g0i * a.re[lane] - g0r * a.im[lane]) + (g1i * b.re[lane] - g1r * b.im[lane]);
                        y.re[lane] += c.re[lane] * w.re[lane] - c.im[lane] * w.im[lane];
                        y.im[lane] += c.re[lane] * w.im[lane] + c.im[lane] * w.re[lane];
                    }
                    j0 = j1;
                    j1 = j2;
                    j2 = j2 + 1 == size ? 0 : j2 + 1;
                }
                pair.estimate = y;
            }
            for (int32_t lane = 0; lane < L; ++lane) {
                total.re[lane] += pair.estimate.re[lane];
                total.im[lane] += pair.estimate.im[lane];
            }
        }
        SBAECInputState &err = stats.inputs[i];
        for (int32_t lane = 0; lane < L; ++lane) {
            // Approximates what the last update left of the last error: a total step of 0.6 keeps
            // 0.4 of it. It has to be taken before error is overwritten below.
            const float keep = 1.0f - err.stepTotal[lane];
            err.previousError.re[lane] = keep * err.error.re[lane];
            err.previousError.im[lane] = keep * err.error.im[lane];
            err.error.re[lane] = d.re[lane] - total.re[lane];
            err.error.im[lane] = d.im[lane] - total.im[lane];
        }
        output.at(i, g) = err.error;
        // Gains are prepared for slots that are not enabled too, because a slot that rotates in
        // for the next frame applies them straight away.
        for (int32_t s = 0; s < slotCount; ++s) {
            const RefInfo &slot = slots[s];
            const int32_t e = in.slotRef[s];
            if (e < 0 || g < slot.groupLo || g > slot.groupHi) continue;
            const SBAECReferenceStats &r = stats.refs[e];
            const float *mu = group.pairs[i * slotCount + s].stepEffective;
            SBAECPairStats &ps = stats.pairs[i * slotCount + s];
            for (int32_t lane = 0; lane < L; ++lane) {
                const float er = err.error.re[lane], ei = err.error.im[lane];
                const float e1r = err.previousError.re[lane], e1i = err.previousError.im[lane];
                const float ia = r.invA[lane], ib = r.invB[lane], icr = r.invCre[lane], ici = r.invCim[lane];
                // The two gains are the inverse matrix times the newest and the previous error.
                // The matrix is Hermitian, so the off-diagonal term enters gain0 conjugated and
                // gain1 as it is. mu is still the step left by the last frame, since the step
                // updates run after this method.
                ps.gain0.re[lane] = mu[lane] * (ia * er + (icr * e1r + ici * e1i));
                ps.gain0.im[lane] = mu[lane] * (ia * ei + (icr * e1i - ici * e1r));
                ps.gain1.re[lane] = mu[lane] * (ib * e1r + (icr * er - ici * ei));
                ps.gain1.im[lane] = mu[lane] * (ib * e1i + (icr * ei + ici * er));
            }
        }
    }
    return true;
}

// Sets each step from the coherence between echo estimate and error. Error that resembles the
// estimate is echo still to be removed and calls for a large step, while unrelated error, such as
// near-end speech, calls for a small one.
void SBAEC::updateCoherenceStepSizes(int32_t g) {
    SBCancellerBandGroup &group = bandGroup(g);
    SBAECBandGroup &stats = m_aecGroups[g];
    if (stats.refs.empty()) return;
    Lanes pmax;
    pmax.fill(-1.0f);
    for (const SBAECReferenceStats &r : stats.refs)
        for (int32_t lane = 0; lane < L; ++lane) pmax[lane] = std::max(pmax[lane], r.p0[lane]);
    // Keeps the division by pmax defined when all references are silent.
    for (float &p : pmax) p += 1e-10f;
    // The smoothing constants of the first reference serve all inputs and slots of the group.
    const float *as = group.refs[0].beta;
    const float rScale = m_reductionScale;
    const int32_t slotCount = refsPerInput();
    for (int32_t i = 0; i < inputsToAdapt(); ++i) {
        SBAECInputState &in = stats.inputs[i];
        for (int32_t lane = 0; lane < L; ++lane) {
            const float p = in.error.re[lane] * in.error.re[lane] + in.error.im[lane] * in.error.im[lane];
            in.errorPower[lane] = as[lane] * in.errorPower[lane] + (1.0f - as[lane]) * p;
        }
        Lanes sum{};
        for (int32_t s = 0; s < slotCount; ++s) {
            const int32_t e = adaptedInputs()[i].slotRef[s];
            const RefInfo &slot = refInfo()[s];
            if (e < 0 || g < slot.groupLo || g > slot.groupHi) continue;
            SBCancellerPairState &pair = group.pairs[i * slotCount + s];
            SBAECPairStats &ps = stats.pairs[i * slotCount + s];
            const Lanes &p0 = stats.refs[e].p0;
            Lanes &coh = m_coherence[static_cast<size_t>((i * slotCount + s) * groups() + g)];
            for (int32_t lane = 0; lane < L; ++lane) {
                const float a = as[lane];
                const float yr = pair.estimate.re[lane], yi = pair.estimate.im[lane];
                const float er = in.error.re[lane], ei = in.error.im[lane];
                ps.estimatePower[lane] = a * ps.estimatePower[lane] + (1.0f - a) * (yr * yr + yi * yi);
                // While the reference is quiet in this band the correlation is held, so noise does
                // not replace what was learnt from the echo. The powers go on averaging meanwhile.
                if (p0[lane] > m_corrEner) {
                    ps.correlation.re[lane] = a * ps.correlation.re[lane] + (1.0f - a) * (yr * er + yi * ei);
                    ps.correlation.im[lane] = a * ps.correlation.im[lane] + (1.0f - a) * (yr * ei - yi * er);
                }
                const float cr = ps.correlation.re[lane], ci = ps.correlation.im[lane];
                const float py = ps.estimatePower[lane], pe = in.errorPower[lane];
                coh[lane] = std::min((cr * cr + ci * ci) / (pe * py + 1e-20f), kMaxCoherence);
                // With py = pe = 1, m_errorScale 1 and rScale 1, a coherence of 0 gives m = 0.5
                // and a coherence of 0.9 gives 1 / 1.1, about 0.91.
                float m = (py + 1e-8f) * (1.0f + coh[lane] * (rScale - 1.0f)) /
                          (py + 1e-8f + (1.0f - coh[lane]) * pe * m_errorScale);
                stats.coherenceStep[lane] = m;
                // The lower limit is applied last, so it wins if rScale is below 0.1.
                m = std::max(std::min(m, rScale), kMinStepMultiplier);
                // A reference weaker than the strongest in this band adapts more slowly, though
                // its share is not taken below one half.
                const float w = std::max(p0[lane] / pmax[lane], kMinPowerShare);
                pair.stepEffective[lane] = m * w * pair.stepConfigured[lane];
                sum[lane] += pair.stepEffective[lane];
            }
        }
        // The next bandStep scales the old error by one minus this total, and the cap keeps that
        // remainder above zero.
        for (int32_t lane = 0; lane < L; ++lane) in.stepTotal[lane] = std::min(sum[lane], kMaxStepTotal);
    }
}

// Holds adaptation back when the error is large for the energy of the reference. delta belongs to
// a lane of the group and not to a pair, so the inputs and slots of the group move it one after
// another.
void SBAEC::updateRobustStepSizes(int32_t g) {
    SBCancellerBandGroup &group = bandGroup(g);
    SBAECBandGroup &stats = m_aecGroups[g];
    const int32_t slotCount = refsPerInput();
    for (int32_t i = 0; i < inputsToAdapt(); ++i) {
        const SBAECInputState &in = stats.inputs[i];
        for (int32_t s = 0; s < slotCount; ++s) {
            const int32_t e = adaptedInputs()[i].slotRef[s];
            const RefInfo &slot = refInfo()[s];
            if (e < 0 || g < slot.groupLo || g > slot.groupHi) continue;
            SBCancellerPairState &pair = group.pairs[i * slotCount + s];
            const float q0 = static_cast<float>(group.refs[e].taps);  // N − 2
            for (int32_t lane = 0; lane < L; ++lane) {
                const float q = stats.refs[e].p0[lane] * q0;
                const float er = in.error.re[lane], ei = in.error.im[lane];
                const float magnitude = std::sqrt(er * er + ei * ei);
                float &delta = stats.delta[lane];
                // With delta 0.01, q = 4 and an error magnitude of 1 the factor is 0.1 * 2 / 1 =
                // 0.2, a fifth of the coherence step. It uses delta as it was before this pair's
                // update.
                pair.stepEffective[lane] *=
                    std::min(1.0f, std::sqrt(delta) * std::sqrt(q) / (magnitude + 1e-10f));
                const float ratio = (er * er + ei * ei) / (q + 1e-10f);
                stats.errorRatio[lane] = ratio;
                // Taking the smaller of delta and ratio keeps the average from growing. delta
                // sinks towards m_rvssDeltaMin, and a reset brings it back to m_rvssDeltaInit.
                delta = m_lambda * delta + (1.0f - m_lambda) * std::min(delta, ratio);
                delta = std::max(delta, m_rvssDeltaMin);
            }
        }
    }
}

// Only leaves a request, which the next process call that filters picks up, so slots do not change
// in the middle of a frame. A later request replaces one still waiting.
void SBAEC::setActiveReferenceCount(int32_t count) { m_requestedActiveRefs.store(count); }

void SBAEC::applyActiveReferenceCount() {
    // Reads the request and marks it as taken with -1 in one atomic step, so one stored at the
    // same moment is not lost between reading and clearing. A request of 0 is raised to 1 below,
    // which leaves at least one slot on.
    const int32_t requested = m_requestedActiveRefs.exchange(-1);
    std::vector<RefInfo> &slots = refInfoMutable();
    const int32_t total = static_cast<int32_t>(slots.size());
    if (requested < 0 || total == 0) return;
    m_activeRefs = std::min(std::max(requested, 1), total);
    if (m_roundRobin) {
        // Rotation wraps when the position equals the total. A position already beyond a smaller
        // total would miss that test, so it restarts at 0.
        m_roundRobinPosition = 0;
        rotateRoundRobinReferences();
        return;
    }
    for (int32_t k = 0; k < total; ++k) slots[k].enable = k < m_activeRefs ? 1 : 0;
}

// Enables the next m_roundRobinCount slots among the active ones and turns the others off. With 3
// active slots and a count of 2, successive calls enable 0 and 1, then 2 and 0, then 1 and 2.
void SBAEC::rotateRoundRobinReferences() {
    std::vector<RefInfo> &slots = refInfoMutable();
    const int32_t total = std::min(static_cast<int32_t>(slots.size()), m_activeRefs);
    if (total <= 0) return;
    for (RefInfo &slot : slots) slot.enable = 0;
    for (int32_t k = 0; k < m_roundRobinCount; ++k) {
        slots[m_roundRobinPosition].enable = 1;
        m_roundRobinPosition = m_roundRobinPosition + 1 == total ? 0 : m_roundRobinPosition + 1;
    }
}

}  // namespace voxdsp
