/*
 * Estimates how far the microphone lags behind the reference, and delays multichannel audio by a
 * settable number of samples. RefDelayEstimator::process mixes down and decimates both signals
 * into sliding windows, then wakes a worker thread. The worker cross-correlates them, picks a peak
 * and checks it against earlier results before publishing a delay. Window flags pass the buffers
 * between the two threads. RefDelayLine is separate: its rings hold the samples that make up the
 * delay.
 */
#include "voxdsp/ref_delay.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>

#include "voxdsp/afe_log.h"
#include "voxdsp/denormals.h"

namespace voxdsp {
namespace {

// The reference's decimate-by-3 low-pass: a1[4], a2[4], b0[4], b1[4], b2[4].
const float kDownsampleCoefficients[20] = {
    -1.353814f,   -1.1684538f,  -1.0913172f, -0.74153686f,  // a1
    0.67048937f,  0.85192829f,  0.96150148f, 0.0f,          // a2
    0.03503995f,  0.48894411f,  0.745224f,   0.50676358f,   // b0
    0.010676595f, -0.29441375f, -0.62026364f, 0.50676358f,  // b1
    0.03503995f,  0.48894411f,  0.745224f,   0.0f,          // b2
};

// Compared with the reference's self-correlation in referenceActive.
constexpr float kActiveReference = 5.0f;
constexpr int32_t kSharpnessIndex = 409;
constexpr float kSharpness = 2.0f;
constexpr int32_t kPeriodLow = 4091, kPeriodHigh = 4101;
constexpr int32_t kCandidateOffset = 128;
constexpr int32_t kDivergenceLimit = 7;

}  // namespace

// The transforms are twice the window long, so shifted products do not wrap around. The upper
// halves of m_x and m_y are zeroed here and correlate fills just the lower halves.
CrossCorrelator::CrossCorrelator(int32_t windowSize, int32_t mode)
    : m_n(windowSize),
      m_mode(mode),
      m_x(2 * static_cast<size_t>(windowSize), 0.0f),
      m_y(2 * static_cast<size_t>(windowSize), 0.0f),
      m_sx(2 * static_cast<size_t>(windowSize) + 2, 0.0f),
      m_sy(2 * static_cast<size_t>(windowSize) + 2, 0.0f),
      m_z(2 * static_cast<size_t>(windowSize) + 2, 0.0f),
      m_forward(fftPlanCreate(2 * windowSize, 1)),
      m_inverse(fftPlanCreate(2 * windowSize, -1)) {}

CrossCorrelator::~CrossCorrelator() {
    fftPlanDestroy(m_forward);
    fftPlanDestroy(m_inverse);
}

// out receives 2 · m_n values, where out[l] belongs to x lagging y by l samples: if x is y delayed
// by 5, the peak is at out[5]. Negative lags wrap to the upper end.
void CrossCorrelator::correlate(const float *x, const float *y, float *out) {
    std::copy(x, x + m_n, m_x.begin());
    std::copy(y, y + m_n, m_y.begin());
    fftRealExecute(m_x.data(), m_sx.data(), m_forward);
    fftRealExecute(m_y.data(), m_sy.data(), m_forward);
    for (int32_t k = 0; k <= m_n; ++k) {
        const float xr = m_sx[2 * k], xi = m_sx[2 * k + 1], yr = m_sy[2 * k], yi = m_sy[2 * k + 1];
        float zr = xr * yr + xi * yi;  // X · conj(Y)
        float zi = xi * yr - xr * yi;
        float divisor = 1.0f;
        // kMagnitude keeps only the phase of each bin; kReferenceMagnitude removes the level of y
        // alone, so loud bands of y do not dominate. kNone leaves the divisor at 1.
        if (m_mode == kMagnitude) divisor = std::sqrt(zr * zr + zi * zi);
        if (m_mode == kReferenceMagnitude) divisor = std::sqrt(yr * yr + yi * yi);
        // A bin with nothing to divide by is dropped, as 0/0 would spread NaN over the whole
        // inverse transform.
        if (divisor == 0.0f) {
            zr = zi = 0.0f;
        } else if (m_mode != kNone) {
            zr /= divisor;
            zi /= divisor;
        }
        m_z[2 * k] = zr;
        m_z[2 * k + 1] = zi;
    }
    fftRealExecute(m_z.data(), out, m_inverse);
}

// The rate ratio is a whole number of at least 1: 48000 over 16000 gives 3, and a microphone rate
// of 0 gives 1. A frame of 160 microphone samples then needs 480 reference samples and decimates
// to 20.
RefDelayEstimator::RefDelayEstimator(int32_t referenceChannels, int32_t frameLength, int32_t micRate,
                                     int32_t refRate)
    : m_refs(std::max(referenceChannels, 1)),
      m_length(std::max(frameLength, 0)),
      m_micRate(micRate),
      m_refRate(refRate),
      m_factor(micRate > 0 ? std::max(refRate / micRate, 1) : 1),
      m_refLength(m_factor * m_length),
      m_decimated(m_length / DecimatorBy8::kFactor),
      m_downsampler(m_refLength, 1, m_factor, kDownsampleCoefficients, true),
      m_downmix(1, std::max(m_refLength, 1)),
      m_resampled(1, std::max(m_length, 1)),
      m_micCopy(static_cast<size_t>(m_length), 0.0f),
      m_micDecimatedFrame(static_cast<size_t>(m_decimated) + 1, 0.0f),
      m_refDecimatedFrame(static_cast<size_t>(m_decimated) + 1, 0.0f),
      m_micWindow(kMicWindow, 0.0f),
      m_refArray(kRefArray, 0.0f),
      m_refCopy(kMicWindow, 0.0f),
      m_correlation(kCorrelation, 0.0f),
      m_sorted(kCorrelation / 2, 0.0f),
      m_peakValue(static_cast<size_t>(std::max(m_refs, 1)), 0.0f),
      m_peakAt(m_peakValue.size(), 0),
      m_crossCorrelator(kWindow, CrossCorrelator::kReferenceMagnitude),
      m_periodicity(kWindow, CrossCorrelator::kNone) {
    afeLog("\nm_alphaCrossCorr: %f\n", static_cast<double>(kAlphaCrossCorr));
    afeLog("\nm_refChannelIdx: %d\n", referenceChannels < 3 ? 0 : 2);
    // The state is set before the thread starts, so the worker cannot meet it half initialised.
    reset();
    try {
        m_thread = std::thread(&RefDelayEstimator::worker, this);
    } catch (const std::system_error &e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
}

RefDelayEstimator::~RefDelayEstimator() {
    {
        // The worker gives up m_mutex only while waiting, so the flag cannot slip in between its
        // test of m_stop and the wait. This also means that destruction waits for a running
        // analysis.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stop = true;
    }
    m_condition.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

// Drops the signal history together with the tracking state, so a new estimate needs a full window
// and fresh confirmations. m_windowsAnalysed keeps counting.
void RefDelayEstimator::reset() {
    m_downsampler.reset();
    m_micDecimator.reset();
    m_refDecimator.reset();
    std::fill(m_micWindow.begin(), m_micWindow.end(), 0.0f);
    std::fill(m_refArray.begin(), m_refArray.end(), 0.0f);
    std::fill(m_correlation.begin(), m_correlation.end(), 0.0f);
    m_index = 0;
    m_windowReady = false;
    m_correlationDone = false;
    m_tracked = m_alternative = 0.0f;
    m_consistent = m_alternativeCount = 0;
    m_estDelay = 0;
    m_divergenceCtr = 0;
}

void RefDelayEstimator::process(const Frame<float> &reference, const Frame<float> &microphone) {
    // Frames too short to yield one decimated sample are ignored.
    if (m_length == 0 || m_decimated == 0) return;
    // 1. Down-mix, resample to the microphone rate, decimate by 8.
    float *mix = &m_downmix.at(0, 0);
    const int32_t refSamples = std::min(m_refLength, reference.capacity);
    // Channels are summed without scaling. If the frame holds fewer samples than m_refLength, the
    // rest stays zero.
    std::fill(mix, mix + m_refLength, 0.0f);
    for (int32_t c = 0; c < reference.channels; ++c)
        for (int32_t n = 0; n < refSamples; ++n) mix[n] += reference.at(c, n);
    const float *atMicRate = mix;
    if (m_factor > 1) {
        m_downsampler.downsample(m_downmix, m_resampled);
        atMicRate = &m_resampled.at(0, 0);
    }
    m_refDecimator.process(atMicRate, m_length, m_refDecimatedFrame.data());
    // 2. The first microphone.
    const int32_t micSamples = std::min(m_length, microphone.capacity);
    std::fill(m_micCopy.begin(), m_micCopy.end(), 0.0f);
    for (int32_t n = 0; n < micSamples && microphone.channels > 0; ++n) m_micCopy[n] = microphone.at(0, n);
    m_micDecimator.process(m_micCopy.data(), m_length, m_micDecimatedFrame.data());
    // 3. Window hand-off.
    if (m_correlationDone.load()) {
        std::copy(m_micWindow.begin() + kHop, m_micWindow.begin() + kWindow, m_micWindow.begin());
        std::copy(m_refArray.begin() + kHop, m_refArray.end(), m_refArray.begin());
        m_index -= kHop;
        m_correlationDone = false;
    }
    // A worker that has not taken the window in time: this frame is left out
    // of both windows alike, so they stay aligned.
    if (m_index + m_decimated <= kMicWindow) {
        std::copy(m_micDecimatedFrame.begin(), m_micDecimatedFrame.begin() + m_decimated, m_micWindow.begin() + m_index);
        // The reference is written kHop further in than the microphone. The samples ahead of that
        // point are older reference, which the periodicity check compares with the current one.
        std::copy(m_refDecimatedFrame.begin(), m_refDecimatedFrame.begin() + m_decimated,
                  m_refArray.begin() + kHop + m_index);
        m_index += m_decimated;
    }
    // Repeated on every frame while m_index stays this high, so a notification that finds the
    // worker busy is made up for by a later one.
    if (m_index >= kWindow) {
        m_windowReady = true;
        m_condition.notify_one();
    }
}

void RefDelayEstimator::worker() {
    const ScopedFlushDenormals flushDenormals;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        afeLog("asyncProcess : waiting...\n");
        // Catches a stop requested before the thread first got here, whose notification would
        // otherwise be missed.
        if (m_stop) return;
        m_condition.wait(lock);
        if (m_stop) return;
        // The flag is tested again because a condition variable can wake without being notified.
        while (m_windowReady.load() && !m_stop) {
            afeLog("asyncProcess : process @@@\n");
            analyse();
            m_windowReady = false;
            ++m_windowsAnalysed;
        }
    }
}

// Reads the slot where validate stores the reference's self-correlation at lag kHop. pickPeak runs
// before validate, so there the value does not yet belong to the current window.
bool RefDelayEstimator::referenceActive() const { return m_correlation[kCorrelation / 2 + kHop] > kActiveReference; }

void RefDelayEstimator::analyse() {
    // 5. Correlation, and the reference that the periodicity check needs.
    m_crossCorrelator.correlate(m_micWindow.data(), m_refArray.data() + kHop, m_correlation.data());
    // A microphone signal of inverted polarity gives a negative peak, which counts just as well.
    for (int32_t i = 0; i < kCorrelation / 2; ++i) m_correlation[i] = std::fabs(m_correlation[i]);
    // validate works on this copy, because process may move m_refArray as soon as the flag below
    // is set. The copy therefore has to come first.
    std::copy(m_refArray.begin(), m_refArray.begin() + kMicWindow, m_refCopy.begin());
    m_correlationDone = true;
    const int32_t position = pickPeak();
    // The position is in samples decimated by 8. Position 50 gives 400 − 128 = 272 samples at the
    // microphone rate; positions up to 16 give 0.
    if (position >= 0) validate(static_cast<float>(std::max(8 * position - kCandidateOffset, 0)));
}

// Returns the lag of the chosen peak, or −1 if there is none or it is out of range. The earliest
// strong peak is preferred over the highest, since a later reflection can exceed the direct path.
int32_t RefDelayEstimator::pickPeak() {
    // 6. The n largest local maxima.
    const int32_t n = static_cast<int32_t>(m_peakValue.size());
    std::vector<float> &value = m_peakValue;
    std::vector<int32_t> &at = m_peakAt;
    std::fill(value.begin(), value.end(), 0.0f);
    std::fill(at.begin(), at.end(), 0);
    const float *r = m_correlation.data();
    for (int32_t i = 0; i + 2 < kCorrelation / 2; ++i) {
        // The rise must be strict and the fall need not be, so a flat top counts once, at its
        // first sample: 1, 3, 3, 2 gives a peak at index 1.
        if (!(r[i] < r[i + 1] && r[i + 1] >= r[i + 2])) continue;
        // The weakest entry gives way to a stronger peak, so the n largest remain without sorting.
        const int32_t smallest = static_cast<int32_t>(std::min_element(value.begin(), value.end()) - value.begin());
        if (r[i + 1] > value[smallest]) {
            value[smallest] = r[i + 1];
            at[smallest] = i + 1;
        }
    }
    const int32_t main = static_cast<int32_t>(std::max_element(value.begin(), value.end()) - value.begin());
    if (value[main] == 0.0f) {
        afeLog("RefDlyEstimation: maxRxy %f maxPos %d\n", static_cast<double>(value[main]), at[main]);
        return -1;
    }
    int32_t chosen = -1;
    // Each round looks at the earliest remaining peak and takes it if it precedes the main one and
    // exceeds half its height; otherwise it is struck out with INT_MAX. With peaks 0.3 at 80, 0.5
    // at 120 and 0.9 at 300, the first fails at ratio 3 and the second is chosen at 1.8. Empty
    // entries divide by zero and fail too. With one entry the loop does not run.
    for (int32_t k = 0; k + 1 < n && chosen < 0; ++k) {
        const int32_t earliest = static_cast<int32_t>(std::min_element(at.begin(), at.end()) - at.begin());
        if (at[earliest] < at[main] && value[main] / value[earliest] < 2.0f)
            chosen = earliest;
        else if (earliest != main)
            at[earliest] = INT_MAX;
    }
    if (chosen < 0) chosen = main;
    const int32_t p = at[chosen];
    if (p > 0 && p < kHop) return p;
    // Discarded peaks count as divergence only while the reference is active; in silence they say
    // nothing about the delay.
    if (referenceActive()) ++m_divergenceCtr;
    afeLog("RefDlyEstimation Active source: discarded pos not in range %d %d\n", p, m_divergenceCtr.load());
    return -1;
}

// Takes a candidate in samples at the microphone rate through three stages. The first two can
// reject it and leave the tracking values untouched; the third compares it with the track and may
// publish it in m_estDelay.
void RefDelayEstimator::validate(float d) {
    // a. A periodic reference gives no usable delay.
    float *self = m_correlation.data() + kCorrelation / 2;
    // The second argument is the first advanced by kHop, so a reference that does not repeat peaks
    // at lag kHop. A repeating one can peak elsewhere and fails the range test below.
    m_periodicity.correlate(m_refCopy.data(), m_refCopy.data() + kHop, self);
    for (int32_t i = 0; i < kCorrelation / 2; ++i) self[i] = std::fabs(self[i]);
    const int32_t peak = static_cast<int32_t>(std::max_element(self, self + kCorrelation / 2) - self);
    if (peak < kPeriodLow || peak > kPeriodHigh) {
        afeLog("RefDlyEstimation: estDelay discarded due to position %d estDelay %d\n", peak, static_cast<int32_t>(d));
        return;
    }
    // b. The peak must stand out.
    std::copy(m_correlation.begin(), m_correlation.begin() + kCorrelation / 2, m_sorted.begin());
    // Puts the 410th largest value at index 409, with larger or equal ones before it. This
    // reorders the data, hence the copy in m_sorted.
    std::nth_element(m_sorted.begin(), m_sorted.begin() + kSharpnessIndex, m_sorted.end(), std::greater<float>());
    const float largest = *std::max_element(m_sorted.begin(), m_sorted.end());
    const float ratio = largest / m_sorted[kSharpnessIndex];
    // Written as a negation so that NaN, which 0/0 gives for an all-zero correlation, is rejected
    // too.
    if (!(ratio >= kSharpness)) {
        if (referenceActive()) ++m_divergenceCtr;
        afeLog("RefDlyEstimation Active source: estDelay discarded due to ratio %f %d %d\n", static_cast<double>(ratio),
               static_cast<int32_t>(d), m_divergenceCtr.load());
        return;
    }
    // c. Tracking.
    if (m_tracked == 0.0f) {
        // Zero stands for no track yet. The candidate becomes the track and so passes the
        // tolerance test below with a difference of 0.
        m_tracked = d;
        m_consistent = 0;
    }
    if (std::fabs(d - m_tracked) <= kTolerance) {
        // Early candidates replace the track outright. Once it is confirmed, each new one moves it
        // by the share kAlphaCrossCorr only, which evens out jitter.
        if (m_consistent >= kConfirmations) d = d * kAlphaCrossCorr + m_tracked * (1.0f - kAlphaCrossCorr);
        m_tracked = d;
        ++m_consistent;
        m_alternative = 0.0f;
        m_alternativeCount = 0;
        int32_t counter = m_divergenceCtr.load();
        // Agreement takes one off the counter: 5 becomes 4, while 9 is first cut to 7 and ends at
        // 6.
        if (counter >= 6) counter = kDivergenceLimit;
        if (counter != 0) {
            --counter;
            afeLog("RefDlyEstimation Active source: estDelay convergence detected %d\n", counter);
        }
        m_divergenceCtr = counter;
    } else {
        // Candidates away from the track form a rival series, each compared with the one before
        // it, so a slow drift still counts. A candidate that fits neither starts a new series at
        // 1.
        if (std::fabs(d - m_alternative) <= kTolerance) {
            ++m_alternativeCount;
        } else {
            m_alternativeCount = 1;
            if (referenceActive()) ++m_divergenceCtr;
            afeLog("RefDlyEstimation Active source: estDelay divergence detected %d %d\n", static_cast<int32_t>(d),
                   m_divergenceCtr.load());
        }
        m_alternative = d;
    }
    // d. Confirmation.
    if (m_alternativeCount > kConfirmations) {
        // The rival takes over together with its count, so the new track is already confirmed and
        // further candidates are smoothed at once. Both a first track and a rival need
        // kConfirmations + 1 agreeing windows before they are published.
        m_tracked = m_alternative;
        m_consistent = m_alternativeCount;
        m_alternative = 0.0f;
        m_alternativeCount = 0;
        m_estDelay = static_cast<int32_t>(m_tracked);
    } else if (m_consistent >= kConfirmations + 1) {
        m_estDelay = static_cast<int32_t>(m_tracked);
    }
    afeLog("RefDlyEstimation: estDelay %d m_estDelay %d m_divergenceCtr %d\n", static_cast<int32_t>(d),
           m_estDelay.load(), m_divergenceCtr.load());
}

RefDelayLine::RefDelayLine(int32_t channels, int32_t frameLength, int32_t samplingRate)
    : m_channels(std::max(channels, 0)),
      m_length(std::max(frameLength, 0)),
      m_rate(samplingRate),
      m_rings(static_cast<size_t>(m_channels), std::vector<float>(kRing, 0.0f)),
      m_write(static_cast<size_t>(m_channels), 0),
      m_read(static_cast<size_t>(m_channels), 0),
      m_fill(static_cast<size_t>(m_channels), 0) {}

// Writes all of count or nothing, and m_fill stays below kRing. A null samples pointer writes
// silence.
void RefDelayLine::push(int32_t c, const float *samples, int32_t count) {
    if (m_fill[c] + count >= kRing) return;  // would fill the ring: not written
    std::vector<float> &ring = m_rings[c];
    for (int32_t n = 0; n < count; ++n) {
        ring[m_write[c]] = samples ? samples[n] : 0.0f;
        m_write[c] = m_write[c] + 1 == kRing ? 0 : m_write[c] + 1;
    }
    m_fill[c] += count;
}

// Reads all of count or nothing; with too few samples stored, the target is left as it was. A null
// target discards the samples.
void RefDelayLine::pop(int32_t c, float *samples, int32_t count) {
    if (m_fill[c] < count) return;
    const std::vector<float> &ring = m_rings[c];
    for (int32_t n = 0; n < count; ++n) {
        if (samples) samples[n] = ring[m_read[c]];
        m_read[c] = m_read[c] + 1 == kRing ? 0 : m_read[c] + 1;
    }
    m_fill[c] -= count;
}

void RefDelayLine::pushPop(const Frame<float> &in, Frame<float> &out) {
    const int32_t channels = std::min(m_channels, in.channels);
    const int32_t length = std::min(m_length, in.capacity);
    // Pushing comes first, so that with an empty ring the frame goes straight through. Samples
    // already stored come out ahead of the new ones and make the delay.
    for (int32_t c = 0; c < channels; ++c) push(c, &in.at(c, 0), length);
    for (int32_t c = 0; c < std::min(m_channels, out.channels); ++c)
        if (out.capacity >= m_length) pop(c, &out.at(c, 0), m_length);
}

// Going from 100 to 160 samples appends 60 zeros behind those already queued; going back drops the
// 60 oldest. An increase that would fill the ring is refused by push, and the delay stays as it
// was.
void RefDelayLine::setDelay(int32_t samples) {
    const int32_t current = delay();
    if (samples > current) {
        for (int32_t c = 0; c < m_channels; ++c) push(c, nullptr, samples - current);
    } else if (samples < current) {
        for (int32_t c = 0; c < m_channels; ++c) pop(c, nullptr, current - samples);
    }
}

}  // namespace voxdsp
