// The second-generation sub-band echo canceller: per microphone, active
// reference and sub-band a multi-block adaptive filter whose echo estimate is
// subtracted from the microphone, with a logistic step table driven by the
// caller's state, a fast phase after every reset, noise-floor trackers and a
// divergence flag. AEC_V2 owns the data and the per-frame flow; AecV2Vector
// supplies the four vector operations.
#ifndef VOXDSP_AEC_V2_H
#define VOXDSP_AEC_V2_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_canceller.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Cancels echo frame by frame: the caller passes playback and permission state to setState, then
// the microphone and reference frames to process. The flow and the storage sit in the base class,
// while AecV2Vector fills in the four pure virtual operations on the protected arrays and adds no
// state of its own. Reference history and its normalised form are stored per reference and shared
// by the microphones; filters, errors and trackers are kept per microphone. Filters, counters and
// smoothed powers carry over between frames, so one object belongs to one stream whose frames
// arrive in order.
class VOXDSP_API AEC_V2 {
public:
    static constexpr int32_t kBlockLength = 128;
    static constexpr int32_t kStepTableSize = 128;
    static constexpr int32_t kFloorHistory = 128;
    static constexpr int32_t kFastPhaseFrames = 1875;
    // Equals 120 × kFastPhaseFrames (120 × 1875 = 225000), so changing either constant alone
    // changes the share of the period a fast phase takes.
    static constexpr int32_t kFastPhasePeriod = 225000;
    static constexpr int32_t kCounterLimit = 1251;

    // The values 0 to 4 match the five entries of m_routeCounts; a further route needs that array
    // enlarged as well.
    enum Route : int32_t { kRouteNoPlayback = 0, kRouteInternal = 1, kRouteLineOut = 2, kRouteOxa = 3, kRouteBluetooth = 4 };

    explicit AEC_V2(const ConfAEC_V2 &config);
    virtual ~AEC_V2() = default;
    AEC_V2(const AEC_V2 &) = delete;
    AEC_V2 &operator=(const AEC_V2 &) = delete;

    // Takes no microphone index because the history and normalisation arrays are laid out per
    // reference.
    virtual void normalizeReference() = 0;
    virtual void estimateEcho(const std::vector<float> &micRe, const std::vector<float> &micIm, bool enable,
                              int32_t mic, int32_t activeRefs) = 0;
    virtual void adaptFilters(int32_t mic, float step, int32_t activeRefs) = 0;
    virtual void smoothErrorPower(const float *errRe, const float *errIm, float *errPowerSmoothed,
                                  float *outSpectrum) = 0;

    void reset();
    // Once per frame before process.
    void setState(bool permitA, bool permitB, bool playing, bool oxaRoute, bool freezeFirst, bool freezeSecond,
                  bool noAdaptation, float stepFactorA, float stepFactorB, int32_t deviceCode);
    // Sub-band frames (mics × bins/4 and refs × bins/4 groups); the output
    // may be the microphone frame.
    void process(const Frame<vcplx> &mic, const Frame<vcplx> &ref, Frame<vcplx> &out);

    bool divergenceDetected() const { return m_diverged; }
    float erleSmoothed(int32_t mic) const;
    float erleInstant(int32_t mic) const;

    static float stepTable(int32_t index);
    int32_t route() const { return m_route; }
    int32_t activeRefs() const { return m_activeRefs; }
    bool fastPhase() const { return m_fastPhase; }
    float lastStep(int32_t mic) const { return m_steps[mic]; }
    float adaptationFactorA() const { return m_factorA; }
    float adaptationFactorB() const { return m_factorB; }
    int32_t bins() const { return m_bins; }
    int32_t blocks() const { return m_blocks; }
    int32_t errorBandStart() const { return m_errStart; }
    int32_t errorBandStop() const { return m_errStop; }

protected:
    // Blocks run fastest, so the taps of one bin lie next to each other. With 64 bins and 4
    // blocks, r = 1, k = 2, t = 3 gives (64 + 2) × 4 + 3 = 267. The cast comes first so that the
    // products are formed in size_t.
    size_t historyIndex(int32_t r, int32_t k, int32_t t) const {
        return (static_cast<size_t>(r) * m_bins + k) * m_blocks + t;
    }
    // The stride uses m_refs, not the number of active references, so filters keep their place
    // when that number changes. With 2 references, 64 bins and 4 blocks, m = 1, r = 1, k = 2, t =
    // 3 gives ((2 + 1) × 64 + 2) × 4 + 3 = 779.
    size_t filterIndex(int32_t m, int32_t r, int32_t k, int32_t t) const {
        return ((static_cast<size_t>(m) * m_refs + r) * m_bins + k) * m_blocks + t;
    }

