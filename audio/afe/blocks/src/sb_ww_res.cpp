/*
 * Derives the sizes, smoothing factors and threshold of a block from its configuration and sets
 * its state arrays to their start values. The constructor sizes each array from the microphone
 * count, the block count and the history length, then calls reset, which rewrites contents without
 * changing sizes.
 */
#include "voxdsp/sb_ww_res.h"

#include <algorithm>
#include <cmath>

namespace voxdsp {
namespace {

constexpr float kRate = 16000.0f;
constexpr float kNyquist = 8000.0f;
constexpr float kUnity = 1.0f;
constexpr float kLarge = 1000.0f;

vcplx filled(float value) {
    vcplx v{};
    for (int32_t lane = 0; lane < kBinsPerVcplx; ++lane) v.re[lane] = value;
    return v;
}

}  // namespace

SBWWRES::SBWWRES(const ConfSBWWRES &record, int32_t bins, int32_t frameLength) {
    for (int32_t i = 0; i < record.micIndexes.count; ++i) m_micIndices.push_back(record.micIndexes.ints()[i]);
    m_blocks = std::max(bins, 0) / kBinsPerVcplx;
    const float fps = frameLength > 0 ? kRate / static_cast<float>(frameLength) : 0.0f;
    // Seconds of tail become whole frames, rounded down: 0.5 s at 128 samples per frame is 62.5,
    // so 62. A frame length of zero or less gives no history.
    m_historyLength =
        frameLength > 0 ? std::max(static_cast<int32_t>(record.m_erleHistTail * kRate / static_cast<float>(frameLength)), 0)
                        : 0;
    m_serThreshold = static_cast<float>(std::pow(10.0, record.m_serThreshold / 10.0));
    if (fps > 0) {
        // Each factor is one over the number of frames in 2 s, 32 ms and 64 ms. At 125 frames per
        // second they are 0.004, 0.25 and 0.125.
        m_timeConstants[0] = 1.0f / (2.0f * fps);
        m_timeConstants[1] = 1.0f / (0.032f * fps);
        m_timeConstants[2] = 1.0f / (0.064f * fps);
    }
    m_blockWidth = m_blocks > 0 ? kNyquist / static_cast<float>(m_blocks) : 0.0f;
    if (m_blockWidth > 0) {
        // Band edges in Hz become block indices, rounded down: with 125 Hz blocks, 300 Hz falls in
        // block 2.
        m_bandLow = static_cast<int32_t>(static_cast<float>(record.m_resBandLoHz) / m_blockWidth);
        m_bandHigh = static_cast<int32_t>(static_cast<float>(record.m_resBandHiHz) / m_blockWidth);
    }
    m_groups = m_blockWidth > 0 && record.m_bndGrpBW > 0 ? static_cast<int32_t>(kNyquist) / record.m_bndGrpBW : 0;
    const size_t m = m_micIndices.size(), b = static_cast<size_t>(m_blocks);
    m_history.assign(m * b * static_cast<size_t>(m_historyLength), kUnity);
    for (std::vector<vcplx> &w : m_work) w.assign(m * b, vcplx{});
    m_weights.assign(m, kUnity);
    for (std::vector<vcplx> &a : m_blockArrays) a.assign(b, vcplx{});
    m_triples.assign(b * 3, vcplx{});
    // Needed after the assigns, which leave m_blockArrays at zero rather than at its start values.
    reset();
}

void SBWWRES::reset() {
    std::fill(m_history.begin(), m_history.end(), kUnity);
    for (std::vector<vcplx> &w : m_work) std::fill(w.begin(), w.end(), vcplx{});
    std::fill(m_weights.begin(), m_weights.end(), kUnity);
    // Per block: three arrays at 1, one at 1000, two at 0.
    const float values[kBlockArrays] = {kUnity, kUnity, kUnity, kLarge, 0.0f, 0.0f};
    for (int32_t i = 0; i < kBlockArrays; ++i) std::fill(m_blockArrays[i].begin(), m_blockArrays[i].end(), filled(values[i]));
    std::fill(m_triples.begin(), m_triples.end(), vcplx{});
}

}  // namespace voxdsp
