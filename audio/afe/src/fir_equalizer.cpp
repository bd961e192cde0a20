/*
 * Filters planar audio frames with FIR coefficient sets chosen by volume, either by direct
 * convolution in time or by multiplying partitioned spectra. setVolume maps the volume to a set,
 * setCoefficients converts that set to the layout its filter needs and hands it to the ramp, and
 * process asks the ramp once per frame which coefficients to use. The ramp fades linearly from the
 * old set to the new one over several frames. Both filters keep past samples per channel, and a
 * lock in each keeps coefficient changes, reset and filtering apart.
 */
#include "voxdsp/fir_equalizer.h"

#include <algorithm>
#include <cstring>

#include "voxdsp/afe_log.h"
#include "voxdsp/fft.h"
#include "voxdsp/vector_kernels.h"

namespace voxdsp {
namespace {

constexpr int32_t kLanes = 4;

// Expects v not negative and to positive. With to = 4, 10 becomes 12 and 12 stays 12.
int32_t roundUp(int32_t v, int32_t to) { return (v + to - 1) / to * to; }

// Capacity is counted per channel and is also the distance between channels, so interleaved frames
// are refused and each channel must hold n samples.
bool framesFit(const Frame<float> &input, const Frame<float> &output, int32_t channels, int32_t n) {
    return input.interleaved == 0 && output.interleaved == 0 && input.channels >= channels &&
           output.channels >= channels && input.capacity >= n && output.capacity >= n;
}

// Output channels from `first` on that the block does not filter: the
// input's channel where there is one, silence otherwise, so nothing of an
// earlier frame goes out again.
void passChannels(const Frame<float> &input, Frame<float> &output, int32_t first) {
    if (output.data == nullptr) return;
    const int32_t n = std::min(input.capacity, output.capacity);
    for (int32_t c = std::max(first, 0); c < output.channels; ++c) {
        // Input and output are stepped by their own capacities, so the two frames may have
        // different channel spacing.
        float *to = output.data + c * output.capacity;
        const float *from = input.data != nullptr && c < input.channels ? input.data + c * input.capacity : nullptr;
        if (from == nullptr || n <= 0) {
            std::fill(to, to + output.capacity, 0.0f);
            continue;
        }
        // A channel already in place needs no copy, and memmove copes with buffers that partly
        // overlap.
        if (from != to) std::memmove(to, from, static_cast<size_t>(n) * sizeof(float));
        std::fill(to + n, to + output.capacity, 0.0f);
    }
}

// What a block that cannot filter a frame writes: its input, as a bypassed block does.
void passThrough(const Frame<float> &input, Frame<float> &output) {
    passChannels(input, output, 0);
    output.length = input.length;
}

}  // namespace

// True on the first call and false afterwards, so a mismatch that recurs on each frame does not
// fill the log.
bool VolumeFirBlock::reportOnce() {
    if (reported_) return false;
    reported_ = true;
    return true;
}

void FirCoefficientRamp::resize(size_t size, bool volumeDependent) {
    current_.assign(size, 0.0f);
    target_.assign(size, 0.0f);
    mixed_.assign(size, 0.0f);
    volumeDependent_ = volumeDependent;
    // With several sets, the first choose after a resize jumps straight to the target. Otherwise
    // the filter would fade in from the zeros assigned above.
    switchPending_ = volumeDependent;
}

void FirCoefficientRamp::setTarget(const float *values) {
    // A new target in the middle of a ramp starts from the last mix, so the coefficients move on
    // from where they are instead of jumping back to the old set.
    if (ramping_) current_ = mixed_;
    std::copy(values, values + target_.size(), target_.begin());
    position_ = 0;
    ramping_ = true;
}

// Call this once per processed frame, because each call during a ramp moves it one step on. The
// returned pointer refers to the ramp's own storage, and setTarget or resize may change what it
// points to, so callers hold their lock while they use it.
const float *FirCoefficientRamp::choose() {
    if (!volumeDependent_) {
        if (switchPending_) current_ = target_;
        switchPending_ = false;
        return target_.data();
    }
    // The pending first switch also cancels the ramp that setTarget started, so later frames stay
    // on the target.
    if (switchPending_) {
        current_ = target_;
        switchPending_ = false;
        ramping_ = false;
        position_ = 0;
        return current_.data();
    }
    if (!ramping_) return current_.data();
    // The weight never reaches 1 in the mix below. The call after the last step copies the target
    // instead, which ends the ramp on the exact values.
    if (position_ >= kRampLength) {
        current_ = target_;
        ramping_ = false;
        return current_.data();
    }
    // The first step has weight 0 and still yields the old set. The last mixed step has weight
    // (kRampLength - 1) / kRampLength.
    const float w = static_cast<float>(position_) / static_cast<float>(kRampLength);
    for (size_t i = 0; i < mixed_.size(); ++i) mixed_[i] = (1.0f - w) * current_[i] + w * target_[i];
    ++position_;
    return mixed_.data();
}

// Leaving out an empty set moves the later sets down by one index. After construction at least one
// set exists, which setVolume and the derived constructors rely on.
VolumeFirBlock::VolumeFirBlock(const FirEqConfig &config) : thresholds_(config.volumeBoundaries) {
    bypass = config.bypass;
    for (const AlignedBuffer &b : config.filters)
        if (b.count > 0) sets_.emplace_back(b.floats(), b.floats() + b.count);
    if (sets_.size() != config.filters.size()) afeLog("FIR EQ: empty coefficient sets left out\n");
    if (sets_.empty()) sets_.emplace_back(1, 1.0f);  // no set: a unit filter
    std::sort(thresholds_.begin(), thresholds_.end());
}

void VolumeFirBlock::setVolume(int32_t volume) {
    // Repeating the same volume must not restart the ramp or convert the set again.
    if (volume == currentVolume_) return;
    afeLog("FIR : oldVol = %d   newVol = %d\n", currentVolume_, volume);
    // A volume equal to a boundary stays in the lower range. With boundaries 30 and 60, volume 30
    // gives 0, 31 gives 1 and 61 gives 2; with two sets that 2 is then limited to 1.
    const int32_t below = static_cast<int32_t>(
        std::count_if(thresholds_.begin(), thresholds_.end(), [volume](int32_t t) { return t < volume; }));
    // More ranges than sets: the last set serves the ranges above it.
    setCoefficients(std::min(below, setCount() - 1));
    currentVolume_ = volume;
}

// Buffers are sized for the longest set, so switching sets while running allocates nothing. A
// frame length below 1 is raised to 1.
FirEqualizer::FirEqualizer(int32_t frameLength, int32_t channels, const FirEqConfig &config)
    : VolumeFirBlock(config), n_(std::max(frameLength, 1)), channels_(std::max(channels, 0)) {
    size_t longest = 0;
    for (const auto &s : sets_) longest = std::max(longest, s.size());
    // The kernel takes multiples of four taps: the reversed filter is padded in front.
    taps_ = roundUp(static_cast<int32_t>(longest), kLanes);
    // One set alone needs no ramp, so the volume-dependent mode is on from two sets upwards.
    ramp_.resize(static_cast<size_t>(taps_), sets_.size() >= 2);
    reversed_.assign(static_cast<size_t>(taps_), 0.0f);
    history_.assign(static_cast<size_t>(channels_), std::vector<float>(static_cast<size_t>(taps_ + roundUp(n_, kLanes)), 0.0f));
    // Loads the first set so that process has valid coefficients before setVolume is called.
    setCoefficients(0);
}

void FirEqualizer::setCoefficients(int32_t set) {
    if (set < 0 || set >= setCount()) return;
    std::lock_guard<std::mutex> hold(lock_);
    const std::vector<float> &h = sets_[static_cast<size_t>(set)];
    std::fill(reversed_.begin(), reversed_.end(), 0.0f);
    // Reversing lets the filter run forwards through the history. For 6 taps padded to 8, h[0]
    // goes to index 7, h[5] to index 2, and indices 0 and 1 stay zero.
    for (size_t k = 0; k < h.size(); ++k) reversed_[static_cast<size_t>(taps_) - 1 - k] = h[k];
    ramp_.setTarget(reversed_.data());
    selected_ = set;
}

// Clears the past samples; the chosen set and the ramp position stay as they are.
void FirEqualizer::reset() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto &h : history_) std::fill(h.begin(), h.end(), 0.0f);
}

