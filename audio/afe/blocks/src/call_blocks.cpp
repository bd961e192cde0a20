#include "voxdsp/call_blocks.h"

#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {
float dbToFactor(float db) { return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0)); }
}  // namespace

AdaptiveDLattenuator::AdaptiveDLattenuator(const AdlaConfig &config)
    : attackCoef(config.attack), decayCoef(config.decay), minGain(config.minGain),
      volumeStepThreshold(config.volumeIndexThreshold) {}

void AdaptiveDLattenuator::reset() {
    attenuate = false;
    gain = unityGain;
    volumeStep = 0;
}

void AdaptiveDLattenuator::process(Frame<float> &frame) {
    if (volumeStep < volumeStepThreshold) return;
    if (attenuate)
        gain += (minGain - gain) * decayCoef;
    else
        gain += (unityGain - gain) * attackCoef;
    for (int32_t c = 0; c < frame.channels; ++c)
        for (int32_t i = 0; i < frame.length; ++i) frame.at(c, i) *= gain;
}

ChannelReMapper::ChannelReMapper(int32_t outputs, int32_t inputs, const ChannelRemapperConfig &config)
    : outputChannels(outputs), inputChannels(inputs), ttsOffsetDb(config.m_gainCompensationOffsetTTS_dB),
      musicSingleOffsetDb(config.m_gainCompensationOffsetMusicSingle_dB),
      musicTupleOffsetDb(config.m_gainCompensationOffsetMusicTuple_dB), ttsGain(dbToFactor(ttsOffsetDb)),
      musicSingleGain(dbToFactor(musicSingleOffsetDb)), musicTupleGain(dbToFactor(musicTupleOffsetDb)),
      bypass(config.m_bypassChannelRemapper) {
    afeLog("ChannelReMapper: Setting up ChannelRemapper... \n");
    afeLog("ChannelReMapper: Completed instantiating ChannelRemapper \n");
}

}  // namespace voxdsp
