/*
 * Turns the first channel of incoming frames into per-band levels in dB with the steady background
 * reduced. process() scales samples into a ring and cuts overlapping windows from it; analyse()
 * transforms each window, sums bin magnitudes into bands and stores them as a row of a circular
 * history. getFeatures() reads that history on request, and the mutex guards the history and its
 * running sum between the two.
 */
#include "voxdsp/esp_features.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {
constexpr float kWindowExponent = 0.85f;
// A fixed divisor: until enough rows have been written, the zero rows left by reset() pull the
// background estimate down.
constexpr float kBackgroundScale = 1.0f / EspFeatureExtraction::kBackgroundFrames;
constexpr float kRecentScale = 1.0f / EspFeatureExtraction::kRecentFrames;
constexpr float kAboveBackground = 1.5f;
constexpr float kBackgroundShare = 0.707f;
}  // namespace

EspFeatureExtraction::EspFeatureExtraction(int32_t frameLength, bool bypass)
    : bypass_(bypass), frameLength_(frameLength), plan_(fftPlanCreate(kFftSize, 1)), ring_(kRing),
      analysis_(kWindow), hop_(kHop), window_(kWindow), fftIn_(kFftSize), spectrum_(kFftSize + 2),
      history_(static_cast<size_t>(kHistoryFrames * kBands)), backgroundSum_(kBands), latest_(kBands),
      scaled_(static_cast<size_t>(std::max(frameLength, 0))) {
    // A Hann window raised to kWindowExponent, which widens it slightly: where Hann is 0.5, this
    // gives about 0.55, while the ends stay at 0.
    constexpr double kPi = 3.14159265358979323846;
    for (int32_t n = 0; n < kWindow; ++n)
        window_[n] = static_cast<float>(
            std::pow(0.5 - 0.5 * std::cos(2.0 * kPi * n / (kWindow - 1)), static_cast<double>(kWindowExponent)));
    reset();
}

EspFeatureExtraction::~EspFeatureExtraction() { fftPlanDestroy(plan_); }

void EspFeatureExtraction::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto *v : {&ring_, &analysis_, &hop_, &fftIn_, &spectrum_, &history_, &backgroundSum_, &latest_})
        std::fill(v->begin(), v->end(), 0.0f);
    writePos_ = readPos_ = fill_ = 0;
    historyRow_ = 0;
    pending_ = 0;
    // Makes process() collect a whole window again, because the overlap in analysis_ has just been
    // cleared.
    firstFrame_ = true;
    analysed_ = 0;
    afeLog("ESP Feature Extraction Blk Reset \n");
}

void EspFeatureExtraction::append(const float *samples, int32_t count) {
    if (fill_ + count > kRing) return;  // no room for the whole frame: dropped
    for (int32_t i = 0; i < count; ++i) {
        ring_[writePos_] = samples[i];
        writePos_ = (writePos_ + 1) % kRing;
    }
    fill_ += count;
}

bool EspFeatureExtraction::read(float *destination, int32_t count) {
    if (fill_ < count) return false;  // the destination keeps what it held
    for (int32_t i = 0; i < count; ++i) {
        destination[i] = ring_[readPos_];
        readPos_ = (readPos_ + 1) % kRing;
    }
    fill_ -= count;
    return true;
}

void EspFeatureExtraction::process(const Frame<float> &frame) {
    if (bypass_ || frame.channels < 1) return;
    const int32_t n = std::min(frameLength_, frame.capacity);
    for (int32_t j = 0; j < n; ++j) scaled_[j] = frame.at(0, j) * kInputScale;
    append(scaled_.data(), n);
    pending_ += n;
    // pending_ counts samples not yet taken for analysis. The first analysis needs kWindow of them
    // and later ones kHop, so one long frame can trigger several analyses and a short one none.
    while (pending_ >= kHop) {
        if (firstFrame_) {
            if (pending_ < kWindow) break;
            read(analysis_.data(), kWindow);
            pending_ -= kWindow;
            firstFrame_ = false;
        } else {
            read(hop_.data(), kHop);
            // Moves the kept part to the front before the new hop fills the end. The forward copy
            // is valid on this overlap because the destination lies before the source.
            std::copy(analysis_.begin() + kHop, analysis_.end(), analysis_.begin());
            std::copy(hop_.begin(), hop_.end(), analysis_.end() - kHop);
            pending_ -= kHop;
        }
        analyse();
    }
}

