/*
 * Filters a stereo pair so that each output is its own channel through an ipsi filter plus the
 * opposite channel through a contra filter. The constructor settles on one of two engines, a
 * partitioned convolution for FIR sets or four mono biquad cascades for IIR sets, and later calls
 * go to whichever exists. The filter sets are copied into the object, so setEQIndex can switch
 * between them without the configuration.
 */
#include "voxdsp/crosstalk_canceller.h"

#include <algorithm>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr int32_t kSetFloats = 20;
constexpr size_t kAlignment = 16;

}  // namespace

CrossTalkCanceller::CrossTalkCanceller(const CrossTalkConfig &c)
    : iir_(c.iir), frameLength_(std::max(c.frameLength, 0)), crossed_(2, std::max(c.frameLength, 0)) {
    // Only complete ipsi and contra pairs are kept, so one index check against count_ covers both
    // lists.
    count_ = std::min(c.ipsi.size(), c.contra.size());
    if (c.ipsi.size() != c.contra.size())
        afeLog("CrossTalkCanceller: %d ipsi and %d contra sets, %d used\n", static_cast<int>(c.ipsi.size()),
               static_cast<int>(c.contra.size()), static_cast<int>(count_));
    if (!iir_) {
        firIpsi_.assign(c.ipsi.begin(), c.ipsi.begin() + static_cast<long>(count_));
        firContra_.assign(c.contra.begin(), c.contra.begin() + static_cast<long>(count_));
        ConvolutionFilters ipsi, contra;
        ipsi.partitionLength = contra.partitionLength = frameLength_;
        ipsi.responses = firIpsi_;
        contra.responses = firContra_;
        // One zero threshold per response, and at least one, to match the single response put in
        // below when there are no sets.
        ipsi.thresholds.assign(std::max<size_t>(count_, 1), 0);
        contra.thresholds = ipsi.thresholds;
        // Without sets both paths get a single zero tap, so the convolution still has a response
        // to work with. The IIR branch instead turns on bypass in that case.
        if (ipsi.responses.empty()) ipsi.responses = contra.responses = {std::vector<float>(1, 0.0f)};
        convolution_.reset(new PartitionedConvolution(2, ipsi, contra));
        return;
    }
    // Every set of an index must hold the same number of sections as set 0.
    sets_ = count_ > 0 ? static_cast<int32_t>(c.ipsi[0].size() / kSetFloats) : 0;
    // Copies one set into an aligned buffer sized by set 0. If set 0 has 50 values, sets_ is 50 /
    // 20 = 2 and each buffer holds 40: longer sets are cut at 40, and a set of 30 fills only the
    // first 30.
    const auto store = [this](const std::vector<float> &values, std::vector<AlignedFloatBuffer> &into) {
        AlignedFloatBuffer buffer;
        buffer.resize(std::max(sets_, 1) * kSetFloats, kAlignment);
        const size_t n = std::min(values.size(), static_cast<size_t>(sets_ * kSetFloats));
        if (n < static_cast<size_t>(sets_ * kSetFloats))
            afeLog("CrossTalkCanceller: a set of %d values, %d expected; the rest is zero\n",
                   static_cast<int>(values.size()), sets_ * kSetFloats);
        std::memcpy(buffer.data, values.data(), n * sizeof(float));
        into.push_back(std::move(buffer));
    };
    for (size_t i = 0; i < count_; ++i) {
        store(c.ipsi[i], coefficients_.ipsi);
        store(c.contra[i], coefficients_.contra);
    }
    if (count_ == 0 || sets_ == 0) {
        afeLog("CrossTalkCanceller: no IIR filter sets, the block passes its input\n");
        // The four filters are not created on this path, and process would dereference them, so
        // bypass has to stay set.
        bypass = true;
        return;
    }
    const auto make = [this](const AlignedFloatBuffer &set) {
        return std::unique_ptr<BiquadCascadeFilter>(
            new BiquadCascadeFilter(frameLength_, 1, sets_, set.floats(), true, false));
    };
    // Left and right use the same coefficients but separate instances, because each channel needs
    // its own filter history. The buffers' addresses are taken only now, after the last push_back,
    // when the vectors no longer grow.
    ipsiLeft_ = make(coefficients_.ipsi[0]);
    ipsiRight_ = make(coefficients_.ipsi[0]);
    contraLeft_ = make(coefficients_.contra[0]);
    contraRight_ = make(coefficients_.contra[0]);
}

void CrossTalkCanceller::setEQIndex(int32_t index) {
    // An index out of range is ignored and the current set stays in use.
    if (index < 0 || static_cast<size_t>(index) >= count_) return;
    if (convolution_) {
        convolution_->setFilters(firIpsi_[static_cast<size_t>(index)], firContra_[static_cast<size_t>(index)]);
        return;
    }
    // There are no cascades to switch when construction ended in bypass.
    if (!ipsiLeft_) return;
    ipsiLeft_->setCoefficientPointer(coefficients_.ipsi[static_cast<size_t>(index)].floats());
    ipsiRight_->setCoefficientPointer(coefficients_.ipsi[static_cast<size_t>(index)].floats());
    contraLeft_->setCoefficientPointer(coefficients_.contra[static_cast<size_t>(index)].floats());
    contraRight_->setCoefficientPointer(coefficients_.contra[static_cast<size_t>(index)].floats());
}

void CrossTalkCanceller::reset() {
    if (convolution_) convolution_->reset();
    // Just one engine exists, so null filters are skipped.
    for (auto *f : {ipsiLeft_.get(), ipsiRight_.get(), contraLeft_.get(), contraRight_.get()})
        if (f) f->reset();
}

void CrossTalkCanceller::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (convolution_) {
        convolution_->process(input, output);
        return;
    }
    const int32_t n = frameLength_;
    // The cascades need planar channels with room for a full frame. Input and output must also be
    // separate, because the ipsi filters write the output before the contra filters read the
    // input. On a mismatch the output is left untouched.
    if (input.interleaved != 0 || output.interleaved != 0 || input.channels < 2 || output.channels < 2 ||
        input.capacity < n || output.capacity < n || input.data == output.data) {
        afeLog("CrossTalkCanceller: frame of %d/%d channels and %d/%d samples, two separate channels of %d needed\n",
               input.channels, output.channels, input.capacity, output.capacity, n);
        return;
    }
    const Frame<float> left = channelView(input, 0), right = channelView(input, 1);
    Frame<float> outLeft = channelView(output, 0), outRight = channelView(output, 1);
    Frame<float> crossLeft = channelView(crossed_, 0), crossRight = channelView(crossed_, 1);
    ipsiLeft_->process(left, outLeft);
    ipsiRight_->process(right, outRight);
    // The contra results swap sides: left input goes to the right output and right to left. They
    // are held in crossed_ because the outputs already carry the ipsi results, to which the loop
    // adds them.
    contraLeft_->process(left, crossRight);
    contraRight_->process(right, crossLeft);
    for (int32_t i = 0; i < n; ++i) {
        outLeft.data[i] += crossLeft.data[i];
        outRight.data[i] += crossRight.data[i];
    }
    output.length = n;
}

}  // namespace voxdsp
