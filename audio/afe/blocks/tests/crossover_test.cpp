// The four-band crossover against scipy: every tabulated section against
// scipy.signal.butter, the bands of noise against scipy.signal.sosfilt, the
// all-pass sum of the bands, bypass, frequency selection and bad frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/crossover.h"

namespace {

using voxdsp::CrossoverSection;
using voxdsp::FilterBank;
using voxdsp::Frame;
using voxdsp_test::reference;

const voxdsp_test::DspReference &ref() { return reference("crossover_ref.py"); }

// Each row holds sample rate, crossover index and frequency, then three sections of five
// coefficients.
constexpr int kTableColumns = 3 + 15;
constexpr int kDelay = 3;
// Leaves a factor of 2.5 above the 4e-5 of rounding noise noted in the comparison with sosfilt.
constexpr double kBandTolerance = 1e-4;
constexpr double kPi = 3.14159265358979323846;

// Coefficients are compared by position, so the reference must use the block's order: the two
// feedback terms first, then the three feedforward terms, as response() reads them.
void expectSection(const CrossoverSection &got, const double *expected, const std::string &what) {
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], expected[k], 1e-6) << what << " coefficient " << k;
}

TEST(Crossover, EveryTabulatedSectionMatchesButter) {
    const std::vector<double> table = ref().f64("table");
    ASSERT_EQ(table.size() % kTableColumns, 0u);
    // An empty table would let the loop below pass without checking anything.
    ASSERT_GT(table.size(), 0u);
    for (size_t row = 0; row < table.size(); row += kTableColumns) {
        const double *r = &table[row];
        const int32_t fs = static_cast<int32_t>(r[0]), which = static_cast<int32_t>(r[1]);
        const float fc = static_cast<float>(r[2]);
        // A new bank per row keeps a selection from an earlier row from hiding a failed one. No
        // audio is processed, so a frame of 16 is enough.
        FilterBank bank(1, 16, fs);
        bank.setCrossover(fc, which);
        const std::string what = std::to_string(fs) + " Hz, crossover " + std::to_string(which) + " at " +
                                 std::to_string(static_cast<int>(fc));
        // Shows that the requested frequency was taken. An unlisted one falls back to the default,
        // and the coefficient mismatches that follow would be harder to read.
        EXPECT_EQ(bank.crossoverHz(which), static_cast<int32_t>(fc)) << what;
        expectSection(bank.lowPass(which), r + 3, what + " low-pass");
        expectSection(bank.highPass(which), r + 8, what + " high-pass");
        expectSection(bank.allPass(which), r + 13, what + " all-pass");
    }
}

// The name is also the prefix of the reference arrays, such as default_in and default_band0_ch1,
// so it must match them.
struct SplitCase {
    std::string name;
    int32_t fs;
    float low, mid, high;
};

// Runs the reference input through the bank in frames; returns bands per channel.
std::vector<std::vector<float>> runBands(FilterBank &bank, const std::vector<float> &in, int32_t channels,
                                         int32_t frame) {
    // The input is planar, one whole channel after the other: sample i of channel c is in[c *
    // total + i]. A tail shorter than a frame is dropped.
    const int32_t total = static_cast<int32_t>(in.size()) / channels;
    // Outputs are grouped by band, then by channel: with two channels, band 3 of channel 1 is
    // index 3 * 2 + 1 = 7.
    std::vector<std::vector<float>> out(FilterBank::kBands * channels);
    Frame<float> input(channels, frame), output(FilterBank::kBands * channels, frame);
    for (int32_t start = 0; start + frame <= total; start += frame) {
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < frame; ++i) input.at(c, i) = in[c * total + start + i];
        bank.process(input, output);
        for (int32_t ch = 0; ch < FilterBank::kBands * channels; ++ch)
            for (int32_t i = 0; i < frame; ++i) out[ch].push_back(output.at(ch, i));
    }
    return out;
}

