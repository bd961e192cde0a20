// Chained sub-band echo cancellers: VSBAEC_RRC, one canceller stage of the
// SBAEC family without robust step control that works only on its adaptation
// band groups; the serial AEC, stages run one after another on chosen
// microphones each against its own references; and the residual-reference
// canceller, a serial AEC followed per microphone by a stage whose reference
// is the serial AEC's echo estimate a few frames late.
#ifndef VOXDSP_SERIAL_AEC_H
#define VOXDSP_SERIAL_AEC_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/conf_canceller.h"
#include "voxdsp/frame.h"
#include "voxdsp/sb_aec.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API VSBAEC_RRC : public SBAEC {
public:
    VSBAEC_RRC(const ConfSBAEC &record, bool useExternalDTD, bool saveDTDLevel);

    // In place or not; band groups outside the adaptation range are not written.
    void process(const SBFrame &input, const SBFrame &reference, SBFrame &output);
    // The master adaptation flag and every adapted input's enable flag.
    void setAdaptationMaster(bool on);
    // values[4g … 4g + 3] of every band group g.
    void getDTDLevels(float *values, int32_t pairIndex) const;
    void setDTDLevels(const float *values);

private:
    bool m_useExternalDTD, m_saveDTDLevel;
    int32_t m_firstGroup = 0, m_lastGroup = -1;
};

class VOXDSP_API SerialAEC {
public:
    explicit SerialAEC(const ConfSerialAEC &record);
    virtual ~SerialAEC() = default;

    void process(const SBFrame &microphones, const SBFrame &references, SBFrame &output);
    void setAdaptation(bool on);
    int32_t stageCount() const { return static_cast<int32_t>(m_stages.size()); }
    VSBAEC_RRC &stage(int32_t i) { return *m_stages[i]; }
    const std::vector<int32_t> &micIndices() const { return m_mics; }

protected:
    std::vector<std::unique_ptr<VSBAEC_RRC>> m_stages;
    std::vector<int32_t> m_mics;
    std::vector<std::vector<int32_t>> m_refs;
    int32_t m_bands;
    SBFrame m_micWork, m_refWork, m_spare;
};

class VOXDSP_API ResidualReferenceCanceller : public SerialAEC {
public:
    explicit ResidualReferenceCanceller(const ConfRRCAEC &record);

    void process(const SBFrame &microphones, const SBFrame &references, SBFrame &output);
    void setAdaptation(bool on);
    void setEnable(bool on);
    void setFreeze(bool on);
    // 10·log10(input / output energy) over the adaptation bins of channel 0.
    float getERLE() const;
    int32_t roundRobinPhase() const { return m_phase; }
    VSBAEC_RRC &residualStage(int32_t i) { return *m_residual[i]; }

    // The full-band impulse response of the serial stages' filters. The
    // entries of band b are serial stage b's reference slots with their bin
    // ranges; extract fills the full-band spectrum from the sub-band taps of
    // one adapted input, finish turns it into TailLen samples.
    void prepareImpulseResponse(std::vector<float> &response) const;
    void extractImpulseResponse(int32_t input, int32_t band);
    void finishImpulseResponse(std::vector<float> &response);
    int32_t tapsPerBand() const { return m_tapsPerBand; }
    int32_t oversampling() const { return m_oversampling; }

private:
    static float bandEnergy(const SBFrame &frame, int32_t lo, int32_t hi);
    struct IrEntry {
        int32_t stage, slot, first, last;
    };

    std::vector<std::unique_ptr<VSBAEC_RRC>> m_residual;
    int32_t m_lo = 0, m_hi = 0;
    int32_t m_delayFrames = 0;
    bool m_roundRobin = false, m_freeze = false, m_enable = true;
    int32_t m_phase = 0;
    SBFrame m_micCopy, m_estimate, m_delayed, m_single, m_singleRef;
    std::vector<vcplx> m_ring;
    int32_t m_ringWrite = 0, m_ringRead = 0, m_ringFill = 0;
    float m_inputEnergy = 0.0f, m_outputEnergy = 0.0f;
    int32_t m_tailLength = 0, m_tapsPerBand = 0, m_oversampling = 0;
    std::vector<std::vector<IrEntry>> m_irEntries;
    std::vector<float> m_irTaps, m_irSpectrum, m_irFull, m_irTime;
};

}  // namespace voxdsp

#endif
