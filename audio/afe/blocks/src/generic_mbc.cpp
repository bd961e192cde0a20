/*
 * Compresses or limits a signal separately in frequency bands, then optionally limits the sum.
 * process() splits the input, detect() filters the chosen bands and tracks their levels,
 * computeBandGains() turns the levels into a gain curve per band, and applyGains() multiplies it
 * onto the filtered samples, delayed when look-ahead is on, before the bands are summed. Each step
 * reads what the one before left in shared buffers, so their order is fixed. The mode given at
 * construction chooses mean-square levels for compression or peak levels for limiting.
 */
#include "voxdsp/generic_mbc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dynamics_tuning.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

using dynamics::clampWarn;

constexpr int32_t kCrossoverBands = FilterBank::kBands;
constexpr int32_t kMaxChannels = static_cast<int32_t>(FilterBank::kMaxChannels);
constexpr int32_t kBiquadWords = 5;
// Two memory words for each of the two biquads that run in series.
constexpr int32_t kBiquadStateWords = 4;
constexpr float kMinInVolDb = -15.0f, kMaxInVolDb = 15.0f;
constexpr float kMinThresholdDb = -90.0f, kMaxThresholdDb = 0.0f;
constexpr float kMinRatio = 1.0f, kMaxRatio = 100.0f;
constexpr float kMinLookAheadMs = 0.5f, kMaxLookAheadMs = 16.0f;
constexpr int32_t kDebugEvery = 10;
constexpr double kDebugFrameSeconds = 0.008;

float element(const AlignedBuffer &values, int32_t i, float fallback, const char *name) {
    return dynamics::element(values, i, fallback, "GenericMBC", name);
}

// w = x − a1·w1 − a2·w2, y = b0·w + b1·w1 + b2·w2 (coefficients a1 a2 b0 b1 b2).
float biquadSample32f(float x, const float *c, float *w) {
    const float v = x - c[0] * w[0] - c[1] * w[1];
    const float y = c[2] * v + c[3] * w[0] + c[4] * w[1];
    // The older memory takes w[0] before v replaces it; the other order would lose a value.
    w[1] = w[0];
    w[0] = v;
    return y;
}

}  // namespace

// numChannels_ and mixer_ are initialised from filterBank_, and dbFactor_ from compressorMode_.
// Members are initialised in declaration order, so the class must declare those two sources first.
// The channel count is cut to what the band split holds, and the code below uses that count
// instead of the record's.
GenericMBC::GenericMBC(int32_t frameLength, int32_t samplingRate, const ConfGenericMBC &r, int32_t mode)
    : bypass(r.bypass),
      filterBank_(std::min<uint32_t>(r.numChannels, kMaxChannels), frameLength, samplingRate),
      mixer_(static_cast<int32_t>(filterBank_.numChannels()), kCrossoverBands, frameLength),
      compressorMode_(mode == kCompressor),
      bypassBiquad1_(r.m_bypassBiQuad1),
      bypassBiquad2_(r.m_bypassBiQuad2),
      numChannels_(static_cast<int32_t>(filterBank_.numChannels())),
      numBands_(static_cast<int32_t>(std::min<uint32_t>(r.numBands, kCrossoverBands))),
      frameLength_(std::max(frameLength, 0)),
      samplingRate_(samplingRate),
      dbFactor_(compressorMode_ ? 10.0f : 20.0f) {
    afeLog(compressorMode_ ? "\n\nSetting up GenericMBC... \n" : "\n\nSetting up GenericMBL... \n");
    afeLog("Sampling Frequency = %d \n", samplingRate);
    if (r.numChannels == 1) {
        channelFactor_ = 1.0f;
    } else if (r.numChannels == 2) {
        // In compressor mode two channels are averaged; from three on, computeBandGains() takes
        // the largest level and leaves this factor out.
        channelFactor_ = 0.5f;
    } else if (r.numChannels <= static_cast<uint32_t>(kMaxChannels)) {
        afeLog("For more than 2 channels, use max value!\n");
    } else {
        // The band split holds five channels: the rest are not processed.
        afeLog("Generic MBC not supported for more than 5 channels!\n");
    }
    validateSlots(r);
    filterBank_.setBypass(bypass);
    mixer_.bypass = bypass;
    const int32_t crossovers = std::min(r.filterBankFC.count, kCrossoverBands - 1);
    for (int32_t i = 0; i < crossovers; ++i)
        filterBank_.setCrossover(static_cast<float>(static_cast<int32_t>(r.filterBankFC[i])), i);
    // Sized for every band of the split, not just the numBands_ processed ones, because
    // processBands_ selects rows from the whole set.
    bandFrame_ = Frame<float>(kCrossoverBands * numChannels_, frameLength_);
    const size_t bands = static_cast<size_t>(numBands_);
    const size_t channelBands = bands * static_cast<size_t>(numChannels_);
    for (auto *v : {&inputVolume_, &frameLevel_, &level_}) v->assign(channelBands, 0.0f);
    for (auto *v : {&levelAttack_, &levelRelease_, &bandLevel_, &smoothedGain_, &previousGain_, &slope_, &thresholdDb_,
                    &thresholdLinear_, &gainSmoothAttack_, &gainSmoothRelease_})
        v->assign(bands, 0.0f);
    unityBand_.assign(bands, 0);
    gainCurve_.assign(bands, std::vector<float>(static_cast<size_t>(frameLength_), 0.0f));
    biquadState_.assign(channelBands * kBiquadStateWords, 0.0f);
    work_.assign(channelBands, std::vector<float>(static_cast<size_t>(frameLength_), 0.0f));
    fullBandLevel_.assign(static_cast<size_t>(numChannels_), 0.0f);
    // applySettings() fills arrays sized above and creates the look-ahead rings, which reset()
    // then clears, so this order matters.
    applySettings(r);
    reset();
    afeLog(compressorMode_ ? "Completed instantiating GenericMBC \n" : "Completed instantiating GenericMBL \n");
    ramp_.assign(static_cast<size_t>(frameLength_), 1.0f);
    dynamics::fillRamp(ramp_.data(), frameLength_);
    debug_ = r.debugMode;
    frameCounter_ = 0;
    // From 0 the full-band gain rises at the release rate: with a release factor of 0.5 and a
    // quiet signal, the first frames get 0.5, then 0.75.
    fullBandGain_ = 0.0f;
}

