/*
 * Removes from each target beam what other beams, used as references, can predict, with complex
 * adaptive filters in every frequency bin. A frame is scaled up, the reference beams are chosen,
 * the frame enters each beam's tap history, the filtered references are subtracted from the
 * target, and the remaining error then trains the filters. The target is the previous frame while
 * the history already holds the current one, so the output runs one frame late. The playback mode
 * set beforehand decides the target list, reference table and tap count, and changing it clears
 * the adaptive state.
 */
#include "voxdsp/ara_v2.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr int32_t L = kBinsPerVcplx;
// Powers are squares of samples at this scale, so kDelta, kQuiet and kLoud below only fit this
// value; changing it means rescaling them by the square of the change.
constexpr float kInputScale = 8388608.0f;     // 2^23
constexpr float kOutputScale = 1.1920929e-07f;  // 2^-23
constexpr float kMu = 0.75f;
constexpr float kDelta = 268435456.0f;  // 2^28
// Table entry 61 (0.487) lies below this limit and stops adaptation, while entry 62 (0.517) lets
// it continue.
constexpr float kGainFreeze = 0.5f;
constexpr float kRefWeight = 80.0f;
constexpr float kOld = 0.987f, kNew = 0.013f;
constexpr float kAttackOld = 0.75f, kAttackNew = 0.25f, kAttackFactor = 1.2f;
constexpr float kRatioOld = 0.75f, kRatioNew = 0.25f, kRatioGuard = 0.000001f;
constexpr float kGainA = 0.3f, kGainB = 2.0f;
constexpr float kQuiet = 5000000.0f, kLoud = 100000000.0f;
constexpr int32_t kCounterLimit = 1251;
constexpr float kRate = 16000.0f;
constexpr int32_t kFrame = 128;

// Mode (0 no playback, 1 internal, 2 line out, 3 OXA, 4 Bluetooth) to the
// record's route order (internal, no playback, line out, OXA, Bluetooth).
constexpr int32_t kRouteOfMode[AraV2::kModes] = {kAraNoPlayback, kAraInternal, kAraLineout, kAraOxa, kAraBluetooth};
// Indexed by mode like the table above: only Bluetooth may replace its configured references with
// ones ranked by power.
constexpr bool kDynamic[AraV2::kModes] = {false, false, false, false, true};

// Logistic curve over the index, rising from almost 0 to 1 and crossing one half between entries
// 61 and 62.
struct GainTable {
    float values[AraV2::kGainTableSize];
    GainTable() {
        for (int32_t i = 0; i < AraV2::kGainTableSize; ++i)
            values[i] = static_cast<float>(1.0 / (1.0 + std::exp(-0.117 * (i - 61.43))));
        // These entries replace the computed ones; entry 61, for instance, would otherwise come
        // out near 0.4874.
        values[0] = 0.00074637f;
        values[1] = 0.00083909f;
        values[61] = 0.48733664f;
        values[62] = 0.51663828f;
        values[126] = 0.99994278f;
        values[127] = 1.0f;
    }
};

// The lists are in mode order, unlike the index and target tables of the record, which need
// kRouteOfMode. A which of 0 gives the merge count, 1 the reference count and anything else the
// tail length.
int32_t modeValue(const ConfAraV2 &c, int32_t mode, int32_t which) {
    const int32_t merge[] = {c.mergeNoPlayback, c.mergeInternal, c.mergeLineout, c.mergeOxa, c.mergeBluetooth};
    const int32_t refs[] = {c.refsNoPlayback, c.refsInternal, c.refsLineout, c.refsOxa, c.refsBluetooth};
    const int32_t tails[] = {c.tailNoPlayback, c.tailInternal, c.tailLineout, c.tailOxa, c.tailBluetooth};
    return which == 0 ? merge[mode] : which == 1 ? refs[mode] : tails[mode];
}

int32_t roundBin(float hz, float width) { return width > 0 ? static_cast<int32_t>(hz / width + 0.5f) : 0; }

}  // namespace

// The index is clamped at both ends, so callers may pass values outside the table. The table is
// built once, on the first call.
float AraV2::gainTable(int32_t index) {
    static const GainTable t;
    return t.values[std::min(std::max(index, 0), kGainTableSize - 1)];
}

