/*
 * Levels audio block by block: the weighted power of a block moves a smoothed level, the level
 * picks one gain from a static curve in dB, and that gain scales samples held in a delay line, so
 * it has already heard newer samples than those it scales. process runs a fixed order: weight, a
 * smoothing rule chosen by mode_, then updateGain, which reads the level, silence and ramp state
 * the smoothing has just left. The setters turn dB values and ratios into the factors the curve
 * uses, and reset clears the signal history but not the settings.
 */
#include "voxdsp/rudodudir.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxdsp/afe_block.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr double kTableRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kSections = 4;
constexpr int32_t kStatePerChannel = 2 * kSections;
constexpr float kSilence = 0.0000001f;
constexpr float kResetLevelMode1 = 0.0000001f, kResetLevel = 0.001f;
constexpr float kMode2Floor = 0.000000001f;
constexpr float kMinus45Db = 0.000031622778f;
constexpr double kFastSeconds = 0.2, kSlowSeconds = 10.0;
constexpr double kRampSeconds = 0.024;
constexpr Rudodudir::Section kBs1770 = {-1.99004745483398f, 0.99007225036621f, 1.0f, -2.0f, 1.0f};
constexpr int32_t kDefaultHighPass = 60;

// The listed codes have gaps: 115 and 150 pass, 120 does not. Code 1 is no frequency but asks
// highPass for a pass-through section.
bool listedCutoff(int32_t code) {
    if (code == 1 || code == 50 || code == 60 || code == 70) return true;
    if (code >= 75 && code <= 115) return code % 5 == 0;
    if (code >= 150 && code <= 225) return code % 5 == 0;
    if (code >= 250 && code <= 550) return code % 25 == 0;
    return false;
}

float powerOf(float db) { return static_cast<float>(std::pow(10.0, db / 10.0)); }

}  // namespace