void GenericMBC::validateSlots(const ConfGenericMBC &record) {
    processBands_ = dynamics::slots(record.processBands, numBands_, kCrossoverBands, "GenericMBC", "band");
    processChannels_ = dynamics::slots(record.processChannels, numChannels_, 0, "GenericMBC", "channel");
    remap_ = dynamics::remaps(processChannels_);
    if (remap_) remapFrame_ = Frame<float>(numChannels_, frameLength_);
}

void GenericMBC::readBiquad(const AlignedBuffer &values, float *coefficients, const char *name) {
    // All five values or none: a short list leaves the coefficients as they were.
    if (values.count < kBiquadWords) {
        afeLog("GenericMBC: \"%s\" has %d of %d values, the biquad passes its input\n", name, values.count,
               kBiquadWords);
        return;
    }
    for (int32_t k = 0; k < kBiquadWords; ++k) coefficients[k] = values[k];
}

void GenericMBC::applySettings(const ConfGenericMBC &r) {
    for (int32_t b = 0; b < numBands_; ++b) {
        for (int32_t c = 0; c < numChannels_; ++c) {
            const float db = clampWarn(element(r.m_inVol[c], b, 0.0f, "InVol"), kMinInVolDb, kMaxInVolDb,
                                       "MBC Warning: The input volume has been limited to %f instead of %f for "
                                       "channel %d and band %d \n",
                                       c, b);
            // 6 dB gives about 2.0. detect() multiplies the band by this ahead of the biquads, so
            // it also shifts the level that is compared with the threshold.
            inputVolume_[b * numChannels_ + c] = static_cast<float>(std::pow(10.0, db / 20.0));
        }
        // Smoothing factors are the share of the remaining distance covered per frame: 1, the
        // fallback, follows at once, and 0 does not move.
        levelAttack_[b] = clampWarn(element(r.m_levelAttack, b, 1.0f, "LevelAttack"), 0.0f, 1.0f,
                                    "MBC Warning: The gain level for attack has been limited to %f instead of %f for "
                                    "band %d \n",
                                    b);
        levelRelease_[b] = clampWarn(element(r.m_levelRelease, b, 1.0f, "LevelRelease"), 0.0f, 1.0f,
                                     "MBC Warning: The gain level for release has been limited to %f instead of %f "
                                     "for band %d \n",
                                     b);
        thresholdDb_[b] =
            clampWarn(element(r.m_compThresh_dB, b, 0.0f, "CompThresh dB"), kMinThresholdDb, kMaxThresholdDb,
                      "MBC Warning: The comp thresh has been limited to %f instead of %f for band %d \n", b);
        // The threshold must be in the units of the level: −20 dB is 0.01 against the compressor's
        // mean square but 0.1 against the limiter's peak.
        thresholdLinear_[b] = static_cast<float>(std::pow(10.0, thresholdDb_[b] / (compressorMode_ ? 10.0 : 20.0)));
        const float ratio =
            clampWarn(element(r.m_compRatio, b, 1.0f, "CompRatio"), kMinRatio, kMaxRatio,
                      "MBC Warning: The compRatio has been limited to %f instead of %f for band %d \n", b);
        // The share of the excess in dB that is removed: ratio 1 gives 0 and no reduction, ratio 4
        // gives 0.75.
        slope_[b] = 1.0f - 1.0f / ratio;
        gainSmoothAttack_[b] = clampWarn(element(r.m_gainSmFactorAttack, b, 1.0f, "GainSmoothAttack"), 0.0f, 1.0f,
                                         "MBC Warning: The gain smooth thresh for attack has been limited to %f "
                                         "instead of %f for band %d \n",
                                         b);
        gainSmoothRelease_[b] = clampWarn(element(r.m_gainSmFactorRelease, b, 1.0f, "GainSmoothRelease"), 0.0f, 1.0f,
                                          "MBC Warning: The gain smooth thresh for release has been limited to %f "
                                          "instead of %f for band %d \n",
                                          b);
    }
    readBiquad(r.m_coeffBiQuad1, biquad1_, "BiQuad Coeff1");
    readBiquad(r.m_coeffBiQuad2, biquad2_, "BiQuad Coeff2");
    fullBandEnabled_ = r.fullBandLimiterEnabled;
    if (fullBandEnabled_) {
        const char *attack =
            "MBC Warning: The gain level for attack has been limited to %f instead of %f for FullBand Limiter \n";
        const char *release =
            "MBC Warning: The gain level for release has been limited to %f instead of %f for FullBand Limiter \n";
        fullBandLevelAttack_ = clampWarn(r.m_fullBandLevelAttack, 0.0f, 1.0f, attack);
        fullBandLevelRelease_ = clampWarn(r.m_fullBandLevelRelease, 0.0f, 1.0f, release);
        fullBandGainAttack_ = clampWarn(r.m_fullBandGainAttack, 0.0f, 1.0f, attack);
        fullBandGainRelease_ = clampWarn(r.m_fullBandGainRelease, 0.0f, 1.0f, release);
        fullBandThresholdDb_ =
            clampWarn(r.m_fullBandCompThresh_dB, kMinThresholdDb, kMaxThresholdDb,
                      "MBC Warning: The comp thresh has been limited to %f instead of %f for FullBand Limiter \n");
        // Divides by 20 in either mode, because applyFullBandLimiter() measures peaks.
        fullBandThresholdLinear_ = static_cast<float>(std::pow(10.0, fullBandThresholdDb_ / 20.0));
        const float ratio =
            clampWarn(r.m_fullBandCompRatio, kMinRatio, kMaxRatio,
                      "MBC Warning: The compRatio has been limited to %f instead of %f for fullBandLimiter \n");
        fullBandSlope_ = 1.0f - 1.0f / ratio;
    }
    const float ms = clampWarn(r.lookAheadMs, kMinLookAheadMs, kMaxLookAheadMs,
                               "MBC Warning: The lookahead length has been limited to %f instead of %f \n");
    // 0.5 ms at 16000 Hz is 8 samples. The cast rounds down, so a very low rate can still give 0,
    // and then no rings are made.
    lookAhead_ = static_cast<int32_t>(ms * (static_cast<float>(samplingRate_) / 1000.0f));
    noLookAhead_ = lookAhead_ <= 0;
    if (!noLookAhead_) {
        rings_.assign(static_cast<size_t>(numChannels_ * numBands_), std::vector<float>(lookAhead_, 0.0f));
        ringPosition_.assign(static_cast<size_t>(numChannels_ * numBands_), 0);
    }
}

