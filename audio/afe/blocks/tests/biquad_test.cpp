// Biquad design, cascades, parametric equalisers and the factor-3
// resamplers against scipy (sosfilt, freqz) and a float64 transcription of
// the design formulas; the WAV writer read back by soxi and python's wave.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/biquad_cascade.h"
#include "voxdsp/parametric_eq.h"
#include "voxdsp/resampler.h"
#include "voxdsp/wav_writer.h"

namespace {

using voxdsp::BiquadCoefficients;
using voxdsp::Frame;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

// Checks the filter code against numbers computed outside it: coefficients and outputs from a
// Python reference, closed-form properties of the responses, and WAV headers read by other
// programs. Signal tests cut long reference inputs into frames, pass them through one filter
// object and join the outputs, so state carried between frames is tested along with the
// arithmetic. Where two runs must be comparable, the filter is reset or built anew in between.
// Failure cases also check what is logged or printed to stderr.
const voxdsp_test::DspReference &ref() { return reference("biquad_ref.py"); }

// Serves both kinds of row: a design (type, fc, fs, q, gain) and its result (b0, b1, b2, a1, a2).
constexpr int kDesignColumns = 5;
constexpr double kPi = 3.14159265358979323846;

// Evaluates the transfer function at z^-1 = e^(-jw) in double precision, with a0 taken as 1 and
// a1, a2 added in the denominator. At w = 0 this reduces to (b0 + b1 + b2) / (1 + a1 + a2). An
// exact null gives minus infinity, which callers must allow for.
double gainDb(const BiquadCoefficients &c, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const std::complex<double> h = (double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2) /
                                   (1.0 + double(c.a1) * z1 + double(c.a2) * z2);
    return 20.0 * std::log10(std::abs(h));
}

// The field order matches the columns of the reference table, because rows are filled by position.
struct Design {
    int32_t type;
    float fc, fs, q, gain;
};

std::vector<Design> designTable() {
    const std::vector<double> t = ref().f64("design_table");
    std::vector<Design> rows;
    // The bound admits whole rows only, so a trailing partial row is dropped instead of being read
    // past the end.
    for (size_t i = 0; i + kDesignColumns <= t.size(); i += kDesignColumns)
        rows.push_back({static_cast<int32_t>(t[i]), float(t[i + 1]), float(t[i + 2]), float(t[i + 3]), float(t[i + 4])});
    return rows;
}

TEST(DesignBiquad, EveryTypeMatchesTheFormulasAndFreqz) {
    const std::vector<Design> rows = designTable();
    const std::vector<double> expected = ref().f64("design_coeffs");
    const std::vector<double> atFc = ref().f64("design_gain_at_fc");
    // This has to stop the test, since the loop below indexes the expected values by design row.
    ASSERT_EQ(expected.size(), rows.size() * kDesignColumns);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Design &d = rows[i];
        BiquadCoefficients c;
        voxdsp::designBiquad(d.type, d.fc, d.fs, d.q, d.gain, &c);
        const double got[] = {c.b0, c.b1, c.b2, c.a1, c.a2};
        for (int k = 0; k < kDesignColumns; ++k)
            EXPECT_NEAR(got[k], expected[i * kDesignColumns + k], 1e-5) << "design " << i << " coefficient " << k;
        // dB where it means something; a notch's null is compared as a magnitude.
        const double response = gainDb(c, 2.0 * kPi * d.fc / d.fs);
        // Near a null the logarithm magnifies tiny coefficient errors into many dB. The limit of
        // -60 dB corresponds to a magnitude of 10^(-60/20) = 1e-3, the same bound the other branch
        // uses.
        if (atFc[i] > -60.0) {
            EXPECT_NEAR(response, atFc[i], 0.01) << "design " << i;
        } else {
            EXPECT_LT(std::pow(10.0, response / 20.0), 1e-3) << "design " << i;
        }
    }
}

