/*
 * Forms fixed beams from subband microphone signals and adaptively removes interference from them.
 * Bands are handled in groups of L lanes: SubbandFixedBeams filters the recent frames of one group
 * into beams, and the base canceller's adaptGroup turns these into the output. SBAIC passes it
 * external references, while VSBABF passes none and derives its own variable step sizes. Both sum
 * smoothed lane powers over a frequency range and compare output with input; a detected divergence
 * only sets a flag, and the next process call resets the filters and returns. Slots picked by
 * roundRobin adapt in the following frame.
 */
#include "voxdsp/interference_canceller.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/fft.h"
#include "voxdsp/vector_kernels.h"

namespace voxdsp {
namespace {

// Band b lives in group b / L at lane b % L; with four lanes, band 6 is lane 2 of group 1.
constexpr int32_t L = kBinsPerVcplx;
constexpr float kAicPowerLoHz = 400.0f, kAicPowerHiHz = 6000.0f;
constexpr float kLeakStart = 0.9999f;
constexpr float kLeakSlope = 0.10102686f, kLeakSumLow = 1e-5f;
constexpr float kDivergenceFactor = 3.0f, kDivergencePower = 3.0f;

int32_t bin(float hz, int32_t bands, int32_t rate) { return freqToBin(hz, bands, static_cast<float>(rate)); }

void logBands(int32_t vssLo, int32_t vssHi, int32_t powerLo, int32_t powerHi) {
    afeLog("VSSBandLo   = %d   VSSBandHi   = %d\n", vssLo, vssHi - vssLo + 1);
    afeLog("powerBandLo = %d   powerBandHi = %d\n", powerLo, powerHi);
    afeLog("VSSBandLo   = %d   VSSBandHi   = %d   (AFTER SIMD_LANES SHIFT)\n", vssLo / L, vssHi / L);
}

// Σ of the smoothed lane powers of `channel` over bands lo … hi.
float bandSum(const float *power, int32_t groups, int32_t channels, int32_t channel, int32_t lo, int32_t hi) {
    float sum = 0.0f;
    // Powers are laid out by group, then channel, then lane. Both ends count, and a range reaching
    // past the last group is cut there.
    for (int32_t b = lo; b <= hi && b / L < groups; ++b) sum += power[((b / L) * channels + channel) * L + b % L];
    return sum;
}

}  // namespace

// Bands that do not fill a whole group are dropped by the division. At least one tap is kept, so
// the history has room for the current frame.
SubbandFixedBeams::SubbandFixedBeams(int32_t bands, int32_t mics, int32_t beams, int32_t taps,
                                     const float *coefficients, int32_t coefficientFloats)
    : m_groups(std::max(bands, 0) / L), m_mics(std::max(mics, 0)), m_beams(std::max(beams, 0)), m_taps(std::max(taps, 1)) {
    // One filter value per tap and microphone. The history of a group has the same length, which
    // is the extra 1.0 beside m_beams in the size check; that product is formed in double so that
    // it cannot wrap.
    const size_t perBeam = static_cast<size_t>(m_taps) * m_mics;
    // Counts of "AFE.cfg" beyond any device (a million source beams) end the
    // process here, before the coefficients and history take gigabytes.
    afeRequireBlockBytes(static_cast<double>(sizeof(vcplx)) * m_groups * perBeam * (static_cast<double>(m_beams) + 1.0));
    m_coefficients.assign(static_cast<size_t>(m_groups) * m_beams * perBeam, vcplx{});
    const size_t floats = m_coefficients.size() * 2 * L;
    if (coefficientFloats >= 0 && static_cast<size_t>(coefficientFloats) != floats)
        afeLog("FixedBeamFormer: %d coefficients, expected %d\n", coefficientFloats, static_cast<int32_t>(floats));
    // A wrong count is logged but not refused: surplus values are ignored and missing ones leave
    // their coefficients at zero.
    const size_t available = coefficients ? std::min(floats, static_cast<size_t>(std::max(coefficientFloats, 0))) : 0;
    // The flat input holds L real parts, then L imaginary parts, for each value. With L = 4, float
    // 13 falls in value 1 at offset 5, which is im[1].
    for (size_t i = 0; i < available; ++i) {
        vcplx &v = m_coefficients[i / (2 * L)];
        const size_t within = i % (2 * L);
        (within < L ? v.re[within] : v.im[within - L]) = coefficients[i];
    }
    m_history.assign(static_cast<size_t>(m_groups) * perBeam, vcplx{});
}

// Only the signal history is cleared; the coefficients stay loaded.
void SubbandFixedBeams::reset() { std::fill(m_history.begin(), m_history.end(), vcplx{}); }

void SubbandFixedBeams::process(int32_t group, const vcplx *micGroup, vcplx *beams) {
    const size_t perBeam = static_cast<size_t>(m_taps) * m_mics;
    vcplx *history = &m_history[group * perBeam];
    // The history runs from oldest to newest frame. With 3 taps and 2 microphones, entries 2 to 5
    // move to 0 to 3 and the new frame fills 4 and 5.
    std::copy(history + m_mics, history + perBeam, history);
    std::copy(micGroup, micGroup + m_mics, history + perBeam - m_mics);
    // Coefficients are ordered by group, then beam, then in the same tap and microphone order as
    // the history, so one kernel call covers a whole beam.
    for (int32_t i = 0; i < m_beams; ++i)
        neonV4cplxMAC32f(&beams[i], history, &m_coefficients[(static_cast<size_t>(group) * m_beams + i) * perBeam],
                         static_cast<int32_t>(perBeam));
}

SBAIC::SBAIC(const ConfSBAIC &r, int32_t coefficientFloats)
    : m_fixed(r.m_nBands, r.m_nMics, r.m_nInputs, r.m_nCoefs, r.m_coefs, coefficientFloats) {
    init(r);
    m_beams.assign(static_cast<size_t>(groups()) * std::max(r.m_nInputs, 0), vcplx{});
    // The slots of canceller 0 must come first in refInfo(), because roundRobin() finds the others
    // by adding m_aecSlots to their index.
    for (const RefInfo &slot : refInfo()) (slot.canceller == 0 ? m_aecSlots : m_ancSlots) += 1;
    m_activeRefs = m_aecSlots;
    if (r.cancellers.size() >= 2) {
        m_aecRoundRobin = r.cancellers[0].numRefsRoundRobin;
        m_ancRoundRobin = r.cancellers[1].numRefsRoundRobin;
        m_ancLeaky = r.cancellers[1].m_leakyFactor;
        // The square and the division are done in double and narrowed once; a divFactorThd of 1e-5
        // gives 1e-10.
        stepControlRegularisation = static_cast<float>(1e-20 / (static_cast<double>(r.cancellers[1].divFactorThd) *
                                                                 r.cancellers[1].divFactorThd));
        stepReductionScale = r.cancellers[0].m_stepSizeRednScale;
    }
    energyFloor = 1e-4f / static_cast<float>(r.m_nBands + 1);
    m_variableLeak = r.m_useVariableLeakyFactorANC;
    // One smoothing factor, taken from the first lane of the first reference, serves the beam,
    // auxiliary and output powers alike.
    m_alpha = groups() > 0 && !bandGroup(0).refs.empty() ? bandGroup(0).refs[0].alpha[0] : 0.0f;
    afeLog("sigEn %0.25f  %d\n", r.m_refSigEnThresh, groups());
    m_p.assign(static_cast<size_t>(r.m_nBands), 0.0f);
    m_s = m_p;
    const int32_t vssLo = bin(static_cast<float>(r.m_VSSLoHz), r.m_nBands, r.m_samplingRate);
    const int32_t vssHi = bin(static_cast<float>(r.m_VSSHiHz), r.m_nBands, r.m_samplingRate);
    m_powerLo = bin(kAicPowerLoHz, r.m_nBands, r.m_samplingRate);
    m_powerHi = bin(kAicPowerHiHz, r.m_nBands, r.m_samplingRate);
    setStepControlRange(vssLo, vssHi);
    logBands(vssLo, vssHi, m_powerLo, m_powerHi);
    afeLog("sigEn %0.25f   corrEner %0.25f  bands=%d  totBands=%d   SIMD_LANES = %d\n", r.m_refSigEnThresh,
           energyFloor, groups(), r.m_nBands, L);
    const size_t adapted = static_cast<size_t>(std::max(inputsToAdapt(), 0));
    m_inSum.assign(static_cast<size_t>(std::max(inputs(), 0)), 0.0f);
    m_beamPower = m_inSum;
    m_outSum.assign(adapted, 0.0f);
    m_auxSum = m_outSum;
    m_auxPower.assign(static_cast<size_t>(groups()) * adapted * L, 0.0f);
    m_auxPowerSmoothed = m_auxPower;
    reset();
    // Rotation needs a count of at least 1 for both cancellers; otherwise roundRobin() returns at
    // once and the adapt flags stay as they are.
    m_roundRobin = m_aecRoundRobin >= 1 && m_ancRoundRobin >= 1;
    m_aecIndex = m_ancIndex = 0;
    // Choosing here means that the first frame already has its adapting slots.
    roundRobin();
    m_aux.init(static_cast<int32_t>(adapted), r.m_nBands);
}

void SBAIC::reset() {
    fullReset();
    m_fixed.reset();
    // The divergence count starts afresh with the filters, so events from before the reset cannot
    // trigger another one.
    m_aecdFrames = m_aecdEvents = 0;
}

// Derives the leak from the background power of microphone channel 0 and hands it to the slots of
// canceller 1. The tracked value is updated even while the configured one is in use, so a switch
// finds it current.
void SBAIC::updateLeak(const SBFrame &microphones) {
    float sum = 0.0f;
    const int32_t bands = static_cast<int32_t>(m_p.size());
    for (int32_t b = 0; b < bands && b / L < microphones.capacity && microphones.channels > 0; ++b) {
        const vcplx &v = microphones.at(0, b / L);
        const float x = v.re[b % L] * v.re[b % L] + v.im[b % L] * v.im[b % L];
        m_p[b] = 0.7f * m_p[b] + 0.3f * x;
        // m_s falls by 1 % of the gap but rises by only 0.05 %, so it follows the quiet level and
        // hardly reacts to short bursts. From 1, a power of 2 lifts it to 1.0005, while a power of
        // 0 lowers it to 0.99.
        m_s[b] = m_s[b] > m_p[b] ? 0.99f * m_s[b] + 0.01f * m_p[b] : 0.9995f * m_s[b] + 0.0005f * m_p[b];
        sum += m_s[b];
    }
    // The target stays at 0.9999 up to a sum of 1e-5 and reaches its cap of 1 at a sum of about
    // 0.001.
    const float target = std::max(std::min(kLeakStart + kLeakSlope * (sum - kLeakSumLow), 1.0f), kLeakStart);
    // Moving 0.5 % of the way per frame spreads a change of target over some 200 frames.
    m_leak = 0.995f * m_leak + 0.005f * target;
    const float leaky = m_variableLeak && m_inputSource == 0 ? m_leak : m_ancLeaky;
    for (RefInfo &slot : refInfoMutable())
        if (slot.canceller == 1) slot.leakyFactor = leaky;
}

void SBAIC::process(const SBFrame &microphones, const SBFrame &references, SBFrame &output) {
    // This call writes nothing to the output; filtering resumes with the next frame.
    if (m_diverged) {
        reset();
        m_diverged = false;
        afeLog("AECD: AIC IS DIVERGING \n");
        return;
    }
    // Must precede the group loop so that the slots carry this frame's leak when the groups adapt.
    updateLeak(microphones);
    const int32_t n = inputs();
    for (int32_t g = 0; g < groups(); ++g) {
        vcplx *beams = &m_beams[static_cast<size_t>(g) * n];
        m_fixed.process(g, &microphones.at(0, g), beams);
        // Takes the start of the whole beam array rather than this group's pointer, because the
        // group index is passed separately.
        trackLanePower(m_beams.data(), inputPower(), inputPowerSmoothed(), g, 1, n, m_alpha, n);
        const vcplx *refs = references.channels > 0 ? &references.at(0, g) : nullptr;
        if (adaptGroup(beams, refs, &output.at(0, g), &m_aux.at(0, g), g, 1, 0)) updateStepSizeAecOriginal(g);
    }
    // The smoothed sum over the power range feeds the divergence test below; the unsmoothed one
    // spans all processed bands.
    for (int32_t c = 0; c < n; ++c) {
        m_inSum[c] = bandSum(inputPowerSmoothed(), groups(), n, c, m_powerLo, m_powerHi);
        m_beamPower[c] = bandSum(inputPower(), groups(), n, c, 0, groups() * L - 1);
    }
    const int32_t adapted = inputsToAdapt();
    trackLanePower(m_aux.data, m_auxPower.data(), m_auxPowerSmoothed.data(), 0, groups(), adapted, m_alpha, m_aux.channels);
    trackLanePower(output.data, outputPower(), outputPowerSmoothed(), 0, groups(), adapted, m_alpha, output.channels);
    for (int32_t i = 0; i < adapted; ++i) {
        m_auxSum[i] = bandSum(m_auxPowerSmoothed.data(), groups(), adapted, i, m_powerLo, m_powerHi);
        m_outSum[i] = bandSum(outputPowerSmoothed(), groups(), adapted, i, m_powerLo, m_powerHi);
    }
    updateStepSizeAbfOriginal();
    roundRobin();
    // The frame that closes a window only judges the events counted so far and adds none itself.
    if (++m_aecdFrames >= kAecdWindow) {
        m_aecdFrames = 0;
        if (m_aecdEvents >= kAecdEvents) {
            m_aecdEvents = 0;
            m_diverged = true;
        }
        return;
    }
    for (int32_t i = 0; i < adapted; ++i) {
        const float in = i < n ? m_inSum[i] : 0.0f;
        // The absolute limit keeps faint signals from counting: with an input of 0.5 the output
        // must exceed 3, with an input of 2 it must exceed 6. A silent input is skipped, and one
        // frame can add an event per output.
        if (m_outSum[i] > kDivergencePower && in != 0.0f && m_outSum[i] > kDivergenceFactor * in) ++m_aecdEvents;
    }
}

void SBAIC::roundRobin() {
    if (!m_roundRobin) return;
    std::vector<RefInfo> &slots = refInfoMutable();
    // When the quota covers the active references there is nothing to rotate, and the slots of
    // both cancellers adapt.
    if (m_aecRoundRobin >= m_activeRefs) {
        for (RefInfo &slot : slots) slot.adapt = 1;
        return;
    }
    for (RefInfo &slot : slots) slot.adapt = 0;
    // The index wraps at the first disabled slot. With 3 enabled slots and 2 per frame, the picks
    // are 0 and 1, then 2 and 0, then 1 and 2. Testing the count first keeps the lookup within
    // this canceller's slots.
    for (int32_t k = 0; k < m_aecRoundRobin && m_aecSlots > 0; ++k) {
        slots[m_aecIndex].adapt = 1;
        ++m_aecIndex;
        if (m_aecIndex >= m_aecSlots || !slots[m_aecIndex].enable) m_aecIndex = 0;
    }
    for (int32_t k = 0; k < m_ancRoundRobin && m_ancSlots > 0; ++k) {
        slots[m_aecSlots + m_ancIndex].adapt = 1;
        if (++m_ancIndex >= m_ancSlots) m_ancIndex = 0;
    }
}

void SBAIC::setActiveReferenceCount(int32_t count) {
    m_activeRefs = count;
    std::vector<RefInfo> &slots = refInfoMutable();
    for (int32_t i = 0; i < m_aecSlots; ++i) slots[i].enable = slots[i].adapt = i < count ? 1 : 0;
    // An old index could point at a slot that has just been disabled, so both rotations restart.
    m_aecIndex = m_ancIndex = 0;
    roundRobin();
}

VSBABF::VSBABF(const ConfSBABF &r, int32_t coefficientFloats)
    : m_fixed(r.m_nBands, r.m_nMics, r.m_nInputs, r.m_nCoefs, r.m_coefs, coefficientFloats),
      m_enableVss(r.m_enableVSS),
      m_enableRoundRobin(r.m_enableRoundRobin),
      m_alpha(0.0f),
      m_reg(0.0f),
      m_att(r.m_smStatVSSAtt),
      m_rel(r.m_smStatVSSRel),
      m_minSnr(r.m_minSNR),
      m_maxSnr(r.m_maxSNR),
      m_mid(r.m_sigMidPntVSS),
      m_slope(r.m_sigSlopeVSS) {
    init(r);
    afeLog("VSBABF::VSBABF\n");
    afeLog("enableVSS : %d\n", m_enableVss ? 1 : 0, m_enableRoundRobin ? 1 : 0);
    m_beams.assign(static_cast<size_t>(groups()) * std::max(r.m_nInputs, 0), vcplx{});
    afeLog("sigEn %0.25f  %d\n", r.m_refSigEnThresh, groups());
    const float groupAlpha = groups() > 0 && !bandGroup(0).refs.empty() ? bandGroup(0).refs[0].alpha[0] : 0.0f;
    // A negative m_smFactPwr selects the smoothing factor of the first reference instead.
    m_alpha = r.m_smFactPwr >= 0.0f ? r.m_smFactPwr : groupAlpha;
    const float thd = r.cancellers.empty() ? 1.0f : r.cancellers[0].divFactorThd;
    // Added to the divisors in variableStep() to keep quiet lanes from dividing by almost nothing;
    // a threshold of 1000 gives 1e-6.
    m_reg = r.m_divFactorThdVss > 0.0f ? 1.0f / (r.m_divFactorThdVss * r.m_divFactorThdVss)
                                        : static_cast<float>(1e-20 / (static_cast<double>(thd) * thd));
    m_a.assign(static_cast<size_t>(std::max(inputsToAdapt() * refsPerInput(), 0)), 0.0f);
    m_vssLo = bin(static_cast<float>(r.m_VSSLoHz), r.m_nBands, r.m_samplingRate);
    m_vssHi = bin(static_cast<float>(r.m_VSSHiHz), r.m_nBands, r.m_samplingRate);
    m_powerLo = bin(static_cast<float>(r.m_powLoHz), r.m_nBands, r.m_samplingRate);
    m_powerHi = bin(static_cast<float>(r.m_powHiHz), r.m_nBands, r.m_samplingRate);
    setStepControlRange(m_vssLo, m_vssHi);
    logBands(m_vssLo, m_vssHi, m_powerLo, m_powerHi);
    m_rrIndex = 0;
    roundRobin();
    setInputDelay(true);
    m_inSum.assign(static_cast<size_t>(std::max(inputs(), 0)), 0.0f);
    m_outSum.assign(static_cast<size_t>(std::max(inputsToAdapt(), 0)), 0.0f);
    m_groupOut.assign(static_cast<size_t>(groups()) * std::max(inputsToAdapt(), 0), 0.0f);
    fullReset();
}

void VSBABF::setEnabled(bool flag) {
    // The flag is shared with process(), which takes the same lock to read it.
    std::lock_guard<std::mutex> hold(m_lock);
    m_enabledFlag = flag;
    SBGenericCanceller::setEnabled(flag);
}

void VSBABF::process(const SBFrame &microphones, SBFrame &output) {
    if (m_diverged) {
        fullReset();
        m_fixed.reset();
        m_diverged = false;
        return;
    }
    const int32_t n = inputs(), adapted = inputsToAdapt();
    bool active = false;
    for (int32_t g = 0; g < groups(); ++g) {
        vcplx *beams = &m_beams[static_cast<size_t>(g) * n];
        m_fixed.process(g, &microphones.at(0, g), beams);
        trackLanePower(m_beams.data(), inputPower(), inputPowerSmoothed(), g, 1, n, m_alpha, n);
        // adaptGroup stands to the left of the || on purpose: the other way round, the first
        // active group would stop the later ones from being filtered.
        active = adaptGroup(beams, nullptr, &output.at(0, g), nullptr, g, 1, 0) || active;
        trackLanePower(output.data, outputPower(), outputPowerSmoothed(), g, 1, adapted, m_alpha, output.channels);
        sumGroupLanePower(outputPowerSmoothed(), m_groupOut.data(), groups(), adapted, g);
    }
    for (int32_t c = 0; c < n; ++c) m_inSum[c] = bandSum(inputPowerSmoothed(), groups(), n, c, m_powerLo, m_powerHi);
    for (int32_t i = 0; i < adapted; ++i) m_outSum[i] = bandSum(outputPowerSmoothed(), groups(), adapted, i, m_powerLo, m_powerHi);
    bool enabled;
    {
        // The flag is copied so that the lock is not held during the step computation.
        std::lock_guard<std::mutex> hold(m_lock);
        enabled = m_enabledFlag;
    }
    if (enabled && adaptMaster() && m_enableVss && active) variableStep();
    // Judged anew on each frame, without the event window of SBAIC: one frame with an output above
    // three times its input is enough.
    m_diverged = false;
    for (int32_t i = 0; i < adapted && i < n; ++i)
        if (m_outSum[i] > kDivergenceFactor * m_inSum[i]) m_diverged = true;
    roundRobin();
}

// For each adapted input and slot, averages the input to reference power ratio over the step
// control range, smooths it and maps it to a factor that scales the configured step sizes.
void VSBABF::variableStep() {
    const int32_t bands = m_vssHi - m_vssLo + 1;
    if (bands < 1) return;
    const int32_t n = inputs(), slots = refsPerInput();
    for (int32_t i = 0; i < inputsToAdapt(); ++i) {
        const int32_t c = adaptedInputs()[i].inIndex;
        for (int32_t s = 0; s < slots; ++s) {
            const int32_t e = adaptedInputs()[i].slotRef[s];
            if (e < 0) continue;
            float sum = 0.0f;
            for (int32_t g = std::max(m_vssLo / L, 0); g <= m_vssHi / L && g < groups(); ++g) {
                const float *in = &inputPowerSmoothed()[static_cast<size_t>((g * n + c) * L)];
                const float *ref = bandGroup(g).refs[e].power;
                // Masked lanes add nothing, though the mean still divides by the full band count.
                // Limiting each ratio stops a lane with a nearly silent reference from ruling the
                // mean.
                for (int32_t lane = 0; lane < L; ++lane)
                    if (bandGroup(g).mask[lane] != 0.0f)
                        sum += std::min(std::max(in[lane] / (ref[lane] + m_reg), m_minSnr), m_maxSnr);
            }
            const float mean = sum / static_cast<float>(bands);
            float &a = m_a[static_cast<size_t>(i) * slots + s];
            // Rising and falling ratios have their own smoothing; the closer k is to 1, the slower
            // a follows.
            const float k = mean > a ? m_att : m_rel;
            a = k * a + (1.0f - k) * mean;
            // A soft step built without an exponential: d = 0 gives f = 0.5, d = 1 gives 0.25 and
            // d = 3 gives 0.125. With a positive slope, a strong input relative to the reference
            // therefore slows adaptation.
            const float d = (a - m_mid) * m_slope;
            const float f = std::min(std::max(1.0f - 0.5f * (1.0f + d / (1.0f + std::fabs(d))), 0.0f), 1.0f);
            const RefInfo &slot = refInfo()[s];
            // The factor comes from the step control range but is applied over all groups of the
            // slot.
            for (int32_t g = std::max(slot.groupLo, 0); g <= std::min(slot.groupHi, groups() - 1); ++g) {
                SBCancellerPairState &pair = bandGroup(g).pairs[static_cast<size_t>(i) * slots + s];
                const float *in = &inputPowerSmoothed()[static_cast<size_t>((g * n + c) * L)];
                const float *ref = bandGroup(g).refs[e].power;
                // Lanes whose reference is weaker than the input are slowed further: f = 0.5,
                // reference 1 and input 4 leave about an eighth of the step. Starting from
                // stepConfigured keeps reductions from piling up over frames.
                for (int32_t lane = 0; lane < L; ++lane)
                    pair.stepEffective[lane] =
                        f * std::min(std::max(ref[lane] / (in[lane] + m_reg), 0.0f), 1.0f) * pair.stepConfigured[lane];
            }
        }
    }
}

void VSBABF::roundRobin() {
    if (!m_enableRoundRobin) return;
    std::vector<RefInfo> &slots = refInfoMutable();
    // An empty list would make the modulo below divide by zero.
    if (slots.empty()) return;
    for (RefInfo &slot : slots) slot.adapt = 0;
    slots[m_rrIndex].adapt = 1;
    m_rrIndex = (m_rrIndex + 1) % static_cast<int32_t>(slots.size());
}

}  // namespace voxdsp
