// The microphone path's false-wake window: the false-wake decision and level
// of every sub-block of the current ASR frame, and its summary for the
// device-arbitration data and the 16-bit output's metadata.
#ifndef VOXDSP_FALSE_WAKE_WINDOW_H
#define VOXDSP_FALSE_WAKE_WINDOW_H

#include <cstdint>
#include <vector>

#include "voxdsp_export.h"

namespace voxdsp {

class FalseWWPrevention;

// The arbitration feature record, in field order.
struct ArbitrationFeatures {
    uint8_t valid = 0;
    float averageLevel = 0.0f;
    int32_t wakeDecision = 0;
    // The false-wake block's SB-DTD band means and thresholds (0 without it).
    float falseWakeValue[4] = {};
};

// What getVADInfo fills: the same summary.
struct VadInfo : ArbitrationFeatures {};

class VOXDSP_API FalseWakeWindow {
public:
    // One entry per sub-block of an ASR frame, cleared.
    void resize(int32_t frames);
    int32_t frames() const { return static_cast<int32_t>(m_decision.size()); }
    void set(int32_t subBlock, int32_t decision, float level);

    // wakeDecision: at least half of the entries flagged; averageLevel: the
    // levels' sum over the entry count; the four values from `block` when
    // there is one. An empty window reports 0 and 0. The result is also kept
    // as the last one.
    void summarise(const FalseWWPrevention *block, ArbitrationFeatures *out);
    const ArbitrationFeatures &last() const { return m_last; }

private:
    std::vector<int32_t> m_decision;
    std::vector<float> m_level;
    ArbitrationFeatures m_last;
};

}  // namespace voxdsp

#endif
