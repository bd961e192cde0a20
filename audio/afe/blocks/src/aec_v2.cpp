/*
 * Cancels echo per frequency bin with an adaptive filter that spans several past blocks of each
 * reference. process stores the scaled reference in a history, subtracts the filtered history from
 * the microphone, writes the remainder out and uses it to correct the taps. setState comes before
 * process, since it sets the number of active references, the adaptation gates and the step, and
 * clears everything learnt when the route changes. AecV2Vector supplies the arithmetic on the
 * shared arrays: normalisation, estimate, error smoothing and tap update.
 */
#include "voxdsp/aec_v2.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

// The reference is scaled to half the microphone's scale, so an echo as strong as its reference
// needs a tap of 2, not 1.
constexpr float kRefScale = 4194304.0f;      // 2^22
constexpr float kMicScale = 8388608.0f;      // 2^23
// The inverse of kMicScale, because the error stays in microphone units until it is written out.
constexpr float kOutScale = 1.1920929e-07f;  // 2^-23
constexpr float kMu = 0.75f;
// Added to the reference power before the division, so a silent reference cannot produce an
// unbounded step.
constexpr float kDelta = 268435456.0f;  // 2^28
constexpr float kRefSmoothOld = 0.9876543f, kRefSmoothNew = 0.012345672f;
constexpr float kRiseOld = 0.75f, kRiseNew = 0.25f, kRiseFactor = 1.2f;
constexpr float kSlowOld = 0.987f, kSlowNew = 0.013f;
constexpr float kFloorGrowth = 1.001f, kFloorAdd = 1e8f;
constexpr float kRatioOld = 0.75f, kRatioNew = 0.25f, kRatioGuard = 1e-06f;
constexpr float kFactorABase = 0.987f, kFactorASlope = 1.3131325e-09f, kFactorAMin = 0.985f;
constexpr float kFactorBSlope = -1.0101010e-07f;
constexpr float kFloorReference = 1e5f;
constexpr float kLowNoise = 10.0f, kHighNoise = 100.0f;
constexpr float kDivergenceFactor = 3.0f;
constexpr float kPowerSmoothOld = 0.9875f, kPowerSmoothNew = 0.0125f;
constexpr float kHistoryMean = 0.0078125f;
constexpr float kProcessingRate = 16000.0f;

// The step table's anchor entries; between them the table follows the
// logistic curve (linear in log-odds), and from 96 on it closes linearly to 1.
struct Anchor {
    int32_t index;
    double value;
};
// The entries must stay in rising order and run from 0 to 127 without a break, since each
// neighbouring pair fills the stretch between them.
constexpr Anchor kAnchors[] = {{0, 0.00074637}, {8, 0.00190372}, {32, 0.030783},  {48, 0.171584}, {61, 0.516638},
                               {64, 0.574707},  {80, 0.898396},  {96, 0.983329}, {127, 1.0}};

// Halfway between anchors 64 and 80, entry 72 comes out at about 0.776, where a straight line
// would give about 0.737. An inner anchor is written by both of its segments, with the same value
// up to rounding.
struct StepTable {
    float values[AEC_V2::kStepTableSize];
    StepTable() {
        auto logit = [](double p) { return std::log(p / (1.0 - p)); };
        for (size_t a = 0; a + 1 < sizeof(kAnchors) / sizeof(kAnchors[0]); ++a) {
            const Anchor lo = kAnchors[a], hi = kAnchors[a + 1];
            for (int32_t i = lo.index; i <= hi.index; ++i) {
                const double f = static_cast<double>(i - lo.index) / (hi.index - lo.index);
                double v;
                // The log-odds of 1 are infinite, so the segment that ends there has to be linear.
                if (hi.value >= 1.0) {
                    v = lo.value + f * (hi.value - lo.value);
                } else {
                    const double z = logit(lo.value) + f * (logit(hi.value) - logit(lo.value));
                    v = 1.0 / (1.0 + std::exp(-z));
                }
                values[i] = static_cast<float>(v);
            }
        }
    }
};

