// The centre channel extractor: identical channels go to the centre, a
// channel alone stays in its side, centre plus side gives back the input,
// the delays of both geometries, the smoothing factors and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "voxdsp/centre_extractor.h"

namespace {

using voxdsp::CentreExtractor;
using voxdsp::CentreExtractorConfig;
using voxdsp::Frame;

// Music-like test content: noise through a one-pole low-pass plus a few tones.
std::vector<float> content(size_t n, unsigned seed) {
    // The generator is seeded per call, so equal seeds give equal signals. The tones do not depend
    // on the seed: contents 2 and 3 differ in their noise but share the tones, which makes them
    // partly correlated.
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.2f);
    std::vector<float> x(n);
    float lp = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        lp += 0.2f * (g(rng) - lp);
        x[i] = lp + 0.1f * std::sin(0.0131f * static_cast<float>(i)) + 0.05f * std::sin(0.171f * static_cast<float>(i));
    }
    return x;
}

// One continuous stream per output channel, joined from the frames. The tests read 0 and 1 as the
// left and right sides, 2 as the centre and 3 as the down-mix.
struct Outputs {
    std::vector<float> out[CentreExtractor::kOutputs];
};

// Feeds whole frames only and drops a shorter tail: 24000 samples in frames of 384 give 62 frames,
// 23808 samples. Callers therefore take their upper bound from the output's size, not from the
// input's. The extractor keeps its state between the calls, so each test starts with a new one.
Outputs run(CentreExtractor &cce, const std::vector<float> &left, const std::vector<float> &right, int32_t frame) {
    Outputs r;
    Frame<float> in(2, frame), out(5, frame);
    for (size_t start = 0; start + static_cast<size_t>(frame) <= left.size(); start += static_cast<size_t>(frame)) {
        for (int32_t i = 0; i < frame; ++i) {
            in.at(0, i) = left[start + static_cast<size_t>(i)];
            in.at(1, i) = right[start + static_cast<size_t>(i)];
        }
        cce.process(in, out);
        for (int32_t c = 0; c < CentreExtractor::kOutputs; ++c)
            r.out[c].insert(r.out[c].end(), &out.at(c, 0), &out.at(c, 0) + frame);
    }
    return r;
}

double rms(const std::vector<float> &x, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

// RMS of a − delayed b over [from, to).
double rmsDifference(const std::vector<float> &a, const std::vector<float> &b, size_t delay, size_t from, size_t to) {
    // Needs delay <= from, because i - delay is unsigned and would wrap to a huge index. The
    // callers start at 4000 or later, above the largest latency used, 2976.
    double s = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double d = static_cast<double>(a[i]) - b[i - delay];
        s += d * d;
    }
    return std::sqrt(s / static_cast<double>(to - from));
}

// Fields not set here keep their defaults, and the smoothing test relies on that for its time
// constant and corner frequency.
CentreExtractorConfig enabled(bool lowLatency) {
    CentreExtractorConfig c;
    c.enable = true;
    c.downmix = true;
    c.lowLatency = lowLatency;
    return c;
}

// The latency is the expected value in samples, written out per row so that the block's own answer
// is checked against it.
struct Geometry {
    bool lowLatency;
    int32_t frame;
    int32_t latency;
};

class CentreGeometry : public ::testing::TestWithParam<Geometry> {};

TEST_P(CentreGeometry, IdenticalChannelsLeaveTheSidesThirtyDecibelsDown) {
    CentreExtractor cce(enabled(GetParam().lowLatency), GetParam().frame);
    // Fatal, because the latency is used below as the offset between input and centre.
    ASSERT_EQ(cce.latency(), GetParam().latency);
    const std::vector<float> x = content(48000, 1);
    const Outputs r = run(cce, x, x, GetParam().frame);
    // Skips the first quarter second at 48 kHz, so that start-up and adaptation do not count in
    // the levels.
    const size_t from = 12000, to = r.out[0].size();
    const double level = rms(x, from, to);
    EXPECT_LT(20 * std::log10(rms(r.out[0], from, to) / level), -30.0);
    EXPECT_LT(20 * std::log10(rms(r.out[1], from, to) / level), -30.0);
    // The centre carries the programme, delayed by the block's latency.
    const size_t delay = static_cast<size_t>(cce.latency());
    EXPECT_LT(20 * std::log10(rmsDifference(r.out[2], x, delay, from, to) / level), -30.0);
}