TEST(DesignBiquad, ResponsesHaveTheirDefiningProperties) {
    for (const Design &d : designTable()) {
        BiquadCoefficients c;
        voxdsp::designBiquad(d.type, d.fc, d.fs, d.q, d.gain, &c);
        const double atFc = gainDb(c, 2.0 * kPi * d.fc / d.fs);
        // The tolerance absorbs the rounding of q to float, but a q typed as 0.7071 is about 7e-6
        // away and does not count.
        const bool butterworth = std::fabs(d.q - 1.0 / std::sqrt(2.0)) < 1e-6;
        switch (d.type) {
            case voxdsp::PEAK:
            case voxdsp::PEAK_CB:
                EXPECT_NEAR(atFc, d.gain, 0.01) << d.type << " " << d.fc;
                break;
            case voxdsp::LOW_PASS:
            case voxdsp::HIGH_PASS:
                if (butterworth) {
                    // With q = 1/√2 the magnitude at fc equals q, and 20·log10(0.7071) is -3.01
                    // dB. Other q values give another level there, so they are left to the
                    // coefficient comparison.
                    EXPECT_NEAR(atFc, -3.0103, 0.01) << d.type << " " << d.fc;
                }
                break;
            case voxdsp::ALL_PASS:
            case voxdsp::BYPASS:
                // Covers 256 frequencies from 0 up to just below half the rate, because unity at
                // fc alone would not show an all-pass. The dB value is turned back into a
                // magnitude for the comparison.
                for (int k = 0; k < 256; ++k)
                    EXPECT_NEAR(std::pow(10.0, gainDb(c, kPi * k / 256.0) / 20.0), 1.0, 1e-5) << d.type << " " << k;
                break;
            default:
                break;
        }
    }
}

TEST(DesignBiquad, KnownValuesAndUnityPeak) {
    BiquadCoefficients c;
    voxdsp::designBiquad(voxdsp::LOW_PASS, 1000.0f, 48000.0f, 0.7071f, 0.0f, &c);
    // By the usual low-pass formula, w = 2π/48 gives (1 - cos w)/2 = 0.0042776 and 1 + sin w/(2q)
    // = 1.0923, whose quotient is 0.003916.
    EXPECT_NEAR(c.b0, 0.003916, 1e-6);
    // At 0 dB the numerator and denominator of a peak coincide, so the section must be an identity
    // at low, middle and near-limit frequencies (7900 of 8000 Hz).
    for (float fc : {100.0f, 2500.0f, 7900.0f}) {
        voxdsp::designBiquad(voxdsp::PEAK, fc, 16000.0f, 1.2f, 0.0f, &c);
        EXPECT_FLOAT_EQ(c.b1, c.a1);
        EXPECT_NEAR(c.b0, 1.0f, 1e-6);
        EXPECT_NEAR(c.b2, c.a2, 1e-6);
    }
}

TEST(DesignBiquad, AtOrAboveHalfTheRateGivesPassThroughAndWarns) {
    struct Case {
        float fc;
        bool stderrMessage;
    };
    // Half of 48000 is 24000, so the first case sits exactly on the limit and logs without the
    // stderr message, while the second lies above it and produces both.
    for (const Case k : {Case{24000.0f, false}, Case{50000.0f, true}}) {
        port::testing::LogCapture log;
        BiquadCoefficients c;
        testing::internal::CaptureStderr();
        voxdsp::designBiquad(voxdsp::PEAK, k.fc, 48000.0f, 1.0f, 6.0f, &c);
        const std::string err = testing::internal::GetCapturedStderr();
        // b0 = 1 with the rest zero means y[n] = x[n]; the requested 6 dB gain is not applied.
        EXPECT_EQ(c.b0, 1.0f);
        EXPECT_EQ(c.b1, 0.0f);
        EXPECT_EQ(c.b2, 0.0f);
        EXPECT_EQ(c.a1, 0.0f);
        EXPECT_EQ(c.a2, 0.0f);
        for (const char *line : {"&&& Warning: Bi-Quad design bypassed:", "==> Risk of Instability !!!!",
                                 "&&&  Please Double-Check Your Tuning Designs !!!"})
            EXPECT_EQ(log.count(line), 1u) << line << "\n" << log.dump();
        // The expected text appends ".0" to an integer, so this works only for whole-number
        // frequencies in the case table.
        EXPECT_TRUE(log.contains("Fc=" + std::to_string(int(k.fc)) + ".0Hz >= 0.5*Fs=24000.0Hz")) << log.dump();
        EXPECT_EQ(err.find("Invalid Center frequency Fc!") != std::string::npos, k.stderrMessage) << err;
    }
}