const StepTable &table() {
    // Built on first use and shared by all instances; nothing writes to it afterwards.
    static const StepTable t;
    return t;
}

int32_t routeCount(const ConfAEC_V2 &c, int32_t route) {
    switch (route) {
    case AEC_V2::kRouteNoPlayback: return c.activeRefsNoPlayback;
    case AEC_V2::kRouteInternal: return c.activeRefsInternal;
    case AEC_V2::kRouteLineOut: return c.activeRefsLineout;
    case AEC_V2::kRouteOxa: return c.activeRefsOxa;
    default: return c.activeRefsBluetooth;
    }
}

}  // namespace

float AEC_V2::stepTable(int32_t index) { return table().values[std::min(std::max(index, 0), kStepTableSize - 1)]; }

// The tail length is in milliseconds: 100 ms is 1600 samples at the processing rate, cut down to
// whole blocks but never below one. Half the transform length is kept as bins, so the bin at half
// the sampling rate has no place here.
AEC_V2::AEC_V2(const ConfAEC_V2 &c)
    : m_mics(std::max(c.numMics, 0)),
      m_refs(std::max(c.numRefs, 0)),
      m_bins(std::max(c.fftLen / 2, 0)),
      m_blocks(std::max(static_cast<int32_t>(static_cast<double>(c.tailLength) * kProcessingRate /
                                             (kBlockLength * 1000.0)),
                        1)) {
    // Clamping to the allocated references keeps every later loop over active references inside
    // the history and filter arrays.
    for (int32_t r = 0; r < 5; ++r) m_routeCounts[r] = std::min(std::max(routeCount(c, r), 0), m_refs);
    const float binWidth = c.fftLen > 0 ? kProcessingRate / static_cast<float>(c.fftLen) : 0.0f;
    if (binWidth > 0) {
        // The start is rounded down and the stop to the nearest bin. With a transform of 512 a bin
        // is 31.25 Hz wide, so 310 Hz starts at bin 9 and 3990 Hz stops at bin 128.
        m_errStart = std::max(static_cast<int32_t>(c.errStartFreq / binWidth), 0);
        m_errStop = std::min(static_cast<int32_t>(std::lround(c.errStopFreq / binWidth)), m_bins - 1);
    }
    // The inverse of the bin count, both ends included, which turns the sum in trackStep into a
    // mean; an empty band weighs 0.
    m_bandWeight = m_errStop >= m_errStart ? 1.0f / static_cast<float>(m_errStop - m_errStart + 1) : 0.0f;
    const size_t hist = static_cast<size_t>(m_refs) * m_bins * m_blocks;
    // Every microphone has its own taps for each reference, bin and block, while the reference
    // history is shared by all microphones.
    const size_t filt = static_cast<size_t>(m_mics) * hist;
    const size_t micBins = static_cast<size_t>(m_mics) * m_bins;
    for (std::vector<float> *v : {&m_histRe, &m_histIm, &m_normRe, &m_normIm}) v->assign(hist, 0.0f);
    for (std::vector<float> *v : {&m_filtRe, &m_filtIm}) v->assign(filt, 0.0f);
    m_refPower.assign(static_cast<size_t>(m_refs) * m_bins, 0.0f);
    for (std::vector<float> *v : {&m_totalRefPower, &m_estRe, &m_estIm}) v->assign(static_cast<size_t>(m_bins), 0.0f);
    for (std::vector<float> *v : {&m_errRe, &m_errIm, &m_micWorkRe, &m_micWorkIm, &m_errPower, &m_errPowerSmoothed,
                                  &m_micPower, &m_micPowerSmoothed, &m_outPower, &m_outPowerSmoothed})
        v->assign(micBins, 0.0f);
    m_outSpectrum.assign(2 * micBins, 0.0f);
    for (std::vector<float> *v : {&m_band, &m_slowBand, &m_floor, &m_ratio, &m_minimum, &m_spare, &m_steps, &m_micSum,
                                  &m_micSumSmoothed, &m_outSum, &m_outSumSmoothed})
        v->assign(static_cast<size_t>(m_mics), 0.0f);
    m_floorHistory.assign(static_cast<size_t>(m_mics) * kFloorHistory, 0.0f);
    m_floorIndex.assign(static_cast<size_t>(m_mics), 0);
    m_delta = kDelta;
    afeLog("AEC_V2 reset\n");
    reset();
}