// Copies the record into per-mode tables, forcing counts and beam numbers into range so that the
// frame loops can index without checks. At least one tap and one reference slot are allocated even
// if the record asks for none, because the history and the reference map write slot 0
// unconditionally.
AraV2::AraV2(const ConfAraV2 &c)
    : m_beams(std::max(c.numBeams, 0)),
      m_maxRefs(std::max(c.maxRefBeams, 1)),
      m_bins(std::max(c.fftLen / 2, 0)),
      m_maxTaps(std::max(static_cast<int32_t>(static_cast<int64_t>(c.maxTailLength) * 16000 / (kFrame * 1000)), 1)) {
    const float width = c.fftLen > 0 ? kRate / static_cast<float>(c.fftLen) : 0.0f;
    for (int32_t m = 0; m < kModes; ++m) {
        m_mergeCount[m] = std::min(std::max(modeValue(c, m, 0), 0), m_beams);
        m_refCount[m] = std::min(std::max(modeValue(c, m, 1), 0), m_maxRefs);
        const int32_t tail = std::min(modeValue(c, m, 2), c.maxTailLength);
        // One tap spans a 128-sample frame, 8 ms at 16 kHz, and partial taps are dropped: a tail
        // of 100 gives 1600000 / 128000 = 12 taps.
        m_taps[m] = std::min(std::max(static_cast<int32_t>(static_cast<int64_t>(tail) * 16000 / 128000), 0), m_maxTaps);
        const int32_t route = kRouteOfMode[m];
        const AlignedBuffer &merge = c.mergeIndexes[route];
        for (int32_t i = 0; i < m_mergeCount[m]; ++i) {
            // A missing or out-of-range entry becomes beam 0, so the target list has the
            // configured length but may name beam 0 more than once.
            const int32_t beam = i < merge.count ? merge.ints()[i] : 0;
            m_merge[m].push_back(beam >= 0 && beam < m_beams ? beam : 0);
        }
        const IntMatrix &t = c.targetToRef[route];
        m_tables[m].assign(static_cast<size_t>(m_beams) * m_maxRefs, 0);
        for (int32_t b = 0; b < m_beams && b < t.rows; ++b)
            for (int32_t j = 0; j < m_maxRefs && j < t.columns; ++j) {
                const int32_t beam = t.at(b, j);
                m_tables[m][static_cast<size_t>(b) * m_maxRefs + j] = beam >= 0 && beam < m_beams ? beam : 0;
            }
    }
    if (width > 0) {
        m_errFirst = static_cast<int32_t>(c.errStartFreq / width);
        m_errLast = std::min(roundBin(c.errStopFreq, width), m_bins - 1);
        // With an fftLen of 256 a bin is 62.5 Hz wide, so the ranking band runs from bin 24 to bin
        // 96, both included.
        m_rankFirst = roundBin(1500.0f, width);
        m_rankLast = std::min(roundBin(6000.0f, width), m_bins - 1);
    }
    // An empty band gets a factor of 0, which makes its mean power 0 instead of dividing by zero.
    m_errInv = m_errLast >= m_errFirst ? 1.0f / static_cast<float>(m_errLast - m_errFirst + 1) : 0.0f;
    m_rankInv = m_rankLast >= m_rankFirst ? 1.0f / static_cast<float>(m_rankLast - m_rankFirst + 1) : 0.0f;
    const size_t beamBins = static_cast<size_t>(m_beams) * m_bins;
    for (std::vector<float> *v : {&m_xRe, &m_xIm, &m_yRe, &m_yIm, &m_p, &m_q, &m_eRe, &m_eIm, &m_oRe, &m_oIm})
        v->assign(beamBins, 0.0f);
    m_hRe.assign(beamBins * m_maxTaps, 0.0f);
    m_hIm = m_hRe;
    m_wRe.assign(beamBins * m_maxRefs * m_maxTaps, 0.0f);
    m_wIm = m_wRe;
    m_map = m_tables[0];
    for (std::vector<float> *v : {&m_gain, &m_f1, &m_f2, &m_ratio, &m_ratioCopy, &m_floorS, &m_sortPower})
        v->assign(static_cast<size_t>(m_beams), 0.0f);
    m_history.assign(static_cast<size_t>(m_beams) * kFloorWindow, 0.0f);
    m_historyIndex.assign(static_cast<size_t>(m_beams), 0);
    m_votesPerBeam.assign(static_cast<size_t>(m_beams), 0);
    m_sortBeam.assign(static_cast<size_t>(m_beams), 0);
    afeLog("ARA_V2 reset");
    clearState();
}