TEST(DesignBiquad, UnknownTypeLeavesTheSectionUntouched) {
    BiquadCoefficients c;
    testing::internal::CaptureStderr();
    voxdsp::designBiquad(12, 1000.0f, 48000.0f, 1.0f, 0.0f, &c);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Wrong filter type"), std::string::npos);
    // A fresh section holds zeros, so b0 = 0 tells an untouched section from the pass-through
    // design, where b0 is 1.
    EXPECT_EQ(c.b0, 0.0f);
    EXPECT_EQ(c.a1, 0.0f);
}

// Copies one frame out of planar samples, where channel c starts at c * stride. Mono callers may
// pass a stride of 0, since it is multiplied by channel 0. The caller must keep offset + length
// inside the channel.
Frame<float> frameOf(const std::vector<float> &samples, int32_t channels, int32_t offset, int32_t length,
                     int32_t stride) {
    Frame<float> f(channels, length);
    for (int32_t c = 0; c < channels; ++c)
        std::memcpy(&f.at(c, 0), samples.data() + c * stride + offset, static_cast<size_t>(length) * sizeof(float));
    return f;
}

// Runs `filter` frame by frame over the reference input and returns each
// channel's output.
template <typename Filter>
std::vector<std::vector<float>> runFrames(Filter &filter, const std::vector<float> &in, int32_t channels,
                                          int32_t frame) {
    // Samples per channel. This must be a multiple of the frame length, because the loop copies
    // whole frames and a shorter last one would read beyond its channel.
    const int32_t total = static_cast<int32_t>(in.size()) / channels;
    std::vector<std::vector<float>> out(channels);
    for (int32_t offset = 0; offset < total; offset += frame) {
        Frame<float> input = frameOf(in, channels, offset, frame, total);
        Frame<float> output(channels, frame);
        // The same filter object takes every frame in order, so its state links the frames and the
        // joined output can be compared with one continuous run.
        filter.process(input, output);
        for (int32_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), &output.at(c, 0), &output.at(c, 0) + frame);
    }
    return out;
}

TEST(BiquadCascade, MatchesSosfiltAfterItsPipelineDelay) {
    const std::vector<float> in = ref().f32("cascade_in");
    const std::vector<float> coeffs = ref().f32("cascade_coeffs");
    const int32_t channels = 2, sets = 2, frame = 64;
    voxdsp::BiquadCascadeFilter perChannel(frame, channels, sets, coeffs.data(), false);
    std::vector<std::vector<float>> out = runFrames(perChannel, in, channels, frame);
    for (int c = 0; c < channels; ++c)
        EXPECT_LT(relativeError(ref().f64("cascade_out_" + std::to_string(c)), out[c]), 1e-5) << c;

    // A new filter starts with empty state; reusing the first one would carry its history into
    // this comparison.
    voxdsp::BiquadCascadeFilter common(frame, channels, sets, coeffs.data(), true);
    out = runFrames(common, in, channels, frame);
    for (int c = 0; c < channels; ++c)
        EXPECT_LT(relativeError(ref().f64("cascade_common_out_" + std::to_string(c)), out[c]), 1e-5) << c;
}

TEST(BiquadCascade, CoefficientSetsOtherThanOneOrChannelsAreRefused) {
    const std::vector<float> coeffs = ref().f32("cascade_coeffs");
    voxdsp::BiquadCascadeFilter filter(16, 3, 1, coeffs.data(), false);
    // Two sets fit neither accepted count for a filter of three channels: one shared set or one
    // set per channel.
    EXPECT_FALSE(filter.setCoefficients(coeffs.data() + 20, 2));
    EXPECT_TRUE(filter.setCoefficients(coeffs.data(), 3));
    EXPECT_TRUE(filter.setCoefficients(coeffs.data(), 1));
    int32_t size = 0;
    filter.getStateView(&size);
    // The state is sized as 12 values per channel and set. It stays per channel even though the
    // last call shares one coefficient set.
    EXPECT_EQ(size, 3 * 1 * 12);
}

