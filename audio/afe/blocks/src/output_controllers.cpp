/*
 * Holds four independent controls around the audio output: a choice of channel gain matrix per use
 * case, a block-wise level reading scaled to 0 … 1, a limiter threshold that follows the battery
 * level, and a fallback that puts one microphone on the output. They share no state with one
 * another. The level reporter locks its own results, while the microphone fallback works under a
 * mutex supplied by the caller.
 */
#include "voxdsp/output_controllers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr float kFullScale = 32768.0f;
constexpr float kTiny = 1.1754944e-38f;

}  // namespace

ChannelMapper::ChannelMapper(const ConfChannelMapper &r) : inputs_(r.numInputChannels), outputs_(r.numOutputChannels) {
    // The gains are copied, so later mapping changes do not need the record. A buffer without data
    // becomes an empty vector, which keeps the use case numbers in step with the record.
    for (const AlignedBuffer &gains : r.useCaseGains)
        useCases_.emplace_back(gains.floats(), gains.floats() + (gains.data != nullptr ? gains.count : 0));
    // The matrix stays all zero until SetMapper picks a use case.
    mapping_.assign(static_cast<size_t>(inputs_) * outputs_, 0.0f);
}

// A rejected use case returns before anything is written, so the previous mapping stays in force.
void ChannelMapper::SetMapper(int32_t useCase) {
    if (useCase < 0 || useCase >= kUseCases) {
        afeLog("%s wrong device set %d!!\n", "void ChannelMapper::SetMapper(enum deviceUseCaseMap)", useCase);
        return;
    }
    if (useCase >= static_cast<int32_t>(useCases_.size())) {
        afeLog("ChannelMapper: the record has no mapping of use case %d\n", useCase);
        return;
    }
    // A short vector leaves the rest of the mapping silent.
    const std::vector<float> &source = useCases_[static_cast<size_t>(useCase)];
    std::fill(mapping_.begin(), mapping_.end(), 0.0f);
    // Surplus gains are dropped: a 2 by 2 mapping takes the first 4 of 6 values.
    std::copy_n(source.begin(), std::min(source.size(), mapping_.size()), mapping_.begin());
    useCase_ = useCase;
}

NormalizedLevelReporter::NormalizedLevelReporter(bool bypass, int32_t frameLength)
    : bypass_(bypass),
      frameLength_(std::max(frameLength, 1)),
      framesPerBlock_(std::max(kBlockLength / std::max(frameLength, 1), 1)) {
    afeLog("\nNormalizedLevelReportingConfig:\n");
    afeLog("m_byPass         = %d\n", bypass ? 1 : 0);
}

void NormalizedLevelReporter::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    energy_ = 0.0;
    frames_ = 0;
    // A negative floor marks that no block has been measured yet.
    floor_ = -1.0f;
    rms_ = 0.0f;
}

// Adds up the energy of channel 0 and publishes an RMS once per framesPerBlock_ frames.
// Interleaved frames are refused because the loop reads consecutive samples as one channel.
void NormalizedLevelReporter::process(const Frame<float> &frame) {
    if (bypass_ || frame.channels < 1 || frame.interleaved != 0) return;
    const int32_t n = std::min(frameLength_, frame.capacity);
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(frame.data[i]) * kFullScale;
        sum += x * x;
    }
    // The first frame of a block replaces the old sum, so the energy needs no clearing when a
    // block ends.
    energy_ = frames_ == 0 ? sum : energy_ + sum;
    if (++frames_ < framesPerBlock_) return;
    frames_ = 0;
    // rms_ and floor_ change under one lock, so normalizedLevel reads a matching pair.
    std::lock_guard<std::mutex> guard(lock_);
    rms_ = static_cast<float>(std::sqrt(energy_ / (static_cast<double>(frameLength_) * framesPerBlock_)));
    // The floor drops to a new minimum at once and is pulled up only when the level is more than
    // kWindow above it. With a window of 1000 and a floor of 200, an RMS of 1500 lifts the floor
    // to 500.
    if (floor_ < 0.0f || rms_ < floor_)
        floor_ = rms_;
    else if (rms_ > floor_ + kWindow)
        floor_ = rms_ - kWindow;
}