void GenericMBC::reset() {
    filterBank_.reset();
    for (auto &row : work_) std::fill(row.begin(), row.end(), 0.0f);
    for (auto *v : {&frameLevel_, &level_, &bandLevel_}) std::fill(v->begin(), v->end(), 0.0f);
    // Both gains restart together, since each gain curve runs from previousGain_ towards
    // smoothedGain_.
    std::fill(smoothedGain_.begin(), smoothedGain_.end(), 1.0f);
    std::fill(previousGain_.begin(), previousGain_.end(), 1.0f);
    for (auto &row : gainCurve_) std::fill(row.begin(), row.end(), 0.0f);
    // The biquad memories start again too, so that a NaN does not outlive a reset.
    std::fill(biquadState_.begin(), biquadState_.end(), 0.0f);
    if (!noLookAhead_) {
        for (auto &ring : rings_) std::fill(ring.begin(), ring.end(), 0.0f);
        std::fill(ringPosition_.begin(), ringPosition_.end(), 0);
    }
    // The full-band limiter keeps its state across resets, except values a
    // NaN frame has spoiled: they return to their state after construction.
    for (float &level : fullBandLevel_)
        if (!std::isfinite(level)) level = 0.0f;
    if (!std::isfinite(fullBandGain_)) fullBandGain_ = 0.0f;
    afeLog("GenericMBC Blk Reset \n");
}

