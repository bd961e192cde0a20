/*
 * Takes each frame through an input gain, a high-pass, a crossover, a compressor and a limiter per
 * band, the sum of the bands and a last limiter over the full signal. MultiBandCompLimiter owns
 * these stages and the frames between them, and spreads one settings record over them. Between the
 * crossover and the sum the bands are stacked as extra channels, and each compressor and limiter
 * is built for its own stretch of them. MultiChannelMBCL runs an independent one-channel chain for
 * each settings record. Frames must be planar: channel c starts at data + c * capacity.
 */
#include "voxdsp/mbcl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dynamics_tuning.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/vector_kernels.h"

namespace voxdsp {
namespace {

constexpr size_t kAlignment = 16;
constexpr int32_t kLanes = 4;
// Five coefficients for each of the four lanes.
constexpr int32_t kCoefficientWords = 20;
constexpr int32_t kStateWords = 12;
constexpr int32_t kMaxChannels = static_cast<int32_t>(FilterBank::kMaxChannels);
// a1, a2, b0, b1, b2 of the 60 Hz Butterworth high-pass at 48 kHz.
constexpr float kHighPass[5] = {-1.98889291f, 0.98895425f, 0.99446177f, -1.98892355f, 0.99446177f};
constexpr float kPassThrough[5] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
constexpr int32_t kLookAheadRate = 48000;

// A value outside the range counts as the nearest limit: 30 dB with a high limit of 20 gives
// 10^(0.05 * 20) = 10.
float dbToGain(float db, float low, float high) {
    return static_cast<float>(std::pow(10.0, 0.05 * std::min(std::max(db, low), high)));
}

// The band entry b of the record, or a neutral one when the record has fewer.
const ConfMBCLBand &bandOf(const ConfMBCL &config, int32_t b) {
    // Static because the function returns a reference, which has to outlive the call.
    static const ConfMBCLBand kMissing{};
    if (b < static_cast<int32_t>(config.bands.size())) return config.bands[static_cast<size_t>(b)];
    return kMissing;
}

}  // namespace

PreFilter::PreFilter(int32_t numChannels, int32_t frameLength)
    : numChannels_(std::min(std::max(numChannels, 0), kMaxChannels)), frameLength_(std::max(frameLength, 0)) {
    afeLog("PreFilter()\n");
    coefficients_.resize(kCoefficientWords, kAlignment);
    // The coefficients are interleaved by lane: the four a1 come first, then the four a2, and so
    // on. Lanes 0 to 2 hold the high-pass, and lane 3 has b0 = 1 and zeros elsewhere, so it hands
    // its input on unchanged.
    for (int32_t lane = 0; lane < kLanes; ++lane) {
        const float *section = lane < 3 ? kHighPass : kPassThrough;
        for (int32_t word = 0; word < 5; ++word) coefficients_[word * kLanes + lane] = section[word];
    }
    // Sized for the largest channel count, whatever was asked for, so that reset() can clear one
    // block of fixed length.
    state_.resize(kStateWords * kMaxChannels, kAlignment);
}

void PreFilter::reset() { std::fill_n(state_.floats(), state_.count, 0.0f); }

void PreFilter::process(Frame<float> &frame) {
    if (bypass) return;
    // The smaller of both lengths keeps the filter inside one channel's stretch of the frame; a
    // frame with fewer channels or samples than configured is filtered as far as it goes.
    const int32_t count = std::min(frameLength_, frame.capacity);
    const int32_t channels = std::min(numChannels_, frame.channels);
    for (int32_t c = 0; c < channels; ++c) {
        float *x = frame.data + c * frame.capacity;
        float *memory = state_.floats() + kStateWords * c;
        // Filters in place: x is both source and destination. Each channel has its own 12 words of
        // memory, which carry the filter from one frame to the next.
        neonBiquad1X4F32_DF2T(x, x, coefficients_.floats(), memory, count);
        // A NaN or infinite sample would stay in the memories for ever.
        if (!dynamics::allFinite(memory, kStateWords)) std::fill_n(memory, kStateWords, 0.0f);
    }
}

// The stages are built from the clamped numChannels_ and frameLength_, not from the arguments. C++
// initialises members in the order of their declaration, so these two must stay declared ahead of
// the stages and frames that use them.
MultiBandCompLimiter::MultiBandCompLimiter(const ConfMBCL *config, int32_t numChannels, int32_t frameLength,
                                           int32_t samplingRate)
    : numChannels_(std::min(std::max(numChannels, 0), kMaxChannels)),
      frameLength_(std::max(frameLength, 0)),
      samplingRate_(samplingRate),
      preFilter_(numChannels_, frameLength_),
      filterBank_(static_cast<uint32_t>(numChannels_), frameLength_, samplingRate),
      fullBand_(numChannels_, frameLength_, samplingRate, 0),
      scaled_(numChannels_, frameLength_),
      crossover_(kBands * numChannels_, frameLength_),
      compressed_(kBands * numChannels_, frameLength_),
      limited_(kBands * numChannels_, frameLength_),
      sum_(numChannels_, frameLength_) {
    afeLog("MultiBandCompLimiter()\n");
    if (numChannels > kMaxChannels)
        afeLog("MultiBandCompLimiter: %d channels asked, %d used\n", numChannels, kMaxChannels);
    // Band b owns the channels from b * numChannels_ on. With two channels, band 0 works on
    // channels 0 and 1 and band 1 on channels 2 and 3.
    for (int32_t b = 0; b < kBands; ++b) {
        compressors_[b].reset(new MchCompressor(numChannels_, frameLength_, samplingRate, b * numChannels_));
        limiters_[b].reset(new MchLimiter(numChannels_, frameLength_, samplingRate, b * numChannels_));
    }
    // Without a record the stages keep the settings they were built with. The record is only read
    // here and need not outlive the call.
    if (config != nullptr) applySettings(*config);
}

// Can be called again later, as it only sets parameters and clears no signal memory. Gains given
// in dB are clamped and made linear here, while the compressor's ratio, threshold and minimum gain
// go on as they are, because its setters clamp them.
void MultiBandCompLimiter::applySettings(const ConfMBCL &r) {
    afeLog("MBCL setting, MBCL Bypass: %d\n", r.bypass ? 1 : 0);
    setBypass(r.bypass);
    afeLog("MBCL setting, MBCL InpVol: %f\n", static_cast<double>(r.inVol));
    inputGain_ = dbToGain(r.inVol, -15.0f, 20.0f);
    afeLog("MBCL setting, PreFilter Bypass: %d\n", r.bypassPreFilter ? 1 : 0);
    preFilter_.bypass = r.bypassPreFilter;
    if (r.filterBankFC.size() < kBands - 1 || r.bands.size() < kBands)
        afeLog(
            "MBCL: %d crossover frequencies and %d bands given; the missing crossovers keep their frequency and "
            "the missing bands neither compress nor limit\n",
            static_cast<int>(r.filterBankFC.size()), static_cast<int>(r.bands.size()));
    // The frequency is cut to a whole number, so 250.7 becomes 250. The second bound leaves
    // crossovers without an entry untouched.
    for (int32_t i = 0; i < kBands - 1 && i < static_cast<int32_t>(r.filterBankFC.size()); ++i)
        filterBank_.setCrossover(static_cast<float>(static_cast<int32_t>(r.filterBankFC[static_cast<size_t>(i)])), i);
    for (int32_t b = 0; b < kBands; ++b) {
        afeLog("MBCL setting m_mbcBand%d, CompInpVol: %f\n", b + 1, static_cast<double>(bandOf(r, b).compressor.inVol));
        // The limits of -20 and 15 dB match the linear range of 0.1 to 5.6234 that
        // MchCompressor::setInputGain() accepts.
        compressors_[b]->setInputGain(dbToGain(bandOf(r, b).compressor.inVol, -20.0f, 15.0f));
    }
    for (int32_t b = 0; b < kBands; ++b) {
        afeLog("MBCL setting m_mbcBand%d, compRatio: %f\n", b + 1, static_cast<double>(bandOf(r, b).compressor.ratio));
        compressors_[b]->setRatio(bandOf(r, b).compressor.ratio);
    }
    for (int32_t b = 0; b < kBands; ++b) {
        afeLog("MBCL setting m_mbcBand%d, compThresh: %f\n", b + 1,
               static_cast<double>(bandOf(r, b).compressor.thresh));
        compressors_[b]->setThreshold(bandOf(r, b).compressor.thresh);
    }
    for (int32_t b = 0; b < kBands; ++b) {
        afeLog("MBCL setting m_mbcBand%d, compGainMin: %f\n", b + 1,
               static_cast<double>(bandOf(r, b).compressor.gainMin));
        compressors_[b]->setMinGain(bandOf(r, b).compressor.gainMin);
    }
    for (int32_t b = 0; b < kBands; ++b) {
        const ConfLimiter &lim = bandOf(r, b).limiter;
        afeLog("MBCL setting m_mblBand%d, thresh: %f release: %f\n", b + 1, static_cast<double>(lim.thresh),
               static_cast<double>(lim.release));
        limiters_[b]->setThreshold(dbToGain(lim.thresh, -15.0f, 0.0f));
        limiters_[b]->setReleaseTime(lim.release);
        afeLog("MBCL setting m_mblBand%d, LimInpVol: %f\n", b + 1, static_cast<double>(lim.inVol));
        limiters_[b]->setInputGain(dbToGain(lim.inVol, -10.0f, 10.0f));
    }
    afeLog("MBCL setting, MBC Bypass: %d\n", r.bypassMBC ? 1 : 0);
    bypassMBC = r.bypassMBC;
    // All bands get the same flag. A bypassed compressor passes the whole frame to copyFrame(),
    // not just its own channels, so bypassing a single band could overwrite the bands finished
    // before it. The limiters keep running.
    for (auto &compressor : compressors_) compressor->bypass = r.bypassMBC;
    afeLog("MBCL setting - If 48k, Bypass MBC48k Look-Ahead Buffer: %d", r.m_bypassLkAhdBuffer48kMBC ? 1 : 0);
    setLookAheadBypass48k(r.m_bypassLkAhdBuffer48kMBC);
    const ConfLimiter &full = r.fullBandLimiter;
    afeLog("MBCL setting m_mblFullBand, thresh: %f release: %f\n", static_cast<double>(full.thresh),
           static_cast<double>(full.release));
    fullBand_.setThreshold(dbToGain(full.thresh, -15.0f, 0.0f));
    fullBand_.setReleaseTime(full.release);
    afeLog("MBCL setting m_mblFullBand, LimInpVol: %f\n", static_cast<double>(full.inVol));
    fullBand_.setInputGain(dbToGain(full.inVol, -10.0f, 10.0f));
}

// The flag is stored at any rate but reaches the compressors only at 48 kHz, the one rate at which
// they delay the signal.
void MultiBandCompLimiter::setLookAheadBypass48k(bool flag) {
    m_bypassLkAhdBuffer48kMBC = flag;
    if (samplingRate_ != kLookAheadRate) return;
    for (auto &compressor : compressors_) compressor->bypassLookAhead = flag;
}

void MultiBandCompLimiter::reset() {
    preFilter_.reset();
    filterBank_.reset();
    for (auto &compressor : compressors_) compressor->reset();
    for (auto &limiter : limiters_) limiter->reset();
    fullBand_.reset();
}

// On bypass no stage runs, so the filter and detector memories stay as they were. A frame that
// does not fit is logged and dropped, and output is left untouched, its length included.
void MultiBandCompLimiter::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (input.interleaved != 0 || output.interleaved != 0 || input.channels < numChannels_ ||
        output.channels < numChannels_ || input.capacity < frameLength_ || output.capacity < frameLength_) {
        afeLog("MultiBandCompLimiter: frame of %d/%d channels and %d/%d samples does not fit %d channels of %d\n",
               input.channels, output.channels, input.capacity, output.capacity, numChannels_, frameLength_);
        return;
    }
    for (int32_t c = 0; c < numChannels_; ++c) {
        const float *in = input.data + c * input.capacity;
        float *x = scaled_.data + c * scaled_.capacity;
        for (int32_t n = 0; n < frameLength_; ++n) x[n] = inputGain_ * in[n];
    }
    // The order is fixed by the buffers: the pre-filter changes scaled_ in place before the
    // crossover splits it, and each stage reads the frame that the one before it has filled.
    preFilter_.process(scaled_);
    filterBank_.process(scaled_, crossover_);
    for (auto &compressor : compressors_) compressor->process(crossover_, compressed_);
    for (auto &limiter : limiters_) limiter->process(compressed_, limited_);
    for (int32_t c = 0; c < numChannels_; ++c) {
        float *s = sum_.data + c * sum_.capacity;
        for (int32_t n = 0; n < frameLength_; ++n) {
            float total = 0.0f;
            // Band b of channel c is in row b * numChannels_ + c: with two channels, band 1 of
            // channel 1 is in row 3.
            for (int32_t b = 0; b < kBands; ++b) total += limited_.data[(b * numChannels_ + c) * limited_.capacity + n];
            s[n] = total;
        }
    }
    // The bands are limited one by one, yet their sum can be higher than each of them: two bands
    // at 0.5 can add up to 1.0. This is why the full-band limiter comes after the sum.
    fullBand_.process(sum_, output);
    output.length = frameLength_;
}