void FirEqualizer::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (!framesFit(input, output, channels_, n_)) {
        if (reportOnce())
            afeLog("FirEqualizer: frames of %d/%d channels, %d/%d samples; %d channels of %d needed: passed through\n",
                   input.channels, output.channels, input.capacity, output.capacity, channels_, n_);
        passThrough(input, output);
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    // Chosen once, before the channel loop, so all channels of a frame use the same coefficients
    // and the ramp moves one step per frame.
    const float *taps = ramp_.choose();
    const int32_t outCount = roundUp(n_, kLanes);
    for (int32_t c = 0; c < channels_; ++c) {
        std::vector<float> &h = history_[static_cast<size_t>(c)];
        // History: taps − 1 old samples, then the new block (zero padded to four).
        std::memmove(h.data(), h.data() + n_, static_cast<size_t>(taps_ - 1) * sizeof(float));
        // The new block is in the history before this channel's output is written, so filtering in
        // place works when both frames have the same capacity.
        std::memcpy(h.data() + taps_ - 1, input.data + c * input.capacity, static_cast<size_t>(n_) * sizeof(float));
        std::fill(h.begin() + taps_ - 1 + n_, h.end(), 0.0f);
        // The kernel is asked for a multiple of four outputs. With a frame of 10 it would produce
        // 12, more than the output channel is required to hold, so such lengths use the plain loop
        // below.
        if (outCount == n_) {
            neonFIR32f(h.data(), output.data + c * output.capacity, taps, taps_, outCount);
            continue;
        }
        float *out = output.data + c * output.capacity;
        for (int32_t i = 0; i < n_; ++i) {
            float acc = 0.0f;
            // For i = 0 the last tap, which holds h[0], meets the first new sample at index taps_
            // - 1, and the earlier taps meet older samples.
            for (int32_t k = 0; k < taps_; ++k) acc += taps[k] * h[static_cast<size_t>(i + k)];
            out[i] = acc;
        }
    }
    passChannels(input, output, channels_);
    output.length = n_;
}