void EspFeatureExtraction::analyse() {
    std::fill(fftIn_.begin(), fftIn_.end(), 0.0f);
    for (int32_t n = 0; n < kWindow; ++n) fftIn_[n] = window_[n] * analysis_[n];
    fftRealExecute(fftIn_.data(), spectrum_.data(), plan_);
    float bands[kBands];
    for (int32_t k = 0; k < kBands; ++k) {
        float sum = 0.0f;
        for (int32_t b = k * kBinsPerBand; b < (k + 1) * kBinsPerBand; ++b) {
            const float re = spectrum_[2 * b];
            // The zero-frequency bin of a real signal has no imaginary part, so whatever that slot
            // holds is ignored.
            const float im = b == 0 ? 0.0f : spectrum_[2 * b + 1];
            sum += std::sqrt(re * re + im * im);
        }
        bands[k] = sum;
    }
    // Locked after the transform, so a reader waits for the row update at most, not for the FFT.
    std::lock_guard<std::mutex> lock(mutex_);
    float *row = history_.data() + static_cast<size_t>(historyRow_) * kBands;
    // The running sum leaves out the newest kRecentFrames rows, so fresh speech does not raise its
    // own background. With 10 rows, 3 of them recent, writing row 4 lets row 1 enter; adding
    // kHistoryFrames keeps the remainder non-negative.
    const int32_t enteringRow = (historyRow_ - kRecentFrames + kHistoryFrames) % kHistoryFrames;
    const float *entering = history_.data() + static_cast<size_t>(enteringRow) * kBands;
    for (int32_t k = 0; k < kBands; ++k) {
        // The oldest row must leave the sum before its storage is overwritten.
        backgroundSum_[k] -= row[k];
        row[k] = bands[k];
        latest_[k] = bands[k];
        backgroundSum_[k] += entering[k];
    }
    historyRow_ = (historyRow_ + 1) % kHistoryFrames;
    ++analysed_;
}

void EspFeatureExtraction::getFeatures(float *values, int32_t *count) {
    // Set before the null check, so a caller can ask for the size alone.
    if (count != nullptr) *count = kBands;
    if (values == nullptr) return;
    float background[kBands];
    std::vector<float> recent(static_cast<size_t>(kRecentFrames * kBands));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int32_t k = 0; k < kBands; ++k) background[k] = backgroundSum_[k] * kBackgroundScale;
        for (int32_t r = 0; r < kRecentFrames; ++r) {
            // historyRow_ is the next row to write, so the newest lies one before it; r steps back
            // in time from there.
            const int32_t row = (historyRow_ - 1 - r + 2 * kHistoryFrames) % kHistoryFrames;
            std::copy_n(history_.data() + static_cast<size_t>(row) * kBands, kBands,
                        recent.data() + static_cast<size_t>(r) * kBands);
        }
    }
    // Works on the copies, outside the lock. With a background of 10, a value of 12 is under 15
    // and becomes 12 - 7.07 = 4.93, while 20 passes unchanged.
    for (int32_t k = 0; k < kBands; ++k) {
        float average = 0.0f;
        for (int32_t r = 0; r < kRecentFrames; ++r) {
            const float v = recent[static_cast<size_t>(r) * kBands + k];
            const float compensated =
                v < kAboveBackground * background[k] ? std::max(v - kBackgroundShare * background[k], 0.0f) : v;
            average += compensated * kRecentScale;
        }
        // The floor of 1 makes 0 dB the lowest result and keeps zero out of the logarithm.
        values[k] = 20.0f * std::log10(std::max(average, 1.0f));
    }
}

}  // namespace voxdsp