TEST(Crossover, BandsMatchSosfiltThreeSamplesLate) {
    constexpr int32_t kChannels = 2, kFrame = 480;
    const SplitCase runs[] = {
        {"default", 48000, 75, 165, 2250}, {"tuned", 48000, 100, 500, 4000}, {"wide", 16000, 115, 1750, 7500}};
    for (const SplitCase &run : runs) {
        FilterBank bank(kChannels, kFrame, run.fs);
        bank.setCrossover(run.low, FilterBank::kLow);
        bank.setCrossover(run.mid, FilterBank::kMiddle);
        bank.setCrossover(run.high, FilterBank::kHigh);
        // The bands are compared index by index with no shift, so the reference arrays must
        // already contain the bank's delay of three samples.
        const auto bands = runBands(bank, ref().f32(run.name + "_in"), kChannels, kFrame);
        for (int32_t b = 0; b < FilterBank::kBands; ++b) {
            for (int32_t c = 0; c < kChannels; ++c) {
                const std::string name = run.name + "_band" + std::to_string(b) + "_ch" + std::to_string(c);
                const std::vector<double> expected = ref().f64(name);
                const std::vector<float> &got = bands[b * kChannels + c];
                // Single-precision recursion noise of the 75 Hz sections at
                // 48 kHz reaches 4e-5 on this noise of RMS 0.3.
                ASSERT_EQ(got.size(), expected.size()) << name;
                // Keeps the largest error, so that a bad band gives one message instead of one per
                // sample.
                double worst = 0.0;
                for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
                EXPECT_LT(worst, kBandTolerance) << name;
            }
        }
    }
}

// Response of one section at w radians per sample: feedforward terms s[2] to s[4] over 1 plus
// feedback terms s[0] and s[1]. At w = 0 it is (s[2] + s[3] + s[4]) / (1 + s[0] + s[1]). The float
// coefficients are evaluated in double, so their rounding stays visible while the evaluation adds
// almost none.
std::complex<double> response(const CrossoverSection &s, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return (double(s[2]) + double(s[3]) * z1 + double(s[4]) * z2) / (1.0 + double(s[0]) * z1 + double(s[1]) * z2);
}

// The whole length goes through as one frame, so the bank must have been built for frames of at
// least this length.
std::vector<std::vector<float>> impulseBands(FilterBank &bank, int32_t length) {
    std::vector<float> impulse(static_cast<size_t>(length), 0.0f);
    impulse[0] = 1.0f;
    return runBands(bank, impulse, 1, length);
}

