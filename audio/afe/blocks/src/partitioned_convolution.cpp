/*
 * Filters two channels with a pair of long responses by partitioned convolution in the frequency
 * domain: each output is its own input through the ipsi filter plus the other input through the
 * contra filter. The constructor derives the sizes and setFilters turns a pair into spectra, which
 * currentSpectra switches to at once or fades in over several blocks. For each block, process
 * transforms the input into a ring of past spectra, multiplies these with the filter partitions
 * and overlap-adds the inverse transform. lock_ guards the filter sets and transform plans shared
 * by setFilters and process.
 */
#include "voxdsp/partitioned_convolution.h"

#include <algorithm>
#include <cstring>

#include "voxdsp/afe_log.h"
#include "voxdsp/vector_ops.h"

namespace voxdsp {
namespace {

constexpr const char *kName = "partitionedConvolution";
constexpr size_t kAlignment = 16;
// Bins are kept in rows of four, with the real parts and the imaginary parts each in an array of
// their own.
constexpr int32_t kLanes = 4;

// Gives the smallest power of two above 2p − 2, not above p: the lower bits are filled with ones
// and 1 is added. For p = 48, 94 becomes 127 and the result is 128; for p = 1 the result is 1.
int32_t nextPowerOfTwo(int32_t p) {
    uint32_t v = static_cast<uint32_t>(std::max(2 * p - 2, 0));
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int32_t>(v + 1);
}

// Inlined into the bin loop, so its sums stay in registers across the
// partitions instead of going through memory at every call.
[[gnu::always_inline]] inline void multiplyAdd(vcplx &__restrict y, const vcplx &x, const vcplx &h) {
    // The product goes into locals first and is added to y afterwards. It is the plain complex
    // product without a conjugate: (1 + 2i)(3 + 4i) gives −5 + 10i.
    float re[kLanes], im[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        re[k] = x.re[k] * h.re[k] - x.im[k] * h.im[k];
        im[k] = x.re[k] * h.im[k] + x.im[k] * h.re[k];
    }
    for (int k = 0; k < kLanes; ++k) {
        y.re[k] += re[k];
        y.im[k] += im[k];
    }
}

}  // namespace

// Mismatches between the two filters are logged, not refused. Partition length and thresholds then
// come from ipsi, and the partition count from the longer of the two first responses.
PartitionedConvolution::PartitionedConvolution(int32_t channels, const ConvolutionFilters &ipsi,
                                               const ConvolutionFilters &contra)
    : channels_(channels),
      ipsiResponses_(ipsi.responses),
      contraResponses_(contra.responses),
      thresholds_(ipsi.thresholds) {
    if (ipsi.partitionLength != contra.partitionLength)
        afeLog("%s: error: partition length for Ipsi and Contra filter has to match\n", kName);
    const size_t ipsiLength = ipsi.responses.empty() ? 0 : ipsi.responses[0].size();
    const size_t contraLength = contra.responses.empty() ? 0 : contra.responses[0].size();
    if (ipsiLength != contraLength) afeLog("%s: error: filter length for Ipsi and Contra filter has to match\n", kName);
    if (ipsi.thresholds.size() != contra.thresholds.size())
        afeLog("%s: error: number of filter for Ipsi and Contra filter has to match\n", kName);
    if (ipsi.bypass != contra.bypass)
        afeLog("%s: error: bypass state for Ipsi and Contra filter has to match\n", kName);
    p_ = ipsi.partitionLength;
    if (p_ <= 0) {
        afeLog("%s: error: partition length cannot be less than or equal to zero!\n", kName);
        // Nothing can be filtered without partitions: the block passes its input.
        p_ = 1;
        bypass = true;
    }
    // Two blocks of p_ samples convolve to 2·p_ − 1 samples, which must fit in the transform or
    // the end would wrap onto the start.
    n_ = nextPowerOfTwo(p_);
    if (n_ < 2 * p_) afeLog("%s: error: FFT length cannot be less than twice the partition length\n", kName);
    half_ = n_ / 2;
    if (half_ % kLanes != 0)
        afeLog("%s: error: FFT Size %d, divided by 2, must be a multiple of %d\n", kName, n_, kLanes);
    // The transforms need at least four points (a partition of 1 sample).
    n_ = std::max(n_, 4);
    // Has to be derived again, as the line above may have raised n_.
    half_ = n_ / 2;
    // Rounds up, so a last partly filled partition counts: 1000 taps at p_ = 64 give 16. The
    // minimum of 1 keeps the ring and its modulo valid when there are no responses.
    g_ = std::max(static_cast<int32_t>((std::max(ipsiLength, contraLength) + p_ - 1) / p_), 1);
    // There are half_ + 1 bins to hold, so one more row than half_ / 4. With n_ = 128 that is 17
    // rows, the last holding bin 64 alone.
    m_ = half_ / kLanes + 1;
    stride_ = std::max(half_, m_);
    // Each set holds the ipsi partitions first and the contra partitions from row g_ · m_ on, with
    // m_ rows to a partition.
    const size_t set = static_cast<size_t>(2 * g_ * m_);
    active_.assign(set, vcplx{});
    next_.assign(set, vcplx{});
    mix_.assign(set, vcplx{});
    delayLine_.assign(static_cast<size_t>(2 * g_ * stride_), vcplx{});
    accumulator_.assign(static_cast<size_t>(2 * m_), vcplx{});
    rows_.assign(static_cast<size_t>(4 * g_), nullptr);
    time_.resize(2 * n_, kAlignment);
    std::fill_n(time_.floats(), time_.count, 0.0f);
    spectrum_.resize(2 * (n_ + 2), kAlignment);
    inverse_.resize(2 * n_, kAlignment);
    overlap_.resize(2 * n_, kAlignment);
    for (auto &spare : spare_) spare.resize(n_ + p_ * (g_ - 1), kAlignment);
    forward_.reset(fftPlanCreate(n_, 1));
    backward_.reset(fftPlanCreate(n_, -1));
    for (int32_t i = 0; i <= kCrossfadeSteps; ++i) weights_[i] = static_cast<float>(i) / kCrossfadeSteps;
    bypass = bypass || ipsi.bypass;
    several_ = ipsi.thresholds.size() > 1;
    // With several pairs, the first call of currentSpectra takes the initial pair whole instead of
    // fading it in from silence.
    swapPending_ = several_;
    const std::vector<float> none;
    setFilters(ipsiResponses_.empty() ? none : ipsiResponses_[0],
               contraResponses_.empty() ? none : contraResponses_[0]);
}

// Bins (re, im pairs) to rows of four-lane blocks and back: whole blocks of
// four bins in a loop of fixed width the compiler turns into shuffles, the
// bins from the last whole block to N/2 one by one.
void PartitionedConvolution::storeSpectrum(const float *packed, vcplx *row) const {
    // When half_ is 64, the loop covers bins 0 to 63 and the tail loop just bin 64. When n_ is 4,
    // half_ is 2, no whole block exists and the tail loop handles all three bins.
    const int32_t whole = half_ / kLanes;
    for (int32_t j = 0; j < whole; ++j) {
        const float *bins = packed + 2 * kLanes * j;
        for (int32_t l = 0; l < kLanes; ++l) {
            row[j].re[l] = bins[2 * l];
            row[j].im[l] = bins[2 * l + 1];
        }
    }
    // Clears the lanes past the last bin, which the multiplication still runs over.
    for (int32_t j = whole; j < m_; ++j) row[j] = vcplx{};
    for (int32_t k = whole * kLanes; k <= half_; ++k) {
        row[k / kLanes].re[k % kLanes] = packed[2 * k];
        row[k / kLanes].im[k % kLanes] = packed[2 * k + 1];
    }
    // The DC and Nyquist bins are real.
    row[0].im[0] = 0.0f;
    row[half_ / kLanes].im[half_ % kLanes] = 0.0f;
}

// Inverse of storeSpectrum. It fills all n_ + 2 floats of packed and skips the unused lanes of the
// last row.
void PartitionedConvolution::loadSpectrum(const vcplx *row, float *packed) const {
    const int32_t whole = half_ / kLanes;
    for (int32_t j = 0; j < whole; ++j) {
        float *bins = packed + 2 * kLanes * j;
        for (int32_t l = 0; l < kLanes; ++l) {
            bins[2 * l] = row[j].re[l];
            bins[2 * l + 1] = row[j].im[l];
        }
    }
    for (int32_t k = whole * kLanes; k <= half_; ++k) {
        packed[2 * k] = row[k / kLanes].re[k % kLanes];
        packed[2 * k + 1] = row[k / kLanes].im[k % kLanes];
    }
}

// Cuts each response into g_ pieces of p_ taps and transforms each into next_. Taps past the end
// of a short response count as zero, and taps beyond g_ · p_ are left out. The caller must hold
// lock_, as forward_ is also used by process.
void PartitionedConvolution::prepareSpectra(const std::vector<float> &ipsi, const std::vector<float> &contra) {
    std::vector<float> block(static_cast<size_t>(n_), 0.0f), packed(static_cast<size_t>(n_ + 2), 0.0f);
    const std::vector<float> *sides[2] = {&ipsi, &contra};
    for (int32_t side = 0; side < 2; ++side) {
        const std::vector<float> &h = *sides[side];
        for (int32_t i = 0; i < g_; ++i) {
            std::fill(block.begin(), block.end(), 0.0f);
            for (int32_t j = 0; j < p_; ++j) {
                const size_t t = static_cast<size_t>(i * p_ + j);
                if (t < h.size()) block[static_cast<size_t>(j)] = h[t];
            }
            fftRealExecute(block.data(), packed.data(), forward_.get());
            storeSpectrum(packed.data(), next_.data() + (side * g_ + i) * m_);
        }
    }
}

void PartitionedConvolution::setFilters(const std::vector<float> &ipsi, const std::vector<float> &contra) {
    std::lock_guard<std::mutex> guard(lock_);
    // While a fade is running, its latest blend becomes the start of the new one; returning to the
    // old set would make the response jump.
    if (crossfading_) active_ = mix_;
    prepareSpectra(ipsi, contra);
    crossfade_ = 0;
    crossfading_ = true;
}

// Called once per processed block, which is what advances a fade. The returned pointer refers to
// one of the member sets, not to a copy.
const vcplx *PartitionedConvolution::currentSpectra() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!several_) {
        // One pair: the prepared set is the one in use.
        if (swapPending_) active_ = next_;
        swapPending_ = crossfading_ = false;
        return next_.data();
    }
    if (swapPending_) {
        active_ = next_;
        swapPending_ = crossfading_ = false;
        return active_.data();
    }
    if (!crossfading_) return active_.data();
    // The last blend used weight (kCrossfadeSteps − 1) / kCrossfadeSteps, so this copy is the
    // final step to weight 1.
    if (crossfade_ >= kCrossfadeSteps) {
        active_ = next_;
        crossfading_ = false;
        crossfade_ = 0;
        return active_.data();
    }
    // The first weight is 0, so the first block after a change still hears the old set.
    const float w = weights_[crossfade_++];
    for (size_t j = 0; j < mix_.size(); ++j)
        for (int k = 0; k < kLanes; ++k) {
            mix_[j].re[k] = w * next_[j].re[k] + (1.0f - w) * active_[j].re[k];
            mix_[j].im[k] = w * next_[j].im[k] + (1.0f - w) * active_[j].im[k];
        }
    return mix_.data();
}

