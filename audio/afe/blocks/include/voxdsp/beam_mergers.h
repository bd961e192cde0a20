// The blocks that merge beams of the microphone path into one signal: the
// full-band SNR metric per beam, the group beam merger and its second
// version with per-playback-mode group tables, the merger of the adaptive
// reference canceller's outputs, and the aligned beam merger's settings.
#ifndef VOXDSP_BEAM_MERGERS_H
#define VOXDSP_BEAM_MERGERS_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Reduces the beams of the microphone path to a single frame, with weights derived from per-beam
// statistics. The classes are independent of each other and each is built from its own settings
// record. AllBandSNRBeamMetric turns beam energies into an array of metrics, the form of input
// GroupBeamMerger takes; GroupBeamMergerV2 works from a ratio and a floor per beam and is told the
// playback state separately. Levels, votes and the previous choice persist between calls, so each
// object must see one stream in order.
class VOXDSP_API AllBandSNRBeamMetric {
public:
    AllBandSNRBeamMetric(const ConfAllBandSNRBeamMetric &record, int32_t numBeams);
    virtual ~AllBandSNRBeamMetric() = default;
    // Both pointers come without a length; the beam count is the one given to the constructor.
    void computeMetrics(const float *energies, float *metrics);

private:
    int32_t m_beams;
    float m_fast, m_slow, m_noiseAdapt, m_ratio;
    std::vector<float> m_level, m_noise, m_prevLevel, m_prevNoise;
    int32_t m_calls = 0;
};

class VOXDSP_API GroupBeamMerger {
public:
    GroupBeamMerger(const ConfGroupBeamMerger &record, int32_t blocks);
    virtual ~GroupBeamMerger() = default;
    void merge(const Frame<vcplx> &beams, Frame<vcplx> &out, const float *metrics, float *weightsOut);
    int32_t getCentreBeam() const;
    int32_t previousGroup() const { return m_previous; }
    // A square matrix, one row per group p: with 5 groups, p = 2, g = 3 reads entry 13. The -1
    // that previousGroup() returns at the start is not a valid p, as the size_t cast would turn it
    // into an index far out of range.
    float overlap(int32_t p, int32_t g) const { return m_overlap[static_cast<size_t>(p) * m_groups.size() + g]; }

private:
    std::vector<std::vector<int32_t>> m_groups;
    int32_t m_beamsPerGroup;
    std::vector<float> m_gainBias, m_overlap, m_weights;
    float m_coefScale;
    int32_t m_previous = -1;
    int32_t m_blocks;
};

class VOXDSP_API GroupBeamMergerV2 {
public:
    static constexpr int32_t kVoteLimit = 125;
    static constexpr int32_t kBestBeamHold = 3;

    GroupBeamMergerV2(const ConfBeamGroupSelection &record, int32_t blocks);
    virtual ~GroupBeamMergerV2() = default;

    void setPlaybackState(bool groupPlay, bool freeze, bool playing, int32_t deviceType);
    void reset();
    void process(const float *ratio, const float *floor, float *weightsOut, const Frame<vcplx> &beams,
                 Frame<vcplx> &out);
    int32_t selectBestBeam(const float *ratio);
    int32_t getInputCount() const { return 1; }
    // Several beam frames, each weighted by its gain and the members' weights.
    virtual void mergeInputs(const Frame<vcplx> *const *inputs, int32_t count, Frame<vcplx> &out, const float *gains,
                             const float *memberWeights, int32_t group);

    int32_t mode() const { return m_mode; }
    int32_t currentGroup() const { return m_group; }
    int32_t centreBeam() const { return m_centre; }
    int32_t votes(int32_t group) const { return m_votes[group]; }

private:
    struct Table {
        std::vector<float> gains;
        std::vector<int32_t> indices;  // groups × members
    };
    // Looks up the beam in the table of the current mode, so the same group number can mean other
    // beams after a mode change. With 3 members per group, group 2, k = 1 reads entry 2 × 3 + 1 =
    // 7.
    int32_t member(int32_t group, int32_t k) const { return m_tables[m_mode].indices[static_cast<size_t>(group) * m_members + k]; }

    int32_t m_groupCount, m_members, m_beams, m_blocks;
    Table m_tables[5];
    int32_t m_mode = 0, m_group = 0, m_centre = 0;
    std::vector<int32_t> m_votes;
    std::vector<float> m_weights, m_scale;
    bool m_playing = false, m_groupPlay = false, m_freeze = false;
    int32_t m_deviceType = 1;
    // The hold starts at its full count of 3 rather than at zero.
    int32_t m_bestBeam = 0, m_hold = kBestBeamHold;
};

class VOXDSP_API SerialARA_BeamMerger {
public:
    SerialARA_BeamMerger(const ConfSNRBeamMerger &record, int32_t numBeams, int32_t bins, int32_t samplingRate,
                         int32_t subBlockLength);
    virtual ~SerialARA_BeamMerger() = default;
    // bandEnergies: numBeams rows of bins/4 entries.
    void merge(const Frame<vcplx> &beams, Frame<vcplx> &out, const float *bandEnergies, int32_t currentBeam,
               bool speechActive);
    float fullBandWeight(int32_t beam) const { return m_w[beam]; }
    float noiseShare(int32_t beam) const { return m_rho[beam]; }
    float speech(int32_t beam) const { return m_speech[beam]; }
    int32_t frames() const { return m_frames; }

private:
    int32_t m_beams, m_entries, m_start, m_end;
    float m_inv, m_threshold, m_alphaNoise, m_alphaSpeech, m_kn, m_ke, m_kv;
    int32_t m_fastFrames;
    float m_biasOn, m_bestOn, m_biasOff, m_bestOff;
    std::vector<float> m_energy, m_noise, m_rho, m_speech, m_slowNoise, m_snr, m_w;
    // m_W and the per-beam m_w read by fullBandWeight are separate members that differ only in
    // case.
    std::vector<float> m_v, m_x, m_y, m_z, m_W;
    int32_t m_frames = 0;
    bool m_fast = true;
};

// Takes no audio frames: its interface sets state, resets and reports block counts.
class VOXDSP_API AlignedBeamMerger {
public:
    AlignedBeamMerger(const ConfAlignedBeamMerger &record, int32_t numBeams, int32_t bins, int32_t samplingRate);
    virtual ~AlignedBeamMerger() = default;
    void setState(int32_t referencePresent, int32_t diagnosticsActive);
    void reset();
    int32_t activeBlocks() const { return m_activeBlocks; }
    int32_t processMaxBlocks() const { return m_processMax; }

private:
    int32_t m_blocks, m_processMax, m_activeBlocks;
    int32_t m_referencePresent = 0, m_diagnostics = 0;
    std::vector<float> m_energy, m_slowEnergy;
    std::vector<float> m_positions;
};

}  // namespace voxdsp

#endif