TEST(Crossover, ImpulseLeavesEveryBandThreeSamplesLateAndSumsToAnAllPass) {
    constexpr int32_t kLength = 16384;
    for (const int32_t fs : {16000, 48000}) {
        FilterBank bank(1, kLength, fs);
        const auto bands = impulseBands(bank, kLength);
        std::vector<double> sum(kLength, 0.0);
        for (int32_t b = 0; b < FilterBank::kBands; ++b) {
            // Exact comparison is right here: nothing of the input may reach the output before the
            // delay has passed, and at sample 3 each band must respond.
            for (int32_t i = 0; i < kDelay; ++i) EXPECT_EQ(bands[b][i], 0.0f) << "band " << b << " sample " << i;
            EXPECT_NE(bands[b][kDelay], 0.0f) << "band " << b;
            for (int32_t i = 0; i < kLength; ++i) sum[i] += bands[b][i];
        }
        // The sum's response as the single-precision sections define it:
        // rounding the coefficients to float moves the low crossover's DC
        // gain by up to 0.012 dB at 48 kHz, below 40 Hz.
        const CrossoverSection &lo0 = bank.lowPass(FilterBank::kLow), &hi0 = bank.highPass(FilterBank::kLow);
        const CrossoverSection &lo1 = bank.lowPass(FilterBank::kMiddle), &hi1 = bank.highPass(FilterBank::kMiddle);
        const CrossoverSection &lo2 = bank.lowPass(FilterBank::kHigh), &hi2 = bank.highPass(FilterBank::kHigh);
        const CrossoverSection &ap1 = bank.allPass(FilterBank::kMiddle), &ap2 = bank.allPass(FilterBank::kHigh);
        // Steps of 5 percent space the test frequencies evenly on a logarithmic scale, from 20 Hz
        // up to half the sample rate.
        for (double f = 20.0; f < fs / 2.0; f *= 1.05) {
            const double w = 2.0 * kPi * f / fs;
            std::complex<double> h = 0.0;
            for (int32_t i = 0; i < kLength; ++i) h += sum[i] * std::polar(1.0, -w * i);
            const auto r = [w](const CrossoverSection &s) { return response(s, w); };
            // Models the tree of the bank. Each low-pass or high-pass runs twice, hence the
            // squares. Band 0 skips the two upper splits, so it passes their all-passes instead,
            // and band 1 passes that of the high crossover. This gives the branches equal phase;
            // without it they would partly cancel when added. The leading factor is the delay of
            // three samples.
            const std::complex<double> model =
                std::polar(1.0, -w * kDelay) *
                (r(lo0) * r(lo0) * r(ap1) * r(ap2) +
                 r(hi0) * r(hi0) * (r(lo1) * r(lo1) * r(ap2) + r(hi1) * r(hi1) * (r(lo2) * r(lo2) + r(hi2) * r(hi2))));
            const double db = 20.0 * std::log10(std::abs(h));
            // Two checks: the output must follow the model closely, and the sum must be flat. The
            // second limit is wider below 40 Hz, where coefficient rounding alone takes up to
            // 0.012 dB.
            EXPECT_NEAR(db, 20.0 * std::log10(std::abs(model)), 0.005) << fs << " Hz rate, " << f << " Hz";
            EXPECT_NEAR(db, 0.0, f < 40.0 ? 0.015 : 0.01) << fs << " Hz rate, " << f << " Hz";
        }
    }
}

TEST(Crossover, FrequencySelectionEdgeCases) {
    // Eight channels are asked for and five are kept, so callers must size their frames by
    // numChannels().
    FilterBank eight(8, 32, 48000);
    EXPECT_EQ(eight.numChannels(), 5u);

    FilterBank bank(1, 32, 48000);
    // A copy, not a reference, so that it still holds the old coefficients after the calls below.
    const CrossoverSection low75 = bank.lowPass(FilterBank::kLow);
    // 100 Hz is a listed frequency and 120 Hz is not. The second call goes back to the default of
    // 75 Hz; it does not keep the 100 Hz set just before.
    bank.setCrossover(100, FilterBank::kLow);
    bank.setCrossover(120, FilterBank::kLow);
    EXPECT_EQ(bank.crossoverHz(FilterBank::kLow), 75);
    EXPECT_EQ(bank.lowPass(FilterBank::kLow), low75);

    const CrossoverSection high = bank.highPass(FilterBank::kHigh);
    // Indices 3 and -1 name no crossover, so these calls must leave the three frequencies and the
    // coefficients as they were.
    bank.setCrossover(2250, 3);
    bank.setCrossover(500, -1);
    EXPECT_EQ(bank.crossoverHz(FilterBank::kLow), 75);
    EXPECT_EQ(bank.crossoverHz(FilterBank::kMiddle), 165);
    EXPECT_EQ(bank.crossoverHz(FilterBank::kHigh), 2250);
    EXPECT_EQ(bank.highPass(FilterBank::kHigh), high);

    // A listed frequency of another crossover's list is not this one's.
    bank.setCrossover(750, FilterBank::kMiddle);
    EXPECT_EQ(bank.crossoverHz(FilterBank::kMiddle), 750);
    // 2000 Hz is not in the middle crossover's list, so the 750 Hz just set gives way to the
    // default of 165 Hz.
    bank.setCrossover(2000, FilterBank::kMiddle);
    EXPECT_EQ(bank.crossoverHz(FilterBank::kMiddle), 165);

    // 44.1 kHz has no tables: the 48 kHz defaults stay whatever is asked.
    FilterBank odd(1, 32, 44100);
    // Never given a crossover, so it holds the 48 kHz defaults for comparison.
    FilterBank reference48(1, 32, 48000);
    for (int32_t which = FilterBank::kLow; which <= FilterBank::kHigh; ++which) {
        odd.setCrossover(which == FilterBank::kLow ? 100.0f : 1000.0f, which);
        EXPECT_EQ(odd.crossoverHz(which), reference48.crossoverHz(which));
        EXPECT_EQ(odd.lowPass(which), reference48.lowPass(which));
        EXPECT_EQ(odd.highPass(which), reference48.highPass(which));
    }
}

