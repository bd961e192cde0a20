// The device-arbitration measurement of a microphone frame: the microphones
// high-passed and analysed by the microphone path's own stages, microphone 0
// synthesised back to samples, and the voice activity detectors of "best to
// listen" and "best to answer" run over the result.
#include <algorithm>
#include <cstring>

#include "afe_control.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/denormals.h"

namespace voxdsp {

// Sized once after the build, so the measurement never allocates.
void GenericAFE::buildArbitrationStage() {
    AfeControl &c = controlState();
    if (!c.bestToListen && !c.bestToAnswer) return;
    if (!micPath || !micPath->micAnalysis || micPath->deciRate <= 0 || m_frameLen <= 0) return;
    MicPath &p = *micPath;
    const ConfDFTFilterBank &synthesis = p.synthesisBank.m_filterPtr ? p.synthesisBank : p.filterBank;
    c.arbitrationSynthesis.reset(new SynthesisFront(1, synthesis, 0));
    c.arbitrationSB = SBFrame(1, p.numBands);
    c.arbitrationTime = Frame<float>(1, p.deciRate);
    c.arbitrationFrame = Frame<float>(1, m_frameLen);
}

void GenericAFE::processArbitration(Frame<float> &mic) {
    const ScopedFlushDenormals flushDenormals;
    AfeControl &c = controlState();
    if (!c.arbitrationSynthesis || !micPath || !micPath->micHpf || !mic.data) return;
    MicPath &p = *micPath;
    const int32_t L = p.deciRate;
    const int32_t mics = std::min(mic.channels, p.micWork.channels);
    const int32_t length = std::min({mic.length, mic.capacity, c.arbitrationFrame.capacity});
    Frame<float> &scratch = c.arbitrationFrame;
    for (int32_t b = 0; b + L <= length; b += L) {
        for (int32_t ch = 0; ch < mics; ++ch) std::memcpy(&p.micWork.at(ch, 0), &mic.at(ch, b), sizeof(float) * L);
        p.micHpf->process(p.micWork, p.micWork);
        p.micAnalysis->process(p.micWork, p.micSB);
        std::memcpy(&c.arbitrationSB.at(0, 0), &p.micSB.at(0, 0), sizeof(vcplx) * c.arbitrationSB.capacity);
        c.arbitrationSynthesis->synthesiseAll(c.arbitrationSB, c.arbitrationTime);
        std::memcpy(&scratch.at(0, b), &c.arbitrationTime.at(0, 0), sizeof(float) * L);
    }
    scratch.length = length - length % std::max(L, 1);
    if (c.bestToListen) c.bestToListen->process(scratch);
    if (c.bestToAnswer) c.bestToAnswer->process(scratch);
}

}  // namespace voxdsp
