/*
 * Decides per frame whether the tracked level looks like playback that could set off a false wake
 * word, and separately whether the signal has been single talk for a whole hangover. process()
 * compares fast and slow averages, variance and volume-dependent thresholds, holds a hit for a
 * while and logs it in a circular history. The detector it calls last reads the powers stored by
 * setBinPowers(), so these must be set before process() for the same frame.
 */
#include "voxdsp/false_ww_prevention.h"

#include <algorithm>

namespace voxdsp {
namespace {

constexpr float kAbsentBandValue = 100.0f;
constexpr int32_t kVolumeStep = 10;
constexpr int32_t kMaxVolume = 100;

}  // namespace

FalseWWPrevention::FalseWWPrevention(const FalseWWPreventionConfig &config, int32_t bins)
    : m_enable(config.m_enable),
      m_enableDtd(config.m_enableDTD),
      m_alphaFast(config.m_alphaFast),
      m_alphaSlow(config.m_alphaSlow),
      m_clipHigh(config.m_clipThresHigh),
      m_clipLow(config.m_clipThresLow),
      m_varianceThreshold(config.m_varianceThres),
      m_timeConst(config.m_timeConst),
      m_holdThreshold(config.m_holdThres),
      m_binPower(static_cast<size_t>(std::max(bins, 0)), 0.0f),
      m_encodingState(config.defaultEncodingState ? 1 : 0),
      m_hangover(static_cast<size_t>(std::max(config.dtdHangoverFrames, 1)), 0) {
    for (int32_t i = 0; i < FalseWWPreventionConfig::kVolumeSteps; ++i) {
        m_doubleTalk[i] = config.doubleTalk(i);
        m_singleTalk[i] = config.singleTalk(i);
    }
    for (const AlignedBuffer &triple : config.dtdParameters) {
        if (triple.count < 3) continue;  // the reader refuses these
        Band band;
        band.start = std::max(static_cast<int32_t>(triple[0]), 0);
        band.count = std::max(static_cast<int32_t>(triple[1]), 0);
        band.threshold = triple[2];
        m_bands.push_back(band);
    }
}

// A null pointer or a size other than the configured one clears the powers instead of keeping
// stale ones, so the band means become 0.
void FalseWWPrevention::setBinPowers(const float *blocks, int32_t blockCount) {
    if (blocks == nullptr || static_cast<size_t>(blockCount) * kBinsPerVcplx != m_binPower.size()) {
        std::fill(m_binPower.begin(), m_binPower.end(), 0.0f);
        return;
    }
    std::copy(blocks, blocks + m_binPower.size(), m_binPower.begin());
}

// Volumes of 10 or less, negative ones included, use index 0; 25 uses index 2 and 100 index 9.
// Above kMaxVolume both thresholds are 0, so the level no longer limits the decision.
void FalseWWPrevention::thresholds(int32_t volume, float *doubleTalk, float *singleTalk) const {
    if (volume > kMaxVolume) {
        *doubleTalk = *singleTalk = 0.0f;
        return;
    }
    // Up to 10 → step 10 (index 0), up to 20 → step 20 (index 1), …
    const int32_t index = std::max(volume - 1, 0) / kVolumeStep;
    *doubleTalk = m_doubleTalk[index];
    *singleTalk = m_singleTalk[index];
}

void FalseWWPrevention::process(float level, int32_t volume) {
    const float x = std::max(level, 0.0f);
    m_level = x;
    float doubleTalk, singleTalk;
    thresholds(volume, &doubleTalk, &singleTalk);
    // Each alpha weights the old value, so an alpha nearer 1 reacts more slowly.
    m_fast = m_alphaFast * m_fast + (1.0f - m_alphaFast) * x;
    m_slow = m_alphaSlow * m_slow + (1.0f - m_alphaSlow) * x;
    m_second = m_alphaSlow * m_second + (1.0f - m_alphaSlow) * x * x;
    // Mean of squares minus square of the mean; this holds because both averages use the same
    // alpha.
    m_variance = m_second - m_slow * m_slow;
    const float diff = m_fast - m_slow;
    // A sharp rise is a candidate by itself; otherwise the level must be both steady and above the
    // single-talk threshold.
    if (diff > m_clipHigh)
        m_candidate = 1;
    else
        m_candidate = m_variance < m_varianceThreshold && m_slow > singleTalk ? 1 : 0;
    // A candidate refills the hold, which then shrinks geometrically. With a factor of 0.9 and a
    // threshold of 0.5 it lasts six more frames: 0.9^6 is 0.53, 0.9^7 is 0.48.
    m_hold = m_candidate == 1 ? 1.0f : m_timeConst * m_hold;
    m_decision = m_enable && x >= doubleTalk && diff >= m_clipLow && m_hold >= m_holdThreshold ? 1 : 0;
    m_decisionFlag = m_inputFlag && m_decision ? 1 : 0;

    m_history[m_historyIndex] = {static_cast<int32_t>(x), m_decisionFlag};
    m_historyIndex = m_historyIndex + 1 == kHistoryLength ? 0 : m_historyIndex + 1;
    m_samples += kSamplesPerFrame;
    if (m_samples > kWarmUpSamples) m_laterSamples += kSamplesPerFrame;

    if (m_enableDtd) updateDoubleTalkDetector();
}

void FalseWWPrevention::updateDoubleTalkDetector() {
    // Single talk needs the input flag and every band above its threshold; with no bands the flag
    // decides alone.
    bool single = m_inputFlag;
    const int32_t bins = static_cast<int32_t>(m_binPower.size());
    for (Band &band : m_bands) {
        float sum = 0.0f;
        int32_t used = 0;
        // Bins past the spectrum are left out and the mean divides by those used, so a partly
        // covered band is not diluted.
        for (int32_t b = band.start; b < band.start + band.count && b < bins; ++b, ++used) sum += m_binPower[b];
        band.mean = used > 0 ? sum / static_cast<float>(used) : 0.0f;
        single = single && band.mean > band.threshold;
    }
    const int32_t length = static_cast<int32_t>(m_hangover.size());
    // The oldest entry leaves the sum before its slot is reused, so the sum equals the number of
    // ones in the buffer. The flag needs all of them set; one failing frame clears it for a full
    // buffer length.
    m_hangoverSum -= m_hangover[m_hangoverIndex];
    m_hangover[m_hangoverIndex] = single ? 1 : 0;
    m_hangoverSum += m_hangover[m_hangoverIndex];
    m_hangoverIndex = m_hangoverIndex + 1 == length ? 0 : m_hangoverIndex + 1;
    m_dtdFlag = m_hangoverSum >= length ? 1 : 0;
}

void FalseWWPrevention::dtdDiagnostics(float values[4]) const {
    values[0] = m_bands.empty() ? 0.0f : m_bands[0].mean;
    values[1] = m_bands.empty() ? 0.0f : m_bands[0].threshold;
    values[2] = m_bands.size() < 2 ? kAbsentBandValue : m_bands[1].mean;
    values[3] = m_bands.size() < 2 ? kAbsentBandValue : m_bands[1].threshold;
}

}  // namespace voxdsp
