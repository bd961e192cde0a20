// The AEC and ARA level monitor ("AECARAUtilsV2"): time-domain power of the
// echo reference and of the microphones, smoothed fast and slow, published
// as activity flags and level ratios for the echo canceller and the adaptive
// reference canceller; a per-second histogram of the microphone level over a
// training window giving the share of high-level time; the playback route.
#ifndef VOXDSP_AEC_ARA_UTILS_H
#define VOXDSP_AEC_ARA_UTILS_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_arbitration.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API AecAraUtilsV2 {
public:
    static constexpr int32_t kRing = 128;

    AecAraUtilsV2(const ConfAECARAUtilsV2 &record, int32_t fftLength, int32_t sampleRate);

    void updateReference(const Frame<float> &reference);
    void updateMicrophone(const Frame<float> &microphone);
    void updateLevelSections(bool force);
    void setRoute(bool oxaActive, int32_t deviceType);
    void reset();

    bool isReferenceActive() const { return m_refActive; }
    bool isMicrophoneActive() const { return m_micActive; }
    bool isMicrophoneAverageActive() const { return m_micAverageActive; }
    bool hasReferenceFrame() const { return m_refSeen; }
    float micLevelRatio() const { return m_micRatio; }
    float referenceRatio() const { return m_refRatio; }
    float highShare() const { return m_pHigh; }
    float lowShare() const { return m_pLow; }
    int32_t routeMode() const { return m_mode; }
    float lastMinimum() const { return m_lastMinimum; }
    int32_t secondsStored() const { return m_filled; }

private:
    float pushMinimum(float value);
    static float meanSquare(const Frame<float> &frame);

    float m_refThreshold, m_refFast, m_refSlow;
    float m_micThreshold, m_micAverageThreshold, m_micFast, m_micSlow;
    float m_high, m_low, m_sectionThreshold, m_margin, m_divisor;
    int32_t m_framesPerSecond, m_window;
    float m_refFastPower = 0, m_refSlowPower = 0, m_micFastPower = 0, m_micSlowPower = 0;
    float m_refRatio = 1.0f, m_micRatio = 1.0f;
    bool m_refActive = false, m_refActiveCopy = false, m_refSeen = false, m_micActive = false,
         m_micAverageActive = false;
    int32_t m_mode = 0;
    int32_t m_counts[3] = {};
    int32_t m_frames = 0;
    std::vector<float> m_seconds[3];
    int32_t m_writeIndex = 0, m_filled = 0;
    float m_sums[3] = {};
    float m_ring[kRing] = {};
    int32_t m_ringIndex = 0;
    float m_lastMinimum = 0.0f;
    float m_pHigh = 0.0f, m_pLow = 1.0f;
};

}  // namespace voxdsp

#endif
