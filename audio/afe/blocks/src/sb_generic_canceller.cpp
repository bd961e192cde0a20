/*
 * Subtracts from each adapted input the part that adaptive filters can predict from reference
 * channels, working on complex subband values in groups of four bands. init checks the storage,
 * builds the map from filter slots to reference entries, sizes the state and designs each
 * canceller. Per frame, adaptGroup must start with group 0, which latches enable and reset
 * requests; it feeds the reference rings, sums the estimates, outputs the error and stores a
 * scaled error for the next tap update. The step-size methods rewrite the effective steps used for
 * that scaling. Rings and reference powers are shared by the adapted inputs, while taps belong to
 * one input and slot.
 */
#include "voxdsp/sb_generic_canceller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "voxdsp/afe_log.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp/build_records.h"
#include "voxdsp/fft.h"
#include "voxdsp/vector_kernels.h"

namespace voxdsp {
namespace {

constexpr int32_t L = kBinsPerVcplx;
constexpr float kTaperCentre = 1.0f;
constexpr float kTaperSlope = 5.0f;
constexpr float kAecGainDecay = 0.9996f;
constexpr float kMinStepMultiplier = 0.1f;
constexpr float kMinPowerRatio = 0.25f;
constexpr float kPowerGuard = 1e-10f;
constexpr float kAbfRatioLow = 0.0316f;   // −15 dB
constexpr float kAbfRatioHigh = 31.6228f;  // +15 dB

const char kRule[] = "==========================================================\n";

// A position past the end of the list yields -1, which callers treat as no channel, so short
// configuration lists need no separate check.
int32_t indexAt(const AlignedBuffer &list, int32_t k) { return k < list.count ? list.ints()[k] : -1; }

// e(j) over n points, stored from point `first` on, scaled by scale / max.
std::vector<float> bandSigmoidTaper(int32_t bands, int32_t first, float scale) {
    const int32_t n = bands + 1;
    std::vector<float> e(static_cast<size_t>(n));
    float largest = -1.0f;
    for (int32_t j = 0; j < n; ++j) {
        // x runs from -5 at the first point to 0 at the last, so e falls from about 0.917 to 0.5.
        // After division by the largest value the curve goes from 1 down to about 0.545 of the
        // scale.
        const float x = (static_cast<float>(j) / static_cast<float>(n - 1) - kTaperCentre) * kTaperSlope;
        e[j] = 1.0f - 0.5f * (1.0f + x / (1.0f + std::fabs(x)));
        largest = std::max(largest, e[j]);
    }
    std::vector<float> entries(static_cast<size_t>(n), 0.0f);
    // Entry k takes point first + k, so the last entries have no point and stay zero. With 4 bands
    // and first = 1, entry 0 is about 0.976 of the scale, entry 3 about 0.545 and entry 4 is zero.
    for (int32_t k = 0; first + k < n; ++k) entries[k] = scale * e[first + k] / largest;
    return entries;
}

vcplx zeroBlock() { return vcplx{}; }

// The storage the record's counts ask for: per generic canceller the taps
// of every (adapted input, reference) pair and the reference rings, plus
// each input's previous frame, over every band (a vcplx holds four).
double cancellerBytes(const ConfSBGenericCanceller &record) {
    // The sum is kept in double so that absurd counts grow into a huge number instead of wrapping
    // round an integer and passing the limit check. Negative counts are taken as zero for the same
    // reason: they must not lower the total.
    constexpr double kBandBytes = sizeof(vcplx) / static_cast<double>(L);
    const double bands = std::max(record.m_nBands, 0);
    const double inputs = std::max(record.m_nInputs, 0), adapted = std::max(record.m_nInputsToAdapt, 0);
    const double deci = record.m_deciRate > 0 ? record.m_deciRate : 1;
    double bytes = (inputs + adapted + 1.0) * bands * kBandBytes;
    for (const ConfSBCanceler &gc : record.cancellers) {
        // The two extra taps match the ring length of taps + 2 that designCanceller allocates. A
        // tail of 1024 with a decimation of 128 is counted as 10.
        const double taps = std::max(gc.m_taiLen, 0) / deci + 2.0;
        const double slots = std::max(gc.m_nRefsPerInput, 0);
        const double rings = slots * std::max<double>(static_cast<double>(gc.inputReferences.size()), 1.0);
        bytes += (adapted * slots + rings) * taps * bands * kBandBytes;
    }
    return bytes;
}

}  // namespace

void SBGenericCanceller::buildCancellerTopology(const ConfSBGenericCanceller &record) {
    afeLog("\n%s", kRule);
    m_nInputsToAdapt = record.m_nInputsToAdapt;
    m_nGenCancelers = static_cast<int32_t>(record.cancellers.size());
    if (m_nGenCancelers == 0) afeLog("Error : m_nGenCancelers = 0\n");
    // Source 1 means the channel is read from the reference buffer, source 0 that it is read from
    // the input buffer, where an input can serve as reference for another.
    struct Entry {
        int32_t source, index;
    };
    std::vector<Entry> entries;
    m_genCancelers.assign(static_cast<size_t>(m_nGenCancelers), GenCancelerInfo{});
    m_nRefsPerInput = 0;
    for (int32_t i = 0; i < m_nGenCancelers; ++i) {
        const ConfSBCanceler &gc = record.cancellers[i];
        GenCancelerInfo &info = m_genCancelers[i];
        const int32_t p = gc.m_nRefsPerInput;
        const int32_t lists = static_cast<int32_t>(gc.inputReferences.size());
        info.m_refIdxStart = static_cast<int32_t>(entries.size());
        info.refsPerInput = p;
        // Slots are numbered across all cancellers, so m_nRefsPerInput is a running sum here.
        // Cancellers with 2 and 1 references start at slots 0 and 2, and the final count is 3.
        info.firstSlot = m_nRefsPerInput;
        if (p == 0) afeLog("Error : nGcRefsPerInput = 0\n");
        afeLog("GC #%d   nGcRefsPerInput = %d   nRefs = %d\n", i, p, lists);
        if (lists < 1) {
            // Without lists every adapted input shares the first p channels of the reference
            // buffer.
            for (int32_t j = 0; j < p; ++j) entries.push_back({1, j});
        } else {
            if (lists != m_nInputsToAdapt)
                afeLog("Config Error : nRefInfos = %d, should be same as nInputsToAdapt = %d\n", lists,
                       m_nInputsToAdapt);
            for (int32_t j = 0; j < lists; ++j) {
                const AlignedBuffer &list = gc.inputReferences[j];
                if (list.count != p)
                    afeLog("Config Error : have %d references, should be same as conf.nRefsPerInputs = %d\n",
                           list.count, p);
                for (int32_t k = 0; k < p && k < list.count; ++k) {
                    const int32_t x = indexAt(list, k);
                    bool known = false;
                    // The search starts at this canceller's own first entry, so a channel is
                    // merged only within one canceller. Lists {1, 2} and {2, 3} give entries 1, 2,
                    // 3, while a second canceller using channel 2 gets its own entry, with its own
                    // ring, smoothing and regularisation.
                    for (size_t e = static_cast<size_t>(info.m_refIdxStart); e < entries.size(); ++e)
                        known = known || entries[e].index == x;
                    if (known || x < 0 || x >= kMaxCancellerRefChannels) continue;
                    afeLog("%d\n", x);
                    entries.push_back({0, x});
                }
            }
        }
        // The limit applies to the entries of all cancellers together. Trimming here, before
        // m_nTotRefCh is taken, keeps each canceller's range inside the list; slots whose entry
        // was dropped later resolve to -1 and are skipped.
        if (entries.size() > static_cast<size_t>(kMaxCancellerRefChannels))
            entries.resize(static_cast<size_t>(kMaxCancellerRefChannels));
        info.m_nTotRefCh = static_cast<int32_t>(entries.size()) - info.m_refIdxStart;
        m_nRefsPerInput += p;
        afeLog("nGcTotRefCh = %d    m_nTotRefCh = %d\n", info.m_nTotRefCh, static_cast<int32_t>(entries.size()));
    }
    m_nTotRefCh = static_cast<int32_t>(entries.size());
    afeLog("Gen Cancelers:\n");
    for (const GenCancelerInfo &info : m_genCancelers)
        afeLog("m_refIdxStart = %2d   m_nTotRefCh = %2d\n", info.m_refIdxStart, info.m_nTotRefCh);
    for (size_t e = 0; e < entries.size(); ++e)
        afeLog("%2d -> %2d (%d)\n", static_cast<int32_t>(e), entries[e].index, entries[e].source);

    m_useRefInfo.clear();
    for (size_t e = 0; e < entries.size(); ++e) {
        UseRefInfo u;
        u.m_refSource = entries[e].source;
        u.m_refIndex = entries[e].index;
        u.index = static_cast<int32_t>(e);
        m_useRefInfo.push_back(u);
        afeLog("UseRefInfo #%2d : m_refSource = %2d    m_refIndex = %2d   m_enable = %d\n", u.index, u.m_refSource,
               u.m_refIndex, u.m_enable);
    }

    const int32_t givenInputs = record.adaptedInputs.count;
    if (givenInputs > 0 && givenInputs != m_nInputsToAdapt)
        afeLog("config Error : conf.m_inputsToAdaptIndexes.size() = %d m_nInputsToAdapt = %d\n", givenInputs,
               m_nInputsToAdapt);
    m_adaptedInputs.assign(static_cast<size_t>(std::max(m_nInputsToAdapt, 0)), AdaptedInputInfo{});
    for (int32_t j = 0; j < m_nInputsToAdapt; ++j) {
        AdaptedInputInfo &in = m_adaptedInputs[j];
        // A given list that is too short, or holds a negative index, falls back to channel 0, so
        // inIndex is never negative here. Without a list, adapted input j is simply channel j.
        in.inIndex = givenInputs > 0 ? std::max(indexAt(record.adaptedInputs, j), 0) : j;
        for (int32_t i = 0; i < m_nGenCancelers; ++i) {
            const ConfSBCanceler &gc = record.cancellers[i];
            const GenCancelerInfo &info = m_genCancelers[i];
            for (int32_t m = 0; m < info.refsPerInput; ++m) {
                // An input with no list of its own asks for -1. Stored entries have indices of
                // zero or more, so that never matches and the slot stays unused.
                const int32_t wanted =
                    gc.inputReferences.empty()
                        ? m
                        : (j < static_cast<int32_t>(gc.inputReferences.size()) ? indexAt(gc.inputReferences[j], m) : -1);
                int32_t found = -1;
                for (int32_t e = info.m_refIdxStart; e < info.m_refIdxStart + info.m_nTotRefCh; ++e)
                    if (m_useRefInfo[e].m_refIndex == wanted && found < 0) found = e;
                // One value is pushed for every slot, found or not, because adaptGroup indexes
                // slotRef by the global slot number. Leaving out a failed lookup would shift all
                // later slots.
                in.slotRef.push_back(found);
            }
        }
    }
    afeLog("Fused Final Generic Canceler :\n");
    for (const AdaptedInputInfo &in : m_adaptedInputs) {
        char item[64];
        std::snprintf(item, sizeof(item), "inIndex : %2d   ", in.inIndex);
        std::string line = item;
        for (int32_t e : in.slotRef) {
            const UseRefInfo none{0, 0.0f, -1, -1, -1};
            const UseRefInfo &u = e >= 0 ? m_useRefInfo[e] : none;
            std::snprintf(item, sizeof(item), "%2d (%2d-%d)  ", u.index, u.m_refIndex, u.m_refSource);
            line += item;
        }
        afeLog("%s\n", line.c_str());
    }
    afeLog("%s", kRule);
}

void SBGenericCanceller::init(const ConfSBGenericCanceller &record) {
    afeLog("SBGenericCanceller: init()\n");
    // Counts of "AFE.cfg" beyond any device end the process here, before
    // anything is sized from them.
    afeRequireBlockBytes(cancellerBytes(record));
    m_nBands = record.m_nBands;
    // Integer division: 129 bands give 32 groups, which cover bands 0 to 127.
    m_nGroups = m_nBands / L;
    m_nInputs = record.m_nInputs;
    m_nRefs = record.m_nRefs;
    m_enabled = m_adapt = m_active = true;
    m_resetRequested = m_inputDelay = false;
    afeLog("**************************************************************************** %d\n",
           static_cast<int32_t>(record.cancellers.size()));
    afeLog("m_nInputs (in buffer) = %d\n", m_nInputs);
    afeLog("m_nRefs   (in buffer) = %d\n", m_nRefs);

    // The topology has to come first, since it sets the counts that size the pairs, references and
    // errors below. designCanceller in turn writes into the groups and m_refInfo, so it runs only
    // after both are allocated.
    buildCancellerTopology(record);
    afeLog("m_nRefsPerInput = %d\n", m_nRefsPerInput);
    afeLog("m_nInputsToAdapt = %d\n", m_nInputsToAdapt);
    afeLog("m_nTotRefCh = %d\n", m_nTotRefCh);

    m_groups.assign(static_cast<size_t>(m_nGroups), SBCancellerBandGroup{});
    for (SBCancellerBandGroup &group : m_groups) {
        group.pairs.assign(static_cast<size_t>(m_nInputsToAdapt * m_nRefsPerInput), SBCancellerPairState{});
        group.refs.assign(static_cast<size_t>(m_nTotRefCh), SBCancellerRefState{});
        group.errors.assign(static_cast<size_t>(m_nInputsToAdapt), SBCancellerInputError{});
        group.previousInput.assign(static_cast<size_t>(std::max(m_nInputs, 0)), zeroBlock());
    }
    afeLog("m_nGenCancelers = %d\n", m_nGenCancelers);
    m_refInfo.assign(static_cast<size_t>(m_nRefsPerInput), RefInfo{});
    for (int32_t c = 0; c < m_nGenCancelers; ++c) designCanceller(record, c);

    // All four power buffers are laid out by group, then channel, then lane, so a value sits at
    // (group * channels + channel) * 4 + lane. The input and output buffers differ in their
    // channel count.
    m_inputPower.assign(static_cast<size_t>(m_nGroups * m_nInputs * L), 0.0f);
    m_inputPowerSmoothed = m_inputPower;
    m_outputPower.assign(static_cast<size_t>(m_nGroups * m_nInputsToAdapt * L), 0.0f);
    m_outputPowerSmoothed = m_outputPower;
    m_inputAdapt.assign(static_cast<size_t>(m_nInputsToAdapt), 1);
    for (RefInfo &slot : m_refInfo) slot.adapt = 1;
    // At least one sum exists even without cancellers, because adaptGroup reads element 0 for the
    // auxiliary output.
    m_cancellerSums.assign(static_cast<size_t>(std::max(m_nGenCancelers, 1)), zeroBlock());
    m_abfA.assign(static_cast<size_t>(m_nRefsPerInput * m_nInputsToAdapt), 0.0f);
    // Starting with 0 in m_abfA and 1 in m_abfB puts the control curve in
    // updateStepSizeAbfOriginal near its top, about 0.98, so adaptation begins almost unreduced.
    m_abfB.assign(static_cast<size_t>(m_nRefsPerInput * m_nInputsToAdapt), 1.0f);
}

void SBGenericCanceller::designCanceller(const ConfSBGenericCanceller &record, int32_t c) {
    const ConfSBCanceler &gc = record.cancellers[c];
    const GenCancelerInfo &info = m_genCancelers[c];
    afeLog("CANCELER #%d\n", c);
    const float rate = static_cast<float>(record.m_samplingRate);
    const int32_t bandLo = freqToBin(static_cast<float>(gc.m_adaptBandLoHz), m_nBands, rate);
    const int32_t bandHi = freqToBin(static_cast<float>(gc.m_adaptBandHiHz), m_nBands, rate);
    afeLog("adaptBandLo = %d\n", bandLo);
    afeLog("adaptBandHi = %d\n", bandHi);
    afeLog("adaptBandLo = %d\n", bandLo >> 2);
    afeLog("adaptBandHi = %d (SIMD)\n", bandHi >> 2);
    afeLog("Leaky = %0.5f\n", gc.m_leakyFactor);
    for (int32_t k = 0; k < info.refsPerInput; ++k) {
        const int32_t slot = info.firstSlot + k;
        afeLog("refInfo : %d\n", slot);
        RefInfo &r = m_refInfo[slot];
        // The band limits become whole groups by dividing by four: bands 5 to 130 give groups 1 to
        // 32. The edge groups may hold bands outside the range, and those lanes get a zero
        // configured step further down.
        r = RefInfo{1, 1, gc.stepSizeType, bandLo >> 2, bandHi >> 2, gc.m_leakyFactor, c};
    }
    const double deci = record.m_deciRate > 0 ? record.m_deciRate : 1;
    // Grows with the tail length and falls with the square of divFactorThd. A scale of 1, a tail
    // of 1600, a threshold of 4 and a decimation of 100 give 1600 / (16 * 100) = 1.
    const float reg = static_cast<float>(static_cast<double>(gc.regFactorScale) * gc.m_taiLen /
                                         (static_cast<double>(gc.divFactorThd) * gc.divFactorThd * deci));
    for (int32_t e = info.m_refIdxStart; e < info.m_refIdxStart + info.m_nTotRefCh; ++e)
        m_useRefInfo[e].regularisation = reg;

    const float tailScale = static_cast<float>(gc.m_taiLen) / static_cast<float>(deci);
    const float stepScale = gc.m_maxStepSize / gc.m_stepSizeRednScale;
    const std::vector<float> tailTaper = bandSigmoidTaper(m_nBands, bandLo, tailScale);
    const std::vector<float> stepTaper = bandSigmoidTaper(m_nBands, bandLo, stepScale);
    std::vector<int32_t> tails(static_cast<size_t>(m_nBands));
    // The cast drops the fraction, so a tapered tail of 7.9 becomes 7 taps.
    for (int32_t b = 0; b < m_nBands; ++b)
        tails[b] = static_cast<int32_t>(gc.m_bandBasedTailLen ? tailTaper[b] : tailScale);

    for (int32_t g = 0; g < m_nGroups; ++g) {
        // Every group gets at least two taps so the frozen-filter path works.
        const int32_t taps = std::max(tails[4 * g], 2);
        float alpha[L], beta[L], mu[L];
        for (int32_t lane = 0; lane < L; ++lane) {
            const int32_t b = 4 * g + lane;
            const float t = static_cast<float>(std::max(tails[b], 1));
            // A negative configured factor asks for one derived from the tail. With t = 8, alpha
            // is 0.875 and beta 0.9375. Because t is at least 1, alpha never drops below 0, where
            // the power simply follows the current frame.
            alpha[lane] = gc.m_smFactRefPwr >= 0.0f ? gc.m_smFactRefPwr : 1.0f - 1.0f / t;
            beta[lane] = gc.smFactStat >= 0.0f ? gc.smFactStat : 1.0f - 0.5f / t;
            const float step = gc.m_bandBasedStepSize ? stepTaper[b] : stepScale;
            mu[lane] = (b >= bandLo && b <= bandHi) ? step : 0.0f;
        }
        SBCancellerBandGroup &group = m_groups[g];
        for (int32_t e = info.m_refIdxStart; e < info.m_refIdxStart + info.m_nTotRefCh; ++e) {
            SBCancellerRefState &ref = group.refs[e];
            ref.taps = taps;
            // The adapting path starts reading at age taps, one entry older than the filter itself
            // spans, so taps + 1 entries are required; the ring holds one more than that.
            ref.ring.assign(static_cast<size_t>(taps + 2), zeroBlock());
            ref.writePosition = 0;
            std::memcpy(ref.alpha, alpha, sizeof(alpha));
            std::memcpy(ref.beta, beta, sizeof(beta));
        }
        for (int32_t i = 0; i < m_nInputsToAdapt; ++i) {
            for (int32_t k = 0; k < info.refsPerInput; ++k) {
                // Pairs are stored by adapted input first, then by global slot. Every user of
                // group.pairs relies on this order, and each canceller fills only its own slot
                // range.
                SBCancellerPairState &pair = group.pairs[i * m_nRefsPerInput + info.firstSlot + k];
                pair.taps.assign(static_cast<size_t>(taps), zeroBlock());
                std::memcpy(pair.stepConfigured, mu, sizeof(mu));
                std::memcpy(pair.stepEffective, mu, sizeof(mu));
                pair.estimate = zeroBlock();
                pair.scaledError = zeroBlock();
            }
        }
    }
}

void SBGenericCanceller::setEnabled(bool flag) {
    std::lock_guard<std::mutex> hold(m_enableLock);
    // Only a real change of state asks for a reset, so repeating the same value does not disturb a
    // converged filter. The request waits until group 0 of the next frame picks it up.
    if (flag != m_enabled) m_resetRequested = true;
    m_enabled = flag;
}

void SBGenericCanceller::requestFilterReset() {
    std::lock_guard<std::mutex> hold(m_enableLock);
    m_resetRequested = true;
}

void SBGenericCanceller::passThrough(const vcplx *input, vcplx *output, vcplx *auxOutput) {
    for (int32_t i = 0; i < m_nInputsToAdapt; ++i) {
        // The output is numbered by adapted input, not by channel, so the routing stays the same
        // as when the canceller is running.
        output[i] = input[m_adaptedInputs[i].inIndex];
        if (auxOutput) auxOutput[i] = output[i];
    }
}

void SBGenericCanceller::updateReferences(SBCancellerBandGroup &group, const vcplx *input, const vcplx *references) {
    for (size_t e = 0; e < m_useRefInfo.size(); ++e) {
        const UseRefInfo &use = m_useRefInfo[e];
        if (!use.m_enable) continue;
        SBCancellerRefState &ref = group.refs[e];
        const vcplx *source = use.m_refSource == 1 ? references : input;
        // A missing buffer is fed as silence, so the ring keeps advancing in step with the frames.
        const vcplx x = source ? source[use.m_refIndex] : zeroBlock();
        const int32_t size = static_cast<int32_t>(ref.ring.size());
        // The position moves before the write, so writePosition always names the newest entry;
        // estimateSlot counts ages back from it.
        ref.writePosition = ref.writePosition + 1 == size ? 0 : ref.writePosition + 1;
        ref.ring[ref.writePosition] = x;
        for (int32_t lane = 0; lane < L; ++lane) {
            const float p = x.re[lane] * x.re[lane] + x.im[lane] * x.im[lane];
            const float a = ref.alpha[lane];
            ref.power[lane] = a * ref.power[lane] + (p - a * p);
            // Scales the step by the energy expected over the whole filter. With 8 taps, a power
            // of 0.5 and a regularisation of 1 the result is 1 / 5 = 0.2. In silence a positive
            // regularisation bounds it at its own inverse.
            ref.normaliser[lane] = 1.0f / (static_cast<float>(ref.taps) * ref.power[lane] + use.regularisation);
        }
    }
}

void SBGenericCanceller::estimateSlot(SBCancellerPairState &pair, const RefInfo &slot, SBCancellerRefState &ref) {
    const int32_t t = ref.taps;
    const int32_t size = static_cast<int32_t>(ref.ring.size());
    const vcplx *start = ref.ring.data();
    const vcplx *end = start + size;
    if (m_adapt && slot.adapt) {
        // From the entry of age T (the previous frame's regressor of the oldest tap).
        const int32_t from = ((ref.writePosition - t) % size + size) % size;
        // The scaled error passed in was stored by an earlier adaptGroup call for this group, so
        // the taps learn from the previous error before the new estimate is formed. That is why
        // reading starts one entry further back than in the frozen path.
        neonAdaptAndComputeRefEstimateCircular1(&pair.estimate, start + from, start, end, pair.taps.data(), t,
                                                &pair.scaledError, slot.leakyFactor);
        return;
    }
    // A frozen filter needs only ages 0 to t - 1. In a ring of 10 with 8 taps and writePosition 3
    // it starts at index 6.
    const int32_t from = ((ref.writePosition - (t - 1)) % size + size) % size;
    neonV4cplxMACCircular32f_optimized(&pair.estimate, start + from, start, end, pair.taps.data(), t);
}

bool SBGenericCanceller::adaptGroup(const vcplx *input, const vcplx *references, vcplx *output, vcplx *auxOutput,
                                    int32_t g, int32_t count, int32_t perInputEnable) {
    (void)count;
    latchFrameFlag(g);
    SBCancellerBandGroup &group = m_groups[g];
    // With the delay on, the inputs to be cleaned come from the previous frame while the
    // references stay current, which gives the filters one frame of look-ahead.
    const vcplx *x = m_inputDelay ? group.previousInput.data() : input;
    if (!m_active) {
        passThrough(x, output, auxOutput);
        // The delay line must also be filled while the canceller is bypassed; otherwise the first
        // active frame would use an old input.
        if (m_inputDelay) std::copy(input, input + m_nInputs, group.previousInput.begin());
        return false;
    }
    // Done once per group and frame, before the input loop, because the adapted inputs share the
    // rings. A push per input would advance the history several times in one frame.
    updateReferences(group, input, references);

    for (int32_t i = 0; i < m_nInputsToAdapt; ++i) {
        const AdaptedInputInfo &in = m_adaptedInputs[i];
        if (perInputEnable == 1)
            for (RefInfo &slot : m_refInfo) slot.adapt = m_inputAdapt[i];
        const vcplx &xi = x[in.inIndex];
        if (!in.enable) {
            output[i] = xi;
            if (auxOutput) auxOutput[i] = xi;
            continue;
        }
        std::fill(m_cancellerSums.begin(), m_cancellerSums.end(), zeroBlock());
        for (int32_t s = 0; s < m_nRefsPerInput; ++s) {
            const RefInfo &slot = m_refInfo[s];
            const int32_t e = in.slotRef[s];
            // Slots outside the band range, switched off or without a reference entry add nothing
            // to the sum, so the input passes unchanged if no slot qualifies.
            if (!slot.enable || e < 0 || g < slot.groupLo || g > slot.groupHi) continue;
            SBCancellerPairState &pair = group.pairs[i * m_nRefsPerInput + s];
            estimateSlot(pair, slot, group.refs[e]);
            vcplx &sum = m_cancellerSums[slot.canceller];
            for (int32_t lane = 0; lane < L; ++lane) {
                sum.re[lane] += pair.estimate.re[lane];
                sum.im[lane] += pair.estimate.im[lane];
            }
        }
        vcplx total = zeroBlock();
        for (const vcplx &sum : m_cancellerSums)
            for (int32_t lane = 0; lane < L; ++lane) {
                total.re[lane] += sum.re[lane];
                total.im[lane] += sum.im[lane];
            }
        vcplx &err = group.errors[i].error;
        for (int32_t lane = 0; lane < L; ++lane) {
            err.re[lane] = xi.re[lane] - total.re[lane];
            err.im[lane] = xi.im[lane] - total.im[lane];
            if (auxOutput) {
                // The auxiliary output removes only the first canceller's estimate, while the main
                // output removes the sum of all of them. This is why the estimates are gathered
                // per canceller first.
                auxOutput[i].re[lane] = xi.re[lane] - m_cancellerSums[0].re[lane];
                auxOutput[i].im[lane] = xi.im[lane] - m_cancellerSums[0].im[lane];
            }
        }
        output[i] = err;
        // A second pass is required because all slots learn from the same final error, which is
        // known only after every estimate has been subtracted. A step of 0.5 and a normaliser of
        // 0.2 store a tenth of the error for the next frame.
        for (int32_t s = 0; s < m_nRefsPerInput; ++s) {
            const RefInfo &slot = m_refInfo[s];
            const int32_t e = in.slotRef[s];
            if (e < 0 || g < slot.groupLo || g > slot.groupHi) continue;
            SBCancellerPairState &pair = group.pairs[i * m_nRefsPerInput + s];
            const SBCancellerRefState &ref = group.refs[e];
            for (int32_t lane = 0; lane < L; ++lane) {
                const float scale = pair.stepEffective[lane] * ref.normaliser[lane];
                pair.scaledError.re[lane] = scale * err.re[lane];
                pair.scaledError.im[lane] = scale * err.im[lane];
            }
        }
    }
    // Saved last, since x points at this same storage and is read throughout the input loop.
    if (m_inputDelay) std::copy(input, input + m_nInputs, group.previousInput.begin());
    return true;
}

bool SBGenericCanceller::latchFrameFlag(int32_t g) {
    // Groups other than 0 reuse the value latched by group 0, so a switch arriving mid-frame
    // cannot leave some bands filtered and others bypassed.
    if (g != 0) return m_active;
    bool enabled, resetRequested;
    {
        std::lock_guard<std::mutex> hold(m_enableLock);
        enabled = m_enabled;
        resetRequested = m_resetRequested;
        // Cleared under the same lock as the read, so a request made afterwards is kept for the
        // next frame.
        m_resetRequested = false;
    }
    // The frame that carries out a reset is passed through unfiltered, even when the canceller is
    // enabled; filtering resumes with the next frame. Clearing happens outside the lock, so
    // callers of setEnabled do not wait for it.
    m_active = enabled && !resetRequested;
    if (resetRequested) clearFilters();
    return m_active;
}

void SBGenericCanceller::updateStepSizeAecOriginal(int32_t g) {
    SBCancellerBandGroup &group = m_groups[g];
    float largest[L] = {-1.0f, -1.0f, -1.0f, -1.0f};
    const int32_t considered = std::min(m_nRefsPerInput, static_cast<int32_t>(group.refs.size()));
    for (int32_t r = 0; r < considered; ++r)
        for (int32_t lane = 0; lane < L; ++lane) largest[lane] = std::max(largest[lane], group.refs[r].power[lane]);
    float inverse[L];
    for (int32_t lane = 0; lane < L; ++lane) inverse[lane] = 1.0f / (largest[lane] + kPowerGuard);
    const float r = stepReductionScale;
    for (int32_t i = 0; i < m_nInputsToAdapt; ++i) {
        for (int32_t s = 0; s < m_nRefsPerInput; ++s) {
            const RefInfo &slot = m_refInfo[s];
            const int32_t e = m_adaptedInputs[i].slotRef[s];
            if (slot.stepSizeType != SS_AEC_ORIGINAL || !slot.enable || e < 0) continue;
            SBCancellerPairState &pair = group.pairs[i * m_nRefsPerInput + s];
            const float *power = group.refs[e].power;
            for (int32_t lane = 0; lane < L; ++lane) {
                // The gain shrinks only while the reference is louder than energyFloor, so silence
                // does not use up the fast start. At 0.9996 per update it halves after roughly
                // 1730 loud updates.
                if (power[lane] > energyFloor) pair.gain[lane] *= kAecGainDecay;
                // For a scale r of 5, a gain of 1 gives 5, a gain of 0.5 gives 3, and a gain near
                // 0 approaches the plain configured step.
                const float multiplier = std::max(std::min(1.0f + (r - 1.0f) * pair.gain[lane], r), kMinStepMultiplier);
                // A reference weaker than the loudest one learns more slowly, but never below a
                // quarter of the rate: at 10 percent of the largest power the ratio is still 0.25.
                // kPowerGuard keeps the inverse finite when all powers are zero.
                const float ratio = std::max(power[lane] * inverse[lane], kMinPowerRatio);
                pair.stepEffective[lane] = pair.stepConfigured[lane] * multiplier * ratio;
            }
        }
    }
}

// Both ends are inclusive. The masks live in the groups, which init creates anew, so the range has
// to be set after init.
void SBGenericCanceller::setStepControlRange(int32_t firstBand, int32_t lastBand) {
    m_stepBandFirst = firstBand;
    m_stepBandLast = lastBand;
    for (int32_t g = 0; g < m_nGroups; ++g)
        for (int32_t lane = 0; lane < L; ++lane) {
            const int32_t b = g * L + lane;
            m_groups[g].mask[lane] = b >= firstBand && b <= lastBand ? 1.0f : 0.0f;
        }
}

void SBGenericCanceller::updateStepSizeAbfOriginal() {
    if (!m_adapt || !m_active) return;
    const int32_t bands = m_stepBandLast - m_stepBandFirst + 1;
    if (bands < 1) return;
    const float reg = stepControlRegularisation;
    const int32_t firstGroup = std::max(m_stepBandFirst / L, 0);
    const int32_t lastGroup = std::min(m_stepBandLast / L, m_nGroups - 1);
    for (int32_t i = 0; i < m_nInputsToAdapt; ++i) {
        const int32_t c = m_adaptedInputs[i].inIndex;
        for (int32_t s = 0; s < m_nRefsPerInput; ++s) {
            const RefInfo &slot = m_refInfo[s];
            const int32_t e = m_adaptedInputs[i].slotRef[s];
            if (slot.stepSizeType != SS_ABF_ORIGINAL || !slot.enable || e < 0) continue;
            float sum = 0.0f;
            for (int32_t g = firstGroup; g <= lastGroup; ++g) {
                const float *out = &m_outputPowerSmoothed[static_cast<size_t>((g * m_nInputsToAdapt + i) * L)];
                const float *refPower = m_groups[g].refs[e].power;
                for (int32_t lane = 0; lane < L; ++lane) {
                    // Limiting each band's output-to-reference ratio keeps a single band from
                    // dominating the mean.
                    const float q = std::min(std::max(out[lane] / (refPower[lane] + reg), kAbfRatioLow), kAbfRatioHigh);
                    if (m_groups[g].mask[lane] != 0.0f) sum += q;
                }
            }
            const float mean = sum / static_cast<float>(bands);
            // These two arrays are ordered by slot and then input, the reverse of group.pairs.
            float &a = m_abfA[s * m_nInputsToAdapt + i];
            float &b = m_abfB[s * m_nInputsToAdapt + i];
            a = 0.86f * a + 0.14f * mean;
            // The slow value rises towards 1 while it is below the fast one and otherwise decays
            // towards 0, so it trails the fast value as a reference level and does not exceed its
            // starting value of 1.
            b = 0.999f * b + (b < a ? 0.001f : 0.0f);
            const double d = 30.0 * (static_cast<double>(a) - b);
            // Equal averages give 0.5. With a = 1.1 and b = 1.0, d is 3 and f falls to 0.125, so a
            // rise in the output relative to the reference quickly slows adaptation.
            double f = 1.0 - 0.5 * (1.0 + d / (1.0 + std::fabs(d)));
            f = f <= 0.0 ? 0.0 : std::min(f, 1.0);
            for (int32_t g = std::max(slot.groupLo, 0); g <= std::min(slot.groupHi, m_nGroups - 1); ++g) {
                SBCancellerPairState &pair = m_groups[g].pairs[i * m_nRefsPerInput + s];
                const float *refPower = m_groups[g].refs[e].power;
                const float *in = &m_inputPowerSmoothed[static_cast<size_t>((g * m_nInputs + c) * L)];
                for (int32_t lane = 0; lane < L; ++lane) {
                    // The share lowers the step where the reference is weaker than the input: a
                    // quarter of the input power allows a quarter of the step. It is limited to 1,
                    // so a strong reference never raises the step above the configured one.
                    const float share = std::min(std::max(refPower[lane] / (in[lane] + reg), 0.0f), 1.0f);
                    pair.stepEffective[lane] = static_cast<float>(f) * share * pair.stepConfigured[lane];
                }
            }
        }
    }
}

void SBGenericCanceller::trackLanePower(const vcplx *source, float *instantaneous, float *smoothed,
                                        int32_t firstGroup, int32_t groupCount, int32_t channelCount, float alpha,
                                        int32_t channelStride) {
    for (int32_t g = firstGroup; g < firstGroup + groupCount; ++g) {
        for (int32_t c = 0; c < channelCount; ++c) {
            // The source may hold more channels per group than are tracked, so it uses its own
            // stride. With stride 8 and 2 channels, group 3, channel 1 is read at 25 and written
            // from 28 on.
            const vcplx &v = source[g * channelStride + c];
            float *now = instantaneous + (g * channelCount + c) * L;
            float *slow = smoothed + (g * channelCount + c) * L;
            for (int32_t lane = 0; lane < L; ++lane) {
                const float p = v.re[lane] * v.re[lane] + v.im[lane] * v.im[lane];
                now[lane] = p;
                // The same instantaneous power feeds both outputs; alpha weights the old average
                // and 1 - alpha the new value.
                slow[lane] = alpha * slow[lane] + (p - alpha * p);
            }
        }
    }
}

void SBGenericCanceller::sumBandRangePower(const float *buffer, float *result, int32_t groups, int32_t channels,
                                           int32_t firstBand, int32_t lastBand) {
    for (int32_t c = 0; c < channels; ++c) {
        float sum = 0.0f;
        // A band maps to group b / 4 and lane b % 4: with 2 channels, band 6 of channel 1 is
        // element 14. The range is cut at the last group, and an empty range gives 0.
        for (int32_t b = firstBand; b <= lastBand && b / L < groups; ++b)
            sum += buffer[((b / L) * channels + c) * L + b % L];
        result[c] = sum;
    }
}

void SBGenericCanceller::dumpSettings() const {
    afeLog("\nVSBGenericCanceller:\n");
    afeLog("m_nInputs           %d\n", m_nInputs);
    afeLog("m_nRefs             %d\n", m_nRefs);
    afeLog("m_nInputsToAdapt    %d\n", m_nInputsToAdapt);
    afeLog("m_nRefsPerInputs    %d\n", m_nRefsPerInput);
    for (size_t i = 0; i < m_refInfo.size(); ++i) {
        const RefInfo &r = m_refInfo[i];
        afeLog("RefInfos %2d :\n", static_cast<int32_t>(i));
        printCancellerStageSettings({r.enable, r.adapt, r.stepSizeType, r.groupLo, r.groupHi, r.leakyFactor});
    }
}

void SBGenericCanceller::sumGroupLanePower(const float *buffer, float *result, int32_t groups, int32_t channels,
                                           int32_t group) {
    for (int32_t c = 0; c < channels; ++c) {
        const float *lanes = buffer + (group * channels + c) * L;
        // The result is ordered by channel first, unlike the source buffer. With 32 groups, group
        // 5 of channel 2 lands at 69.
        result[group + c * groups] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
}

void SBGenericCanceller::resetAdaptiveState() {
    for (SBCancellerBandGroup &group : m_groups) {
        for (SBCancellerPairState &pair : group.pairs) {
            pair.estimate = zeroBlock();
            // The stored error must go together with the taps; otherwise the next adapting frame
            // would add a correction from the old filter to the cleared one. Rings, reference
            // powers and gains are left alone here.
            pair.scaledError = zeroBlock();
            std::memcpy(pair.stepEffective, pair.stepConfigured, sizeof(pair.stepEffective));
            std::fill(pair.taps.begin(), pair.taps.end(), zeroBlock());
        }
    }
}

void SBGenericCanceller::fullReset() {
    resetAdaptiveState();
    for (std::vector<float> *buffer : {&m_inputPower, &m_inputPowerSmoothed, &m_outputPower, &m_outputPowerSmoothed})
        std::fill(buffer->begin(), buffer->end(), 0.0f);
    for (SBCancellerBandGroup &group : m_groups) {
        for (SBCancellerRefState &ref : group.refs) {
            std::fill(ref.ring.begin(), ref.ring.end(), zeroBlock());
            ref.writePosition = 0;
            // The smoothed powers are kept, unless a non-finite input poisoned
            // them: the reset must bring the canceller back.
            for (int32_t lane = 0; lane < L; ++lane)
                if (!std::isfinite(ref.power[lane])) ref.power[lane] = 0.0f;
        }
        for (SBCancellerInputError &e : group.errors) e.error = zeroBlock();
        // A gain of 1 restarts the enlarged steps of updateStepSizeAecOriginal, so the emptied
        // filters converge quickly again when its scale is above 1.
        for (SBCancellerPairState &pair : group.pairs) std::fill(pair.gain, pair.gain + L, 1.0f);
    }
}

}  // namespace voxdsp