TEST(BiquadCascade, NanInputIsRecoveredByReset) {
    const std::vector<float> coeffs = ref().f32("cascade_coeffs");
    voxdsp::BiquadCascadeFilter filter(8, 1, 2, coeffs.data(), false);
    Frame<float> input(1, 8), output(1, 8);
    input.at(0, 2) = NAN;
    input.at(0, 3) = INFINITY;
    filter.process(input, output);
    // A recursive section feeds its own output back, so a NaN in the state would persist through
    // finite input. Clearing the state is what makes the next frame usable.
    filter.reset();
    for (int32_t i = 0; i < 8; ++i) input.at(0, i) = 0.0f;
    filter.process(input, output);
    // NaN compares unequal to 0, so this check also catches leftover non-finite state.
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(output.at(0, i), 0.0f) << i;
}

TEST(Resampler, DownAndUpByThreeMatchSosfilt) {
    const std::vector<float> coeffs = ref().f32("rs_coeffs");
    const std::vector<float> high = ref().f32("rs_down_in");
    const int32_t lowFrame = 32, factor = 3;
    // Built for the high-rate frame of 32 * 3 = 96 samples; the upsampler below takes the low-rate
    // frame of 32 instead. In both cases the first argument is the input frame length.
    voxdsp::Resampler down(lowFrame * factor, 1, factor, coeffs.data(), true);
    std::vector<float> got;
    for (size_t offset = 0; offset < high.size(); offset += lowFrame * factor) {
        Frame<float> in = frameOf(high, 1, static_cast<int32_t>(offset), lowFrame * factor, 0);
        Frame<float> out(1, lowFrame);
        down.downsample(in, out);
        got.insert(got.end(), &out.at(0, 0), &out.at(0, 0) + lowFrame);
    }
    EXPECT_LT(relativeError(ref().f64("rs_down_out"), got), 1e-5);

    const std::vector<float> low = ref().f32("rs_up_in");
    voxdsp::Resampler up(lowFrame, 1, factor, coeffs.data(), true);
    // The buffer is shared by both directions, and samples left from downsampling would shift the
    // second comparison.
    got.clear();
    for (size_t offset = 0; offset < low.size(); offset += lowFrame) {
        Frame<float> in = frameOf(low, 1, static_cast<int32_t>(offset), lowFrame, 0);
        Frame<float> out(1, lowFrame * factor);
        up.upsample(in, out);
        got.insert(got.end(), &out.at(0, 0), &out.at(0, 0) + lowFrame * factor);
    }
    EXPECT_LT(relativeError(ref().f64("rs_up_out"), got), 1e-5);
}

TEST(Resampler, SelectedChannelsAndConstantLevelAfterUpsampling) {
    const std::vector<float> coeffs = ref().f32("rs_coeffs");
    const int32_t lowFrame = 64, factor = 3;
    voxdsp::Resampler up(lowFrame, 1, factor, coeffs.data(), true);
    Frame<float> in(1, lowFrame), out(1, lowFrame * factor);
    for (int32_t i = 0; i < lowFrame; ++i) in.at(0, i) = 0.5f;
    // The output is overwritten by each call, so only the fourth frame is examined, after the
    // filter's start-up transient has decayed. The level must come out at 0.5, not divided by the
    // factor of 3.
    for (int frames = 0; frames < 4; ++frames) up.upsample(in, out);
    for (int32_t i = 0; i < lowFrame * factor; ++i) EXPECT_NEAR(out.at(0, i), 0.5f, 1e-3f) << i;

    // Output channel i from input channel list[i].
    voxdsp::Resampler down(lowFrame * factor, 2, factor, coeffs.data(), true);
    Frame<float> three(3, lowFrame * factor), picked(2, lowFrame), plain(2, lowFrame);
    for (int32_t i = 0; i < lowFrame * factor; ++i) {
        three.at(0, i) = 1.0f;
        three.at(1, i) = std::sin(0.01f * i);
        three.at(2, i) = -2.0f;
    }
    // Output 0 comes from input 2 and output 1 from input 1; input channel 0 is not picked. Its
    // level differs from the others, so a wrong pick would show.
    const int32_t list[] = {2, 1};
    down.downsampleSelected(three, picked, list);
    // Both runs must start from the same empty state, because the results are compared for exact
    // equality.
    down.reset();
    Frame<float> swapped(2, lowFrame * factor);
    // Does the same selection by hand: source channel 2 goes to channel 0 and, on the next line,
    // channel 1 stays in place.
    swapped.copyChannel(three, 2, 0);
    swapped.copyChannel(three, 1, 1);
    down.downsample(swapped, plain);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t i = 0; i < lowFrame; ++i) EXPECT_EQ(picked.at(c, i), plain.at(c, i));
}

