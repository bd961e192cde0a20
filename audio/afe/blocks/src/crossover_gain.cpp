/*
 * Runs each frame through a per-channel biquad crossover and then through a smoothed volume gain.
 * Configuration edits the filter definitions kept in record_ and redesigns the cascade from them,
 * while the gain in dB is looked up in a table by volume index and stream type. The two sides meet
 * in crossoverBypass_: while it is set the gain is held at 0 dB, and new tables or volume indices
 * are stored but not applied until a low-pass or high-pass is configured.
 */
#include "voxdsp/crossover_gain.h"

#include <algorithm>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr float kButterworthQ = 0.70710677f;
constexpr float kGainSmoothing = 0.96f;
constexpr int32_t kOrder = 4;
constexpr int32_t kDefinitionsPerChannel = 4;

}  // namespace

// Negative channel counts and frame lengths become 0 before they size anything, since a negative
// product cast to size_t would ask for a huge vector. Members are initialised in declaration
// order, so the class must declare channels_ and frameLength_ ahead of gain_, which is built from
// them.
CrossoverGainBlock::CrossoverGainBlock(int32_t channels, int32_t sections, int32_t frameLength, int32_t samplingRate)
    : channels_(std::max(channels, 0)),
      sections_(sections),
      frameLength_(std::max(frameLength, 0)),
      samplingRate_(samplingRate),
      gain_(channels_, frameLength_, false, kGainSmoothing) {
    record_.frameLength = frameLength_;
    record_.numChannels = channels_;
    record_.samplingRate = samplingRate;
    record_.numBiquads = kDefinitionsPerChannel;
    record_.commonCoefficients = false;
    // All definitions start in bypass, so no crossover is applied until setCrossoverConfig
    // replaces them.
    record_.definitions.assign(static_cast<size_t>(channels_ * kDefinitionsPerChannel),
                               BiquadDefinition{kFilterBypass, static_cast<float>(samplingRate / 4), kButterworthQ, 0});
    cascade_.reset(new DesignedBiquadCascade(frameLength_, channels_, 1, static_cast<float>(samplingRate),
                                             record_.definitions, kDefinitionsPerChannel, false));
}

void CrossoverGainBlock::process(const Frame<float> &input, Frame<float> &output) {
    // In bypass neither stage runs, so filter and gain states stand still until it ends.
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    cascade_->process(input, output);
    gain_.process(output, output);
}

void CrossoverGainBlock::reset() {
    cascade_->reset();
    gain_.reset();
}

void CrossoverGainBlock::setCrossoverConfig(int32_t freq, int32_t type, int32_t order, int32_t channelType) {
    afeLog("setCrossoverConfig: freq = %d filter type = %d order = %d channel type = %d\n", freq, type, order,
           channelType);
    // Half the sampling rate is still accepted: at 16000 Hz, 8000 passes and 8001 falls back to
    // 4000.
    if (freq <= 0 || freq > samplingRate_ / 2) {
        afeLog("Warning: setCrossoverConfig crossover frequency beyond limits");
        freq = samplingRate_ / 4;
    }
    if (type != kLowPass && type != kHighPass && type != kFilterBypass) {
        afeLog(
            "setCrossoverConfig: Warning--Filter type supported are only LOW_PASS (0), HIGH_PASS (1) and "
            "FILTER_BYPASS");
        type = kFilterBypass;
    }
    // Another order only draws the warning; the design below is the same whatever was asked for.
    if (order != kOrder || sections_ != kOrder) afeLog("setCrossoverConfig: Warning--Filter order is currently only 4");
    // The range starts as all channels. A channelType equal to channels_ keeps it that way, and
    // any other value outside the range does too, after a warning.
    int32_t first = 0, last = channels_ - 1;
    if (channelType >= 0 && channelType < channels_) {
        first = last = channelType;
    } else if (channelType != channels_) {
        afeLog(
            "setCrossoverConfig: Warning--chan_type can only take values between 0 and %d. Currently called with "
            "a value of %d",
            channels_, channelType);
    }
    for (int32_t c = first; c <= last; ++c) {
        BiquadDefinition *d = &record_.definitions[static_cast<size_t>(c * kDefinitionsPerChannel)];
        // Two equal second-order Butterworth sections in series give the fourth-order slope, 6 dB
        // down at the crossover frequency. The channel's other two sections stay in bypass.
        d[0] = d[1] = BiquadDefinition{type, static_cast<float>(freq), kButterworthQ, 0.0f};
        d[2] = d[3] = BiquadDefinition{kFilterBypass, static_cast<float>(freq), kButterworthQ, 0.0f};
    }
    // The whole record is passed, so channels outside first to last keep their earlier
    // definitions.
    cascade_->redesign(record_.definitions, kDefinitionsPerChannel);
    if (type == kFilterBypass) {
        applyGain(0.0f);
        crossoverBypass_ = true;
        afeLog("setCrossoverConfig: In bypass (BP_BYPASS).\n");
        return;
    }
    if (crossoverBypass_) {
        afeLog("setCrossoverConfig: Out of bypass (BP_BYPASS).\n");
        crossoverBypass_ = false;
        // Volume changes made during bypass did not reach the gain stage, so the stored index of
        // stream type 0 is looked up afresh.
        applyGain(lookUp(volumeIndex_[0], 0));
    }
}

