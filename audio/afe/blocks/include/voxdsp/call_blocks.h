// Small blocks of the voice-call and playback paths: the downlink
// attenuator (a smoothed frame gain toward a minimum while the call asks
// for attenuation) and the channel remapper's settings object.
#ifndef VOXDSP_CALL_BLOCKS_H
#define VOXDSP_CALL_BLOCKS_H

#include <cstdint>

#include "voxdsp/conf_dynamics.h"
#include "voxdsp/conf_mixer.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API AdaptiveDLattenuator {
public:
    explicit AdaptiveDLattenuator(const AdlaConfig &config);
    virtual ~AdaptiveDLattenuator() = default;
    // One gain for the whole frame, in place; nothing below the volume step threshold.
    virtual void process(Frame<float> &frame);
    void reset();
    // Volume index 0 … 100.
    void setVolumeStep(int32_t volumeIndex) { volumeStep = volumeIndex / 10 - 1; }

    bool attenuate = false;
    float gain = 1.0f;
    float attackCoef;
    float decayCoef;
    float minGain;
    float unityGain = 1.0f;
    int32_t volumeStep = 0;
    int32_t volumeStepThreshold;
};

class VOXDSP_API ChannelReMapper {
public:
    ChannelReMapper(int32_t outputChannels, int32_t inputChannels, const ChannelRemapperConfig &config);

    int32_t outputChannels;
    int32_t inputChannels;
    float ttsOffsetDb, musicSingleOffsetDb, musicTupleOffsetDb;
    float ttsGain, musicSingleGain, musicTupleGain;
    bool bypass;
};

}  // namespace voxdsp

#endif