float NormalizedLevelReporter::normalizedLevel() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Before the first block the negative marker is read as 0.
    const float low = std::max(floor_, 0.0f);
    const float value = (rms_ - low) / (kWindow + kTiny);
    return std::min(std::max(value, 0.0f), 1.0f);
}

BatteryLevelHandler::BatteryLevelHandler(const ConfBatteryLevelHandler &record, MchLimiter *limiter)
    : curve_(record.levelToThreshold), limiter_(limiter) {
    if (limiter_ == nullptr) return;
    // The limiter's threshold is linear, the curve's offsets are in dB: a threshold of 0.5 gives a
    // base of about -6.02 dB.
    baseDb_ = currentDb_ = 20.0f * std::log10(limiter_->threshold());
}

float BatteryLevelHandler::evaluate(const ConfInterpolationCurve &c, float x) {
    // The shortest of the three counts bounds the reads if the record is inconsistent.
    const int32_t n = std::min({c.numPoints, c.inputs.count, c.outputs.count});
    if (n <= 0 || c.inputs.data == nullptr || c.outputs.data == nullptr) return 0.0f;
    const float *xs = c.inputs.floats();
    const float *ys = c.outputs.floats();
    if (c.type == kInterpolationLinear) {
        // Points (0, -6) and (10, 0) give -3 at x = 5. Two equal breakpoints form an empty
        // interval, so the division never sees a zero width.
        for (int32_t i = 0; i + 1 < n; ++i)
            if (x >= xs[i] && x < xs[i + 1]) return ys[i] + (x - xs[i]) / (xs[i + 1] - xs[i]) * (ys[i + 1] - ys[i]);
        return 0.0f;
    }
    if (c.type == kInterpolationStep) {
        // With breakpoints 0, 20, 50, an x of 30 takes the second output. An x below the first
        // breakpoint takes the first output.
        for (int32_t i = 1; i < n; ++i)
            if (xs[i] > x) return ys[i - 1];
        // At or beyond the last breakpoint the curve holds its last value (an
        // x value here would be read as a threshold offset in dB).
        return ys[n - 1];
    }
    return 0.0f;
}

void BatteryLevelHandler::onBatteryLevelChanged(float level) {
    if (limiter_ == nullptr || !curve_) return;
    // The offset is added to the base taken at construction, not to the current threshold, so
    // repeated changes do not add up.
    const float threshold = baseDb_ + evaluate(*curve_, level);
    afeLog("limThreshdB = %0.2f dB\n", static_cast<double>(threshold));
    // Leaves the limiter alone when the level change does not move the threshold.
    if (threshold == currentDb_) return;
    currentDb_ = threshold;
    limiter_->setThreshold_dB(threshold);
    afeLog("Adjusting full-band limiter's thresh to %0.2f dB\n", static_cast<double>(threshold));
}

MicOcclusionFallback::MicOcclusionFallback(const ConfMicOcclusionDetector &r)
    : enabled_(r.enableChargingState || r.enableHandheldDetect || r.enableAOD) {}

// Overwrites channel 0 of out with the chosen microphone; other output channels stay as they are.
void MicOcclusionFallback::apply(const Frame<float> &processed, Frame<float> &out, std::mutex &afeLock) {
    if (!enabled_ || !active) return;
    std::lock_guard<std::mutex> guard(afeLock);
    if (microphone < 0 || microphone >= processed.channels || out.channels < 1 || processed.interleaved != 0 ||
        out.interleaved != 0) {
        afeLog("MicOcclusionFallback: microphone %d of %d channels cannot be routed\n", microphone, processed.channels);
        return;
    }
    const int32_t n = std::min(processed.capacity, out.capacity);
    // The channels lie one after another, capacity samples apart: microphone 2 at a capacity of
    // 160 starts at sample 320. memmove allows both frames to share a buffer.
    std::memmove(out.data, processed.data + microphone * processed.capacity, static_cast<size_t>(n) * sizeof(float));
}

}  // namespace voxdsp
