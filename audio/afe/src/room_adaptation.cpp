// roomAdaptationSetup: the room adaptation front end from the
// "RoomAdaptation" path, sized by the global definitions' room values.
#include "room_adaptation.h"

#include <algorithm>

#include "generic_afe.h"
#include "mic_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_equaliser.h"

namespace voxdsp {
namespace {

constexpr const char *kRoomPath = "RoomAdaptation";
constexpr float kEnergyStart = 1e-5f;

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
    // The room detector itself ("RAD") joins once its block exists.
    return 1;
}

}  // namespace voxdsp