TEST_P(CentreGeometry, CentrePlusSideGivesBackEachInputAndTheDownMix) {
    CentreExtractor cce(enabled(GetParam().lowLatency), GetParam().frame);
    // Different seeds leave signal in the sides as well as in the centre, so the sums below test a
    // real split.
    const std::vector<float> l = content(48000, 2), r = content(48000, 3);
    const Outputs out = run(cce, l, r, GetParam().frame);
    const size_t delay = static_cast<size_t>(cce.latency()), from = 8000, to = out.out[0].size();
    std::vector<float> leftBack(to), rightBack(to), mid(l.size());
    for (size_t i = 0; i < to; ++i) {
        // Side and centre are added sample by sample, which gives back the input only if both
        // outputs have the same delay.
        leftBack[i] = out.out[0][i] + out.out[2][i];
        rightBack[i] = out.out[1][i] + out.out[2][i];
    }
    for (size_t i = 0; i < l.size(); ++i) mid[i] = 0.5f * (l[i] + r[i]);
    // Relative error: 1e-5 is -100 dB, far tighter than the separation limits, since the split may
    // be imperfect but must lose nothing.
    EXPECT_LT(rmsDifference(leftBack, l, delay, from, to) / rms(l, from, to), 1e-5);
    EXPECT_LT(rmsDifference(rightBack, r, delay, from, to) / rms(r, from, to), 1e-5);
    EXPECT_LT(rmsDifference(out.out[3], mid, delay, from, to) / rms(mid, from, to), 1e-5);
}

TEST_P(CentreGeometry, ImpulseAppearsAtTheLatency) {
    CentreExtractor cce(enabled(GetParam().lowLatency), GetParam().frame);
    std::vector<float> x(24000, 0.0f);
    // Sample 5000 lies inside a frame for each geometry, for example 8 samples into the fourteenth
    // frame of 384, so a delay rounded to whole frames would show.
    x[5000] = 1.0f;
    const Outputs r = run(cce, x, x, GetParam().frame);
    size_t peak = 0;
    for (size_t i = 0; i < r.out[2].size(); ++i)
        if (std::fabs(r.out[2][i]) > std::fabs(r.out[2][peak])) peak = i;
    EXPECT_EQ(peak, 5000u + static_cast<size_t>(cce.latency()));
}

// In each row the latency is 1536 or 384 plus that number less its greatest common divisor with
// the frame. For 1536 and 480 the divisor is 96, hence 1440 more; for 384 and 384 it is 384, hence
// nothing more.
INSTANTIATE_TEST_SUITE_P(Geometries, CentreGeometry,
                         ::testing::Values(Geometry{false, 384, 1536 + 1152}, Geometry{true, 384, 384},
                                           Geometry{false, 480, 1536 + 1440}, Geometry{true, 128, 384 + 256}));

TEST(CentreExtractor, OneChannelAloneStaysInItsSide) {
    CentreExtractor cce(enabled(true), 384);
    const std::vector<float> l = content(48000, 4), silent(48000, 0.0f);
    const Outputs r = run(cce, l, silent, 384);
    const size_t from = 4000, to = r.out[0].size(), delay = static_cast<size_t>(cce.latency());
    // The right channel has no energy at all, where a ratio of channel energies would become 0/0,
    // so NaN and infinity are ruled out before the levels are compared.
    for (const auto &channel : r.out)
        for (float v : channel) ASSERT_TRUE(std::isfinite(v));
    const double level = rms(l, from, to);
    EXPECT_LT(20 * std::log10(rms(r.out[2], from, to) / level), -40.0);
    EXPECT_LT(rmsDifference(r.out[0], l, delay, from, to) / level, 0.01);
    EXPECT_LT(rms(r.out[1], from, to) / level, 0.01);
}

