// The echo canceller of the adaptive reference path: cancels from target
// beams what is predictable from reference beams, with targets and
// references fixed or chosen every frame by the reference/target beam
// selector; coherence or energy-based step sizes with a fast start and a
// per-input freeze; an output gain between a playback and a no-playback
// limit; a reset after a configured silence.
#ifndef VOXDSP_SB_AEC_ARA_H
#define VOXDSP_SB_AEC_ARA_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/aux_blocks.h"
#include "voxdsp/conf_arbitration.h"
#include "voxdsp/sb_aec.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API VSB_AEC_ARA : public SBAEC {
public:
    explicit VSB_AEC_ARA(const ConfSB_AEC_ARA &record);

    // selectorInput: one energy per beam for the beam selector (unused
    // without dynamic selection).
    void process(const SBFrame &targets, const SBFrame &references, SBFrame &output, const float *selectorInput,
                 bool playback, int32_t silenceCounting);
    void fullReset();

    float outputGain() const { return m_gain; }
    float ratio(int32_t input) const { return m_ratio[input]; }
    bool fastAdaptation() const { return m_fast; }
    int32_t frameCounter() const { return m_frames; }
    int32_t silenceCounter() const { return m_silence; }
    bool dynamicSelection() const { return m_selector != nullptr; }
    int32_t energyStart() const { return m_start; }
    int32_t energyEnd() const { return m_end; }

private:
    static Settings settings(const ConfSB_AEC_ARA &record);
    void updateEnergyStepSizes(const SBFrame &output);

    bool m_useXCorr;
    float m_freezeThreshold, m_noiseAlpha, m_energyAlpha, m_scaleNr, m_scaleDr;
    int32_t m_start = 0, m_end = 0;
    int32_t m_fastFrames = 0, m_silenceFrames = 0;
    float m_gainStep, m_maxWithPlayback, m_maxNoPlayback;
    std::unique_ptr<RefTarBS> m_selector;
    std::vector<float> m_energy, m_noise, m_ratio;
    float m_gain;
    bool m_playback = false, m_fast = true;
    int32_t m_frames = 0, m_silence = 0;
};

}  // namespace voxdsp

#endif