void GenericMBC::detect() {
    for (int32_t b = 0; b < numBands_; ++b) {
        for (int32_t c = 0; c < numChannels_; ++c) {
            const int32_t index = b * numChannels_ + c;
            // processBands_ maps slot b to a row of the split, while work_ and the levels are
            // indexed by the slot itself.
            const float *band = bandFrame_.data + (processBands_[b] * numChannels_ + c) * bandFrame_.capacity;
            float *row = work_[index].data();
            const float volume = inputVolume_[index];
            float *w = biquadState_.data() + index * kBiquadStateWords;
            for (int32_t n = 0; n < frameLength_; ++n) {
                float x = band[n] * volume;
                if (!bypassBiquad1_) x = biquadSample32f(x, biquad1_, w);
                if (!bypassBiquad2_) x = biquadSample32f(x, biquad2_, w + 2);
                // The filtered samples are kept, since applyGains() sends these to the output and
                // not the raw band.
                row[n] = x;
            }
            frameLevel_[index] =
                compressorMode_ ? dynamics::meanSquare(row, frameLength_) : dynamics::peak(row, frameLength_);
            float &level = level_[index];
            // A rising level uses the attack factor: from 0.2 towards 0.6 with 0.5 gives 0.4.
            // There is one step per frame, so the speed in real time depends on the frame length.
            level += (level < frameLevel_[index] ? levelAttack_[b] : levelRelease_[b]) * (frameLevel_[index] - level);
        }
    }
}

void GenericMBC::computeBandGains() {
    for (int32_t b = 0; b < numBands_; ++b) {
        float largest = 0.0f, sum = 0.0f;
        for (int32_t c = 0; c < numChannels_; ++c) {
            largest = std::max(largest, std::fabs(level_[b * numChannels_ + c]));
            sum += level_[b * numChannels_ + c];
        }
        // Compressor mode averages one or two channels, 0.04 and 0.02 giving 0.03; with three or
        // more, or when limiting, the loudest channel decides.
        bandLevel_[b] = numChannels_ >= 3 || !compressorMode_ ? largest : sum * channelFactor_;
        double g = 1.0;
        // A level above the threshold is positive, so log10 never sees zero. With a threshold of
        // −20 dB, ratio 4 and a level at 0 dB, the exponent is 0.05 · 0.75 · −20 = −0.75: a gain
        // of 0.178, or −15 dB, which leaves 5 of the 20 dB of excess.
        if (bandLevel_[b] > thresholdLinear_[b])
            g = std::pow(10.0, 0.05 * slope_[b] * (thresholdDb_[b] - dbFactor_ * std::log10(double(bandLevel_[b]))));
        const float target = static_cast<float>(g);
        // Here the attack factor serves a falling gain, the reverse of the level smoothing in
        // detect().
        smoothedGain_[b] +=
            (target < smoothedGain_[b] ? gainSmoothAttack_[b] : gainSmoothRelease_[b]) * (target - smoothedGain_[b]);
        const float step = smoothedGain_[b] - previousGain_[b];
        // Spreads the change across the frame along ramp_, starting from the gain the previous
        // frame settled on.
        for (int32_t n = 0; n < frameLength_; ++n) gainCurve_[b][n] = previousGain_[b] + step * ramp_[n];
        // Marks a curve that is 1 throughout, so that applyGains() can skip the multiplication.
        unityBand_[b] = step == 0.0f && smoothedGain_[b] == 1.0f ? 1 : 0;
        previousGain_[b] = smoothedGain_[b];
    }
}

