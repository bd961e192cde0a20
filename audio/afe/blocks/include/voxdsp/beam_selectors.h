// The blocks that decide which beam of the microphone path goes to the
// recogniser: the SNR beam selector with its history vote and hangover, the
// SIR selector that scores beams against their null beams, the reference
// beam selector of the adaptive reference canceller, and the interference
// localiser that marks beams pointing at a steady loud noise source.
#ifndef VOXDSP_BEAM_SELECTORS_H
#define VOXDSP_BEAM_SELECTORS_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API BeamSelector {
public:
    BeamSelector(const ConfSNRBeamSelector &record, int32_t numBeams, int32_t frameLength, int32_t subBlockLength);
    virtual ~BeamSelector() = default;

    void selectBeam(const float *levels, const int32_t *allowedList, int32_t allowedCount, bool referenceMode);
    // Excludes every beam whose mark is 0.
    void markExcluded(const uint8_t *allowedMarks);

    int32_t selectedBeam = 0;
    std::vector<float> snrDb, snrLinear;
    std::vector<uint8_t> excluded;  // 1 = excluded; the owner may set or clear marks
    float average() const { return m_average; }
    int32_t holdCounter() const { return m_hold; }
    int32_t decisions() const { return m_decisions; }

private:
    void vote(bool withList);

    int32_t m_beams, m_divider, m_history, m_hangover;
    float m_fast, m_slow, m_ratio, m_noiseAdapt, m_threshold;
    std::vector<float> m_prevLevel, m_level, m_prevNoise, m_noise;
    std::vector<int32_t> m_votes, m_allowed;
    std::vector<float> m_ringSnr;
    std::vector<int32_t> m_ringBeam;
    int32_t m_position = 0;
    float m_average = 0.0f;
    int32_t m_hold = 0, m_reselect = 0, m_calls = 1;
    int32_t m_decisions = 0;
};

class VOXDSP_API SIRBeamSelector {
public:
    SIRBeamSelector(const ConfSIRBeamSelector &record, int32_t numBeams);
    virtual ~SIRBeamSelector() = default;

    // beamTable: per beam (numBeams entries) its beam index then its
    // nullsPerBeam null beams, entry after entry.
    int32_t selectBeams(const float *energies, const int32_t *beamTable, bool voteEnabled, bool levelGate);
    const std::vector<int32_t> &selected() const { return m_selected; }
    float bestSir() const { return m_bestSir; }
    int32_t bestBeam() const { return m_bestBeam; }
    const std::vector<float> &sir() const { return m_sir; }
    int32_t ringEntry(int32_t i) const { return m_ring[i]; }

private:
    int32_t m_beams, m_nulls, m_history;
    std::vector<float> m_sir;
    std::vector<int32_t> m_sortCount, m_sortBeam, m_selected, m_ring;
    float m_bestSir = 0.0f;
    int32_t m_bestBeam = 0;
};

class VOXDSP_API RefBeamSelector {
public:
    RefBeamSelector(const ConfReferenceBeamSelector &record, int32_t numBeams);
    virtual ~RefBeamSelector() = default;

    void selectReferenceBeams(const float *levels);
    int32_t refs[2] = {0, 0};
    int32_t refCount = 0;

private:
    int32_t m_beams, m_second, m_thresholdIndex, m_transition;
    float m_ratioThreshold;
    std::vector<float> m_sortLevel;
    std::vector<int32_t> m_sortBeam, m_votes;
    int32_t m_previous[2] = {0, 0};
};

class VOXDSP_API InterferenceLocalizer {
public:
    InterferenceLocalizer(const ConfInterferenceLocalizer &record, int32_t numBeams);
    virtual ~InterferenceLocalizer() = default;

    void localize(const float *levels, bool force);
    std::vector<uint8_t> allowed;  // 1 = allowed
    std::vector<float> noiseDb;
    int32_t found = 0;

private:
    int32_t m_beams, m_period, m_subset, m_countdown;
    float m_alpha, m_noiseThreshold, m_diffThreshold;
    std::vector<int32_t> m_order;
};

}  // namespace voxdsp

#endif