// Restarts adaptation by zeroing signals, filters and statistics and beginning a new start-up
// period. The reference map, the votes and the loud and quiet counters are left alone, so a
// reference choice survives. filterScaleFactor returns to 1, which discards a value set from
// outside.
void AraV2::clearState() {
    for (std::vector<float> *v : {&m_wRe, &m_wIm, &m_hRe, &m_hIm, &m_p, &m_q, &m_xRe, &m_xIm, &m_yRe, &m_yIm, &m_eRe,
                                  &m_eIm, &m_oRe, &m_oIm, &m_ratio, &m_ratioCopy, &m_f1, &m_f2, &m_history})
        std::fill(v->begin(), v->end(), 0.0f);
    std::fill(m_historyIndex.begin(), m_historyIndex.end(), 0);
    std::fill(m_gain.begin(), m_gain.end(), 1.0f);
    std::fill(m_floorS.begin(), m_floorS.end(), 1.0f);
    m_startup = true;
    m_startupCount = 0;
    m_mu = kMu;
    m_delta = kDelta;
    filterScaleFactor = 1.0f;
    m_periodic = 0;
}

void AraV2::reset() {
    afeLog("ARA_V2 reset");
    clearState();
}

void AraV2::setState(bool, bool microphoneActive, int32_t, int32_t playbackPresent, int32_t oxaActive, bool holdA,
                     bool holdB, uint8_t, bool processingOff, float, float micLevelRatio, int32_t outputDeviceType) {
    m_microphoneActive = microphoneActive;
    // A static freeze both pins the configured reference table and stops adaptation; holdA
    // overrides holdB.
    m_staticFrozen = holdB && !holdA;
    m_processingOff = processingOff;
    m_micLevelRatio = micLevelRatio;
    // Without playback the mode stays 0 whatever the device. Line out and Bluetooth device types
    // take precedence over oxaActive, which only decides between modes 3 and 1 for the remaining
    // types.
    int32_t mode = 0;
    if (playbackPresent == 1) {
        const int32_t d = outputDeviceType;
        if (d == 2 || d == 4 || d == 8 || d == 128)
            mode = 2;
        else if (d == 16 || d == 32 || d == 64)
            mode = 4;
        else
            mode = oxaActive == 1 ? 3 : 1;
    }
    // Filters learned for one output path and tap count do not carry over to another, so only a
    // real change of mode clears them; repeated calls with the same mode keep them.
    if (mode != m_mode) {
        m_mode = mode;
        afeLog("ARA_V2 reset");
        clearState();
    }
}

void AraV2::process(const Frame<vcplx> &input, Frame<vcplx> &output) {
    const int32_t beams = std::min(m_beams, input.channels);
    for (int32_t b = 0; b < beams; ++b)
        for (int32_t k = 0; k < m_bins && k / L < input.capacity; ++k) {
            // Bins are packed L to a vector, so bin k sits in block k / L at lane k % L.
            const vcplx &v = input.at(b, k / L);
            m_xRe[row(b) + k] = v.re[k % L] * kInputScale;
            m_xIm[row(b) + k] = v.im[k % L] * kInputScale;
        }
    // The order matters: ranking uses the reference power of earlier frames, the history must hold
    // the new frame before filtering, and the new frame becomes the delayed target only after
    // cancellation has used the old one.
    selectReferences();
    advanceHistory();
    cancelAndAdapt();
    m_yRe = m_xRe;
    m_yIm = m_xIm;
    // Interleaved layout: block (k / 4) × channels + b.
    for (int32_t b = 0; b < m_beams && b < output.channels; ++b)
        for (int32_t k = 0; k < m_bins && k / L < output.capacity; ++k) {
            vcplx &v = output.data[(k / L) * output.channels + b];
            v.re[k % L] = m_oRe[row(b) + k] * kOutputScale;
            v.im[k % L] = m_oIm[row(b) + k] * kOutputScale;
        }
    output.interleaved = 1;
}

