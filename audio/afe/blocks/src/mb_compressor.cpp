#include "voxdsp/mb_compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dynamics_tuning.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr int32_t kCrossoverBands = FilterBank::kBands;
constexpr int32_t kMaxChannels = static_cast<int32_t>(FilterBank::kMaxChannels);
constexpr float kMinGainDb = -96.0f, kMaxGainDb = 24.0f;
constexpr float kMaxTimeMs = 5000.0f;
constexpr float kMinThresholdDb = -96.0f, kMaxThresholdDb = 0.0f;
constexpr float kMinRatio = 1.0f, kMaxRatio = 100.0f;
constexpr float kMaxLookAheadMs = 16.0f;

using dynamics::clampWarn;
using dynamics::meanSquare;
using dynamics::smoothing;

float element(const AlignedBuffer &values, int32_t i, float fallback, const char *name) {
    return dynamics::element(values, i, fallback, "MBCompressor", name);
}

}  // namespace

MBMixer::MBMixer(int32_t channels, int32_t bands, int32_t length)
    : numChannels(channels), numBands(bands), frameLength(length) {
    afeLog("Setting up MBMixer... \n");
    afeLog("Completed instantiating MBMixer \n");
}

void MBMixer::sumBands(const Frame<float> &bands, Frame<float> &output) const {
    if (bypass) {
        const int32_t total = std::min(numChannels * bands.capacity, output.total);
        if (total > 0 && bands.data != output.data)
            std::memmove(output.data, bands.data, static_cast<size_t>(total) * sizeof(float));
        output.length = bands.length;
        return;
    }
    const int32_t count = std::min({frameLength, bands.capacity, output.capacity});
    const int32_t channels = std::min(numChannels, output.channels);
    const int32_t usable = std::min(numBands, bands.channels / std::max(numChannels, 1));
    for (int32_t c = 0; c < channels; ++c) {
        float *out = output.data + c * output.capacity;
        for (int32_t n = 0; n < count; ++n) {
            float sum = 0.0f;
            for (int32_t b = 0; b < usable; ++b) sum += bands.data[(b * numChannels + c) * bands.capacity + n];
            out[n] = sum;
        }
    }
    output.length = count;
}

MBCompressor::MBCompressor(int32_t frameLength, int32_t samplingRate, const ConfMBCompressor &record)
    : bypass(record.bypass),
      filterBank_(std::min<uint32_t>(record.numChannels, kMaxChannels), frameLength, samplingRate),
      mixer_(static_cast<int32_t>(filterBank_.numChannels()), kCrossoverBands, frameLength),
      numChannels_(static_cast<int32_t>(filterBank_.numChannels())),
      numBands_(static_cast<int32_t>(std::min<uint32_t>(record.numBands, kCrossoverBands))),
      frameLength_(std::max(frameLength, 0)),
      samplingRate_(samplingRate) {
    afeLog("\n\nSetting up MBCompressor... \n");
    afeLog("Sampling Frequency = %d \n", samplingRate);
    if (record.numChannels > static_cast<uint32_t>(kMaxChannels))
        afeLog("MBCompressor: %u channels asked, %d used\n", record.numChannels, kMaxChannels);
    if (record.numBands > static_cast<uint32_t>(kCrossoverBands))
        afeLog("MBCompressor: %u bands asked, %d used\n", record.numBands, kCrossoverBands);
    validateSlots(record);
    filterBank_.setBypass(numBands_ == 1 ? true : bypass);
    mixer_.bypass = numBands_ == 1 ? true : bypass;
    const int32_t crossovers = std::min(record.filterBankFC.count, kCrossoverBands - 1);
    for (int32_t i = 0; i < crossovers; ++i)
        filterBank_.setCrossover(static_cast<float>(static_cast<int32_t>(record.filterBankFC[i])), i);
    bandFrame_ = Frame<float>(kCrossoverBands * numChannels_, frameLength_);
    if (remap_) remapFrame_ = Frame<float>(numChannels_, frameLength_);
    const size_t bands = static_cast<size_t>(numBands_);
    for (auto *v : {&inputGain_, &outputGain_, &combinedGain_, &attack_, &release_, &slope_, &thresholdDb_,
                    &thresholdPower_, &bandLevel_, &targetGain_, &previousGain_})
        v->assign(bands, 0.0f);
    level_.assign(bands * static_cast<size_t>(numChannels_), 0.0f);
    gainCurve_.assign(bands, std::vector<float>(static_cast<size_t>(frameLength_), 0.0f));
    applySettings(record);
    reset();
    ramp_.assign(static_cast<size_t>(frameLength_), 1.0f);
    dynamics::fillRamp(ramp_.data(), frameLength_);
}