// Clears the learnt taps as well as the measurements and starts a new fast phase, so cancellation
// begins from nothing. Sizes, route and active reference count are kept. m_steps needs no clearing
// because process sets it before use.
void AEC_V2::reset() {
    for (std::vector<float> *v : {&m_histRe, &m_histIm, &m_normRe, &m_normIm, &m_filtRe, &m_filtIm, &m_refPower,
                                  &m_totalRefPower, &m_errRe, &m_errIm, &m_estRe, &m_estIm, &m_micWorkRe, &m_micWorkIm,
                                  &m_outSpectrum, &m_errPower, &m_errPowerSmoothed, &m_band, &m_slowBand, &m_floor,
                                  &m_ratio, &m_minimum, &m_spare, &m_floorHistory, &m_micPower, &m_micPowerSmoothed,
                                  &m_outPower, &m_outPowerSmoothed, &m_micSum, &m_micSumSmoothed, &m_outSum,
                                  &m_outSumSmoothed})
        std::fill(v->begin(), v->end(), 0.0f);
    std::fill(m_floorIndex.begin(), m_floorIndex.end(), 0);
    m_fastPhase = true;
    m_fastCounter = 0;
    m_periodCounter = 0;
    m_adapt = true;
    m_mu = kMu;
    m_delta = kDelta;
    m_factorA = m_factorB = 1.0f;
    m_lowCounter = m_highCounter = 0;
    m_floorAccumulator = 0.0;
    m_diverged = false;
}

void AEC_V2::setState(bool permitA, bool permitB, bool playing, bool oxaRoute, bool freezeFirst, bool freezeSecond,
                      bool noAdaptation, float stepFactorA, float stepFactorB, int32_t deviceCode) {
    m_permitA = permitA;
    m_permitB = permitB;
    // The first flag cancels the second: adaptation freezes only when freezeSecond is set alone.
    m_freeze = freezeSecond && !freezeFirst;
    m_noAdaptation = noAdaptation;
    m_stepProduct = stepFactorA * stepFactorB;
    int32_t route = kRouteInternal;
    // The order is a priority: no playback wins over any device code, and the oxaRoute flag counts
    // only when no listed code matches.
    if (!playing)
        route = kRouteNoPlayback;
    else if (deviceCode == 2 || deviceCode == 4 || deviceCode == 8 || deviceCode == 128)
        route = kRouteLineOut;
    else if (deviceCode == 16 || deviceCode == 32 || deviceCode == 64)
        route = kRouteBluetooth;
    else if (oxaRoute)
        route = kRouteOxa;
    m_activeRefs = m_routeCounts[route];
    // Taps learnt on one route describe a different echo path, so they are dropped. While m_route
    // is still negative there is no earlier route to leave, and no reset happens.
    if (m_route >= 0 && route != m_route) {
        afeLog("AEC_V2 reset\n");
        reset();
    }
    m_route = route;
}

