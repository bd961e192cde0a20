// roomAdaptationSetup: the room adaptation front end from the
// "RoomAdaptation" path, sized by the global definitions' room values.
#include "room_adaptation.h"

#include <algorithm>
#include <cmath>

#include "generic_afe.h"
#include "mic_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp/denormals.h"

namespace voxdsp {
namespace {

constexpr const char *kRoomPath = "RoomAdaptation";
constexpr float kEnergyStart = 1e-5f;
// The room detector's sub-bands are at the processing rate of the path.
constexpr int32_t kRoomRate = 16000;
constexpr float kEnergyKeep = 0.999f;
constexpr float kEnergyAdd = 0.0009999871f;
constexpr float kPresentFloor = 1e-8f;

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The reference activity detector of the microphone path over the room
// path's reference sub-block.
bool roomReferencePresent(RoomAdaptationPath &r) {
    float largest = 0.0f;
    for (int32_t c = 0; c < r.numRefs && c < r.refSub.channels; ++c) {
        float e = r.referenceEnergy[c];
        for (int32_t j = 0; j < r.refSub.capacity; ++j) e = kEnergyKeep * e + kEnergyAdd * r.refSub.at(c, j) * r.refSub.at(c, j);
        if (!std::isfinite(e)) e = kEnergyStart;
        r.referenceEnergy[c] = e;
        largest = std::max(largest, e);
    }
    return largest >= kPresentFloor;
}

}  // namespace

int GenericAFE::roomAdaptationSetup(const void *) {
    roomPath.reset(new RoomAdaptationPath());
    RoomAdaptationPath &r = *roomPath;
    r.numMics = std::max(globals.radNumSendIn, 0);
    r.numRefs = std::max(globals.radNumRef, 0);
    r.frameLength = std::max(globals.radInputMicFrameLength, 0);
    vizivOraLog("%d %d\n", r.numMics, r.numRefs);
    r.referenceEnergy.assign(static_cast<size_t>(r.numRefs), kEnergyStart);
    if (JsonNode *node = parser.findModule(kRoomPath, "FilterBank", 1)) {
        readDftFilterBank(parser, node, &r.filterBank, &r.synthesisBank, &r.filterCoefficients);
        requireFilterBankStorage(r.filterBank, std::max(r.numMics, r.numRefs));
        r.deciRate = r.filterBank.m_deciRate;
        r.numBands = r.filterBank.m_fftLen / 2;
        r.framesPerCall = r.deciRate != 0 ? r.frameLength / r.deciRate : 0;
        vizivOraLog("RoomAdaptation: m_deciRate = %d m_framesPerCall = %d  bands =%d\n", r.deciRate, r.framesPerCall,
                    r.numBands);
        if (filterBankUsable(r.filterBank, r.filterCoefficients) && r.numMics > 0) {
            r.micSB = SBFrame(r.numMics, r.numBands);
            r.refSB = SBFrame(std::max(r.numRefs, 1), r.numBands);
            r.micAnalysis.reset(new AnalysisBank(r.numMics, r.filterBank));
            r.refAnalysis.reset(new AnalysisBank(std::max(r.numRefs, 1), r.filterBank));
        } else {
            vizivOraLog("RoomAdaptation: the filter bank is not usable; no analysis banks\n");
        }
    }
    if (JsonNode *node = parser.findModule(kRoomPath, "HPF", 1)) {
        bool bypass = false;
        readBiquadBlock(parser, node, &r.hpfCoefficients, &bypass);
        if (r.hpfCoefficients.count >= kBiquadSetFloats && r.frameLength > 0) {
            r.micHpf.reset(new BiquadCascadeFilter(r.frameLength, r.numMics, 1, r.hpfCoefficients.floats(), true, bypass));
            r.refHpf.reset(new BiquadCascadeFilter(r.frameLength, r.numRefs, 1, r.hpfCoefficients.floats(), true, bypass));
            r.micFrame = Frame<float>(std::max(r.numMics, 1), r.frameLength);
            r.refFrame = Frame<float>(std::max(r.numRefs, 1), r.frameLength);
        }
    }
    if (JsonNode *node = parser.findModule(kRoomPath, "MicDelay", 1)) {
        vizivOraLog("Room Adaptation Mic Delay Line:\n");
        readTimeDelay(node, &r.micDelayRecord);
        r.micDelayRecord.m_numChannels = r.numMics;
        r.micDelayRecord.m_frameLen = r.frameLength;
        printTimeDelay(r.micDelayRecord);
        if (r.micDelayRecord.m_nSamplesToDelay >= 0 && r.frameLength > 0) {
            DelayLineConfig line;
            line.channels = r.numMics;
            line.delay = r.micDelayRecord.m_nSamplesToDelay;
            line.frameLength = r.frameLength;
            r.micDelay.reset(new DelayLine(line));
        } else {
            vizivOraLog("MicDelay: a delay of %d samples cannot be made; the microphones pass undelayed\n",
                        r.micDelayRecord.m_nSamplesToDelay);
        }
    }
    if (JsonNode *node = parser.findModule(kRoomPath, "RAD", 1)) {
        readAutoRad(parser, r.numMics, r.numRefs, kRoomRate, r.filterBank, node, &r.radRecord);
        if (r.radRecord.m_separateRadAecDefined)
            r.detector.reset(new RoomPositionDetector(r.radRecord, makeRrcResponseSource(r.radRecord.rrc)));
        else
            vizivOraLog("Room Adaptation is defined but no AEC found");
    }
    if (r.micFrame.capacity == 0 && r.frameLength > 0) {
        r.micFrame = Frame<float>(std::max(r.numMics, 1), r.frameLength);
        r.refFrame = Frame<float>(std::max(r.numRefs, 1), r.frameLength);
    }
    if (r.deciRate > 0) {
        r.micSub = Frame<float>(std::max(r.numMics, 1), r.deciRate);
        r.refSub = Frame<float>(std::max(r.numRefs, 1), r.deciRate);
    }
    return 1;
}

// One frame of the room adaptation front end: the microphones (the frame's
// first channels) and the references (the channels after them) are
// delayed, taken into sub-bands and, while the reference plays outside
// diagnostics and calls, shown to the room detector.
int GenericAFE::processRoomDetection(int32_t value, Frame<float> &mic) {
    const ScopedFlushDenormals flushDenormals;
    if (value <= 0) return value;
    if (!roomPath || !roomPath->micAnalysis || roomPath->deciRate <= 0 || !mic.data) return 0;
    RoomAdaptationPath &r = *roomPath;
    const int32_t length = std::min(r.frameLength, mic.capacity);
    if (mic.channels < r.numMics + r.numRefs || r.micFrame.channels < r.numMics || r.micFrame.capacity < length) {
        vizivOraLog("processRoomDetection: %d channels of %d samples do not hold %d microphones and %d references\n",
                    mic.channels, mic.capacity, r.numMics, r.numRefs);
        return 0;
    }
    for (int32_t c = 0; c < r.numMics; ++c)
        for (int32_t j = 0; j < length; ++j) r.micFrame.at(c, j) = finiteOrZero(mic.at(c, j));
    for (int32_t c = 0; c < r.numRefs; ++c)
        for (int32_t j = 0; j < length; ++j) r.refFrame.at(c, j) = finiteOrZero(mic.at(r.numMics + c, j));
    if (r.micDelay) r.micDelay->process(r.micFrame, r.micFrame);
    int result = 0;
    for (int32_t offset = 0; offset + r.deciRate <= length; offset += r.deciRate) {
        for (int32_t c = 0; c < r.micSub.channels && c < r.micFrame.channels; ++c)
            for (int32_t j = 0; j < r.deciRate; ++j) r.micSub.at(c, j) = r.micFrame.at(c, offset + j);
        for (int32_t c = 0; c < r.refSub.channels && c < r.refFrame.channels; ++c)
            for (int32_t j = 0; j < r.deciRate; ++j) r.refSub.at(c, j) = r.refFrame.at(c, offset + j);
        r.micAnalysis->process(r.micSub, r.micSB);
        r.refAnalysis->process(r.refSub, r.refSB);
        const bool present = roomReferencePresent(r);
        if (!r.detector) {
            result = present ? 1 : 0;
            continue;
        }
        result = 1;
        if (!present || diagnosticsRunning() || callActive()) continue;
        const int32_t channel = std::min(std::max(globals.radMicChannel, 0), std::max(r.numMics - 1, 0));
        micpath::copySubbandChannel(r.micSB, channel, r.micSB, 0);
        r.detector->process(r.micSB, r.refSB);
        reportRoomMode(*r.detector, r.lastMode);
    }
    return result;
}

}  // namespace voxdsp
