// Spectral band levels of the processed microphone signal for the
// audio-features report: 32 bands in dB, each measured against its own
// background of 50 frames that are 60 to 109 analysis frames old.
#ifndef VOXDSP_ESP_FEATURES_H
#define VOXDSP_ESP_FEATURES_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "voxdsp/fft.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API EspFeatureExtraction {
public:
    static constexpr int32_t kFftSize = 512;
    static constexpr int32_t kBins = 256;
    static constexpr int32_t kBands = 32;
    static constexpr int32_t kBinsPerBand = 8;
    static constexpr int32_t kHop = 160;
    static constexpr int32_t kWindow = 400;
    static constexpr int32_t kRing = 1024;
    static constexpr int32_t kBackgroundFrames = 50;
    static constexpr int32_t kRecentFrames = 60;
    static constexpr int32_t kHistoryFrames = 110;
    static constexpr float kInputScale = 32768.0f;

    EspFeatureExtraction(int32_t frameLength, bool bypass);
    ~EspFeatureExtraction();
    EspFeatureExtraction(const EspFeatureExtraction &) = delete;
    EspFeatureExtraction &operator=(const EspFeatureExtraction &) = delete;

    void reset();
    void process(const Frame<float> &frame);
    // 32 band levels in dB (0 at the least).
    void getFeatures(float *values, int32_t *count);

    void setBypass(bool flag) { bypass_ = flag; }
    int64_t analysedFrames() const { return analysed_; }
    const float *latestBands() const { return latest_.data(); }

private:
    void append(const float *samples, int32_t count);
    bool read(float *destination, int32_t count);
    void analyse();

    std::mutex mutex_;
    bool bypass_;
    int32_t frameLength_;
    int32_t pending_ = 0;
    bool firstFrame_ = true;
    FftPlan *plan_;
    std::vector<float> ring_;
    int32_t writePos_ = 0, readPos_ = 0, fill_ = 0;
    std::vector<float> analysis_, hop_, window_, fftIn_, spectrum_;
    std::vector<float> history_;  // kHistoryFrames rows of kBands
    int32_t historyRow_ = 0;
    std::vector<float> backgroundSum_, latest_;
    std::vector<float> scaled_;
    int64_t analysed_ = 0;
};

}  // namespace voxdsp

#endif