// The inst values are overwritten each frame, while smooth carries over from call to call and must
// keep the same channel order. Powers are taken from the unscaled frame, which keeps microphone
// and output comparable.
void AEC_V2::measure(const Frame<vcplx> &frame, int32_t channels, std::vector<float> &inst,
                     std::vector<float> &smooth, std::vector<float> &instSum, std::vector<float> &smoothSum) {
    for (int32_t c = 0; c < channels; ++c) {
        float a = 0.0f, b = 0.0f;
        for (int32_t k = 0; k < m_bins; ++k) {
            // With four lanes, bin 6 is lane 2 of block 1.
            const vcplx &v = frame.at(c, k / kBinsPerVcplx);
            const int32_t lane = k % kBinsPerVcplx;
            const size_t i = static_cast<size_t>(c) * m_bins + k;
            const float p = v.re[lane] * v.re[lane] + v.im[lane] * v.im[lane];
            inst[i] = p;
            smooth[i] = kPowerSmoothOld * smooth[i] + kPowerSmoothNew * p;
            a += p;
            b += smooth[i];
        }
        instSum[c] = a;
        smoothSum[c] = b;
    }
}

void AEC_V2::process(const Frame<vcplx> &mic, const Frame<vcplx> &ref, Frame<vcplx> &out) {
    const int32_t mics = std::min(m_mics, mic.channels);
    // Frames too short for all bins end the call here, with the output and all state unchanged.
    if (mic.capacity * kBinsPerVcplx < m_bins || out.capacity * kBinsPerVcplx < m_bins) return;
    // 1. Microphone powers.
    measure(mic, mics, m_micPower, m_micPowerSmoothed, m_micSum, m_micSumSmoothed);
    // 2. Working copies.
    for (int32_t c = 0; c < mics; ++c)
        for (int32_t k = 0; k < m_bins; ++k) {
            const vcplx &v = mic.at(c, k / kBinsPerVcplx);
            const size_t i = static_cast<size_t>(c) * m_bins + k;
            // Scaled copies leave the input as it was. Both inputs are fully read before the
            // output is written, so the output may share storage with the microphone frame.
            m_micWorkRe[i] = v.re[k % kBinsPerVcplx] * kMicScale;
            m_micWorkIm[i] = v.im[k % kBinsPerVcplx] * kMicScale;
        }
    // 3. Reference history and powers.
    if (m_fastPhase) ++m_fastCounter;
    m_mu = kMu;
    m_delta = kDelta;
    std::fill(m_totalRefPower.begin(), m_totalRefPower.end(), 0.0f);
    const int32_t refs = std::min(m_activeRefs, ref.channels);
    const bool refFits = ref.capacity * kBinsPerVcplx >= m_bins;
    for (int32_t r = 0; r < refs && refFits; ++r)
        for (int32_t k = 0; k < m_bins; ++k) {
            const size_t base = historyIndex(r, k, 0);
            // The newest block sits at index 0, so the others move up one place and the oldest
            // drops out. The copy must run backward because the ranges overlap toward higher
            // addresses.
            std::copy_backward(m_histRe.begin() + base, m_histRe.begin() + base + m_blocks - 1,
                               m_histRe.begin() + base + m_blocks);
            std::copy_backward(m_histIm.begin() + base, m_histIm.begin() + base + m_blocks - 1,
                               m_histIm.begin() + base + m_blocks);
            const vcplx &v = ref.at(r, k / kBinsPerVcplx);
            const float re = v.re[k % kBinsPerVcplx] * kRefScale, im = v.im[k % kBinsPerVcplx] * kRefScale;
            m_histRe[base] = re;
            m_histIm[base] = im;
            float &p = m_refPower[static_cast<size_t>(r) * m_bins + k];
            p = kRefSmoothOld * p + kRefSmoothNew * (re * re + im * im);
            // The total over all active references is what each of them is normalised by, so it
            // must be complete before normalizeReference runs.
            m_totalRefPower[k] += p;
        }
    normalizeReference();
    // The fast phase comes back periodically, so a filter that has settled still gets a regular
    // spell at full step.
    if (++m_periodCounter >= kFastPhasePeriod) {
        m_periodCounter = 0;
        m_fastPhase = true;
        m_fastCounter = 0;
    }
    // 4. Adaptation gate.
    m_adapt = m_permitA && m_permitB && !m_freeze && !m_noAdaptation;
    // 5 and 6. Echo estimate, error power, step control, step.
    const int32_t index = static_cast<int32_t>(std::floor(m_stepProduct * kStepTableSize));
    for (int32_t m = 0; m < mics; ++m) {
        estimateEcho(m_micWorkRe, m_micWorkIm, m_adapt, m, refs);
        const size_t row = static_cast<size_t>(m) * m_bins;
        // The output spectrum is copied here, before the clipping further down changes the error,
        // so clipping affects only the filters and never the sound.
        smoothErrorPower(&m_errRe[row], &m_errIm[row], &m_errPowerSmoothed[row], &m_outSpectrum[2 * row]);
        trackStep(m);
        m_steps[m] = m_fastPhase ? 1.0f : stepTable(std::min(index, kStepTableSize - 1));
    }
    const float meanFloor = mics > 0 ? static_cast<float>(m_floorAccumulator / mics) : 0.0f;
    // Between mean floors of 1e5 and about 1e7 this factor climbs from 0.987 to 1, while m_factorB
    // falls from 1 to 0 over the same range.
    m_factorA = std::min(std::max(kFactorABase + kFactorASlope * (meanFloor - kFloorReference), kFactorAMin), 1.0f);
    m_factorB = std::min(std::max(1.0f + kFactorBSlope * (meanFloor - kFloorReference), 0.0f), 1.0f);
    // A mean floor between the two limits leaves both counters as they are; only reaching the
    // opposite side clears one.
    if (meanFloor <= kLowNoise) {
        m_lowCounter = std::min(m_lowCounter + 1, kCounterLimit);
        m_highCounter = 0;
    } else if (meanFloor >= kHighNoise) {
        m_highCounter = std::min(m_highCounter + 1, kCounterLimit);
        m_lowCounter = 0;
    }
    // trackStep adds to this once per microphone, so it has to start each frame at zero.
    m_floorAccumulator = 0.0;
    // Saved because the next line may end the phase, while the steps above were already chosen for
    // it; clipping has to follow the same choice.
    const bool fastThisFrame = m_fastPhase;
    if (m_fastPhase && m_fastCounter >= kFastPhaseFrames) m_fastPhase = false;  // after 1875 frames of it
    // 7. Adaptation, with the error clipped against its smoothed power.
    if (m_adapt)
        for (int32_t m = 0; m < mics; ++m) {
            const size_t row = static_cast<size_t>(m) * m_bins;
            if (!fastThisFrame)
                for (int32_t k = 0; k < m_bins; ++k) {
                    float &re = m_errRe[row + k];
                    float &im = m_errIm[row + k];
                    const float p = re * re + im * im;
                    const float s = m_errPowerSmoothed[row + k];
                    if (p > s) {
                        // Shrinks the error to its smoothed power without turning its phase: 3000
                        // and 4000 have power 2.5e7, and against 6.25e6 the scale is 0.5, giving
                        // 1500 and 2000. A sudden burst, such as near speech, therefore moves the
                        // taps less.
                        const float scale = std::sqrt(s / p);
                        re = std::trunc(re * scale);
                        im = std::trunc(im * scale);
                    }
                }
            adaptFilters(m, m_steps[m] * m_mu, refs);
        }
    // 8. Output, its powers and the divergence flag.
    for (int32_t m = 0; m < mics && m < out.channels; ++m)
        for (int32_t k = 0; k < m_bins; ++k) {
            vcplx &v = out.at(m, k / kBinsPerVcplx);
            const size_t i = 2 * (static_cast<size_t>(m) * m_bins + k);
            v.re[k % kBinsPerVcplx] = m_outSpectrum[i] * kOutScale;
            v.im[k % kBinsPerVcplx] = m_outSpectrum[i + 1] * kOutScale;
        }
    const int32_t outs = std::min(mics, out.channels);
    measure(out, outs, m_outPower, m_outPowerSmoothed, m_outSum, m_outSumSmoothed);
    m_diverged = false;
    for (size_t i = 0; i < static_cast<size_t>(outs) * m_bins && !m_diverged; ++i)
        m_diverged = !(m_outPowerSmoothed[i] <= kDivergenceFactor * m_micPowerSmoothed[i]);
}