TEST(CentreExtractor, SmoothingFactorsFollowTheLeakageCurveAboveTheirFloor) {
    CentreExtractor cce(enabled(false), 384);
    // The factor that shrinks an old value to 0.001 within 0.0625 s. That time holds 3000 / 1536 =
    // 1.95 updates, so 1 - 0.001^0.512 = 0.971. The floor uses one second, 31.25 updates, and
    // comes to 0.198.
    const float base = 1.0f - std::pow(0.001f, 1.0f / (0.0625f * 48000.0f / 1536.0f));
    const float floor = 1.0f - std::pow(0.001f, 1536.0f / 48000.0f);
    const std::vector<float> &a = cce.smoothing();
    ASSERT_EQ(a.size(), 1025u);
    EXPECT_FLOAT_EQ(a[0], floor);           // leakage exponent near 0 at DC
    EXPECT_NEAR(a.back(), base, 1e-6f);      // exponent 1 high up
    // b = 600 / 48000 · 4096 = 51.2 bins of the wide transform: exponent 0.5 at
    // wide bin 51 (narrow bin 25.6) up to rounding.
    const float e = 1.0f - std::exp(-0.6931f / 51.2f * 52.0f);
    // Bin 26 stands for wide bin 52, so e = 1 - exp(-0.704) = 0.505 and the factor is 1 -
    // 0.0291^0.505, about 0.833, between floor and base.
    EXPECT_NEAR(a[26], 1.0f - std::pow(1.0f - base, e), 1e-5f);
    for (size_t k = 1; k < a.size(); ++k) EXPECT_GE(a[k], floor);
    // Zero rates must give a factor of exactly 1, with nothing carried over from earlier updates.
    cce.setUpdateRates(0.0f, 0.0f);
    EXPECT_EQ(cce.smoothing()[100], 1.0f);
}

TEST(CentreExtractor, WindowFlanksAndOverlapSum) {
    for (bool low : {false, true}) {
        CentreExtractor cce(enabled(low), 384);
        const std::vector<float> &w = cce.window();
        const int32_t n = cce.fftSize(), hop = cce.hop();
        if (!low) {
            EXPECT_NEAR(w[0], 0.00014817f, 2e-8f);
            EXPECT_NEAR(w[3], 0.000260388f, 2e-8f);
        }
        // For each offset within a hop, the window values one hop apart must add up to 1, so that
        // overlapped blocks keep unit gain.
        for (int32_t i = 0; i < hop; ++i) {
            float total = 0.0f;
            for (int32_t j = i; j < n; j += hop) total += w[static_cast<size_t>(j)];
            EXPECT_NEAR(total, 1.0f, 1e-6f) << i;
        }
    }
}

TEST(CentreExtractor, DisabledCopiesNanRecoversAfterReset) {
    CentreExtractorConfig off;
    CentreExtractor idle(off, 384);
    Frame<float> in(2, 384), out(5, 384);
    // The ramp makes each sample equal its index, so a copy that came out late would not read 100
    // at index 100.
    for (int32_t i = 0; i < 384; ++i) in.at(1, i) = static_cast<float>(i);
    idle.process(in, out);
    EXPECT_EQ(out.at(1, 100), 100.0f);

    CentreExtractor cce(enabled(true), 384);
    in.at(0, 7) = NAN;
    cce.process(in, out);
    for (int32_t i = 0; i < 384; ++i) in.at(0, i) = 0.01f * static_cast<float>(i % 17);
    // Runs the NaN well into the block's history before the reset; the input itself is finite
    // again by now.
    for (int k = 0; k < 4; ++k) cce.process(in, out);
    cce.reset();
    bool finite = true;
    // Six frames are 2304 samples, well past the latency of 384, so output computed after the
    // reset is checked and not just the initial silence.
    for (int k = 0; k < 6; ++k) {
        cce.process(in, out);
        for (int32_t c = 0; c < 4; ++c)
            for (int32_t i = 0; i < 384; ++i) finite = finite && std::isfinite(out.at(c, i));
    }
    EXPECT_TRUE(finite);
    // Too few output channels: logged, the input is copied.
    Frame<float> narrow(2, 384);
    cce.process(in, narrow);
    EXPECT_EQ(narrow.at(1, 100), 100.0f);
}

}  // namespace