    int32_t m_mics, m_refs, m_bins, m_blocks;
    float m_delta = 0.0f;
    float m_refPowerWeight = 80.0f;
    // The weights sum to 1, so a recursive average built from them settles at the level of a
    // steady input: from 100 with input 200, one step gives 98.7 + 2.6 = 101.3.
    float m_errSmoothOld = 0.987f, m_errSmoothNew = 0.013f;
    std::vector<float> m_histRe, m_histIm, m_normRe, m_normIm;  // [refs][bins][blocks]
    std::vector<float> m_filtRe, m_filtIm;                       // [mics][refs][bins][blocks]
    std::vector<float> m_refPower;                               // [refs][bins]
    std::vector<float> m_totalRefPower;                          // [bins]
    std::vector<float> m_errRe, m_errIm;                         // [mics][bins]
    // Has no microphone dimension, unlike m_errRe, so there is room for one microphone's estimate
    // at a time.
    std::vector<float> m_estRe, m_estIm;                         // [bins]

private:
    void trackStep(int32_t m);
    void measure(const Frame<vcplx> &frame, int32_t channels, std::vector<float> &inst, std::vector<float> &smooth,
                 std::vector<float> &instSum, std::vector<float> &smoothSum);

    int32_t m_routeCounts[5] = {};
    // Stop below start makes the band empty until real limits are set.
    int32_t m_errStart = 0, m_errStop = -1;
    float m_bandWeight = 0.0f;
    int32_t m_activeRefs = 0;
    // Starts at -1, outside the Route values, so it must not be used as an index before a route is
    // set.
    int32_t m_route = -1;
    bool m_fastPhase = true;
    int32_t m_fastCounter = 0, m_periodCounter = 0;
    float m_mu = 0.75f;
    bool m_adapt = true;
    bool m_permitA = false, m_permitB = false, m_freeze = false, m_noAdaptation = false;
    float m_stepProduct = 0.0f;
    int32_t m_lowCounter = 0, m_highCounter = 0;
    double m_floorAccumulator = 0.0;
    float m_factorA = 1.0f, m_factorB = 1.0f;
    bool m_diverged = false;

    std::vector<float> m_micWorkRe, m_micWorkIm;          // [mics][bins]
    std::vector<float> m_outSpectrum;                      // [mics][bins] interleaved
    std::vector<float> m_errPower, m_errPowerSmoothed;     // [mics][bins]
    std::vector<float> m_band, m_slowBand, m_floor, m_ratio, m_minimum, m_spare;  // [mics]
    std::vector<float> m_floorHistory;                     // [mics][128]
    std::vector<int32_t> m_floorIndex;
    std::vector<float> m_steps;
    std::vector<float> m_micPower, m_micPowerSmoothed, m_outPower, m_outPowerSmoothed;  // [ch][bins]
    std::vector<float> m_micSum, m_micSumSmoothed, m_outSum, m_outSumSmoothed;          // [ch]
};

class VOXDSP_API AecV2Vector : public AEC_V2 {
public:
    explicit AecV2Vector(const ConfAEC_V2 &config) : AEC_V2(config) {}

    void normalizeReference() override;
    void estimateEcho(const std::vector<float> &micRe, const std::vector<float> &micIm, bool enable, int32_t mic,
                      int32_t activeRefs) override;
    void adaptFilters(int32_t mic, float step, int32_t activeRefs) override;
    void smoothErrorPower(const float *errRe, const float *errIm, float *errPowerSmoothed, float *outSpectrum) override;
};

}  // namespace voxdsp

#endif