// Follows the error power in the configured band. It needs the error that estimateEcho has just
// left for this microphone, before any clipping.
void AEC_V2::trackStep(int32_t m) {
    const size_t row = static_cast<size_t>(m) * m_bins;
    float sum = 0.0f;
    for (int32_t k = m_errStart; k <= m_errStop; ++k)
        sum += m_errRe[row + k] * m_errRe[row + k] + m_errIm[row + k] * m_errIm[row + k];
    const float p = m_bandWeight * sum;
    // Clear rises are followed quickly and everything else slowly: from 100, a power of 200 moves
    // the band to 125, while 50 moves it only to 99.35.
    if (p > kRiseFactor * m_band[m])
        m_band[m] = kRiseOld * m_band[m] + kRiseNew * p;
    else
        m_band[m] = kSlowOld * m_band[m] + kSlowNew * p;
    m_slowBand[m] = kSlowOld * m_slowBand[m] + kSlowNew * p;
    // The floor drops at once with the slow band power but rises by a limited amount per frame:
    // 1e8 up to a floor of 1e11, and 0.1 percent beyond that.
    m_floor[m] = std::min(m_slowBand[m], std::max(m_floor[m] * kFloorGrowth, m_floor[m] + kFloorAdd));
    float *history = &m_floorHistory[static_cast<size_t>(m) * kFloorHistory];
    history[m_floorIndex[m]] = m_floor[m];
    m_floorIndex[m] = (m_floorIndex[m] + 1) % kFloorHistory;
    float total = 0.0f, minimum = history[0];
    for (int32_t i = 0; i < kFloorHistory; ++i) {
        total += history[i];
        minimum = std::min(minimum, history[i]);
    }
    // The factor is 1/128, so this adds the mean of a history of 128 entries; zeros left by a
    // reset pull that mean down until they are overwritten.
    m_floorAccumulator += total * kHistoryMean;
    // A minimum under a hundredth of the current floor is taken as stale: with a floor of 1000, a
    // minimum of 5 is replaced by 1000. This also covers the zeros after a reset.
    if (minimum < m_floor[m] / 100.0f) minimum = m_floor[m];
    m_minimum[m] = minimum;
    // The guard keeps the division finite when the minimum is 0.
    m_ratio[m] = kRatioOld * m_ratio[m] + kRatioNew * m_band[m] / (minimum + kRatioGuard);
}