// The number of records sets the number of chains, and record i belongs to channel i.
MultiChannelMBCL::MultiChannelMBCL(const std::vector<ConfMBCL> &configs, int32_t frameLength, int32_t samplingRate)
    : frameLength_(std::max(frameLength, 0)), work_(1, frameLength_), workOut_(1, frameLength_) {
    for (size_t i = 0; i < configs.size(); ++i) {
        afeLog("Multi Channel MBCL : %d\n", static_cast<int>(i));
        channels_.emplace_back(new MultiBandCompLimiter(&configs[i], 1, frameLength_, samplingRate));
    }
}

// process() does not look at the flag itself; the copying is done by the inner blocks, so they
// have to be told. The call also overrides the bypass each of them took from its own record.
void MultiChannelMBCL::setBypass(bool flag) {
    AfeBlock::setBypass(flag);
    for (auto &mbcl : channels_) mbcl->setBypass(flag);
}

void MultiChannelMBCL::reset() {
    for (auto &mbcl : channels_) mbcl->reset();
}

// The frame is checked before any bypass applies, so a frame that does not fit is dropped even
// when the block is bypassed.
void MultiChannelMBCL::process(const Frame<float> &input, Frame<float> &output) {
    const int32_t channels = numChannels();
    if (input.interleaved != 0 || output.interleaved != 0 || input.channels < channels || output.channels < channels ||
        input.capacity < frameLength_ || output.capacity < frameLength_) {
        afeLog("MultiChannelMBCL: frame of %d/%d channels and %d/%d samples does not fit %d channels of %d\n",
               input.channels, output.channels, input.capacity, output.capacity, channels, frameLength_);
        return;
    }
    const size_t bytes = static_cast<size_t>(frameLength_) * sizeof(float);
    for (int32_t i = 0; i < channels; ++i) {
        std::memcpy(work_.data, input.data + i * input.capacity, bytes);
        work_.length = frameLength_;
        // The one-channel block reads and writes different frames (its
        // full-band limiter delays through its own buffer).
        channels_[i]->process(work_, workOut_);
        std::memcpy(output.data + i * output.capacity, workOut_.data, bytes);
    }
    output.length = frameLength_;
}

}  // namespace voxdsp
