// Noise reduction of the call paths: the received-signal reducer's transform
// against scipy.signal.stft and its noise estimate against welch; both
// reducers on stationary noise with speech-like bursts; the sub-band
// estimator's forms, reports and edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "voxdsp/fft.h"
#include "voxdsp/noise_reduction.h"

namespace {

using voxdsp_test::reference;
using voxdsp_test::relativeError;

constexpr int32_t kHop = 128;
constexpr int32_t kBands = 128;
constexpr int32_t kRate = 16000;

const voxdsp_test::DspReference &ref() { return reference("nr_ref.py"); }

// A minimum-search sub-window as long as the window: the estimate keeps one
// sub-window's minimum, so shorter sub-windows follow speech longer than them.
voxdsp::RxFullbandNrConfig rxConfig() {
    voxdsp::RxFullbandNrConfig c;
    // A transform of 256 points gives the 129 bins and the hop of 128 samples that the tests below
    // count on, so nfft and kHop change together.
    c.nfft = 256;
    c.d = 80;
    c.v = 80;
    c.trainingFrames = 50;
    c.alphaSmooth = 0.7f;
    c.alphaMax = 0.96f;
    c.vadThreshold = 0.5f;
    c.vadHangover = 10;
    c.minFactor = 2.0f;
    c.divFactor = 2.0f;
    c.noiseSmooth = 0.9f;
    c.noiseControl = 1.0f;
    c.gainSmooth = 0.3f;
    c.minSnr = 0.003f;
    c.maxSnr = 100;
    c.snrSmooth = 0.98f;
    return c;
}

// Runs the reducer over `x` frame by frame; `each` sees the block after every frame.
template <typename Each>
std::vector<float> runRx(voxdsp::RxFullbandNR &nr, const std::vector<float> &x, Each each) {
    // Each turn takes one whole hop of one channel. A tail shorter than kHop is not run, so 300
    // samples give two frames and 256 output samples.
    voxdsp::Frame<float> in(1, kHop), out(1, kHop);
    std::vector<float> y;
    for (size_t f = 0; f + kHop <= x.size(); f += kHop) {
        std::copy(x.begin() + f, x.begin() + f + kHop, in.data);
        nr.process(in, out);
        y.insert(y.end(), out.data, out.data + kHop);
        // Called after process(), so whatever `each` reads from the block belongs to the frame
        // with this index, counted from 0.
        each(f / kHop);
    }
    return y;
}

// Mean square over samples from … to − 1, in dB. `to` must be greater than `from`. The 1e-30 keeps
// the logarithm finite on pure silence, which reads −300 dB.
double powerDb(const std::vector<float> &x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

TEST(RxFullbandNR, TransformMatchesScipyStft) {
    voxdsp::RxFullbandNR nr(rxConfig());
    EXPECT_EQ(nr.hop(), 128);
    EXPECT_EQ(nr.bins(), 129);
    const std::vector<float> x = ref().f32("stft_in");
    std::vector<float> ours;
    runRx(nr, x, [&](size_t frame) {
        if (frame == 0) return;  // the first frame still holds the zero half
        // Two floats for each of 129 bins, appended frame after frame, so the result lines up
        // element by element with the reference array.
        ours.insert(ours.end(), nr.spectrum().begin(), nr.spectrum().begin() + 2 * 129);
    });
    EXPECT_LT(relativeError(ref().f64("stft_out"), ours), 1e-5);
}

TEST(RxFullbandNR, NoiseEstimateWithin3dBOfWelchAfterTraining) {
    voxdsp::RxFullbandNR nr(rxConfig());
    const std::vector<float> x = ref().f32("noise_in");
    // Only the last 600 frames are averaged, well past the 50 training frames. The recording must
    // hold at least 600 frames, because the subtraction is unsigned and would wrap.
    const size_t frames = x.size() / kHop, from = frames - 600;
    std::vector<double> mean(129, 0.0);
    runRx(nr, x, [&](size_t frame) {
        if (frame < from) return;
        for (int32_t k = 0; k < 129; ++k) mean[k] += nr.noisePsd()[k];
    });
    const std::vector<double> expected = ref().f64("noise_psd");
    // Bins 0 and 128, DC and Nyquist, are left out of the comparison. The 600 matches the number
    // of frames summed above, and 3 dB allows about a factor of two in power either way.
    for (int32_t k = 1; k < 128; ++k)
        EXPECT_NEAR(10 * std::log10(mean[k] / 600.0), 10 * std::log10(expected[k]), 3.0) << "bin " << k;
}

struct Scene {
    std::vector<float> input, voice, gate;
};

Scene scene() {
    Scene s;
    const std::vector<float> noise = ref().f32("scene_noise");
    s.voice = ref().f32("scene_voice");
    s.gate = ref().f32("scene_gate");
    s.input.resize(noise.size());
    // The voice is indexed by the length of the noise, so it must be at least as long.
    for (size_t i = 0; i < noise.size(); ++i) s.input[i] = noise[i] + s.voice[i];
    return s;
}

// Windows of 200 ms in the middle of each 300 ms burst.
std::vector<std::pair<size_t, size_t>> burstWindows() {
    std::vector<std::pair<size_t, size_t>> w;
    // Bursts start every 0.6 s from 4.0 s to 9.4 s, which gives ten windows. The first spans 4.05
    // s to 4.25 s, about samples 64800 to 68000; the 50 ms left off at either end keep onset and
    // decay out of the measurement.
    for (double start = 4.0; start + 0.3 <= 10.0; start += 0.6)
        w.emplace_back(static_cast<size_t>((start + 0.05) * kRate), static_cast<size_t>((start + 0.25) * kRate));
    return w;
}

TEST(RxFullbandNR, LowersStationaryNoiseAndKeepsBurstLevels) {
    const Scene s = scene();
    voxdsp::RxFullbandNR nr(rxConfig());
    const std::vector<float> y = runRx(nr, s.input, [](size_t) {});
    // Two seconds that end where the first burst starts. The 50 training frames are over after 0.4
    // s, so the reducer has had time to settle.
    const size_t from = 2 * kRate, to = 4 * kRate;
    EXPECT_LT(powerDb(y, from, to) - powerDb(s.input, from, to), -10.0);
    // Input and output are measured over the same sample range without aligning them; the 50 ms
    // margins of the windows leave room for a shift of a few hops.
    for (const auto &w : burstWindows())
        EXPECT_NEAR(powerDb(y, w.first, w.second), powerDb(s.input, w.first, w.second), 3.0) << w.first;
}

TEST(RxFullbandNR, EdgeCases) {
    voxdsp::RxFullbandNrConfig c = rxConfig();
    // A window length of 96 has no bias factor to be found: the constructor prints the message and
    // leaves the factor at 0, while v = 80 still gets its own.
    c.d = 96;
    // The capture has to start before the reducer is built, as the message comes from its
    // constructor.
    testing::internal::CaptureStdout();
    voxdsp::RxFullbandNR unknownWindow(c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Element not found\n");
    EXPECT_EQ(unknownWindow.biasFactorD(), 0.0f);
    EXPECT_FLOAT_EQ(unknownWindow.biasFactorV(), 0.865f);

    // Silence: the dither keeps the spectrum alive, the output stays silent.
    voxdsp::RxFullbandNR nr(rxConfig());
    const std::vector<float> silence(200 * kHop, 0.0f);
    // A failed ASSERT inside the lambda leaves only the lambda, so the remaining frames still run.
    const std::vector<float> y = runRx(nr, silence, [&](size_t) {
        for (float p : nr.noisePsd()) ASSERT_TRUE(std::isfinite(p));
    });
    for (float v : y) ASSERT_LT(std::fabs(v), 1e-4f);
    // The report stays at −200 for the first 2000 calls whatever the signal.
    for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(nr.getReportSnr(), -200.0f) << i;

    // Non-finite samples enter as silence and leave nothing behind.
    voxdsp::RxFullbandNR hit(rxConfig());
    std::vector<float> bad(100 * kHop, 0.01f);
    // Samples 3000 and 3001 fall in frame 23 and sample 5000 in frame 39 of 100. The check below
    // covers the whole output, the frames that were hit included.
    bad[3000] = NAN;
    bad[3001] = INFINITY;
    bad[5000] = -INFINITY;
    const std::vector<float> recovered = runRx(hit, bad, [](size_t) {});
    for (float v : recovered) ASSERT_TRUE(std::isfinite(v));

    // Starts again from the working configuration, since c still holds the window length of 96.
    c = rxConfig();
    c.bypass = true;
    voxdsp::RxFullbandNR off(c);
    voxdsp::Frame<float> in(1, kHop), out(1, kHop);
    for (int32_t i = 0; i < kHop; ++i) in.data[i] = 0.001f * i;
    // A block shorter than the hop shows that bypass passes on the length as well as the samples.
    in.length = 100;
    off.process(in, out);
    EXPECT_EQ(out.length, 100);
    for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(out.data[i], in.data[i]);
}

// The sub-band reducer on the scene through a square-root Hann STFT of 256
// points (bins 0 … 127), measured in the sub-band domain.
voxdsp::NoiseReductorConfig nrConfig(int32_t channels) {
    voxdsp::NoiseReductorConfig c;
    c.numBands = kBands;
    c.numChannels = channels;
    c.filterWidth = 2;
    c.inputAdaptationFactor = 0.7f;
    c.noiseAdaptationFactor = 1.002f;
    c.noiseIncMin = 1e-7f;
    c.noiseAmpFactor = 10.0f;
    c.peakAdaptationFactor = 0.99f;
    c.initMag = 1.0f;
    c.derNoiseAdapt = c.derSnrAdapt = 0.999f;
    c.derNoiseEstimateMin = 1e-6f;
    c.snrCalibFactor = 4.0f;
    c.derInitFrame = 1000;
    return c;
}

std::vector<voxdsp::SBFrame> subbands(const std::vector<float> &x) {
    voxdsp::FftPlan *plan = voxdsp::fftPlanCreate(256, 1);
    // A real transform of 256 points yields 129 complex bins, hence 258 floats with real and
    // imaginary parts interleaved. The last bin is dropped below because only kBands = 128 are
    // kept.
    std::vector<float> frame(256), spectrum(258);
    std::vector<voxdsp::SBFrame> frames;
    // Frames of 256 samples advance by 128. At this overlap the squares of the square-root Hann
    // window add up to one, so the summed frame power follows the signal without ripple.
    for (size_t f = 0; f + 256 <= x.size(); f += kHop) {
        for (int32_t i = 0; i < 256; ++i)
            frame[i] = x[f + i] * std::sqrt(0.5f - 0.5f * std::cos(2.0f * 3.14159265f * i / 256.0f));
        voxdsp::fftRealExecute(frame.data(), spectrum.data(), plan);
        voxdsp::SBFrame sb(1, kBands);
        for (int32_t k = 0; k < kBands; ++k) {
            // Bands are packed four to a vector: band 5 goes to vector 1, lane 1.
            sb.at(0, k / 4).re[k % 4] = spectrum[2 * k];
            sb.at(0, k / 4).im[k % 4] = spectrum[2 * k + 1];
        }
        frames.push_back(std::move(sb));
    }
    voxdsp::fftPlanDestroy(plan);
    return frames;
}

double framePower(const voxdsp::SBFrame &f) { return f.bandEnergy(0, 0, kBands); }

TEST(NoiseReductor, LowersStationaryNoiseAndKeepsBurstLevels) {
    const Scene s = scene();
    const std::vector<voxdsp::SBFrame> in = subbands(s.input);
    voxdsp::NoiseReductor nr(nrConfig(1));
    voxdsp::SBFrame out(1, kBands);
    double noiseIn = 0, noiseOut = 0;
    std::vector<double> burstIn(burstWindows().size()), burstOut(burstWindows().size());
    for (size_t f = 0; f < in.size(); ++f) {
        nr.process(in[f], out);
        // The middle of the 256-sample frame decides which stretch it counts for. Frame 249 is
        // centred on sample 32000 and is the first one in the noise measurement.
        const size_t centre = f * kHop + 128;
        if (centre >= 2 * kRate && centre < 4 * kRate) {
            noiseIn += framePower(in[f]);
            noiseOut += framePower(out);
        }
        const auto windows = burstWindows();
        for (size_t w = 0; w < windows.size(); ++w)
            if (centre >= windows[w].first && centre < windows[w].second) {
                burstIn[w] += framePower(in[f]);
                burstOut[w] += framePower(out);
            }
    }
    EXPECT_LT(10 * std::log10(noiseOut / noiseIn), -10.0);
    // One-sided, unlike the full-band test: only a loss of more than 3 dB in a burst fails.
    for (size_t w = 0; w < burstIn.size(); ++w) EXPECT_GT(10 * std::log10(burstOut[w] / burstIn[w]), -3.0) << w;
    EXPECT_GT(nr.getSnrEstimate(), 0.0f);  // counted as the first of derInitFrame calls
}

TEST(NoiseReductor, EstimatorExternalNoiseAndReports) {
    const std::vector<voxdsp::SBFrame> in = subbands(ref().f32("scene_noise"));
    voxdsp::NoiseReductor estimator(nrConfig(1));
    for (size_t f = 0; f < 300; ++f) estimator.estimate(in[f]);
    // The frame is not touched; peak gains are 1; the noise follows the input.
    const float *noise = estimator.getNoiseEstimates()[0];
    for (int32_t k = 0; k < kBands; ++k) {
        EXPECT_EQ(estimator.getGains()[0][k], 1.0f);
        EXPECT_GT(noise[k], 0.0f);
        EXPECT_LE(noise[k], estimator.channel(0).timeSmoothed[k]);
    }
    // Driven by that estimate with unit weights: gains below 1 on the noise;
    // a blend toward zero targets lowers them further.
    voxdsp::NoiseReductor driven(nrConfig(1));
    std::vector<float> weights(kBands, 1.0f), zeros(kBands, 0.0f);
    const float *noiseArrays[] = {noise};
    const float *weightArrays[] = {weights.data()};
    voxdsp::SBFrame out(1, kBands);
    driven.processWithNoiseEstimate(in[300], out, noiseArrays, weightArrays, -1.0f);
    // Copied, because the next call on `driven` computes new gains in the same vector.
    const std::vector<float> unblended = driven.channel(0).gains;
    driven.setBlendTargets(zeros.data());
    driven.processWithNoiseEstimate(in[300], out, noiseArrays, weightArrays, 0.5f);
    double sumUnblended = 0, sumBlended = 0;
    for (int32_t k = 0; k < kBands; ++k) {
        ASSERT_LE(driven.channel(0).gains[k], 1.0f);
        sumUnblended += unblended[k];
        sumBlended += driven.channel(0).gains[k];
    }
    EXPECT_LT(sumBlended, sumUnblended);
    // No estimate at all: the frame passes unchanged.
    driven.processWithNoiseEstimate(in[301], out, nullptr, nullptr, -1.0f);
    // Compared bit for bit over the whole storage, so even a gain of almost 1 would fail.
    EXPECT_EQ(std::memcmp(out.data, in[301].data, sizeof(voxdsp::vcplx) * out.total), 0);

    // Reports: 5.0 through the first derInitFrame calls, −200 while held and
    // for the first 2000 gated calls.
    voxdsp::NoiseReductorConfig c = nrConfig(1);
    c.derInitFrame = 3;
    voxdsp::NoiseReductor reports(c);
    reports.process(in[0], out);
    // The count is of report calls, not of frames: with one frame processed and derInitFrame = 3,
    // three calls read 5.0 and the fourth gives another value.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(reports.getSnrEstimate(), 5.0f);
    EXPECT_NE(reports.getSnrEstimate(), 5.0f);
    for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(reports.getGatedSnrEstimate(), -200.0f);
    reports.setSnrHold(true);
    // The 2000 gated calls are used up by the loop above, so here the −200 is owed to the hold.
    EXPECT_EQ(reports.getGatedSnrEstimate(), -200.0f);
}

TEST(NoiseReductor, BypassNanAndAllChannels) {
    voxdsp::NoiseReductorConfig c = nrConfig(2);
    c.bypass = true;
    voxdsp::NoiseReductor nr(c);
    voxdsp::SBFrame in(2, kBands), out(2, kBands);
    for (int32_t k = 0; k < kBands; ++k) {
        // Channel 0 has only real parts and channel 1 only imaginary ones of another size, so
        // swapped channels or parts would show in the comparison.
        in.at(0, k / 4).re[k % 4] = 0.5f;
        in.at(1, k / 4).im[k % 4] = -0.25f;
    }
    nr.process(in, out);
    EXPECT_EQ(std::memcmp(in.data, out.data, sizeof(voxdsp::vcplx) * in.total), 0);
    EXPECT_TRUE(nr.getBypass());
    nr.setBypass(false);
    EXPECT_FALSE(nr.getBypass());
    // Goes back to the configured value, which is true here, and undoes the setBypass(false)
    // above.
    nr.restoreBypass();
    EXPECT_TRUE(nr.getBypass());

    // Bypass has to be off again, or the non-finite values would never reach the estimator.
    nr.setBypass(false);
    // Hits band 13 of channel 0 and, on the next line, band 30 of channel 1. The same damaged
    // frame is then processed five times, so gains and noise must stay finite without a good frame
    // in between.
    in.at(0, 3).re[1] = NAN;
    in.at(1, 7).im[2] = INFINITY;
    for (int32_t f = 0; f < 5; ++f) nr.process(in, out);
    for (int32_t ch = 0; ch < 2; ++ch)
        for (int32_t k = 0; k < kBands; ++k) {
            ASSERT_TRUE(std::isfinite(nr.channel(ch).gains[k])) << ch << " " << k;
            ASSERT_TRUE(std::isfinite(nr.channel(ch).noise[k]));
        }
}

}  // namespace