void MBCompressor::validateSlots(const ConfMBCompressor &record) {
    processBands_ = dynamics::slots(record.processBands, numBands_, kCrossoverBands, "MBCompressor", "band");
    processChannels_ = dynamics::slots(record.processChannels, numChannels_, 0, "MBCompressor", "channel");
    remap_ = dynamics::remaps(processChannels_);
}

void MBCompressor::applySettings(const ConfMBCompressor &r) {
    for (int32_t b = 0; b < numBands_; ++b) {
        const float in =
            clampWarn(element(r.m_inputGain, b, 0.0f, "Input Gain"), kMinGainDb, kMaxGainDb,
                      "MBCompressor Warning: Input gain has been limited to %f dB instead of %f dB for band %d \n", b);
        const float out =
            clampWarn(element(r.m_outputGain, b, 0.0f, "Output Gain"), kMinGainDb, kMaxGainDb,
                      "MBCompressor Warning: Output gain has been limited to %f dB instead of %f dB for band %d \n", b);
        inputGain_[b] = static_cast<float>(std::pow(10.0, in / 20.0));
        outputGain_[b] = static_cast<float>(std::pow(10.0, out / 20.0));
        combinedGain_[b] = inputGain_[b] * outputGain_[b];
        const float attack =
            clampWarn(element(r.m_attackTime, b, 0.0f, "Attack Time"), 0.0f, kMaxTimeMs,
                      "MBCompressor Warning: Attack time has been limited to %f ms instead of %f ms for band %d \n", b);
        const float release = clampWarn(
            element(r.m_releaseTime, b, 0.0f, "Release Time"), 0.0f, kMaxTimeMs,
            "MBCompressor Warning: Release time has been limited to %f ms instead of %f ms for band %d \n", b);
        attack_[b] = smoothing(attack, frameLength_, samplingRate_);
        release_[b] = smoothing(release, frameLength_, samplingRate_);
        thresholdDb_[b] =
            clampWarn(element(r.m_threshold, b, 0.0f, "Threshold"), kMinThresholdDb, kMaxThresholdDb,
                      "MBCompressor Warning: Threshold has been limited to %f dB instead of %f dB for band %d \n", b);
        thresholdPower_[b] = static_cast<float>(std::pow(10.0, thresholdDb_[b] / 10.0));
        const float ratio =
            clampWarn(element(r.m_ratio, b, 1.0f, "Ratio"), kMinRatio, kMaxRatio,
                      "MBCompressor Warning: Compression ratio has been limited to %f instead of %f for band %d \n", b);
        slope_[b] = 1.0f - 1.0f / ratio;
    }
    float lookAheadMs = r.m_lookAheadTime;
    const float usedMs = std::min(std::max(lookAheadMs, 0.0f), kMaxLookAheadMs);
    if (usedMs != lookAheadMs)
        afeLog("MBCompressor Warning: Lookahead time has been limited to %f ms instead of %f ms \n",
               static_cast<double>(usedMs), static_cast<double>(lookAheadMs));
    lookAhead_ = static_cast<int32_t>(usedMs * samplingRate_ * 0.001 + 0.5);
    if (lookAhead_ > 0) {
        rings_.assign(static_cast<size_t>(numChannels_ * numBands_), std::vector<float>(lookAhead_, 0.0f));
        ringPosition_.assign(static_cast<size_t>(numChannels_ * numBands_), 0);
    }
}