// Fills m_map, which lists for each beam the beams that serve as its references. Fixed modes copy
// the configured table; the dynamic mode ranks beams by mean power and lets the strongest one
// become the main reference of the others.
void AraV2::selectReferences() {
    const std::vector<int32_t> &t = table();
    if (!kDynamic[m_mode]) {
        m_map = t;
        return;
    }
    for (int32_t b = 0; b < m_beams; ++b) {
        float sum = 0.0f;
        for (int32_t k = m_rankFirst; k <= m_rankLast; ++k) sum += m_p[row(b) + k];
        m_sortPower[b] = sum * m_rankInv;
        m_sortBeam[b] = b;
    }
    for (int32_t i = 0; i < m_beams; ++i)
        for (int32_t j = i + 1; j < m_beams; ++j)
            if (m_sortPower[j] > m_sortPower[i]) {
                std::swap(m_sortPower[i], m_sortPower[j]);
                std::swap(m_sortBeam[i], m_sortBeam[j]);
            }
    const float top = m_beams > 0 ? m_sortPower[0] : 0.0f;
    // Levels between kQuiet and kLoud change neither counter, so a short dip into the middle range
    // does not undo the progress towards a switch. Crossing to the opposite side does.
    if (top <= kQuiet) {
        m_quiet = std::min(m_quiet + 1, kCounterLimit);
        m_loud = 0;
    } else if (top > kLoud) {
        m_loud = std::min(m_loud + 1, kCounterLimit);
        m_quiet = 0;
    }
    // Dynamic choice starts after kSwitchFrames loud frames and ends after as many quiet ones;
    // clearing both counters makes the next switch wait the full time again.
    if (!m_dynamicActive && m_loud >= kSwitchFrames) {
        m_dynamicActive = true;
        m_loud = m_quiet = 0;
    } else if (m_dynamicActive && m_quiet >= kSwitchFrames) {
        m_dynamicActive = false;
        m_loud = m_quiet = 0;
    }
    if (m_staticFrozen || m_processingOff || !m_dynamicActive) {
        m_map = t;
        return;
    }
    const int32_t e = m_sortBeam[0];
    // Votes need not be consecutive. Until one beam has led in kVotes frames the previous map
    // stays in force, which keeps the filters from being retrained on every brief change of
    // ranking.
    if (++m_votesPerBeam[e] < kVotes) return;
    std::fill(m_votesPerBeam.begin(), m_votesPerBeam.end(), 0);
    const int32_t second = m_beams > 1 ? m_sortBeam[1] : e;
    // The strongest beam cannot be its own reference, so it takes the runner-up. If beam 2 leads
    // and beam 0 follows, row 2 starts with 0 and rows 0 and 1 start with 2. The second slot of
    // each row keeps the first configured reference.
    m_map[static_cast<size_t>(e) * m_maxRefs] = second;
    if (m_maxRefs != 1) m_map[static_cast<size_t>(e) * m_maxRefs + 1] = t[static_cast<size_t>(e) * m_maxRefs];
    for (int32_t s = 0; s < m_beams; ++s) {
        if (s == e) continue;
        m_map[static_cast<size_t>(s) * m_maxRefs] = e;
        if (m_maxRefs != 1) m_map[static_cast<size_t>(s) * m_maxRefs + 1] = t[static_cast<size_t>(s) * m_maxRefs];
    }
}

// Runs for all beams, not just targets, since any beam may be picked as a reference.
void AraV2::advanceHistory() {
    if (m_startup) {
        if (++m_startupCount >= kStartupFrames) m_startup = false;
    }
    m_mu = kMu;
    m_delta = kDelta;
    const int32_t taps = m_taps[m_mode];
    for (int32_t b = 0; b < m_beams; ++b) {
        for (int32_t k = 0; k < m_bins; ++k) {
            const size_t h = historyAt(b, k);
            // Shifting from the oldest tap down avoids overwriting values still to be moved: with
            // three taps, a b c becomes x a b, where x is the new frame.
            for (int32_t t = taps - 1; t > 0; --t) {
                m_hRe[h + t] = m_hRe[h + t - 1];
                m_hIm[h + t] = m_hIm[h + t - 1];
            }
            m_hRe[h] = m_xRe[row(b) + k];
            m_hIm[h] = m_xIm[row(b) + k];
        }
        trackReferencePower(b);
    }
    // The periodic restart happens before cancellation, so the rest of this frame already works on
    // zeroed history and filters.
    if (++m_periodic >= kPeriodicReset) {
        afeLog("ARA_V2 reset");
        clearState();
    }
}