// Second-order Butterworth high-pass by the bilinear transform, in the order a1, a2, b0, b1, b2
// that weight expects. A code outside the list falls back to 60 instead of failing.
Rudodudir::Section Rudodudir::highPass(int32_t code) {
    if (!listedCutoff(code)) code = kDefaultHighPass;
    if (code == 1) return {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    const double k = std::tan(kPi * code / kTableRate);
    const double q = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    return {static_cast<float>(2.0 * (k * k - 1.0) * q), static_cast<float>((1.0 - std::sqrt(2.0) * k + k * k) * q),
            static_cast<float>(q), static_cast<float>(-2.0 * q), static_cast<float>(q)};
}

// Members initialise in declaration order, so scratch_ has to stay declared after blockLength_.
// ramp_ is set here because reset leaves it alone.
Rudodudir::Rudodudir(int32_t numChannels, int32_t blockLength, int32_t samplingRate)
    : numChannels_(std::min(std::max(numChannels, 0), kMaxChannels)),
      blockLength_(std::max(blockLength, 0)),
      samplingRate_(std::max(samplingRate, 1)),
      filterState_(static_cast<size_t>(kMaxChannels * kStatePerChannel), 0.0f),
      delay_(static_cast<size_t>(kMaxChannels * kDelay), 0.0f),
      scratch_(static_cast<size_t>(blockLength_), 0.0f) {
    afeLog("Rudodudir()\n");
    afeLog("nCh: %d\tnSamples: %d\tsamplingRate: %d\n", numChannels, blockLength, samplingRate);
    attack_ = coefficient(attackSeconds_);
    release_ = coefficient(releaseSeconds_);
    unityGlide_ = coefficient(0.5);
    silenceCoef_ = coefficient(0.032);
    quietFrames_ = frames(0.4);
    rampFrames_ = frames(0.05);
    deepDropFrames_ = frames(0.3);
    fastWindowFrames_ = frames(0.5);
    sections_[0] = highPass(50);
    sections_[1] = sections_[2] = highPass(kDefaultHighPass);
    sections_[3] = kBs1770;
    ramp_ = rampFrames_;
    reset();
}

int32_t Rudodudir::frames(double seconds) const {
    return blockLength_ > 0 ? static_cast<int32_t>(seconds * samplingRate_ / blockLength_ + 0.5) : 0;
}

// One-pole step per block, chosen so that about 0.37 of a jump remains after the given time.
// Blocks of 480 at 48000 Hz and 0.5 s give 1 - 0.37^0.02, about 0.02. A time of zero or less gives
// 1: the smoothed value jumps to its target.
float Rudodudir::coefficient(double seconds) const {
    if (seconds <= 0.0) return 1.0f;
    return static_cast<float>(1.0 - std::pow(0.37, blockLength_ / (seconds * samplingRate_)));
}

void Rudodudir::setAttackTime(float seconds) {
    attackSeconds_ = seconds;
    attack_ = coefficient(seconds);
}
void Rudodudir::setReleaseTime(float seconds) {
    releaseSeconds_ = seconds;
    release_ = coefficient(seconds);
}
void Rudodudir::setCompressionThreshold(float db) { compressionDb_ = db; }
// Ratio 4 gives 0.75, so a level 12 dB over the threshold is cut by 9 dB and ends 3 dB over. Ratio
// 0 cannot be divided by and switches the stage off.
void Rudodudir::setCompressionRatio(float ratio) { compressionFactor_ = ratio != 0.0f ? 1.0f - 1.0f / ratio : 0.0f; }
void Rudodudir::setBoostThreshold(float db) { boostDb_ = db; }
void Rudodudir::setBoostRatio(float ratio) { boostFactor_ = ratio != 0.0f ? 1.0f - 1.0f / ratio : 0.0f; }
void Rudodudir::setExpansionThreshold(float db) { expansionDb_ = db; }
// The sign is the reverse of the other two ratios: 0.5 gives a factor of 1, which takes away one
// dB of boost for each dB below the expansion threshold.
void Rudodudir::setExpansionRatio(float ratio) { expansionFactor_ = ratio != 0.0f ? 1.0f / ratio - 1.0f : 0.0f; }
void Rudodudir::setMaxBoost(float db) {
    maxBoostDb_ = db;
    maxBoost_ = static_cast<float>(std::pow(10.0, db / 20.0));
}
void Rudodudir::setFloor(float db) {
    floorDb_ = db;
    floorPower_ = powerOf(db);
}
void Rudodudir::setLevelOffset(float db) { offsetPower_ = powerOf(db); }
void Rudodudir::setWeightingFilter(const Section &section) { sections_[0] = section; }
void Rudodudir::setLoudnessHighPass(int32_t code) { sections_[1] = sections_[2] = highPass(code); }

void Rudodudir::reset() {
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    std::fill(filterState_.begin(), filterState_.end(), 0.0f);
    // The start level must be above zero because smoothingMode2 divides by it. It is -70 dB in
    // mode 1 and -30 dB otherwise, so it depends on the mode in force when reset runs.
    level_ = silence_ = mode_ == 1 ? kResetLevelMode1 : kResetLevel;
    position_ = 0;
    gain_ = 1.0f;
    attackFree_ = deepDrop_ = fastWindow_ = 0;
}

// Runs the sections in cascade, each in transposed direct form II with two state values. The state
// carries over between blocks, so each channel must pass through here once per block and in order.
void Rudodudir::weight(int32_t channel, const float *in, float *out, int32_t count) {
    float *state = filterState_.data() + channel * kStatePerChannel;
    for (int32_t s = 0; s < count; ++s) {
        float x = in[s];
        for (int32_t k = 0; k < kSections; ++k) {
            const Section &c = sections_[k];
            float *w = state + 2 * k;
            const float y = c[2] * x + w[0];
            w[0] = c[3] * x - c[0] * y + w[1];
            w[1] = c[4] * x - c[1] * y;
            x = y;
        }
        out[s] = x;
    }
}

// The tests run from loud to quiet and rely on the thresholds falling from compression to boost to
// expansion. With boostDb_ -30, boostFactor_ 0.5 and a level of -40 dB the gain is +5 dB, or 1.78.
float Rudodudir::gainForLevel(float levelDb) const {
    if (levelDb > compressionDb_) return std::pow(10.0f, (compressionDb_ - levelDb) * compressionFactor_ / 20.0f);
    if (levelDb >= boostDb_) return 1.0f;
    if (levelDb > expansionDb_) {
        const float d = (boostDb_ - levelDb) * boostFactor_;
        return d <= maxBoostDb_ ? std::pow(10.0f, d / 20.0f) : maxBoost_;
    }
    // Starts from the boost reached at the expansion threshold, cap included, so the curve has no
    // step there. Results below 0 dB become unity: this stage removes boost but does not
    // attenuate.
    const float d =
        std::min((boostDb_ - expansionDb_) * boostFactor_, maxBoostDb_) + (levelDb - expansionDb_) * expansionFactor_;
    return d >= 0.0f ? std::pow(10.0f, d / 20.0f) : 1.0f;
}

// Chooses the time constant from the distance in dB between block power and level: blend 1 means
// 0.2 s, blend 0 the slow time. A rise of 4 dB gives blend 0.4. p must be above zero, which
// process ensures with kMode2Floor.
float Rudodudir::smoothingMode2(float p) {
    const float v = 10.0f * std::log10(p / level_);
    double blend = 0.0, slow = attackSeconds_;
    const auto window = [this](double open) {
        if (fastWindow_ <= 0) return open;
        --fastWindow_;
        return 1.0;
    };
    if (v >= 0.0f) {
        deepDrop_ = 0;
        blend = window(std::min(std::max(v / 10.0, 0.0), 1.0));
    } else if (v >= -5.0f) {
        deepDrop_ = 0;
        blend = window(std::min(std::max(-v / 5.0, 0.0), 1.0));
        slow = releaseSeconds_;
    } else {
        // d is the level's height above -45 dB, at least 10, so i falls from 1 at a 5 dB drop to 0
        // at a drop of d. Level -15 dB and block -35 dB give d = 30, v = -20, i = 0.4 and a time
        // of 6.08 s.
        const double d = std::max(10.0, 10.0 * std::log10(level_ / kMinus45Db));
        const double i = (v + d) / (d - 5.0);
        slow = kSlowSeconds;
        if (i >= 0.0) {
            deepDrop_ = 0;
            blend = window(i);
        } else {
            blend = 0.0;
            // A deep drop has to last deepDropFrames_ blocks before it arms the fast window. The
            // window is spent only once the drop is over, so the level then catches up quickly.
            if (deepDrop_ >= deepDropFrames_) {
                fastWindow_ = fastWindowFrames_;
            } else {
                ++deepDrop_;
                fastWindow_ = 0;
            }
        }
    }
    return coefficient(kFastSeconds * blend + slow * (1.0 - blend));
}

// While the 32 ms average is under -70 dB it keeps re-arming attackFree_ and ramp_, so both count
// from the last silent block. For the next quietFrames_ blocks a rise is followed at once instead
// of through attack_.
float Rudodudir::smoothingGated(float p) {
    silence_ += silenceCoef_ * (p - silence_);
    silence_ = std::max(silence_, floorPower_);
    if (silence_ < kSilence) {
        attackFree_ = quietFrames_;
        ramp_ = rampFrames_;
        return p > level_ ? attack_ : 1.0f;
    }
    if (attackFree_ == 0) return p > level_ ? attack_ : release_;
    --attackFree_;
    return p > level_ ? 1.0f : release_;
}

void Rudodudir::updateGain() {
    const bool rampModes = static_cast<uint32_t>(mode_) < 2;
    if ((rampModes && silence_ < kSilence) || holdAtUnity) {
        gain_ += unityGlide_ * (1.0f - gain_);
        return;
    }
    const float levelDb = level_ > floorPower_ ? 10.0f * std::log10(level_) : floorDb_;
    const float g = gainForLevel(levelDb);
    if (!rampModes || ramp_ <= 0) {
        gain_ = g;
        return;
    }
    // The time constant shrinks with the countdown: five ramp blocks give 24 ms down to 4.8 ms, so
    // the gain closes in on its target. A target at or below the present gain is taken at once and
    // ends the ramp.
    const int32_t q = ramp_--;
    if (g <= gain_) {
        gain_ = g;
        ramp_ = 0;
        return;
    }
    gain_ += coefficient((static_cast<double>(q) / rampFrames_) * kRampSeconds) * (g - gain_);
}

void Rudodudir::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    // Channels must be planar, one every capacity samples. A frame that does not fit is dropped
    // before any state or output is touched.
    if (input.interleaved != 0 || output.interleaved != 0 || input.channels < numChannels_ ||
        output.channels < numChannels_ || input.capacity < blockLength_ || output.capacity < blockLength_) {
        afeLog("Rudodudir: frame of %d/%d channels and %d/%d samples does not fit %d channels of %d\n", input.channels,
               output.channels, input.capacity, output.capacity, numChannels_, blockLength_);
        return;
    }
    float p = 0.0f;
    for (int32_t c = 0; c < numChannels_; ++c) {
        weight(c, input.data + c * input.capacity, scratch_.data(), blockLength_);
        float sum = 0.0f;
        for (int32_t s = 0; s < blockLength_; ++s) sum += scratch_[s] * scratch_[s];
        p += weights_[c] * sum;
    }
    p = blockLength_ > 0 ? p * offsetPower_ / static_cast<float>(blockLength_) : 0.0f;
    float alpha;
    if (mode_ == 3) {
        alpha = p > level_ ? attack_ : release_;
    } else if (mode_ == 2) {
        p = std::max(p, kMode2Floor);
        alpha = smoothingMode2(p);
    } else {
        alpha = smoothingGated(p);
    }
    level_ += alpha * (p - level_);
    level_ = std::max(level_, floorPower_);
    updateGain();
    for (int32_t s = 0; s < blockLength_; ++s) {
        for (int32_t c = 0; c < numChannels_; ++c) {
            // The old sample and x are both read before the output is written, so input and output
            // may share one buffer. position_ serves all channels and may move only after the last
            // of them.
            float &slot = delay_[c * kDelay + position_];
            const float x = input.data[c * input.capacity + s];
            output.data[c * output.capacity + s] = gain_ * slot;
            slot = x;
        }
        if (++position_ == kDelay) position_ = 0;
    }
    output.length = blockLength_;
}

}  // namespace voxdsp