TEST(Crossover, BypassCopiesTheInputIntoBandZero) {
    constexpr int32_t kChannels = 2, kFrame = 64;
    FilterBank bank(kChannels, kFrame, 48000);
    bank.setBypass(true);
    Frame<float> input(kChannels, kFrame), output(4 * kChannels, kFrame);
    // Filled with 7 so that a band which bypass leaves unwritten shows up; bands 1 to 3 have to be
    // set to zero, not skipped.
    for (int32_t ch = 0; ch < 4 * kChannels; ++ch)
        for (int32_t i = 0; i < kFrame; ++i) output.at(ch, i) = 7.0f;
    // The phase offset by channel makes the two inputs differ, so swapped channels would be
    // noticed.
    for (int32_t c = 0; c < kChannels; ++c)
        for (int32_t i = 0; i < kFrame; ++i) input.at(c, i) = std::sin(0.1f * i + c);
    bank.process(input, output);
    for (int32_t c = 0; c < kChannels; ++c) {
        for (int32_t i = 0; i < kFrame; ++i) {
            // Equal at the same index: the bypass copy does not have the three samples of delay of
            // the filters.
            EXPECT_EQ(output.at(c, i), input.at(c, i));
            for (int32_t b = 1; b < 4; ++b) EXPECT_EQ(output.at(b * kChannels + c, i), 0.0f);
        }
    }
}

TEST(Crossover, BadFramesAreRefusedAndNanClearsOnReset) {
    constexpr int32_t kFrame = 64;
    FilterBank bank(2, kFrame, 48000);
    // Two input channels in four bands need eight output channels, and this frame has four.
    Frame<float> input(2, kFrame), small(4, kFrame);
    // A marker that must survive, since a refused frame is left untouched and not cleared.
    small.at(0, 0) = 5.0f;
    {
        port::testing::LogCapture log;
        bank.process(input, small);
        EXPECT_TRUE(log.contains("FilterBank: frame of 2/4 channels, 2/8 needed")) << log.dump();
    }
    EXPECT_EQ(small.at(0, 0), 5.0f);

    // A frame longer than the buffers: only what they hold is written.
    Frame<float> shortIn(2, kFrame / 2), shortOut(8, kFrame / 2);
    // The bank was built for 64 samples and here gets 32; the output frame must keep its own
    // length.
    bank.process(shortIn, shortOut);
    EXPECT_EQ(shortOut.length, kFrame / 2);

    Frame<float> output(8, kFrame);
    input.at(0, 3) = NAN;
    bank.process(input, output);
    // The NaN entered at sample 3 and is still there at sample 63, because the recursive sections
    // feed their own output back. It would never decay by itself, so the reset has to clear the
    // filter state.
    EXPECT_TRUE(std::isnan(output.at(0, kFrame - 1)));
    bank.reset();
    // The bad sample is replaced as well; otherwise it would spoil the state again right after the
    // reset.
    input.at(0, 3) = 0.5f;
    bank.process(input, output);
    for (int32_t ch = 0; ch < 8; ++ch)
        for (int32_t i = 0; i < kFrame; ++i) EXPECT_TRUE(std::isfinite(output.at(ch, i))) << ch << " " << i;
}

}  // namespace
