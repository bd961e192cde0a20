/*
 * Compresses a stretch of channels of a planar frame with one common gain. The frame is cut into
 * blocks of about 1 ms; for each block process() scales the samples, feeds their power to the
 * detectors of each channel, derives the gain, and applies it to the block or, at 48 kHz, to a
 * delayed copy of the signal. Detectors, gain and delay line carry over from frame to frame until
 * reset(). Several objects with different offsets can share the same input and output frames.
 */
#include "voxdsp/mch_compressor.h"

#include <algorithm>
#include <cmath>

#include "dynamics_tuning.h"
#include "voxdsp/afe_block.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr float kMinInputGain = 0.1f, kMaxInputGain = 5.6234131f;
constexpr float kMinThresholdDb = -90.0f, kMaxThresholdDb = 0.0f;
constexpr float kMinRatio = 1.0f, kMaxRatio = 20.0f;
constexpr float kMinGainDbLow = -40.0f, kMinGainDbHigh = 0.0f;
// The detector and gain coefficients are the share of the remaining distance covered per block. As
// a block is about 1 ms at any rate, the timing hardly depends on the sampling rate.
constexpr float kFastCoef = 0.010416667f;
constexpr float kFloorRise = 0.000041666666f, kFloorFall = 0.00041666668f;
constexpr float kPresence = 0.000144f;
constexpr float kLevelAttack = 0.022916667f, kLevelRelease = 0.0022916666f;
constexpr float kGainSmoothing = 0.0015277778f;
constexpr float kBlockNormalisation = 0.020833334f;  // 1/48 for every block length
constexpr float kResetTracker = 0.01f;
constexpr float kResetCombined = 0.05f;
constexpr int32_t kLookAheadRate = 48000;

}  // namespace

// At 48 kHz a block has 48 samples and a frame of 480 has 10 blocks. The frame length should be a
// multiple of the block length, since process() handles whole blocks only.
MchCompressor::MchCompressor(int32_t numChannels, int32_t frameLength, int32_t samplingRate, int32_t channelOffset)
    : numChannels_(std::min(std::max(numChannels, 0), kMaxChannels)),
      frameLength_(std::max(frameLength, 0)),
      samplingRate_(samplingRate),
      offset_(std::max(channelOffset, 0)),
      blockLength_(std::max(samplingRate / 1000, 0)),
      blocksPerFrame_(blockLength_ > 0 ? frameLength_ / blockLength_ : 0),
      stereoWeight_(numChannels_ == 2 ? 0.5f : 1.0f),
      delay_(static_cast<size_t>(kMaxChannels * kLookAheadSamples), 0.0f),
      block_(static_cast<size_t>(kMaxChannels * std::max(blockLength_, 0)), 0.0f) {
    afeLog("MchCompressor()\n");
    reset();
}

void MchCompressor::setInputGain(float linear) {
    inputGain_ = dynamics::clampWarn(linear, kMinInputGain, kMaxInputGain,
                                     "MchCompressor Warning: input gain %f used instead of %f\n");
}

// The factor is the share of the overshoot to remove: a ratio of 4 gives 0.75, and a ratio of 1
// gives 0, which means no compression.
void MchCompressor::setRatio(float ratio) {
    const float used =
        dynamics::clampWarn(ratio, kMinRatio, kMaxRatio, "MchCompressor Warning: ratio %f used instead of %f\n");
    ratioFactor_ = 1.0f - 1.0f / used;
}

// Kept both in dB, for the gain formula, and as power, for a comparison without a logarithm: -20
// dB becomes 0.01.
void MchCompressor::setThreshold(float db) {
    thresholdDb_ = dynamics::clampWarn(db, kMinThresholdDb, kMaxThresholdDb,
                                       "MchCompressor Warning: threshold %f dB used instead of %f dB\n");
    thresholdPower_ = static_cast<float>(std::pow(10.0, thresholdDb_ / 10.0));
}

// An amplitude gain, hence the division by 20: -20 dB becomes 0.1.
void MchCompressor::setMinGain(float db) {
    minGainDb_ = dynamics::clampWarn(db, kMinGainDbLow, kMinGainDbHigh,
                                     "MchCompressor Warning: minimum gain %f dB used instead of %f dB\n");
    minGain_ = static_cast<float>(std::pow(10.0, minGainDb_ / 20.0));
}

