// The state of the wake-word residual echo suppression ("RES" of the
// microphone path): per-microphone histories and per-block working arrays
// sized from the filter bank, with band limits, time constants and thresholds
// derived from the record. It has no per-frame operation of its own.
#ifndef VOXDSP_SB_WW_RES_H
#define VOXDSP_SB_WW_RES_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_room_res.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API SBWWRES {
public:
    static constexpr int32_t kWorkArrays = 10;
    static constexpr int32_t kBlockArrays = 6;
    static constexpr float kScale = 8388608.0f;  // 2^23

    SBWWRES(const ConfSBWWRES &record, int32_t bins, int32_t frameLength);
    void reset();

    const std::vector<int32_t> &micIndices() const { return m_micIndices; }
    int32_t mics() const { return static_cast<int32_t>(m_micIndices.size()); }
    int32_t blocks() const { return m_blocks; }
    int32_t historyLength() const { return m_historyLength; }
    float serThreshold() const { return m_serThreshold; }
    float timeConstant(int32_t i) const { return m_timeConstants[i]; }
    float blockWidthHz() const { return m_blockWidth; }
    int32_t bandLow() const { return m_bandLow; }
    int32_t bandHigh() const { return m_bandHigh; }
    int32_t groupCount() const { return m_groups; }
    float scale() const { return kScale; }
    // history(mic, block, frame)
    float history(int32_t mic, int32_t block, int32_t frame) const {
        return m_history[(static_cast<size_t>(mic) * m_blocks + block) * m_historyLength + frame];
    }
    const std::vector<vcplx> &work(int32_t i) const { return m_work[i]; }
    const std::vector<vcplx> &blockArray(int32_t i) const { return m_blockArrays[i]; }
    const std::vector<vcplx> &blockTriples() const { return m_triples; }
    float micWeight(int32_t mic) const { return m_weights[mic]; }

private:
    std::vector<int32_t> m_micIndices;
    int32_t m_blocks = 0, m_historyLength = 0;
    float m_serThreshold = 0.0f;
    float m_timeConstants[3] = {};
    float m_blockWidth = 0.0f;
    int32_t m_bandLow = 0, m_bandHigh = 0, m_groups = 0;
    std::vector<float> m_history;
    std::vector<vcplx> m_work[kWorkArrays];
    std::vector<float> m_weights;
    std::vector<vcplx> m_blockArrays[kBlockArrays];
    std::vector<vcplx> m_triples;  // [block][3]
};

}  // namespace voxdsp

#endif