// A smoothed microphone power 100 times the output's gives 20 dB. An index out of range or a power
// of 0 gives 0, the same value as no reduction at all.
float AEC_V2::erleSmoothed(int32_t mic) const {
    if (mic < 0 || mic >= m_mics || m_micSumSmoothed[mic] <= 0 || m_outSumSmoothed[mic] <= 0) return 0.0f;
    return 10.0f * std::log10(m_micSumSmoothed[mic] / m_outSumSmoothed[mic]);
}

// Uses the sums of the latest frame alone, so it swings far more than the smoothed figure.
float AEC_V2::erleInstant(int32_t mic) const {
    if (mic < 0 || mic >= m_mics || m_micSum[mic] <= 0 || m_outSum[mic] <= 0) return 0.0f;
    return 10.0f * std::log10(m_micSum[mic] / m_outSum[mic]);
}

// Keeps a scaled copy beside the history, because estimateEcho needs the plain values and
// adaptFilters the scaled ones. All blocks are scaled again each frame, since a new total changes
// the factor for old blocks too.
void AecV2Vector::normalizeReference() {
    for (int32_t r = 0; r < m_refs; ++r)
        for (int32_t k = 0; k < m_bins; ++k) {
            const float s = 1.0f / (m_refPowerWeight * m_totalRefPower[k] + m_delta);
            const size_t base = historyIndex(r, k, 0);
            for (int32_t t = 0; t < m_blocks; ++t) {
                m_normRe[base + t] = s * m_histRe[base + t];
                m_normIm[base + t] = s * m_histIm[base + t];
            }
        }
}

