// Reference delay estimation: the first microphone is cross-correlated with
// the down-mixed reference over windows of 8192 samples at 2 kHz (hop 4096)
// on a worker thread of the estimator's own, and a delay confirmed over
// several windows is published; and the multi-channel delay line that delays
// the reference frames by a settable amount.
#ifndef VOXDSP_REF_DELAY_H
#define VOXDSP_REF_DELAY_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "voxdsp/aux_blocks.h"
#include "voxdsp/fft.h"
#include "voxdsp/frame.h"
#include "voxdsp/resampler.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API CrossCorrelator {
public:
    enum Normalisation : int32_t { kNone = 0, kMagnitude = 1, kReferenceMagnitude = 2 };

    CrossCorrelator(int32_t windowSize, int32_t mode);
    ~CrossCorrelator();
    CrossCorrelator(const CrossCorrelator &) = delete;
    CrossCorrelator &operator=(const CrossCorrelator &) = delete;

    // out (2N floats): Σ x[n + k]·y[n] at index k, negative lags in the upper
    // half, with the spectrum normalised by the mode.
    void correlate(const float *x, const float *y, float *out);
    int32_t windowSize() const { return m_n; }

private:
    int32_t m_n, m_mode;
    std::vector<float> m_x, m_y, m_sx, m_sy, m_z;
    FftPlan *m_forward;
    FftPlan *m_inverse;
};

class VOXDSP_API RefDelayEstimator {
public:
    static constexpr int32_t kWindow = 8192;
    static constexpr int32_t kHop = 4096;
    static constexpr int32_t kMicWindow = 12288;
    static constexpr int32_t kRefArray = 16384;
    static constexpr int32_t kCorrelation = 32768;
    static constexpr int32_t kTolerance = 80;
    static constexpr int32_t kConfirmations = 5;
    static constexpr float kAlphaCrossCorr = 0.8646647f;  // 1 − e^−2

    // Starts the worker; throws std::system_error("thread constructor failed")
    // when it cannot.
    RefDelayEstimator(int32_t referenceChannels, int32_t frameLength, int32_t micRate, int32_t refRate);
    // Stops and joins the worker.
    ~RefDelayEstimator();
    RefDelayEstimator(const RefDelayEstimator &) = delete;
    RefDelayEstimator &operator=(const RefDelayEstimator &) = delete;

    // Once per frame on the frame thread: reference channels × (refRate /
    // micRate)·L samples, microphone channel 0's first L samples.
    void process(const Frame<float> &reference, const Frame<float> &microphone);

    int32_t estimatedDelay() const { return m_estDelay.load(); }
    int32_t divergenceCounter() const { return m_divergenceCtr.load(); }
    // A window is waiting for the worker.
    bool windowPending() const { return m_windowReady.load(); }
    // Windows the worker has finished.
    int32_t windowsAnalysed() const { return m_windowsAnalysed.load(); }

private:
    void reset();
    void worker();
    void analyse();
    int32_t pickPeak();
    void validate(float candidate);
    bool referenceActive() const;

    int32_t m_refs, m_length, m_micRate, m_refRate, m_factor, m_refLength, m_decimated;
    Resampler m_downsampler;
    DecimatorBy8 m_micDecimator, m_refDecimator;
    Frame<float> m_downmix, m_resampled;
    std::vector<float> m_micCopy, m_micDecimatedFrame, m_refDecimatedFrame;
    std::vector<float> m_micWindow, m_refArray, m_refCopy, m_correlation, m_sorted;
    // The worker's peak candidates, sized once so a window allocates nothing.
    std::vector<float> m_peakValue;
    std::vector<int32_t> m_peakAt;
    int32_t m_index = 0;
    CrossCorrelator m_crossCorrelator, m_periodicity;
    float m_tracked = 0.0f, m_alternative = 0.0f;
    int32_t m_consistent = 0, m_alternativeCount = 0;
    std::atomic<int32_t> m_estDelay{0};
    std::atomic<int32_t> m_divergenceCtr{0};
    std::atomic<int32_t> m_windowsAnalysed{0};
    std::atomic<bool> m_windowReady{false};
    std::atomic<bool> m_correlationDone{false};
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stop = false;
    std::thread m_thread;
};

class VOXDSP_API RefDelayLine {
public:
    static constexpr int32_t kRing = 98304;

    RefDelayLine(int32_t channels, int32_t frameLength, int32_t samplingRate);
    // Pushes one frame, then pops one frame into out.
    void pushPop(const Frame<float> &in, Frame<float> &out);
    void setDelay(int32_t samples);
    int32_t delay() const { return m_fill.empty() ? 0 : m_fill[0]; }
    int32_t samplingRate() const { return m_rate; }

private:
    void push(int32_t channel, const float *samples, int32_t count);
    void pop(int32_t channel, float *samples, int32_t count);

    int32_t m_channels, m_length, m_rate;
    std::vector<std::vector<float>> m_rings;
    std::vector<int32_t> m_write, m_read, m_fill;
};

}  // namespace voxdsp

#endif