// Each failed check returns before the buffers and plans are made and before usable_ is set, so
// process passes the signal through.
FPEqualizerFIR::FPEqualizerFIR(int32_t frameLength, int32_t channels, const FirEqConfig &config, int32_t fftSize,
                               int32_t partitionLength)
    : VolumeFirBlock(config), n_(frameLength), channels_(std::max(channels, 0)), k_(fftSize), p_(partitionLength) {
    const int32_t l = static_cast<int32_t>(sets_[0].size());
    // The first set fixes the filter length for all sets. The zero test must come first, since the
    // remainder would divide by p_.
    if (p_ <= 0 || l % p_ != 0) {
        afeLog("FPEqualizerFIR error: partition length %d does not equally divide FIR length %d!\n", p_, l);
        return;
    }
    // A circular convolution of K points spoils its first P - 1 outputs, and N good ones must
    // remain. With P = 128 and N = 128, K must be at least 255, so 256 fits.
    if (k_ < p_ + n_ - 1) {
        afeLog("FPEqualizerFIR error: FFT Size(K): %d, Partition Length(P): %d, Frame Length(N): %d, must satisfy K >= P + "
               "N - 1\n",
               k_, p_, n_);
        return;
    }
    // The second test accepts powers of two, since such a number shares no bit with the number one
    // below it.
    if ((k_ / 2) % kLanes != 0 || (k_ & (k_ - 1)) != 0) {
        afeLog("FPEqualizerFIR error: FFT Size %d, divided by 2, must be a multiple of %d\n", k_, kLanes);
        return;
    }
    m_ = l / p_;
    bins_ = k_ / 2 + 1;
    // Spectra hold real and imaginary parts in turn. For K = 256 there are 129 bins and 258 floats
    // per partition.
    const size_t spectrumFloats = static_cast<size_t>(2 * bins_);
    ramp_.resize(spectrumFloats * static_cast<size_t>(m_), sets_.size() >= 2);
    spectra_.assign(spectrumFloats * static_cast<size_t>(m_), 0.0f);
    time_.assign(static_cast<size_t>(k_ + 2), 0.0f);
    spectrum_.assign(spectrumFloats, 0.0f);
    sum_.assign(spectrumFloats, 0.0f);
    // Long enough for the oldest partition's window. With K = 256, P = 128 and 4 partitions it
    // holds 640 samples, and the windows start at 384, 256, 128 and 0.
    history_.assign(static_cast<size_t>(channels_), std::vector<float>(static_cast<size_t>(k_ + p_ * (m_ - 1)), 0.0f));
    forward_.reset(fftPlanCreate(k_, 1));
    inverse_.reset(fftPlanCreate(k_, -1));
    // Must be set before the next call, because setCoefficients returns at once while the block is
    // not usable.
    usable_ = true;
    setCoefficients(0);
}