// Compares the recent error power of a beam with its long-term floor. The resulting ratio lowers
// the adaptation gain when the error jumps above the floor.
void AraV2::updateErrorStatistics(int32_t b) {
    float sum = 0.0f;
    for (int32_t k = m_errFirst; k <= m_errLast; ++k)
        sum += m_eRe[row(b) + k] * m_eRe[row(b) + k] + m_eIm[row(b) + k] * m_eIm[row(b) + k];
    const float e = sum * m_errInv;
    // Rises quickly but falls slowly: from 100, an error of 200 exceeds 120 and gives 125, while
    // 110 only gives about 100.1.
    m_f1[b] = e > kAttackFactor * m_f1[b] ? kAttackOld * m_f1[b] + kAttackNew * e : kOld * m_f1[b] + kNew * e;
    m_f2[b] = kOld * m_f2[b] + kNew * e;
    float *history = &m_history[static_cast<size_t>(b) * kFloorWindow];
    history[m_historyIndex[b]] = m_f2[b];
    m_historyIndex[b] = (m_historyIndex[b] + 1) % kFloorWindow;
    // The ring starts as zeros, so the floor stays at 1 until kFloorWindow values have been stored
    // after a clear.
    const float m = std::max(1.0f, *std::min_element(history, history + kFloorWindow));
    m_ratio[b] = kRatioOld * m_ratio[b] + kRatioNew * m_f1[b] / (m + kRatioGuard);
    m_floorS[b] = kRatioOld * m_floorS[b] + kRatioNew * m;
    m_ratioCopy[b] = m_ratio[b];
}

// Caps the error magnitude in each bin at the square root of its smoothed power, so that an
// outlier cannot pull the filters far. With q = 100, an error of 15 + 20i has power 625, is scaled
// by 0.4 and becomes 6 + 8i. The output was copied earlier and is not affected.
void AraV2::limitError(int32_t b) {
    for (int32_t k = 0; k < m_bins; ++k) {
        float &re = m_eRe[row(b) + k];
        float &im = m_eIm[row(b) + k];
        const float p = re * re + im * im;
        const float q = m_q[row(b) + k];
        if (p > q) {
            const float s = std::sqrt(q / p);
            re = std::trunc(re * s);
            im = std::trunc(im * s);
        }
    }
}

// Works in two passes because one flag governs adaptation for all targets: a single target with a
// low gain freezes every filter, and that is known only after the whole list has been cancelled.
// Beams outside the list come out as zeros.
void AraV2::cancelAndAdapt() {
    bool adapt = m_microphoneActive && !m_staticFrozen;
    const bool filtering = !m_processingOff;
    if (m_processingOff) adapt = false;
    const std::vector<int32_t> &targets = m_merge[m_mode];
    const int32_t count = m_mergeCount[m_mode];
    const int32_t refs = m_refCount[m_mode];
    const int32_t taps = m_taps[m_mode];
    std::fill(m_oRe.begin(), m_oRe.end(), 0.0f);
    std::fill(m_oIm.begin(), m_oIm.end(), 0.0f);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t b = targets[i];
        // The error starts from the previous frame, which lets the filter use reference data one
        // frame newer than the target.
        std::copy(m_yRe.begin() + row(b), m_yRe.begin() + row(b) + m_bins, m_eRe.begin() + row(b));
        std::copy(m_yIm.begin() + row(b), m_yIm.begin() + row(b) + m_bins, m_eIm.begin() + row(b));
        cancel(b, filtering, taps, refs);
        copyErrorAndTrackPower(b);
        updateErrorStatistics(b);
        if (m_startup) {
            m_gain[b] = 1.0f;
        } else {
            // A high error ratio shrinks the index: with a mic level ratio of 0.5, an error ratio
            // of 1 lands at 0.77 of the table and an error ratio of 10 at 0.25, where adaptation
            // freezes.
            const float x = m_micLevelRatio * kGainB / (kGainA * m_ratio[b] + 1.0f) * kGainTableSize;
            const int32_t a = std::min(static_cast<int32_t>(x), kGainTableSize - 1);
            m_gain[b] = gainTable(a);
            if (m_gain[b] < kGainFreeze) adapt = false;
        }
    }
    if (!adapt) {
        // A factor of 1 leaves the filters as they are; a smaller one lets them fade while
        // adaptation is stopped.
        scaleFilters(targets, count, filterScaleFactor, taps, refs);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t b = targets[i];
        if (!m_startup) limitError(b);
        adaptFilters(b, m_gain[b] * m_mu, m_delta, taps, refs);
    }
}