void CrossoverGainBlock::setVolumeGainOffsets(const VolumeGainOffsets &table) {
    table_ = table;
    if (table_.numConfigs > VolumeGainOffsets::kMaxConfigs || table_.numConfigs < 0) {
        afeLog("VolumeGainOffsets: %d configurations, %d used\n", table_.numConfigs,
               std::min(std::max(table_.numConfigs, 0), VolumeGainOffsets::kMaxConfigs));
        // The loops here and in lookUp index configs up to numConfigs, so the count must be within
        // the array before either runs.
        table_.numConfigs = std::min(std::max(table_.numConfigs, 0), VolumeGainOffsets::kMaxConfigs);
    }
    afeLog("VolumeGainOffsets values:\n");
    afeLog("\tnum_configs:%d\n", table_.numConfigs);
    for (int32_t k = 0; k < table_.numConfigs; ++k) {
        afeLog("\tstream_type = %d\n", table_.configs[k].streamType);
        for (int32_t i = 0; i < VolumeGainOffsets::kSteps; ++i)
            afeLog("\t\t[%d] = %f\n", i, static_cast<double>(table_.configs[k].gains[i]));
    }
    if (!crossoverBypass_) applyGain(lookUp(volumeIndex_[0], 0));
}

float CrossoverGainBlock::lookUp(int32_t index, int32_t streamType) const {
    // Scales the volume index by 0.3, rounds to the nearest step and clamps to the table: index 50
    // gives 15.5, cut to step 15, and index 7 gives 2.6, cut to step 2.
    const int32_t step = std::min(std::max(static_cast<int32_t>(index * 0.3 + 0.5), 0), VolumeGainOffsets::kSteps - 1);
    // The first configuration with the stream type wins; without a match the gain stays at 0 dB.
    float gain = 0.0f;
    for (int32_t k = 0; k < table_.numConfigs; ++k) {
        if (table_.configs[k].streamType != streamType) continue;
        gain = table_.configs[k].gains[step];
        break;
    }
    afeLog("Getting gain: stream type = %d volume index = %d gain index = %d gain = %f\n", streamType, index, step,
           static_cast<double>(gain));
    return gain;
}

void CrossoverGainBlock::applyGain(float db) {
    gainDb_ = db;
    gain_.setGainDb(db);
}

void CrossoverGainBlock::setVolumeIndex(int32_t index, int32_t streamType) {
    const float db = lookUp(index, streamType);
    if (!crossoverBypass_) applyGain(db);
    // The index is stored even in bypass, so that the gain can be restored afterwards. Stream
    // types without a slot still set the gain but are not remembered.
    if (streamType >= 0 && streamType < kStreamSlots) volumeIndex_[streamType] = index;
}

void CrossoverGainBlock::resetGainSmoothing() { gain_.settle(); }

}  // namespace voxdsp