// Clears the signal history and leaves the settings alone. block_ needs no clearing, as it is
// refilled before each use.
void MchCompressor::reset() {
    std::fill(std::begin(fast_), std::end(fast_), kResetTracker);
    std::fill(std::begin(floor_), std::end(floor_), kResetTracker);
    std::fill(std::begin(level_), std::end(level_), kResetTracker);
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    writeIndex_ = 0;
    combinedLevel_ = kResetCombined;
    gain_ = 1.0f;
}

// fast_ follows the block power e, and floor_ follows fast_, falling ten times faster than it
// rises. level_ moves only while fast_ is above a tiny fraction of floor_ and otherwise holds its
// value, so the gain does not drift in near silence. With floor_ at 0.01 the hold begins at
// 0.00000144.
void MchCompressor::updateDetectors(int32_t i, float e) {
    fast_[i] += kFastCoef * (e - fast_[i]);
    floor_[i] += (fast_[i] < floor_[i] ? kFloorFall : kFloorRise) * (fast_[i] - floor_[i]);
    if (fast_[i] > kPresence * floor_[i]) level_[i] += (level_[i] < e ? kLevelAttack : kLevelRelease) * (e - level_[i]);
}

void MchCompressor::computeGain() {
    // Two channels are averaged; otherwise the first channel alone sets the level.
    combinedLevel_ = (numChannels_ == 2 ? level_[0] + level_[1] : level_[0]) * stereoWeight_;
    float g = 1.0f;
    if (combinedLevel_ > thresholdPower_) {
        // For a threshold of -20 dB, a level of -12 dB and a ratio of 4, d = 0.75 * (-20 + 12) =
        // -6 dB: 8 dB above the threshold shrink to 2.
        const float d = ratioFactor_ * (thresholdDb_ - 10.0f * std::log10(combinedLevel_));
        g = d > minGainDb_ ? std::pow(10.0f, d / 20.0f) : minGain_;
    }
    // Heading from 1 to 0.5, the gain is about 0.99924 after the first block.
    gain_ += kGainSmoothing * (g - gain_);
}

void MchCompressor::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    const int32_t last = offset_ + numChannels_;
    if (numChannels_ == 0 || input.interleaved != 0 || output.interleaved != 0 || input.channels < last ||
        output.channels < last || input.capacity < frameLength_ || output.capacity < frameLength_) {
        afeLog("MchCompressor: frame of %d/%d channels and %d/%d samples, channels %d-%d of %d samples needed\n",
               input.channels, output.channels, input.capacity, output.capacity, offset_, last - 1, frameLength_);
        return;
    }
    const bool delayed = samplingRate_ == kLookAheadRate && !bypassLookAhead;
    const int32_t b = blockLength_;
    for (int32_t n = 0; n < blocksPerFrame_; ++n) {
        for (int32_t i = 0; i < numChannels_; ++i) {
            const float *in = input.data + (offset_ + i) * input.capacity + n * b;
            // All channels are copied to block_ before any output is written, because the gain
            // depends on the whole block.
            float *x = block_.data() + i * b;
            float sum = 0.0f;
            for (int32_t j = 0; j < b; ++j) {
                x[j] = inputGain_ * in[j];
                // A NaN or infinite sample counts as silence: in the level
                // detectors it would stay for ever.
                if (std::isfinite(x[j])) sum += x[j] * x[j];
            }
            updateDetectors(i, sum * kBlockNormalisation);
        }
        computeGain();
        if (!delayed) {
            // Without the look-ahead (bypassed, or a rate other than 48 kHz)
            // the gain applies to the block itself.
            for (int32_t i = 0; i < numChannels_; ++i) {
                float *out = output.data + (offset_ + i) * output.capacity + n * b;
                for (int32_t j = 0; j < b; ++j) out[j] = gain_ * block_[i * b + j];
            }
            continue;
        }
        // The oldest sample leaves the ring with the gain of the newest block, so the gain starts
        // to fall before a loud passage comes out. The channels share writeIndex_, so it may
        // advance only after all of them have swapped their sample, and the slot has to be read
        // before it is overwritten.
        for (int32_t j = 0; j < b; ++j) {
            for (int32_t i = 0; i < numChannels_; ++i) {
                float &slot = delay_[i * kLookAheadSamples + writeIndex_];
                output.data[(offset_ + i) * output.capacity + n * b + j] = gain_ * slot;
                slot = block_[i * b + j];
            }
            if (++writeIndex_ == kLookAheadSamples) writeIndex_ = 0;
        }
    }
    output.length = frameLength_;
}

}  // namespace voxdsp
