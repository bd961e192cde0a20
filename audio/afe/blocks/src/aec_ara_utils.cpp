/*
 * Turns the mean power of reference and microphone frames into activity flags, ratios up to 1 and
 * a pair of shares, m_pHigh and m_pLow, that add up to 1. The two update methods smooth each
 * frame's power. updateLevelSections then takes the slow microphone power, so updateMicrophone
 * must run before it, and sorts its recent minimum into one of three per-second counts kept over a
 * window of seconds. setRoute relies on the flag left by updateReference and clears the
 * measurements when the mode changes.
 */
#include "voxdsp/aec_ara_utils.h"

#include <algorithm>

namespace voxdsp {
namespace {

// Word positions of the record.
enum Word : int32_t {
    kRefThreshold = 0,
    kRefAlphaFast = 2,
    kRefAlphaSlow = 4,
    kMicThreshold = 6,
    kMicAverageThreshold = 7,
    kMicAlphaFast = 8,
    kMicAlphaSlow = 10,
    kHighThreshold = 15,
    kLowThreshold = 16,
    kTrainingSeconds = 19,
    kSectionThreshold = 20,
    kMargin = 21,
    kTotalLevels = 22,
    kFramesPerSecond = 23,
};

// min(power / threshold, 1); a threshold of 0 or less counts any power as full.
float ratio(float power, float threshold) {
    // Written as a negation so that a NaN threshold also ends here and never reaches the division.
    if (!(threshold > 0.0f)) return power > 0.0f ? 1.0f : 0.0f;
    // With a threshold of 0.08, a power of 0.02 gives 0.25 and a power of 0.2 gives 1.
    return std::min(power / threshold, 1.0f);
}

}  // namespace

// The unsigned words are capped before the cast, so neither count can turn negative; the cap on
// the seconds also bounds the memory of the window.
AecAraUtilsV2::AecAraUtilsV2(const ConfAECARAUtilsV2 &r, int32_t, int32_t)
    : m_refThreshold(r.words[kRefThreshold].f),
      m_refFast(r.words[kRefAlphaFast].f),
      m_refSlow(r.words[kRefAlphaSlow].f),
      m_micThreshold(r.words[kMicThreshold].f),
      m_micAverageThreshold(r.words[kMicAverageThreshold].f),
      m_micFast(r.words[kMicAlphaFast].f),
      m_micSlow(r.words[kMicAlphaSlow].f),
      m_high(r.words[kHighThreshold].f),
      m_low(r.words[kLowThreshold].f),
      m_sectionThreshold(r.words[kSectionThreshold].f),
      m_margin(r.words[kMargin].f),
      m_divisor(static_cast<float>(r.words[kTotalLevels].u)),
      m_framesPerSecond(static_cast<int32_t>(std::min<uint32_t>(r.words[kFramesPerSecond].u, 1u << 30))),
      m_window(static_cast<int32_t>(std::min<uint32_t>(r.words[kTrainingSeconds].u, 1u << 20))) {
    // A window of 0 still gets one slot per array, while m_window stays 0 and keeps the window
    // code from running.
    for (std::vector<float> &s : m_seconds) s.assign(static_cast<size_t>(std::max(m_window, 1)), 0.0f);
    reset();
}

// The mean runs over all channels together: a channel of ones beside a silent one gives 0.5.
float AecAraUtilsV2::meanSquare(const Frame<float> &frame) {
    const int64_t count = static_cast<int64_t>(frame.channels) * frame.length;
    if (count <= 0 || frame.data == nullptr) return 0.0f;
    float sum = 0.0f;
    for (int32_t c = 0; c < frame.channels; ++c)
        for (int32_t n = 0; n < frame.length; ++n) sum += frame.at(c, n) * frame.at(c, n);
    return sum / static_cast<float>(count);
}

void AecAraUtilsV2::updateReference(const Frame<float> &reference) {
    const float p = meanSquare(reference);
    m_refActive = m_refActiveCopy = false;
    m_refSeen = true;
    // The coefficient weights the old value, so one nearer 1 reacts more slowly.
    m_refFastPower = m_refFast * m_refFastPower + (1.0f - m_refFast) * p;
    m_refSlowPower = m_refSlow * m_refSlowPower + (1.0f - m_refSlow) * p;
    m_refRatio = ratio(m_refFastPower, m_refThreshold);
    if (m_refFastPower >= m_refThreshold) m_refActive = m_refActiveCopy = true;
}

void AecAraUtilsV2::updateMicrophone(const Frame<float> &microphone) {
    const float p = meanSquare(microphone);
    m_micFastPower = m_micFast * m_micFastPower + (1.0f - m_micFast) * p;
    m_micSlowPower = m_micSlow * m_micSlowPower + (1.0f - m_micSlow) * p;
    m_micRatio = ratio(m_micFastPower, m_micThreshold);
    m_micActive = m_micFastPower >= m_micThreshold;
    m_micAverageActive = m_micSlowPower >= m_micAverageThreshold;
}

// After a reset the ring holds zeros, so the minimum cannot rise above 0 until kRing values have
// been pushed.
float AecAraUtilsV2::pushMinimum(float value) {
    m_ring[m_ringIndex] = value;
    m_ringIndex = (m_ringIndex + 1) % kRing;
    return *std::min_element(m_ring, m_ring + kRing);
}

void AecAraUtilsV2::updateLevelSections(bool force) {
    const float v = pushMinimum(m_micSlowPower);
    m_lastMinimum = v;
    // With m_high 0.01 and m_low 0.001, a minimum of 0.004 is counted in the middle section, index
    // 1.
    ++m_counts[v >= m_high ? 0 : (v >= m_low ? 1 : 2)];
    if (++m_frames >= m_framesPerSecond && m_window > 0) {
        // One more second: store its counts and advance the window.
        m_frames = 0;
        for (int32_t k = 0; k < 3; ++k) {
            m_seconds[k][m_writeIndex] = static_cast<float>(m_counts[k]);
            m_counts[k] = 0;
            m_sums[k] = 0.0f;
            // Summing the whole window again drops the overwritten second without a subtraction.
            for (float s : m_seconds[k]) m_sums[k] += s;
        }
        m_writeIndex = (m_writeIndex + 1) % m_window;
        m_filled = std::min(m_filled + 1, m_window);
    }
    // Forcing overrides only the result; the counting above has already taken this frame in.
    if (force) {
        m_pHigh = 1.0f;
        m_pLow = 0.0f;
    } else if (m_filled < m_window || m_window <= 0 || m_divisor <= 0.0f) {
        // Until the window has filled once the answer is fully low; this branch also keeps a zero
        // divisor away from the divisions below.
        m_pHigh = 0.0f;
        m_pLow = 1.0f;
    } else if (m_sums[0] / m_divisor >= m_sectionThreshold) {
        m_pHigh = 1.0f;
        m_pLow = 0.0f;
    } else if (m_sums[2] / m_divisor >= m_sectionThreshold) {
        m_pHigh = 0.0f;
        m_pLow = 1.0f;
    } else {
        // With a divisor of 100, sums of 40, 30 and 30, a margin of 0.5 and a section threshold of
        // 0.8, this gives 0.55 high and 0.45 low.
        m_pHigh = (m_sums[0] + m_sums[1] * m_margin) / m_divisor;
        m_pLow = 1.0f - m_pHigh;
    }
}

void AecAraUtilsV2::setRoute(bool oxaActive, int32_t deviceType) {
    int32_t mode;
    if (!m_refActive)
        mode = 0;
    else if (deviceType == 2 || deviceType == 4 || deviceType == 8 || deviceType == 128)
        mode = 2;
    else if (deviceType == 16 || deviceType == 32 || deviceType == 64)
        mode = 4;
    else
        mode = oxaActive ? 3 : 1;
    // Playback starting or stopping also changes the mode, so it restarts the window too.
    if (mode != m_mode) reset();
    m_mode = mode;
}

// The activity flags and both shares are not touched here; they keep their values until the next
// update.
void AecAraUtilsV2::reset() {
    m_ringIndex = 0;
    m_filled = 0;
    for (std::vector<float> &s : m_seconds) std::fill(s.begin(), s.end(), 0.0f);
    std::fill(m_counts, m_counts + 3, 0);
    std::fill(m_sums, m_sums + 3, 0.0f);
    m_writeIndex = 0;
    m_frames = 0;
    std::fill(m_ring, m_ring + kRing, 0.0f);
    m_refFastPower = m_refSlowPower = m_micFastPower = m_micSlowPower = 0.0f;
    m_refRatio = m_micRatio = 1.0f;
}

}  // namespace voxdsp