void GenericMBC::applyGains() {
    for (int32_t c = 0; c < numChannels_; ++c) {
        for (int32_t b = 0; b < numBands_; ++b) {
            const int32_t index = b * numChannels_ + c;
            // Writes over the split band. Rows not listed in processBands_ keep what the filter
            // bank wrote and stay in the frame that mixer_ sums.
            float *out = bandFrame_.data + (processBands_[b] * numChannels_ + c) * bandFrame_.capacity;
            const float *row = work_[index].data();
            const float *curve = gainCurve_[b].data();
            const bool unity = unityBand_[b] != 0;
            if (noLookAhead_) {
                for (int32_t n = 0; n < frameLength_; ++n) out[n] = unity ? row[n] : curve[n] * row[n];
                continue;
            }
            std::vector<float> &ring = rings_[index];
            int32_t &position = ringPosition_[index];
            for (int32_t n = 0; n < frameLength_; ++n) {
                // Reading before writing makes the delay exactly lookAhead_ samples: with 3 slots,
                // a sample stored in slot 0 comes out when the position returns there 3 samples
                // later. The gain curve comes from the newest frame, so it can fall before a peak
                // reaches the output.
                const float delayed = ring[position];
                out[n] = unity ? delayed : curve[n] * delayed;
                // The ring must turn even at unity gain, or the delay would break.
                ring[position] = row[n];
                if (++position == lookAhead_) position = 0;
            }
        }
    }
}

void GenericMBC::applyFullBandLimiter(Frame<float> &frame) {
    float largest = 0.0f;
    for (int32_t c = 0; c < numChannels_; ++c) {
        const float p = dynamics::peak(frame.data + c * frame.capacity, frameLength_);
        float &level = fullBandLevel_[c];
        level += (p > level ? fullBandLevelAttack_ : fullBandLevelRelease_) * (p - level);
        // Levels are tracked per channel, but the loudest sets one gain for all of them, which
        // keeps the balance between channels.
        largest = std::max(largest, level);
    }
    float target = 1.0f;
    if (largest > fullBandThresholdLinear_)
        target = static_cast<float>(
            std::pow(10.0, 0.05 * fullBandSlope_ * (fullBandThresholdDb_ - 20.0 * std::log10(double(largest)))));
    fullBandGain_ += (target < fullBandGain_ ? fullBandGainAttack_ : fullBandGainRelease_) * (target - fullBandGain_);
    // One gain serves the whole frame, with no curve and no look-ahead; at exactly 1 the samples
    // stay as they are.
    if (fullBandGain_ == 1.0f) return;
    for (int32_t c = 0; c < numChannels_; ++c) {
        float *x = frame.data + c * frame.capacity;
        for (int32_t n = 0; n < frameLength_; ++n) x[n] *= fullBandGain_;
    }
}

void GenericMBC::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (!dynamics::channelsFit("GenericMBC", input, output, frameLength_, numChannels_, processChannels_)) return;
    if (remap_) dynamics::gatherChannels(input, remapFrame_, processChannels_, numChannels_, frameLength_);
    filterBank_.process(remap_ ? remapFrame_ : input, bandFrame_);
    detect();
    computeBandGains();
    applyGains();
    // The filter bank has already consumed remapFrame_, so the same frame can take the sum.
    Frame<float> &sum = remap_ ? remapFrame_ : output;
    mixer_.sumBands(bandFrame_, sum);
    // Works on the recombined signal, so it must follow the sum, and it comes before scattering
    // because it expects channels 0 to numChannels_ − 1 side by side.
    if (fullBandEnabled_) applyFullBandLimiter(sum);
    if (remap_) dynamics::scatterChannels(remapFrame_, output, processChannels_, numChannels_, frameLength_);
    output.length = frameLength_;
    // The log below reads element 0 of several arrays, so there must be at least one band and one
    // channel.
    if (!debug_ || level_.empty()) return;
    // Time advances by kDebugFrameSeconds per frame whatever the real frame length, so the first
    // line, at frame 10, shows 0.08.
    if (++frameCounter_ % kDebugEvery == 0)
        afeLog("TimeInSeconds: %f, FrameEnergy[0]: %f, Level[0]: %f, CompressionThresh[0]: %f, SmoothGain[0]: %f \n",
               frameCounter_ * kDebugFrameSeconds, static_cast<double>(frameLevel_[0]), static_cast<double>(level_[0]),
               static_cast<double>(thresholdDb_[0]), static_cast<double>(smoothedGain_[0]));
}

}  // namespace voxdsp
