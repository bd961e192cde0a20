// Small blocks of the voice-call and playback paths: the FlexBF framing
// (128-sample frames in, 512-sample engine blocks, output one block late),
// the downlink attenuator (a smoothed frame gain toward a minimum while the
// call asks for attenuation) and the channel remapper's settings object.
#ifndef VOXDSP_CALL_BLOCKS_H
#define VOXDSP_CALL_BLOCKS_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_dynamics.h"
#include "voxdsp/conf_mixer.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// The voice-call beam former's framing: four frames of four microphones and
// one reference make a block for the FlexBF engine; the engine's output goes
// out frame by frame one block later. The engine works on 128-sample frames
// of 4 microphones and 1 reference only: other counts are logged, missing
// channels stay silent and extra ones are ignored; another frame length
// leaves the engine idle and the output silent.
class VOXDSP_API FlexBF {
public:
    FlexBF(int32_t numMics, int32_t numRefs, int32_t frameLength);
    void reset();
    void process(const Frame<float> &mic, const Frame<float> &ref, Frame<float> &out);
    // No ASR block is ever ready: logs and silences the frame.
    void readAsrOutput(Frame<float> &frame);
    // Mean of the echo gain mask of the last block.
    float getAuxAverage() const;

    int32_t mode = 1;
    int32_t frameLength;
    int32_t blockLength;
    int32_t framesPerBlock = 4;
    int32_t outputSlot = 0;
    int32_t inputSlot = 0;
    int32_t numMics;
    int32_t numRefs;
    std::vector<float> micBlock, refBlock, outBlock, auxOut, asrBlock, asrCopy;
    bool asrReady = false;
    bool asrActive = false;
    int32_t asrSlot = 0;

private:
    bool engineFits() const;
    void runEngine(int32_t reset);
};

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
