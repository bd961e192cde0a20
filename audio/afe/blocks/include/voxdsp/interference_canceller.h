// The interference canceller (SBAIC, module "AIC") and the adaptive beam
// former (VSBABF, modules "ABF", "ABFNonPlayback", "EVD_BeamFormer"): both
// form fixed beams from the microphones and run the generic sub-band
// canceller on them. SBAIC removes echo (references from the reference frame)
// and interference (references among the beams) with a variable leak, round
// robin and a divergence monitor; VSBABF cancels beams from other beams with a
// variable step, round robin and an immediate divergence reset.
#ifndef VOXDSP_INTERFERENCE_CANCELLER_H
#define VOXDSP_INTERFERENCE_CANCELLER_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "voxdsp/conf_canceller.h"
#include "voxdsp/frame.h"
#include "voxdsp/sb_generic_canceller.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Beam i of a band group = Σ over the last K frames of the M microphones
// (oldest first) of value × coefficient; the coefficients of (group, beam)
// follow in history order, K·M blocks of four complex lanes.
class VOXDSP_API SubbandFixedBeams {
public:
    SubbandFixedBeams(int32_t bands, int32_t mics, int32_t beams, int32_t taps, const float *coefficients,
                      int32_t coefficientFloats);
    // micGroup: the group's M microphone blocks; beams: N blocks.
    void process(int32_t group, const vcplx *micGroup, vcplx *beams);
    void reset();

private:
    int32_t m_groups, m_mics, m_beams, m_taps;
    std::vector<vcplx> m_coefficients, m_history;
};

class VOXDSP_API SBAIC : public SBGenericCanceller {
public:
    static constexpr int32_t kAecdWindow = 1000;
    static constexpr int32_t kAecdEvents = 3;

    // coefficientFloats: the length of the fixed beam former's coefficients.
    SBAIC(const ConfSBAIC &record, int32_t coefficientFloats);

    void process(const SBFrame &microphones, const SBFrame &references, SBFrame &output);
    void reset();
    void setActiveReferenceCount(int32_t count);
    void setActiveInputSource(int32_t value) { m_inputSource = value; }
    int32_t activeInputSource() const { return m_inputSource; }

    float leak() const { return m_leak; }
    bool diverged() const { return m_diverged; }
    const std::vector<float> &beamPower() const { return m_beamPower; }
    const std::vector<float> &outputBandPower() const { return m_outSum; }
    const std::vector<float> &inputBandPower() const { return m_inSum; }

private:
    void roundRobin();
    void updateLeak(const SBFrame &microphones);

    SubbandFixedBeams m_fixed;
    std::vector<vcplx> m_beams;
    SBFrame m_aux;
    int32_t m_aecSlots = 0, m_ancSlots = 0, m_activeRefs = 0, m_aecRoundRobin = 0, m_ancRoundRobin = 0;
    float m_ancLeaky = 1.0f;
    bool m_roundRobin = false;
    int32_t m_aecIndex = 0, m_ancIndex = 0;
    int32_t m_powerLo = 0, m_powerHi = 0;
    float m_alpha = 0.0f;
    std::vector<float> m_p, m_s;
    float m_leak = 0.9999f;
    bool m_variableLeak = false;
    int32_t m_inputSource = 0;
    int32_t m_aecdFrames = 0, m_aecdEvents = 0;
    bool m_diverged = false;
    std::vector<float> m_inSum, m_outSum, m_beamPower, m_auxPower, m_auxPowerSmoothed, m_auxSum;
};

class VOXDSP_API VSBABF : public SBGenericCanceller {
public:
    VSBABF(const ConfSBABF &record, int32_t coefficientFloats);

    void process(const SBFrame &microphones, SBFrame &output);
    void setEnabled(bool flag) override;
    bool diverged() const { return m_diverged; }
    float stepAverage(int32_t input, int32_t slot) const { return m_a[static_cast<size_t>(input) * refsPerInput() + slot]; }

private:
    void variableStep();
    void roundRobin();

    SubbandFixedBeams m_fixed;
    std::vector<vcplx> m_beams;
    bool m_enableVss, m_enableRoundRobin;
    float m_alpha, m_reg, m_att, m_rel, m_minSnr, m_maxSnr, m_mid, m_slope;
    int32_t m_vssLo = 0, m_vssHi = -1, m_powerLo = 0, m_powerHi = 0;
    std::vector<float> m_a, m_inSum, m_outSum, m_groupOut;
    int32_t m_rrIndex = 0;
    bool m_enabledFlag = true;
    bool m_diverged = false;
    std::mutex m_lock;
};

}  // namespace voxdsp

#endif