// Cuts the taps into m_ pieces of p_ samples, zero pads each to K and transforms it. Uses time_
// and the forward plan, which process also uses, so the caller must hold the lock.
void FPEqualizerFIR::transformSet(const std::vector<float> &taps, float *spectra) {
    for (int32_t i = 0; i < m_; ++i) {
        std::fill(time_.begin(), time_.end(), 0.0f);
        const size_t first = static_cast<size_t>(i * p_);
        // A set shorter than the first one ends early, and the rest of its partitions stays zero.
        for (int32_t j = 0; j < p_ && first + static_cast<size_t>(j) < taps.size(); ++j)
            time_[static_cast<size_t>(j)] = taps[first + static_cast<size_t>(j)];
        fftRealExecute(time_.data(), spectra + static_cast<size_t>(i) * 2 * bins_, forward_.get());
    }
}

void FPEqualizerFIR::setCoefficients(int32_t set) {
    if (!usable_ || set < 0 || set >= setCount()) return;
    std::lock_guard<std::mutex> hold(lock_);
    transformSet(sets_[static_cast<size_t>(set)], spectra_.data());
    // The ramp mixes spectra directly. The transform is linear, so this equals mixing the taps
    // themselves.
    ramp_.setTarget(spectra_.data());
    selected_ = set;
}

void FPEqualizerFIR::reset() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto &h : history_) std::fill(h.begin(), h.end(), 0.0f);
}

void FPEqualizerFIR::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    // Without its buffers the block must not filter: the signal passes.
    if (!usable_ || !framesFit(input, output, channels_, n_)) {
        if (reportOnce())
            afeLog("FPEqualizerFIR: not set up or frames of %d/%d channels, %d/%d samples; %d channels of %d needed: "
                   "passed through\n",
                   input.channels, output.channels, input.capacity, output.capacity, channels_, n_);
        passThrough(input, output);
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    // The lock taken above stays held until the frame is done, so neither these spectra nor the
    // scratch buffers change under the loop.
    const float *spectra = ramp_.choose();
    const size_t historyLength = static_cast<size_t>(k_ + p_ * (m_ - 1));
    for (int32_t c = 0; c < channels_; ++c) {
        std::vector<float> &h = history_[static_cast<size_t>(c)];
        // Drops the oldest N samples to make room for the new block at the end.
        std::memmove(h.data(), h.data() + n_, (historyLength - static_cast<size_t>(n_)) * sizeof(float));
        std::memcpy(h.data() + historyLength - static_cast<size_t>(n_), input.data + c * input.capacity,
                    static_cast<size_t>(n_) * sizeof(float));
        std::fill(sum_.begin(), sum_.end(), 0.0f);
        for (int32_t j = 0; j < m_; ++j) {
            // The K samples ending j·P before the newest.
            const float *window = h.data() + historyLength - static_cast<size_t>(k_ + j * p_);
            fftRealExecute(window, spectrum_.data(), forward_.get());
            const float *coefficients = spectra + static_cast<size_t>(j) * 2 * bins_;
            for (int32_t b = 0; b < bins_; ++b) {
                const float xr = spectrum_[static_cast<size_t>(2 * b)], xi = spectrum_[static_cast<size_t>(2 * b + 1)];
                const float hr = coefficients[2 * b], hi = coefficients[2 * b + 1];
                // Complex multiply and add: the partition products are summed as spectra, so one
                // inverse transform per channel is enough.
                sum_[static_cast<size_t>(2 * b)] += xr * hr - xi * hi;
                sum_[static_cast<size_t>(2 * b + 1)] += xr * hi + xi * hr;
            }
        }
        // Bin 0 of a real signal has no imaginary part, so any remainder is cleared before the
        // inverse transform.
        sum_[1] = 0.0f;
        fftRealExecute(sum_.data(), time_.data(), inverse_.get());
        // Takes the last N of the K samples, which the circular wrap does not reach. With K = 256
        // and P = N = 128 it reads from index 128, while the wrap affects 0 to 126.
        std::memcpy(output.data + c * output.capacity, time_.data() + k_ - n_, static_cast<size_t>(n_) * sizeof(float));
    }
    passChannels(input, output, channels_);
    output.length = n_;
}

}  // namespace voxdsp
