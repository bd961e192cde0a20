// Helpers of the dynamics blocks' tuning: tolerant reads of per-band arrays,
// clamps that warn, time constants and frame powers.
#ifndef VOXDSP_DYNAMICS_TUNING_H
#define VOXDSP_DYNAMICS_TUNING_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/aligned_buffer.h"

namespace voxdsp {
namespace dynamics {

// Element i of a tuning array, or `fallback` past its end (logged once, at
// the first missing element, naming the block and the array).
inline float element(const AlignedBuffer &values, int32_t i, float fallback, const char *block, const char *name) {
    if (i < values.count && values.data != nullptr) return values[i];
    if (i == values.count)
        afeLog("%s: \"%s\" has %d values, band %d uses %f\n", block, name, values.count, i,
               static_cast<double>(fallback));
    return fallback;
}

// The value clamped to [low, high]; a change logs `message` with the used
// value, the asked value and `context`.
template <typename... Context>
float clampWarn(float value, float low, float high, const char *message, Context... context) {
    const float used = std::min(std::max(value, low), high);
    if (used != value) afeLog(message, static_cast<double>(used), static_cast<double>(value), context...);
    return used;
}

// 1 − 0.37^(block / (time × rate)); a time of 0 follows at once.
inline float smoothing(float timeMs, int32_t blockLength, int32_t rate) {
    if (timeMs <= 0.0f || rate <= 0) return 1.0f;
    return static_cast<float>(1.0 - std::pow(0.37, blockLength / (timeMs * 0.001 * rate)));
}

// Mean of the squares, four partial sums added pairwise.
inline float meanSquare(const float *x, int32_t n) {
    float partial[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) partial[k] += x[i + k] * x[i + k];
    for (; i < n; ++i) partial[i % 4] += x[i] * x[i];
    return n > 0 ? ((partial[0] + partial[1]) + (partial[2] + partial[3])) / static_cast<float>(n) : 0.0f;
}

inline float peak(const float *x, int32_t n) {
    float m = 0.0f;
    for (int32_t i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

// Whether none of the n values is NaN or infinite (a filter memory that
// one such sample has spoiled stays so).
inline bool allFinite(const float *x, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// Gain ramp of a frame: linear over the first half, then held.
inline void fillRamp(float *ramp, int32_t n) {
    const int32_t half = n / 2;
    for (int32_t i = 0; i < n; ++i) ramp[i] = i < half ? static_cast<float>(i + 1) / static_cast<float>(half) : 1.0f;
}

// The first `count` slots of a "Process Bands"/"Process Channels" list: a
// missing entry, a negative one or one at `limit` or beyond (when limit > 0)
// becomes the slot's own index, logged.
inline std::vector<int32_t> slots(const AlignedBuffer &values, int32_t count, int32_t limit, const char *block,
                                  const char *what) {
    std::vector<int32_t> result(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
        int32_t v = i < values.count && values.data != nullptr ? values.ints()[i] : i;
        if (v < 0 || (limit > 0 && v >= limit)) {
            afeLog("%s: process %s %d of slot %d is out of range, %d used\n", block, what, v, i, i);
            v = i;
        }
        result[i] = v;
    }
    return result;
}

inline bool remaps(const std::vector<int32_t> &channels) {
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i] != static_cast<int32_t>(i)) return true;
    return false;
}

// The multi-band blocks work on `count` channels of a planar frame, chosen
// by `channels`. Whether both frames hold them (logged under `block` when
// not).
inline bool channelsFit(const char *block, const Frame<float> &input, const Frame<float> &output, int32_t frameLength,
                        int32_t count, const std::vector<int32_t> &channels) {
    const bool fits = input.interleaved == 0 && output.interleaved == 0 && input.capacity >= frameLength &&
                      output.capacity >= frameLength && input.channels >= count && output.channels >= count &&
                      std::all_of(channels.begin(), channels.end(),
                                  [&](int32_t ch) { return ch < input.channels && ch < output.channels; });
    if (!fits)
        afeLog("%s: frame of %d/%d channels and %d/%d samples does not fit %d channels of %d\n", block, input.channels,
               output.channels, input.capacity, output.capacity, count, frameLength);
    return fits;
}

// Copies the chosen channels of `from` to the first channels of `to`.
inline void gatherChannels(const Frame<float> &from, Frame<float> &to, const std::vector<int32_t> &channels,
                           int32_t count, int32_t frameLength) {
    for (int32_t c = 0; c < count; ++c)
        std::memmove(to.data + c * to.capacity, from.data + channels[c] * from.capacity,
                     static_cast<size_t>(frameLength) * sizeof(float));
}

// Copies the first channels of `from` back to the chosen channels of `to`.
inline void scatterChannels(const Frame<float> &from, Frame<float> &to, const std::vector<int32_t> &channels,
                            int32_t count, int32_t frameLength) {
    for (int32_t c = 0; c < count; ++c)
        std::memmove(to.data + channels[c] * to.capacity, from.data + c * from.capacity,
                     static_cast<size_t>(frameLength) * sizeof(float));
}

}  // namespace dynamics
}  // namespace voxdsp

#endif