void PartitionedConvolution::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (input.interleaved != 0 || output.interleaved != 0 || input.channels < 2 || output.channels < 2 ||
        output.capacity < p_) {
        afeLog("%s: frame of %d/%d channels and %d output samples, 2 channels of %d needed\n", kName, input.channels,
               output.channels, output.capacity, p_);
        return;
    }
    // Must come before the guard below: currentSpectra locks lock_ itself, and a std::mutex cannot
    // be locked twice by one thread.
    const vcplx *h = currentSpectra();
    std::lock_guard<std::mutex> guard(lock_);
    // A short frame is padded with zeros to p_, and a negative length counts as 0. The output is
    // p_ samples long in either case.
    const int32_t valid = std::max(std::min({input.length, p_, input.capacity}), 0);
    for (int32_t c = 0; c < 2; ++c) {
        // Past the partition the rows stay as zeroed at construction.
        float *row = time_.floats() + c * n_;
        std::memcpy(row, input.data + c * input.capacity, static_cast<size_t>(valid) * sizeof(float));
        std::fill(row + valid, row + p_, 0.0f);
        float *packed = spectrum_.floats() + c * (n_ + 2);
        fftRealExecute(time_.floats() + c * n_, packed, forward_.get());
        storeSpectrum(packed, delayLine_.data() + (c * g_ + position_) * stride_);
    }
    vcplx *y0 = accumulator_.data();
    vcplx *y1 = accumulator_.data() + m_;
    // Each partition's rows: both channels' delayed spectra, both filters.
    for (int32_t i = 0; i < g_; ++i) {
        // Walks the ring from the newest block backwards, so partition i meets the input of i
        // blocks ago. With g_ = 4 and position_ = 1, r runs 1, 0, 3, 2.
        const int32_t r = (position_ - i + g_) % g_;
        rows_[4 * i] = delayLine_.data() + r * stride_;
        rows_[4 * i + 1] = delayLine_.data() + (g_ + r) * stride_;
        rows_[4 * i + 2] = h + i * m_;
        rows_[4 * i + 3] = h + (g_ + i) * m_;
    }
    // Bin by bin, summed over the partitions in order in registers: the
    // products stay four lanes wide.
    const vcplx *const *rows = rows_.data();
    for (int32_t j = 0; j < m_; ++j) {
        vcplx left{}, right{};
        for (int32_t i = 0; i < g_; ++i) {
            const vcplx &x0 = rows[4 * i][j], &x1 = rows[4 * i + 1][j];
            const vcplx &hi = rows[4 * i + 2][j], &hc = rows[4 * i + 3][j];
            multiplyAdd(left, x0, hi);
            multiplyAdd(left, x1, hc);
            multiplyAdd(right, x0, hc);
            multiplyAdd(right, x1, hi);
        }
        y0[j] = left;
        y1[j] = right;
    }
    for (int32_t c = 0; c < 2; ++c) {
        float *packed = spectrum_.floats() + c * (n_ + 2);
        loadSpectrum(c == 0 ? y0 : y1, packed);
        float *y = inverse_.floats() + c * n_;
        fftRealExecute(packed, y, backward_.get());
        float *tail = overlap_.floats() + c * n_;
        // The old tail has to be added before it is overwritten. The first p_ samples of y
        // complete this block, and the next p_ wait for the following one.
        vecAdd32f(output.data + c * output.capacity, y, tail, static_cast<uint32_t>(p_));
        std::memcpy(tail, y + p_, static_cast<size_t>(p_) * sizeof(float));
    }
    output.length = p_;
    // Moves on after the sums, since they take position_ as the newest block.
    if (++position_ == g_) position_ = 0;
}

void PartitionedConvolution::clearSpare() {
    for (auto &spare : spare_) std::fill_n(spare.floats(), spare.count, 0.0f);
}

// Counts the thresholds below the volume by scanning from the top, which relies on ascending
// order. With thresholds 10, 20, 30, a volume of 20 selects pair 1 and 25 selects pair 2; the
// index is limited to the last response. An unchanged volume returns early.
void PartitionedConvolution::setVolume(int32_t volume) {
    if (volume == volume_) return;
    afeLog("FIR : oldVol = %d   newVol = %d\n", volume_, volume);
    int32_t below = static_cast<int32_t>(thresholds_.size());
    while (below > 0 && thresholds_[static_cast<size_t>(below - 1)] >= volume) --below;
    const size_t pair =
        static_cast<size_t>(std::min(below, std::max(static_cast<int32_t>(ipsiResponses_.size()) - 1, 0)));
    if (pair < ipsiResponses_.size()) onFilterChange(ipsiResponses_[pair]);
    volume_ = volume;
}

}  // namespace voxdsp
