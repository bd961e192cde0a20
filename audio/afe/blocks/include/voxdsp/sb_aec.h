// The sub-band acoustic echo canceller: the generic canceller's topology
// (inputs, references, tap counts, base steps, band ranges) adapted by an
// affine projection of order two per band group, with a coherence-driven
// variable step (VSS), an optional robust step limiter (RVSS), a divergence
// reset and round-robin references.
#ifndef VOXDSP_SB_AEC_H
#define VOXDSP_SB_AEC_H

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "voxdsp/conf_canceller.h"
#include "voxdsp/frame.h"
#include "voxdsp/sb_generic_canceller.h"
#include "voxdsp_export.h"

namespace voxdsp {

using Lanes = std::array<float, kBinsPerVcplx>;

// Second-order statistics of one reference in one band group and the 2×2
// inverse built from them.
struct SBAECReferenceStats {
    Lanes p0{}, p1{}, r1re{}, r1im{};
    Lanes invA{}, invB{}, invCre{}, invCim{};
};

struct SBAECInputState {
    vcplx error{};
    vcplx previousError{};  // the a-posteriori error e1
    Lanes errorPower{};
    Lanes stepTotal{};
};

struct SBAECPairStats {
    vcplx gain0{};
    vcplx gain1{};
    Lanes estimatePower{};
    vcplx correlation{};
    Lanes dtdLevel{};  // kept for an external double-talk detector
};

struct SBAECBandGroup {
    std::vector<SBAECReferenceStats> refs;  // per UseRefInfo
    std::vector<SBAECInputState> inputs;    // per adapted input
    std::vector<SBAECPairStats> pairs;      // as the generic canceller's pairs
    Lanes delta{};
    Lanes errorRatio{};
    Lanes coherenceStep{};
};

class VOXDSP_API SBAEC : public SBGenericCanceller {
public:
    explicit SBAEC(const ConfSBAEC &record);

    // One frame: input (m_nInputs channels), reference (m_nRefs channels),
    // output (one channel per adapted input; may be the input frame). With
    // gatingFlag 1 every reference follows its input's adaptation flag.
    void process(const SBFrame &input, const SBFrame &reference, SBFrame &output, int32_t gatingFlag);

    void resetCanceller();
    void resetRvss();
    // Each band group's last coherence step over the step reduction scale
    // when `steps` has one entry per band group; otherwise `steps` is emptied.
    void getStepSizes(std::vector<Lanes> &steps) const;
    // Σ of the first pair's step over all band groups and lanes.
    float getStepSizeSum() const;

    bool diverged() const { return m_diverged; }
    // Σ over all bands of |x|² per input channel and per adapted output.
    const std::vector<float> &inputEnergy() const { return m_inputEnergy; }
    const std::vector<float> &outputEnergy() const { return m_outputEnergy; }
    // Coherence of (adapted input, reference slot, band group).
    const Lanes &coherence(int32_t input, int32_t slot, int32_t group) const;
    const SBAECBandGroup &aecGroup(int32_t g) const { return m_aecGroups[g]; }

    bool vssEnabled() const { return m_enableVss; }
    bool rvssEnabled() const { return m_enableRvss; }
    bool roundRobin() const { return m_roundRobin; }
    float signalEnergyThreshold() const { return m_sigEn; }
    float correlationEnergy() const { return m_corrEner; }
    // Only the first `count` reference slots take part (1 … slot count);
    // the others keep their filters frozen, so a device change clears the
    // filters with it. Taken at the start of the next frame; safe from
    // another thread. Round robin then rotates within those slots.
    void setActiveReferenceCount(int32_t count);
    int32_t activeReferenceCount() const { return m_activeRefs; }
    // Instances of the adaptive reference path work on the previous frame.
    void setUsePreviousInput(bool on) { setInputDelay(on); }

protected:
    // The members of the family: SBAEC itself, the serial cancellers' stage
    // (no RVSS, no round robin) and the adaptive reference path's canceller;
    // each logs its own construction lines.
    enum class Variant { kSbaec, kSerialStage, kAdaptiveReference };
    struct Settings {
        bool bypass = false;
        bool enableVss = false;
        bool enableRvss = false;
        float rvssDeltaMin = 0.0f, rvssDeltaInit = 0.0f, rvssTimeConstSec = 0.0f;
        float stepSizeErrorScale = 1.0f;
        float refSigEnThresh = 0.0f;
        int32_t numRefsRoundRobin = -1;
        const char *extraLine = nullptr;  // logged before "enableVSS"
    };
    static Settings settingsOf(const ConfSBAEC &record);
    SBAEC(const ConfSBGenericCanceller &record, const Settings &settings, Variant variant);

    void clearFilters() override;
    bool bandStep(const SBFrame &input, const SBFrame &reference, SBFrame &output, int32_t g, int32_t gatingFlag,
                  bool frameFlag);
    void pushReferences(SBAECBandGroup &stats, SBCancellerBandGroup &group, const vcplx *input,
                        const vcplx *references);
    void updateCoherenceStepSizes(int32_t g);
    void updateRobustStepSizes(int32_t g);
    void rotateRoundRobinReferences();
    void applyActiveReferenceCount();
    void measureEnergy(const SBFrame &frame, int32_t channels, std::vector<float> &sums) const;
    void setUp(const ConfSBGenericCanceller &record, const Settings &settings, Variant variant);

    bool m_bypass = false;
    bool m_enableVss = false;
    bool m_enableRvss = false;
    float m_rvssDeltaMin = 0.0f;
    float m_rvssDeltaInit = 0.0f;
    float m_lambda = 0.0f;
    float m_errorScale = 1.0f;    // S
    float m_reductionScale = 1.0f;  // R
    float m_corrEner = 0.0f;
    float m_sigEn = 0.0f;
    bool m_roundRobin = false;
    int32_t m_roundRobinCount = 0;
    int32_t m_roundRobinPosition = 0;
    bool m_diverged = false;
    int32_t m_activeRefs = 0;
    std::atomic<int32_t> m_requestedActiveRefs{-1};
    std::vector<SBAECBandGroup> m_aecGroups;
    std::vector<Lanes> m_coherence;  // (input × slots + slot) × groups + group
    std::vector<float> m_inputEnergy, m_outputEnergy;
    std::vector<vcplx> m_inputCopy;  // one band group's input (the output may alias it)
};

}  // namespace voxdsp

#endif