TEST(MonoMixingMatrix, RowsPerSpeakerCount) {
    struct Case {
        int32_t speakers;
        bool ok;
        std::vector<float> gains;
    };
    const float h = 0.5f;
    // Gains hold one row per speaker with two input columns. One speaker gets the half-and-half
    // mix, two get the inputs straight through, and with three only the last row carries the mix.
    // Four is refused, yet its rows are still cleared.
    const Case cases[] = {
        {1, true, {h, h}},
        {2, true, {1, 0, 0, 1}},
        {3, true, {0, 0, 0, 0, h, h}},
        {4, false, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        port::testing::LogCapture log;
        // The filler of 9 shows that zero entries are really written, including in the refused
        // case.
        std::vector<float> gains(c.gains.size(), 9.0f);
        EXPECT_EQ(voxdsp::monoMixingMatrix(gains.data(), c.speakers, 2), c.ok) << c.speakers;
        EXPECT_EQ(gains, c.gains) << c.speakers;
        EXPECT_EQ(log.contains("Mono mixer set up for 0 or >3 speakers"), !c.ok);
    }
}

// Builds definitions channel after channel, or a single list when the coefficients are common. The
// frequency encodes the band and the gain the channel, so a mix-up shows: with six bands, entry 1
// * 6 + 2 is 1500 Hz at 2 dB.
voxdsp::ConfParametricEQ eqRecord(uint32_t numBiquads, int32_t channels, bool common) {
    voxdsp::ConfParametricEQ record;
    record.frameLength = 16;
    record.numChannels = channels;
    record.samplingRate = 48000;
    record.numBiquads = numBiquads;
    record.commonCoefficients = common;
    for (int32_t c = 0; c < (common ? 1 : channels); ++c)
        for (uint32_t n = 0; n < numBiquads; ++n)
            record.definitions.push_back({voxdsp::PEAK, 500.0f * (n + 1), 1.0f, float(c + 1)});
    return record;
}

TEST(ParametricEQ, DesignsOneSetFromSixDefinitionsPerChannel) {
    voxdsp::ConfParametricEQ record = eqRecord(6, 2, false);
    voxdsp::ParametricEQ eq(record);
    // A set holds four sections, so six definitions give one full set and the last two are not
    // used.
    EXPECT_EQ(eq.cascade().numSets, 1);
    for (int32_t c = 0; c < 2; ++c) {
        for (int32_t n = 0; n < 4; ++n) {
            // The stride between channels stays at the six given definitions, not the four that
            // are used.
            const voxdsp::BiquadDefinition &d = record.definitions[c * 6 + n];
            BiquadCoefficients want;
            voxdsp::designBiquad(d.type, d.fc, 48000.0f, d.q, d.gain, &want);
            // A channel's set takes 20 floats, grouped by coefficient: the four a1 values start at
            // 0 and the four b0 values at 8.
            const float *set = eq.cascade().coefficients() + c * 20;
            EXPECT_EQ(set[8 + n], want.b0) << c << " " << n;
            EXPECT_EQ(set[n], want.a1) << c << " " << n;
        }
    }
    // A band change redesigns one section.
    eq.cascade().definition(2, 1).gain = -6.0f;
    eq.cascade().redesignBiquad(2, 1);
    BiquadCoefficients want;
    voxdsp::designBiquad(voxdsp::PEAK, 1500.0f, 48000.0f, 1.0f, -6.0f, &want);
    // Channel 1 starts at 20, its b0 group 8 further on, and section 2 makes index 30.
    EXPECT_EQ(eq.cascade().coefficients()[20 + 8 + 2], want.b0);
}

TEST(ParametricEQ, BypassCopiesTheFrameAndAnUnknownTypeSilences) {
    voxdsp::ConfParametricEQ record = eqRecord(4, 1, true);
    record.bypass = true;
    voxdsp::ParametricEQ eq(record);
    Frame<float> in(1, 16), out(1, 16);
    for (int32_t i = 0; i < 16; ++i) in.at(0, i) = float(i);
    // Length and storage differ on purpose: bypass must pass on the length of 11 and also copy
    // samples 11 to 15 behind it.
    in.length = 11;
    eq.process(in, out);
    EXPECT_EQ(out.length, 11);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(out.at(0, i), float(i));

    record.bypass = false;
    // The unknown type leaves the first section with zero coefficients, and as the sections run in
    // series, that one silences the whole chain.
    record.definitions[0].type = 12;
    testing::internal::CaptureStderr();
    eq.redesign(record);
    testing::internal::GetCapturedStderr();
    eq.process(in, out);
    // The output still held the ramp from the bypass run, so the zeros must have been written by
    // this call.
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(out.at(0, i), 0.0f) << i;
}

TEST(WavWriter, HeaderIsReadBackBySoxiAndPythonWave) {
    port::testing::TempRoot root;
    const std::string path = root.at("capture.wav");
    voxdsp::WavWriter writer;
    ASSERT_EQ(writer.open(path.c_str(), 2, 2, voxdsp::kWavFormatPcm, 16000), 1);
    std::vector<int16_t> samples(200);
    // The ramp runs from -3000 to 199 * 37 - 3000 = 4363, which stays within 16 bits and makes
    // neighbouring samples distinct.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 - 3000);
    ASSERT_TRUE(writer.write(samples.data(), samples.size() * sizeof(int16_t)));
    // Closed before the readers run, since they check the final sizes in the header.
    writer.close();

    port::testing::ProgramResult soxi = port::testing::runProgram("/usr/bin/soxi", {path});
    ASSERT_EQ(soxi.code, 0) << soxi.output;
    EXPECT_NE(soxi.output.find("Channels       : 2"), std::string::npos) << soxi.output;
    EXPECT_NE(soxi.output.find("Sample Rate    : 16000"), std::string::npos) << soxi.output;
    // 200 interleaved values over two channels are 100 sample frames.
    EXPECT_NE(soxi.output.find("= 100 samples"), std::string::npos) << soxi.output;

    // Bytes 2 and 3 of the data are the second interleaved value, the first sample of channel 1.
    // The header format reads the RIFF size at offset 4, the byte rate at 28, the block size at 32
    // and the data size at 40.
    const std::string script =
        "import sys, wave, struct\n"
        "w = wave.open(sys.argv[1])\n"
        "d = w.readframes(w.getnframes())\n"
        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), struct.unpack('<h', d[2:4])[0])\n"
        "h = open(sys.argv[1], 'rb').read(44)\n"
        "print(*struct.unpack('<4x I 20x I H 6x I', h))\n";
    port::testing::ProgramResult py = port::testing::runProgram(DSP_PYTHON, {"-c", script, path});
    ASSERT_EQ(py.code, 0) << py.output;
    // The data is 200 * 2 = 400 bytes and the RIFF size 36 + 400 = 436. One frame is 2 * 2 = 4
    // bytes, so the byte rate is 16000 * 4 = 64000.
    EXPECT_EQ(py.output, "2 2 16000 100 " + std::to_string(samples[1]) + "\n436 64000 4 400\n");
}

TEST(WavWriter, UnwritablePathFailsAndCloseWithoutFileIsHarmless) {
    voxdsp::WavWriter writer;
    EXPECT_EQ(writer.open("/nonexistent-folder/x.wav", 1, 2, 1, 16000), 0);
    // After a failed open there is no file to write to; the writer must report that, and closing
    // must still be possible.
    EXPECT_FALSE(writer.write("ab", 2));
    writer.close();
}

}  // namespace
