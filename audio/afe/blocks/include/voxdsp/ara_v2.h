// The ARA_V2 adaptive reference canceller: for the target beams of the
// operating mode it removes what is predictable from other beams used as
// references (a multi-tap NLMS filter per target, reference slot and bin over
// the reference's recent frames); references come from a static table per
// mode or, for Bluetooth playback, from the loudest beam. It publishes two
// per-beam statistics for the group beam merger. AraV2 holds the algorithm;
// AraV2Vector supplies the five vector operations.
#ifndef VOXDSP_ARA_V2_H
#define VOXDSP_ARA_V2_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_canceller.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Turns a frame of beams into a frame in which the target beams have had their predictable part
// removed. The public process is not virtual and drives the sequence; the protected virtual
// operations do the arithmetic, and AraV2Vector overrides them without adding state. setState
// supplies the playback and activity state, and the mode picks the reference table and the tap and
// reference counts. Histories, filters and statistics persist between frames, so an object must
// stay with one stream.
class VOXDSP_API AraV2 {
public:
    static constexpr int32_t kModes = 5;
    static constexpr int32_t kStartupFrames = 625;
    static constexpr int32_t kPeriodicReset = 225000;
    static constexpr int32_t kFloorWindow = 512;
    static constexpr int32_t kGainTableSize = 128;
    static constexpr int32_t kSwitchFrames = 1250;
    static constexpr int32_t kVotes = 40;

    explicit AraV2(const ConfAraV2 &config);
    virtual ~AraV2() = default;
    AraV2(const AraV2 &) = delete;
    AraV2 &operator=(const AraV2 &) = delete;

    void reset();
    // The bool, integer and float parameters convert to one another implicitly, so swapped
    // arguments still compile; check the order at each call site.
    void setState(bool referenceActive, bool microphoneActive, int32_t spareInt, int32_t playbackPresent,
                  int32_t oxaActive, bool holdA, bool holdB, uint8_t spareByte, bool processingOff, float spareFloat,
                  float micLevelRatio, int32_t outputDeviceType);
    void process(const Frame<vcplx> &input, Frame<vcplx> &output);

    float filterScaleFactor = 1.0f;
    // Returns a reference to the member, not a snapshot: it is valid only while this object lives,
    // and its contents can change as later frames are processed.
    const std::vector<float> &ratioCopy() const { return m_ratioCopy; }
    const std::vector<float> &smoothedFloor() const { return m_floorS; }
    int32_t mode() const { return m_mode; }
    // Each beam owns a row of m_maxRefs slots; with 2 slots per beam, beam 3, slot 1 reads entry 3
    // × 2 + 1 = 7. Neither index is checked.
    int32_t mapping(int32_t beam, int32_t slot) const { return m_map[static_cast<size_t>(beam) * m_maxRefs + slot]; }
    bool dynamicActive() const { return m_dynamicActive; }
    float adaptationGain(int32_t beam) const { return m_gain[beam]; }
    static float gainTable(int32_t index);

protected:
    virtual void cancel(int32_t beam, bool filtering, int32_t taps, int32_t refs) = 0;
    virtual void scaleFilters(const std::vector<int32_t> &targets, int32_t count, float factor, int32_t taps,
                              int32_t refs) = 0;
    virtual void adaptFilters(int32_t beam, float mu, float delta, int32_t taps, int32_t refs) = 0;
    virtual void copyErrorAndTrackPower(int32_t beam) = 0;
    virtual void trackReferencePower(int32_t beam) = 0;

    size_t row(int32_t beam) const { return static_cast<size_t>(beam) * m_bins; }
    // Gives the first tap of a bin; the caller adds the tap number. With 64 bins and room for 4
    // taps, beam 2, bin 5 starts at (128 + 5) × 4 = 532.
    size_t historyAt(int32_t beam, int32_t k) const { return (static_cast<size_t>(beam) * m_bins + k) * m_maxTaps; }
    // Strides use the maximum slot and tap counts, so a mode with fewer of either leaves the
    // layout unchanged. With 2 slots, 64 bins and 4 taps, beam 1, slot 1, bin 5 starts at ((2 + 1)
    // × 64 + 5) × 4 = 788.
    size_t filterAt(int32_t beam, int32_t slot, int32_t k) const {
        return ((static_cast<size_t>(beam) * m_maxRefs + slot) * m_bins + k) * m_maxTaps;
    }

    int32_t m_beams, m_maxRefs, m_bins, m_maxTaps;
    std::vector<float> m_xRe, m_xIm, m_yRe, m_yIm, m_hRe, m_hIm, m_wRe, m_wIm, m_p, m_q, m_eRe, m_eIm, m_oRe, m_oIm;
    std::vector<int32_t> m_map;

private:
    void clearState();
    void selectReferences();
    void advanceHistory();
    void cancelAndAdapt();
    void updateErrorStatistics(int32_t beam);
    void limitError(int32_t beam);
    // Follows m_mode, which must stay within 0 to kModes - 1 because it indexes the array
    // directly.
    const std::vector<int32_t> &table() const { return m_tables[m_mode]; }

    int32_t m_mergeCount[kModes] = {}, m_refCount[kModes] = {}, m_taps[kModes] = {};
    std::vector<int32_t> m_merge[kModes];
    std::vector<int32_t> m_tables[kModes];
    // First 0 and last -1 describe an empty band until limits are set; the rank band below starts
    // the same way.
    int32_t m_errFirst = 0, m_errLast = -1;
    float m_errInv = 0.0f;
    int32_t m_rankFirst = 0, m_rankLast = -1;
    float m_rankInv = 0.0f;
    std::vector<float> m_gain, m_f1, m_f2, m_history, m_ratio, m_ratioCopy, m_floorS;
    std::vector<int32_t> m_historyIndex, m_votesPerBeam;
    std::vector<float> m_sortPower;
    std::vector<int32_t> m_sortBeam;
    int32_t m_mode = 0;
    bool m_startup = true;
    int32_t m_startupCount = 0, m_periodic = 0;
    int32_t m_loud = 0, m_quiet = 0;
    bool m_dynamicActive = false;
    float m_mu = 0.75f, m_delta = 268435456.0f;
    bool m_microphoneActive = false, m_staticFrozen = false, m_processingOff = false;
    float m_micLevelRatio = 0.0f;
};

class VOXDSP_API AraV2Vector : public AraV2 {
public:
    explicit AraV2Vector(const ConfAraV2 &config) : AraV2(config) {}

protected:
    void cancel(int32_t beam, bool filtering, int32_t taps, int32_t refs) override;
    void scaleFilters(const std::vector<int32_t> &targets, int32_t count, float factor, int32_t taps,
                      int32_t refs) override;
    void adaptFilters(int32_t beam, float mu, float delta, int32_t taps, int32_t refs) override;
    void copyErrorAndTrackPower(int32_t beam) override;
    void trackReferencePower(int32_t beam) override;
};

}  // namespace voxdsp

#endif
