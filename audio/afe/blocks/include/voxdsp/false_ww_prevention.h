// Flags frames in which a detected wake word probably came from the device's
// own playback: the echo canceller's echo-return-loss figure is watched
// against the playback volume (fast and slow means, variance, a decaying
// hold), and an optional sub-band double-talk detector adds a second flag.
#ifndef VOXDSP_FALSE_WW_PREVENTION_H
#define VOXDSP_FALSE_WW_PREVENTION_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_room_res.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API FalseWWPrevention {
public:
    static constexpr int32_t kHistoryLength = 375;
    static constexpr int64_t kSamplesPerFrame = 128;
    static constexpr int64_t kWarmUpSamples = 48000;

    FalseWWPrevention(const FalseWWPreventionConfig &config, int32_t bins);

    // Power of every bin, four per block; a spectrum of another size clears
    // the bin buffer.
    void setBinPowers(const float *blocks, int32_t blockCount);
    // level: the first microphone's echo-return-loss figure (dB); volume: 0..100.
    void process(float level, int32_t volume);
    void setInputFlag(bool flag) { m_inputFlag = flag; }
    bool inputFlag() const { return m_inputFlag; }
    // Whether the audio metadata is encoded: the configured default until
    // the front end stores the call state.
    void setEncodingState(int32_t state) { m_encodingState = state; }
    int32_t encodingState() const { return m_encodingState; }

    int32_t decision() const { return m_decisionFlag; }
    float level() const { return m_level; }
    int32_t dtdFlag() const { return m_dtdFlag; }
    // The first two SB-DTD bands' mean powers and thresholds (band 1 reads
    // 100.0 when fewer than two bands are configured, band 0 reads 0 when
    // none is).
    void dtdDiagnostics(float values[4]) const;

    struct HistoryEntry {
        int32_t level = 0;
        int32_t flag = 0;
    };
    const HistoryEntry &history(int32_t i) const { return m_history[i]; }
    int32_t historyIndex() const { return m_historyIndex; }
    int64_t sampleCount() const { return m_samples; }
    int64_t laterSampleCount() const { return m_laterSamples; }
    float variance() const { return m_variance; }
    float hold() const { return m_hold; }

private:
    void thresholds(int32_t volume, float *doubleTalk, float *singleTalk) const;
    void updateDoubleTalkDetector();

    struct Band {
        int32_t start = 0;
        int32_t count = 0;
        float threshold = 0.0f;
        float mean = 0.0f;
    };

    bool m_enable = false;
    bool m_enableDtd = false;
    float m_alphaFast = 0.0f, m_alphaSlow = 0.0f, m_clipHigh = 0.0f, m_clipLow = 0.0f;
    float m_varianceThreshold = 0.0f, m_timeConst = 0.0f, m_holdThreshold = 0.0f;
    float m_doubleTalk[FalseWWPreventionConfig::kVolumeSteps] = {};
    float m_singleTalk[FalseWWPreventionConfig::kVolumeSteps] = {};
    std::vector<Band> m_bands;
    std::vector<float> m_binPower;
    float m_fast = 0.0f, m_slow = 0.0f, m_second = 0.0f, m_variance = 0.0f, m_hold = 0.0f;
    int32_t m_candidate = 0, m_decision = 0, m_decisionFlag = 0;
    float m_level = 0.0f;
    bool m_inputFlag = true;
    int32_t m_encodingState = 1;
    HistoryEntry m_history[kHistoryLength];
    int32_t m_historyIndex = 0;
    int64_t m_samples = 0, m_laterSamples = 0;
    std::vector<uint8_t> m_hangover;
    int32_t m_hangoverIndex = 0, m_hangoverSum = 0;
    int32_t m_dtdFlag = 0;
};

}  // namespace voxdsp

#endif
