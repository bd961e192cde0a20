/*
 * Carries metadata in the lowest bit of PCM samples and measures signal levels that steer or
 * describe the output. The embedder writes sync, header, payload and a count of ones, one bit per
 * sample, and pcmLevelDb masks that bit out. WngReduction sorts a smoothed microphone power into
 * three classes, collects them over a history of sections and derives two weights from their
 * shares. PlaybackSignalPower yields one RMS per channel for each averaging window.
 */
#include "voxdsp/output_metadata.h"

#include <algorithm>
#include <cmath>

namespace voxdsp {
namespace {

constexpr uint8_t kHeaders[MetadataEmbedder::kFrameTypes] = {0x00, 0x20, 0x40, 0x41, 0x42, 0x43, 0x44};
// Must equal the number of bits that payload writes for each type; type 1, for example, writes 8 +
// 1 = 9.
constexpr int32_t kPayload[MetadataEmbedder::kFrameTypes] = {32, 9, 73, 86, 103, 104, 104};
constexpr float kSilenceDb = -90.0f;
// Each update counts one frame in one class, so the three history sums add up to this total once
// the history is full.
constexpr float kSectionTotal = static_cast<float>(WngReduction::kHistory * WngReduction::kSection);
constexpr float kProcessingRate = 16000.0f;

// Writes fields most significant bit first into the low bits of successive
// samples, counting the ones.
class BitWriter {
public:
    explicit BitWriter(int16_t *samples) : samples_(samples) {}
    // Both ends are included: high 22 and low 16 write 7 bits.
    void bits(uint32_t word, int32_t high, int32_t low) {
        for (int32_t b = high; b >= low; --b) put((word >> b) & 1u);
    }
    void put(uint32_t bit) {
        const uint16_t s = static_cast<uint16_t>(samples_[position_]);
        // Only the lowest bit changes, so a sample moves by at most 1: a 0 bit turns 5 into 4 and
        // -3 into -4.
        samples_[position_++] = static_cast<int16_t>((s & 0xFFFEu) | (bit & 1u));
        ones_ += bit & 1u;
    }
    int32_t position() const { return position_; }
    uint32_t ones() const { return ones_; }

private:
    int16_t *samples_;
    int32_t position_ = 0;
    uint32_t ones_ = 0;
};

void commonPart(BitWriter &w, const MetadataRecord &r, int32_t type) {
    const uint32_t w0 = r.words[0], w1 = r.words[1];
    w.bits(w0, 22, 16);
    w.bits(w0, 30, 23);
    w.bits(w0, 31, 31);
    w.bits(w1, 3, 0);
    w.bits(w1, 10, 4);
    w.bits(w1, 17, 11);
    // Both branches write bits 18 to 29 of the second word, 12 in all, but split them into
    // different fields and so in a different order.
    if (type == 6) {
        w.bits(w1, 25, 18);
        w.bits(w1, 26, 26);
        w.bits(w1, 29, 27);
    } else {
        w.bits(w1, 23, 18);
        w.bits(w1, 29, 24);
    }
}

// Types 2 and up share a growing prefix: type 3 extends type 2, and types 4 to 6 extend type 3.
// The early returns depend on that order, and the lengths must match kPayload.
void payload(BitWriter &w, const MetadataRecord &r, int32_t type) {
    const uint32_t *W = r.words;
    if (type == 0) {
        w.bits(W[1], 31, 0);
        return;
    }
    if (type == 1) {
        w.bits(W[0], 23, 16);
        w.bits(W[0], 24, 24);
        return;
    }
    commonPart(w, r, type);
    w.bits(W[2], 9, 0);
    w.bits(W[2], 25, 10);
    w.bits(W[2], 26, 26);
    if (type == 2) return;
    w.bits(W[2], 27, 27);
    w.bits(W[2], 28, 28);
    w.bits(W[2], 29, 29);
    w.bits(W[3], 9, 0);
    if (type == 3) return;
    if (type == 4) {
        w.bits(W[3], 18, 18);
        w.bits(W[3], 26, 19);
        w.bits(W[4], 7, 0);
        return;
    }
    w.bits(W[3], 10, 10);
    w.bits(W[3], 18, 11);
    w.bits(W[3], 26, 19);
    w.bits(W[3], 27, 27);
}

}  // namespace

uint8_t MetadataEmbedder::headerByte(int32_t type) {
    return type >= 0 && type < kFrameTypes ? kHeaders[type] : 0;
}

int32_t MetadataEmbedder::payloadBits(int32_t type) {
    return type >= 0 && type < kFrameTypes ? kPayload[type] : 0;
}

void MetadataEmbedder::embedMetadata(Frame<int16_t> &pcm, const MetadataRecord &record) const {
    if (!enabled || frameType < 0 || frameType >= kFrameTypes) return;
    // The longest frame takes 8 + 8 + 104 + 8 = 128 samples, so kFrameSamples must not be smaller;
    // BitWriter has no bounds check.
    if (pcm.data == nullptr || pcm.total < kFrameSamples) return;
    BitWriter w(pcm.data);
    w.bits(kSync, 7, 0);
    w.bits(kHeaders[frameType], 7, 0);
    payload(w, record, frameType);
    // The count is taken before its own bits are written and covers sync, header and payload. That
    // is at most 120 ones, so 8 bits suffice.
    w.bits(w.ones(), 7, 0);
    // Clears the low bit of the remaining samples so that no stray audio bits follow the frame.
    for (int32_t n = w.position(); n < kFrameSamples; ++n)
        pcm.data[n] = static_cast<int16_t>(static_cast<uint16_t>(pcm.data[n]) & 0xFFFEu);
}

int32_t pcmLevelDb(const Frame<int16_t> &pcm) {
    const int64_t count = static_cast<int64_t>(pcm.channels) * pcm.length;
    // Also refuses a shape that claims more samples than the buffer holds.
    if (pcm.data == nullptr || count <= 0 || count > pcm.total) return static_cast<int32_t>(kSilenceDb);
    double sum = 0.0;
    for (int64_t n = 0; n < count; ++n) {
        // Dropping the lowest bit makes the level independent of embedded metadata.
        const int32_t s = pcm.data[n] & ~1;
        sum += static_cast<double>(s) * s;
    }
    const double mean = std::floor(sum / static_cast<double>(count));
    if (mean <= 0.0) return static_cast<int32_t>(kSilenceDb);
    // The decibels are truncated before 90 is taken off: a constant 2000 has a mean square of
    // 4000000, or 66.02 dB, and gives -24. After the floor the mean is at least 1, so the result
    // is never below -90.
    return static_cast<int32_t>(10.0 * std::log10(mean)) - 90;
}

WngReduction::WngReduction(const ConfARAWNGReduction &record, int32_t coefficientFloats)
    : m_config(record), m_alpha(record.m_micAlpha) {
    m_config.coefficients = nullptr;  // the caller's array need not outlive us
    ConfSBBeamFormerV2 beam;
    beam.m_numTaps = static_cast<uint32_t>(std::max(record.m_nCoefs, 0));
    beam.m_numMics = std::max(record.m_nMics, 0);
    beam.m_numBeams = static_cast<uint32_t>(std::max(record.m_nSourceBeamsP, 0));
    // The beamformer is built from the caller's record, since the copy's pointer is already
    // cleared. Both noise cases get the same coefficients.
    beam.normalNoise = record.coefficients;
    beam.diffusedNoise = record.coefficients;
    m_parallel.reset(new FBF_V2(beam, record.m_nBands, coefficientFloats, coefficientFloats));
}

void WngReduction::beamform(const Frame<vcplx> &in, Frame<vcplx> &out) { m_parallel->process(in, out); }

// Advances the power classes by one frame and sets the weights, which sum to 1. Each call counts
// as a frame, so it belongs once per frame.
void WngReduction::update(const Frame<vcplx> &frame, bool farEndActive, bool otherActive, bool forceParallel,
                          int32_t probabilityCount, int32_t frameLength, const float *probabilities) {
    const float binWidth = frameLength > 0 ? kProcessingRate / static_cast<float>(frameLength) : 0.0f;
    const int32_t bins = frame.capacity * kBinsPerVcplx;
    // At a frameLength of 512 a bin is 31.25 Hz wide, so a limit of 1000 Hz becomes bin 32.
    // Without a frame length the range is empty and the power is 0.
    int32_t first = binWidth > 0 ? static_cast<int32_t>(std::lround(m_config.m_micOutPwrSt / binWidth)) : 0;
    int32_t last = binWidth > 0 ? static_cast<int32_t>(std::lround(m_config.m_micOutPwrStop / binWidth)) : -1;
    first = std::max(first, 0);
    last = std::min(last, bins - 1);
    float sum = 0.0f;
    for (int32_t c = 0; c < frame.channels && last >= first; ++c) {
        float band = 0.0f;
        for (int32_t b = first; b <= last; ++b) {
            const vcplx &v = frame.at(c, b / kBinsPerVcplx);
            const int32_t lane = b % kBinsPerVcplx;
            band += v.re[lane] * v.re[lane] + v.im[lane] * v.im[lane];
        }
        sum += band / static_cast<float>(last - first + 1);
    }
    float meanProbability = 0.0f;
    for (int32_t i = 0; i < probabilityCount && probabilities; ++i) meanProbability += probabilities[i];
    if (probabilityCount > 0) meanProbability /= static_cast<float>(probabilityCount);
    // Other activity, a forced choice or a low mean probability freezes the smoothed power; the
    // last value is still classified and counted below.
    if (!farEndActive && !otherActive && !forceParallel && m_config.m_micPwr_VSS_THR <= meanProbability &&
        frame.channels > 0)
        m_smoothed = m_alpha * m_smoothed + (1.0f - m_alpha) * (sum / static_cast<float>(frame.channels));
    if (m_smoothed >= m_config.m_micPwr_THR_high)
        ++m_counts[0];
    else if (m_smoothed >= m_config.m_micPwr_THR_low)
        ++m_counts[1];
    else
        ++m_counts[2];
    // A finished section overwrites the oldest entry of the ring.
    if (++m_sectionFrames == kSection) {
        for (int32_t k = 0; k < 3; ++k) {
            m_history[k][m_historyIndex] = m_counts[k];
            m_counts[k] = 0;
        }
        m_historyIndex = (m_historyIndex + 1) % kHistory;
        m_historyFill = std::min(m_historyFill + 1, kHistory);
        m_sectionFrames = 0;
    }
    // Comes after the counting, so the history keeps filling while the choice is forced.
    if (forceParallel) {
        m_weights[0] = 0.0f;
        m_weights[1] = 1.0f;
        return;
    }
    // Until the history is full the shares would be too small, so weight 0 stays at 1.
    if (m_historyFill < kHistory) {
        m_weights[0] = 1.0f;
        m_weights[1] = 0.0f;
        return;
    }
    float h = 0, m = 0, l = 0;
    for (int32_t i = 0; i < kHistory; ++i) {
        h += static_cast<float>(m_history[0][i]);
        m += static_cast<float>(m_history[1][i]);
        l += static_cast<float>(m_history[2][i]);
    }
    if (m_config.m_sectionProbThr <= h / kSectionTotal) {
        m_weights[0] = 0.0f;
        m_weights[1] = 1.0f;
    } else if (m_config.m_sectionProbThr <= l / kSectionTotal) {
        m_weights[0] = 1.0f;
        m_weights[1] = 0.0f;
    } else {
        // Middle-class frames count in part: with shares of 0.3 high and 0.4 middle and a margin
        // of 0.5, x is 0.5. A margin within 0 … 1 keeps both weights in that range.
        const float x = (h + m_config.m_araProbmargin * m) / kSectionTotal;
        m_weights[0] = 1.0f - x;
        m_weights[1] = x;
    }
}

PlaybackSignalPower::PlaybackSignalPower(const PlaybackSignalPowerConfig &record, int32_t channels)
    : m_enable(record.m_enable),
      m_window(std::max(record.averagingMs / kMsPerFrame, 1)),
      m_sums(static_cast<size_t>(std::max(channels, 0)), 0.0),
      m_rms(static_cast<size_t>(std::max(channels, 0)), 0.0f) {}

// Returns the number of frames processed so far, which stands still while disabled.
int32_t PlaybackSignalPower::process(const Frame<float> &frame) {
    if (!m_enable) return m_frames;
    const int32_t channels = std::min(static_cast<int32_t>(m_sums.size()), frame.channels);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t n = 0; n < frame.length; ++n) {
            const float s = frame.at(c, n);
            // A single NaN or infinity would spoil the sum for the whole window. A skipped sample
            // still counts in the divisor, as if it were 0.
            if (std::isfinite(s)) m_sums[c] += static_cast<double>(s) * s;
        }
    if (++m_frames % m_window == 0) {
        // Uses the length of the window's last frame for all its frames, so the RMS is exact only
        // if the length stays constant.
        const double count = static_cast<double>(m_window) * frame.length;
        for (size_t c = 0; c < m_sums.size(); ++c) {
            m_rms[c] = count > 0 ? static_cast<float>(std::sqrt(m_sums[c] / count)) : 0.0f;
            m_sums[c] = 0.0;
        }
    }
    return m_frames;
}

}  // namespace voxdsp