// Subtracts the sum over taps of filter times history, a plain complex product, for each reference
// in turn. Without filtering it subtracts zero, so the target passes unchanged with the same
// one-frame delay.
void AraV2Vector::cancel(int32_t b, bool filtering, int32_t taps, int32_t refs) {
    for (int32_t j = 0; j < refs; ++j) {
        const int32_t e = m_map[static_cast<size_t>(b) * m_maxRefs + j];
        for (int32_t k = 0; k < m_bins; ++k) {
            float re = 0.0f, im = 0.0f;
            if (filtering) {
                const size_t w = filterAt(b, j, k), h = historyAt(e, k);
                for (int32_t t = 0; t < taps; ++t) {
                    re += m_wRe[w + t] * m_hRe[h + t] - m_wIm[w + t] * m_hIm[h + t];
                    im += m_wRe[w + t] * m_hIm[h + t] + m_wIm[w + t] * m_hRe[h + t];
                }
            }
            m_eRe[row(b) + k] -= re;
            m_eIm[row(b) + k] -= im;
        }
    }
}

void AraV2Vector::scaleFilters(const std::vector<int32_t> &targets, int32_t count, float factor, int32_t taps,
                               int32_t refs) {
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = 0; j < refs; ++j)
            for (int32_t k = 0; k < m_bins; ++k) {
                const size_t w = filterAt(targets[i], j, k);
                for (int32_t t = 0; t < taps; ++t) {
                    m_wRe[w + t] *= factor;
                    m_wIm[w + t] *= factor;
                }
            }
}

// Normalised LMS update: each tap moves by the step times the error times the conjugate of the
// reference, matching the unconjugated product in cancel.
void AraV2Vector::adaptFilters(int32_t b, float mu, float delta, int32_t taps, int32_t refs) {
    for (int32_t j = 0; j < refs; ++j) {
        const int32_t e = m_map[static_cast<size_t>(b) * m_maxRefs + j];
        for (int32_t k = 0; k < m_bins; ++k) {
            // delta keeps the step finite for a silent reference and outweighs the power term
            // while the power is below about 3.36 million.
            const float s = mu / (kRefWeight * m_p[row(e) + k] + delta);
            const float er = s * m_eRe[row(b) + k], ei = s * m_eIm[row(b) + k];
            const size_t w = filterAt(b, j, k), h = historyAt(e, k);
            for (int32_t t = 0; t < taps; ++t) {
                m_wRe[w + t] += er * m_hRe[h + t] + ei * m_hIm[h + t];
                m_wIm[w + t] += ei * m_hRe[h + t] - er * m_hIm[h + t];
            }
        }
    }
}

// Must run before limitError, so that the output receives the unlimited error and the limit
// already includes this frame's power.
void AraV2Vector::copyErrorAndTrackPower(int32_t b) {
    for (int32_t k = 0; k < m_bins; ++k) {
        const size_t i = row(b) + k;
        m_oRe[i] = m_eRe[i];
        m_oIm[i] = m_eIm[i];
        m_q[i] = kOld * m_q[i] + kNew * (m_eRe[i] * m_eRe[i] + m_eIm[i] * m_eIm[i]);
    }
}

void AraV2Vector::trackReferencePower(int32_t b) {
    for (int32_t k = 0; k < m_bins; ++k) {
        const size_t i = row(b) + k;
        m_p[i] = kOld * m_p[i] + kNew * (m_xRe[i] * m_xRe[i] + m_xIm[i] * m_xIm[i]);
    }
}

}  // namespace voxdsp