void MBCompressor::reset() {
    filterBank_.reset();
    std::fill(level_.begin(), level_.end(), 0.0f);
    std::fill(bandLevel_.begin(), bandLevel_.end(), 0.0f);
    std::fill(targetGain_.begin(), targetGain_.end(), 1.0f);
    std::fill(previousGain_.begin(), previousGain_.end(), 1.0f);
    for (auto &row : gainCurve_) std::fill(row.begin(), row.end(), 0.0f);
    if (lookAhead_ > 0) {
        for (auto &ring : rings_) std::fill(ring.begin(), ring.end(), 0.0f);
        std::fill(ringPosition_.begin(), ringPosition_.end(), 0);
    }
    afeLog("MBCompressor Blk Reset \n");
}

void MBCompressor::computeBandGains() {
    for (int32_t b = 0; b < numBands_; ++b) {
        float largest = 0.0f, sum = 0.0f;
        for (int32_t c = 0; c < numChannels_; ++c) {
            const float *x = bandFrame_.data + (processBands_[b] * numChannels_ + c) * bandFrame_.capacity;
            const float p = meanSquare(x, frameLength_);
            float &level = level_[b * numChannels_ + c];
            level += (p > level ? attack_[b] : release_[b]) * (p - level);
            largest = std::max(largest, level);
            sum += level;
        }
        const float mean = sum * (1.0f / static_cast<float>(numChannels_));
        bandLevel_[b] = (numChannels_ > 2 ? largest : mean) * inputGain_[b] * inputGain_[b];
        targetGain_[b] = 1.0f;
        if (bandLevel_[b] > thresholdPower_[b])
            targetGain_[b] = static_cast<float>(
                std::pow(10.0, 0.05 * slope_[b] * (thresholdDb_[b] - 10.0 * std::log10(bandLevel_[b]))));
        const float step = targetGain_[b] - previousGain_[b];
        for (int32_t n = 0; n < frameLength_; ++n) gainCurve_[b][n] = previousGain_[b] + step * ramp_[n];
        previousGain_[b] = targetGain_[b];
    }
}

void MBCompressor::applyGains() {
    for (int32_t c = 0; c < numChannels_; ++c) {
        for (int32_t b = 0; b < numBands_; ++b) {
            float *x = bandFrame_.data + (processBands_[b] * numChannels_ + c) * bandFrame_.capacity;
            const float gain = combinedGain_[b];
            const float *curve = gainCurve_[b].data();
            if (lookAhead_ == 0) {
                for (int32_t n = 0; n < frameLength_; ++n) x[n] = gain * x[n] * curve[n];
                continue;
            }
            std::vector<float> &ring = rings_[b * numChannels_ + c];
            int32_t &position = ringPosition_[b * numChannels_ + c];
            for (int32_t n = 0; n < frameLength_; ++n) {
                const float delayed = ring[position];
                ring[position] = x[n];
                x[n] = gain * curve[n] * delayed;
                if (++position == lookAhead_) position = 0;
            }
        }
    }
}

void MBCompressor::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (!dynamics::channelsFit("MBCompressor", input, output, frameLength_, numChannels_, processChannels_)) return;
    if (remap_) dynamics::gatherChannels(input, remapFrame_, processChannels_, numChannels_, frameLength_);
    filterBank_.process(remap_ ? remapFrame_ : input, bandFrame_);
    computeBandGains();
    applyGains();
    mixer_.sumBands(bandFrame_, remap_ ? remapFrame_ : output);
    if (remap_) dynamics::scatterChannels(remapFrame_, output, processChannels_, numChannels_, frameLength_);
    output.length = frameLength_;
}

}  // namespace voxdsp