// The error starts as the microphone spectrum and each active reference takes its share off, so
// the references are cancelled jointly.
void AecV2Vector::estimateEcho(const std::vector<float> &micRe, const std::vector<float> &micIm, bool enable,
                               int32_t mic, int32_t activeRefs) {
    const size_t row = static_cast<size_t>(mic) * m_bins;
    std::copy(micRe.begin() + row, micRe.begin() + row + m_bins, m_errRe.begin() + row);
    std::copy(micIm.begin() + row, micIm.begin() + row + m_bins, m_errIm.begin() + row);
    for (int32_t r = 0; r < activeRefs; ++r) {
        std::fill(m_estRe.begin(), m_estRe.end(), 0.0f);
        std::fill(m_estIm.begin(), m_estIm.end(), 0.0f);
        // Without enable the error stays equal to the microphone. process passes its adaptation
        // gate here, so closing that gate stops the subtraction as well as the learning.
        if (!enable) continue;
        for (int32_t k = 0; k < m_bins; ++k) {
            const size_t w = filterIndex(mic, r, k, 0), x = historyIndex(r, k, 0);
            float re = 0.0f, im = 0.0f;
            for (int32_t t = 0; t < m_blocks; ++t) {
                // A complex product without conjugation, summed over the blocks with t = 0 as the
                // newest.
                re += m_filtRe[w + t] * m_histRe[x + t] - m_filtIm[w + t] * m_histIm[x + t];
                im += m_filtRe[w + t] * m_histIm[x + t] + m_filtIm[w + t] * m_histRe[x + t];
            }
            m_estRe[k] = re;
            m_estIm[k] = im;
            m_errRe[row + k] -= re;
            m_errIm[row + k] -= im;
        }
    }
}

// Adds the error times the conjugate of the normalised reference, the direction that lowers the
// error for the unconjugated product in estimateEcho. It runs after the output is fixed, so the
// new taps first count in the next frame.
void AecV2Vector::adaptFilters(int32_t mic, float step, int32_t activeRefs) {
    const size_t row = static_cast<size_t>(mic) * m_bins;
    for (int32_t r = 0; r < activeRefs; ++r)
        for (int32_t k = 0; k < m_bins; ++k) {
            const float er = step * m_errRe[row + k], ei = step * m_errIm[row + k];
            const size_t w = filterIndex(mic, r, k, 0), x = historyIndex(r, k, 0);
            for (int32_t t = 0; t < m_blocks; ++t) {
                m_filtRe[w + t] += er * m_normRe[x + t] + ei * m_normIm[x + t];
                m_filtIm[w + t] += ei * m_normRe[x + t] - er * m_normIm[x + t];
            }
        }
}

// The smoothed power takes in the current frame before process uses it as the clipping limit, so
// the limit already rises somewhat with a burst.
void AecV2Vector::smoothErrorPower(const float *errRe, const float *errIm, float *errPowerSmoothed,
                                   float *outSpectrum) {
    for (int32_t k = 0; k < m_bins; ++k) {
        errPowerSmoothed[k] = m_errSmoothOld * errPowerSmoothed[k] + m_errSmoothNew * (errRe[k] * errRe[k] + errIm[k] * errIm[k]);
        outSpectrum[2 * k] = errRe[k];
        outSpectrum[2 * k + 1] = errIm[k];
    }
}

}  // namespace voxdsp
