// The room adaptation front end: the separate analysis chain built from the
// "RoomAdaptation" path of "AFE.cfg" for the room detector (filter bank,
// high-pass filters, microphone delay and the frames they work in).
#ifndef VOXDSP_ROOM_ADAPTATION_H
#define VOXDSP_ROOM_ADAPTATION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/filter_bank.h"
#include "voxdsp/frame.h"
#include "voxdsp/gain_stages.h"
#include "voxdsp/room_detector.h"

namespace voxdsp {

struct RoomAdaptationPath {
    int32_t numMics = 0;
    int32_t numRefs = 0;
    int32_t frameLength = 0;
    int32_t deciRate = 0;
    int32_t framesPerCall = 0;
    int32_t numBands = 0;
    ConfDFTFilterBank filterBank, synthesisBank;
    AlignedBuffer filterCoefficients, hpfCoefficients;
    TimeDelayConfig micDelayRecord;
    std::vector<float> referenceEnergy;
    SBFrame micSB, refSB;
    Frame<float> micFrame, refFrame;
    std::unique_ptr<AnalysisBank> micAnalysis, refAnalysis;
    std::unique_ptr<BiquadCascadeFilter> micHpf, refHpf;
    std::unique_ptr<DelayLine> micDelay;
    // The room detector ("RAD") and the sub-blocks it is fed in.
    RadConfig radRecord;
    std::unique_ptr<RoomPositionDetector> detector;
    Frame<float> micSub, refSub;
    int32_t lastMode = -1;
};

}  // namespace voxdsp

#endif
