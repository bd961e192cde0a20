// Loudspeaker driver correction and protection: the block against a
// float64 numpy transcription of its model, the plain model as the
// coupling filter, pass-through, protection of excursion and temperature,
// the thermal network's static solution, crash flags, reset and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp_reference.h"
#include "port/testing/log_capture.h"
#include "voxdsp/driver_correction.h"

namespace {

using voxdsp::ConfVELMDriverCorrectionChannel;
using voxdsp::Frame;
using voxdsp::VELMDriverCorrection;
using voxdsp_test::reference;
using voxdsp_test::relativeError;

// Drives the correction block with stored signals, sines and constants, and checks both its output
// and the state its monitor reports. Parameters come from the reference script as a flat list that
// is unpacked into a channel record, and most tests then switch protection stages off in a copy to
// isolate one effect. A shared runner streams the signal in frames and collects output per sample
// but gain, excursion and coil temperature once per frame, so reference curves are thinned to the
// same instants. The protection tests run an unprotected twin on the same input, which proves that
// the limit would have been exceeded and supplies the level for the bound.
const voxdsp_test::DspReference &ref() { return reference("velm_ref.py"); }

constexpr int32_t kFrame = 480;
constexpr float kRate = 48000.0f;

// The record from the reference's parameter list (NAMES in velm_ref.py).
ConfVELMDriverCorrectionChannel record(const std::vector<double> &v) {
    ConfVELMDriverCorrectionChannel c;
    // The order of these two tables is the contract with the reference list: flags first, then
    // values. Reordering, adding or dropping an entry on one side alone shifts the numbers that
    // follow into the wrong fields.
    bool *flags[] = {&c.correction, &c.xSlow, &c.xFast, &c.xCrash, &c.vCompressor, &c.hpCompressor,
                     &c.thermalCompressor, &c.thermalCorrection, &c.FrEffect, &c.dcCoupled};
    float *values[] = {&c.xSlowAttack, &c.xFastAttack, &c.voltageAttack, &c.hpBandVAttack, &c.xSlowRelease,
                       &c.xFastRelease, &c.voltageRelease, &c.hpBandVRelease, &c.xSlowThreshold, &c.xFastThreshold,
                       &c.xCrashThreshold, &c.voltageThreshold, &c.hpBandVThreshold, &c.thermalThreshold,
                       &c.magnetThreshold, &c.hpBandCorner, &c.gain, &c.rConnection, &c.voltageAmpGain, &c.Rvc_vel,
                       &c.Rvc_vel_2, &c.Rvc_vel_3, &c.hw_BLx_offset, &c.hw_Kms_offset, &c.hw_BLx_x_scaling,
                       &c.hw_Kms_x_scaling, &c.hw_BL_c1, &c.hw_BL_c2, &c.hw_BL_c3, &c.hw_BL_c4, &c.hw_Kms_scaling,
                       &c.hw_BL0scaling, &c.hw_vBox_scaling, &c.Rms_scaling, &c.Mms_scaling, &c.Rvc_25,
                       &c.BL_gap_effective, &c.Le, &c.Rms, &c.Sd, &c.vB, &c.Mms, &c.Kms, &c.aKms_coef, &c.bKms_coef,
                       &c.cKms_coef, &c.dKms_coef, &c.xKms_max, &c.xKms_min, &c.a_Lex_coef, &c.b_Lex_coef,
                       &c.c_Lex_coef, &c.d_Lex_coef, &c.ac0, &c.ac1, &c.ac2, &c.bc1, &c.bc2, &c.hw_gain_adjust,
                       &c.R_tv, &c.R_tm, &c.R_tc, &c.C_tv, &c.C_tm, &c.alpha_BL_i_vc, &c.BL_modulation};
    constexpr size_t kFlags = sizeof(flags) / sizeof(flags[0]), kValues = sizeof(values) / sizeof(values[0]);
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong length is reported
    // and the run goes on. The loops therefore also stop at v.size(), and fields past a short list
    // keep their defaults.
    EXPECT_EQ(v.size(), kFlags + kValues);
    for (size_t i = 0; i < kFlags && i < v.size(); ++i) *flags[i] = v[i] != 0.0;
    for (size_t i = 0; i < kValues && kFlags + i < v.size(); ++i) *values[i] = static_cast<float>(v[kFlags + i]);
    return c;
}

// Builds a fresh record on each call, so a test can change its copy without affecting the others.
ConfVELMDriverCorrectionChannel driver() { return record(ref().f64("loud_params")); }

// out holds one entry per sample, the other three one entry per frame of 480 samples.
struct Trace {
    std::vector<float> out, gain, excursion, coil;
};

// Runs one channel; the monitor is read at every frame end.
Trace run(VELMDriverCorrection &block, const std::vector<float> &x, int32_t channel = 0, int32_t channels = 1) {
    Trace t;
    Frame<float> in(channels, kFrame), out(channels, kFrame);
    // A tail shorter than a frame is dropped. The block keeps its state between calls, so a second
    // run on the same block continues where the first one stopped.
    for (size_t start = 0; start + kFrame <= x.size(); start += kFrame) {
        for (int32_t i = 0; i < kFrame; ++i) in.at(channel, i) = x[start + static_cast<size_t>(i)];
        block.process(in, out);
        t.out.insert(t.out.end(), &out.at(channel, 0), &out.at(channel, 0) + kFrame);
        const VELMDriverCorrection::Monitor m = block.monitor(channel);
        t.gain.push_back(m.gain);
        t.excursion.push_back(m.excursion);
        t.coil.push_back(m.coilTemperature);
    }
    return t;
}

// Picks samples 479, 959 and so on, the instants at which run() reads the monitor. A last partial
// frame gives no entry, as in run().
std::vector<double> everyFrameEnd(const std::vector<double> &v) {
    std::vector<double> r;
    for (size_t i = kFrame - 1; i < v.size(); i += kFrame) r.push_back(v[i]);
    return r;
}

// Starts at phase 0. At 48 kHz a 60 Hz tone has 800 samples per cycle, so n = 48000 gives one
// second or 60 cycles.
std::vector<float> sine(float amplitude, float hz, size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(6.2831853f * hz * static_cast<float>(i) / kRate);
    return x;
}

TEST(DriverCorrection, MatchesTheFloat64ModelOverOneSecond) {
    VELMDriverCorrection block({driver(), driver()});
    // The second channel runs the same model on the same content.
    const std::vector<float> x = ref().f32("loud_in");
    // The signal goes into channel 1 of two, so output or monitor values taken from the wrong
    // channel would show up as an error.
    Trace t = run(block, x, 1, 2);
    EXPECT_LT(relativeError(ref().f64("loud_out"), t.out), 1e-3);
    EXPECT_LT(relativeError(everyFrameEnd(ref().f64("loud_gain")), t.gain), 1e-3);
    EXPECT_LT(relativeError(everyFrameEnd(ref().f64("loud_excursion")), t.excursion), 1e-3);
    EXPECT_LT(relativeError(everyFrameEnd(ref().f64("loud_temperature")), t.coil), 1e-5);
    // The scene does reach the protection.
    const std::vector<double> g = ref().f64("loud_gain");
    // Without this check the comparison could pass on a signal too quiet to engage the gain
    // reduction, leaving that part of the model untested.
    EXPECT_LT(*std::min_element(g.begin(), g.end()), 0.7);
}

// The same output is compared with both the reference's filtered input and its full model output,
// so with these parameters the two have to coincide.
TEST(DriverCorrection, PlainModelIsTheCouplingFilteredInput) {
    VELMDriverCorrection block({record(ref().f64("plain_params"))});
    const Trace t = run(block, ref().f32("plain_in"));
    EXPECT_LT(relativeError(ref().f64("plain_coupled"), t.out), 1e-5);
    EXPECT_LT(relativeError(ref().f64("plain_out"), t.out), 1e-5);
}

TEST(DriverCorrection, PassThroughDividesByTheAmplifierGain) {
    VELMDriverCorrection block({driver()});
    block.setPassThrough(true);
    const std::vector<float> x = sine(0.7f, 300.0f, kFrame * 2);
    const Trace t = run(block, x);
    // The reference record's amplifier gain is 10, so a peak of 0.7 leaves as 0.07.
    for (size_t i = 0; i < t.out.size(); ++i) ASSERT_FLOAT_EQ(t.out[i], x[i] / 10.0f);
}

// Counts from in entries of v: frames for a monitor trace, samples for an output. It returns 0
// when from lies at or past the end.
float peak(const std::vector<float> &v, size_t from) {
    float m = 0.0f;
    for (size_t i = from; i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

TEST(DriverCorrection, ProtectionHoldsExcursionUnderItsThreshold) {
    ConfVELMDriverCorrectionChannel open = driver(), guarded = driver();
    // The two records differ in xSlow alone: guarded keeps the reference's setting, open clears
    // it. A difference between the runs is thus the work of that one stage.
    open.correction = open.xSlow = open.xFast = open.vCompressor = open.hpCompressor = open.thermalCompressor = false;
    guarded.correction = guarded.vCompressor = guarded.hpCompressor = guarded.thermalCompressor = false;
    guarded.xFast = false;
    const std::vector<float> x = sine(2.0f, 60.0f, 48000);
    VELMDriverCorrection a({open}), b({guarded});
    const Trace free = run(a, x), held = run(b, x);
    // The first 20 frames, 0.2 s, are skipped to let the follower settle. The factor 1000 turns
    // metres into the millimetres of the threshold.
    const float unprotected = peak(free.excursion, 20) * 1000.0f;
    const float protectedPeak = peak(held.excursion, 20) * 1000.0f;
    const float threshold = guarded.xSlowThreshold, r = 0.02f;
    // Makes sure the tone drives the unprotected model well past the limit; otherwise the bounds
    // below would prove little.
    ASSERT_GT(unprotected, 2.0f * threshold);
    // The follower leaves the floor ratio's share of the excess.
    EXPECT_LT(protectedPeak, threshold * (1.0f - r) + r * unprotected + 0.05f * threshold);
    // The lower bound catches protection that simply turns the signal down too far. With a
    // threshold of 1 and an unprotected peak of 3, the held peak has to lie between 0.8 and 0.98 +
    // 0.06 + 0.05 = 1.09.
    EXPECT_GT(protectedPeak, 0.8f * threshold);
}

TEST(DriverCorrection, ProtectionHoldsTheCoilTemperatureUnderItsThreshold) {
    ConfVELMDriverCorrectionChannel open = driver();
    open.correction = open.xSlow = open.xFast = open.xCrash = open.vCompressor = open.hpCompressor = false;
    open.thermalCompressor = false;
    // Small heat capacities let the coil heat up well within the three seconds of signal.
    open.C_tv = 0.02f;
    open.C_tm = 0.2f;
    // Copied after the changes above, so the twins share all settings but the thermal stage and
    // its limits.
    ConfVELMDriverCorrectionChannel guarded = open;
    guarded.thermalCompressor = true;
    guarded.thermalThreshold = 30.0f;
    // Set far above the coil's limit of 30, so that the coil temperature is what triggers the
    // reduction.
    guarded.magnetThreshold = 200.0f;
    const std::vector<float> x = sine(2.0f, 400.0f, 48000 * 3);
    VELMDriverCorrection a({open}), b({guarded});
    const Trace free = run(a, x), held = run(b, x);
    const float hottest = *std::max_element(free.coil.begin(), free.coil.end());
    const float heldHottest = *std::max_element(held.coil.begin(), held.coil.end());
    ASSERT_GT(hottest, guarded.thermalThreshold + 10.0f);
    // As for the excursion: the floor ratio's share of the unprotected level.
    const float r = 0.02f;
    // If the free coil reached 50 degrees, the bound would be 29.4 + 1.0 + 0.3 = 30.7.
    EXPECT_LT(heldHottest, guarded.thermalThreshold * (1.0f - r) + r * hottest + 0.3f);
    EXPECT_GT(heldHottest, guarded.thermalThreshold - 3.0f);
}

TEST(DriverCorrection, ConstantCoilPowerSettlesAtTheNetworksStaticSolution) {
    ConfVELMDriverCorrectionChannel c = driver();
    c.correction = c.xSlow = c.xFast = c.xCrash = c.vCompressor = c.hpCompressor = c.thermalCompressor = false;
    // A constant input needs the DC path; a coupling filter that blocks DC would leave no steady
    // power to heat the coil.
    c.dcCoupled = true;
    c.gain = 1.0f;
    c.R_tv = 5.0f;
    c.R_tm = 3.0f;
    c.R_tc = 50.0f;
    c.C_tv = 0.02f;
    c.C_tm = 0.1f;
    VELMDriverCorrection block({c});
    const float u = 2.0f;
    // The products of resistance and capacity are 5 × 0.02 = 0.1 s for the coil and 3 × 0.1 = 0.3
    // s for the magnet, so five seconds leave both settled.
    run(block, std::vector<float>(48000 * 5, u));
    // Fixed point of P = u² / R(T) through the two-node network.
    double coil = 20.0, magnetRise = 0.0, coilRise = 0.0;
    // A hotter coil has more resistance and so draws less power at constant voltage. Repeating the
    // calculation settles on the temperature at which both agree.
    for (int k = 0; k < 100; ++k) {
        const double resistance = c.rConnection + c.Rvc_25 * (1.0 + 0.0038 * (coil - 20.0));
        const double power = u * u / resistance;
        // The 50 of R_tc lies parallel to the 8 of the other two in series, so 1 W leaves 1 / 1.16
        // = 0.862 W in the main path. That lifts the magnet by 2.59 degrees and the coil by
        // another 4.31.
        const double heat = power / (1.0 + (c.R_tm + c.R_tv) / c.R_tc);
        magnetRise = heat * c.R_tm;
        coilRise = heat * c.R_tv;
        coil = 20.0 + magnetRise + coilRise;
    }
    const VELMDriverCorrection::Monitor m = block.monitor(0);
    // The two rises are checked separately, because errors in the magnet and coil nodes could
    // cancel in the coil temperature.
    EXPECT_NEAR(m.magnetTemperature - 20.0, magnetRise, 0.01 * magnetRise);
    EXPECT_NEAR(m.coilTemperature - m.magnetTemperature, coilRise, 0.01 * coilRise);
}

TEST(DriverCorrection, CrashFlagsFollowTheExcursionAndItsDirection) {
    ConfVELMDriverCorrectionChannel c = driver();
    c.correction = c.xSlow = c.xFast = c.vCompressor = c.hpCompressor = c.thermalCompressor = false;
    c.xCrashThreshold = 0.3f;
    VELMDriverCorrection block({c});
    // Blocks of 10 samples read the flags 80 times per 60 Hz cycle, fine enough to catch each
    // direction separately; a 480-sample frame spans more than half a cycle.
    Frame<float> in(1, 10), out(1, 10);
    const std::vector<float> x = sine(1.0f, 60.0f, 9600);
    bool positive = false, negative = false;
    for (size_t start = 0; start + 10 <= x.size(); start += 10) {
        for (int32_t i = 0; i < 10; ++i) in.at(0, i) = x[start + static_cast<size_t>(i)];
        in.length = 10;
        block.process(in, out);
        const VELMDriverCorrection::Monitor m = block.monitor(0);
        ASSERT_FALSE(m.crashPositive && m.crashNegative);
        positive = positive || m.crashPositive;
        negative = negative || m.crashNegative;
    }
    EXPECT_TRUE(positive);
    EXPECT_TRUE(negative);
}

TEST(DriverCorrection, ResetKeepsTheHeatAndRecoversFromNan) {
    // Has to come before the block is built, since the message about surplus records is looked up
    // right after construction.
    port::testing::LogCapture log;
    ConfVELMDriverCorrectionChannel c = driver();
    c.C_tv = 0.02f;
    std::vector<ConfVELMDriverCorrectionChannel> six(6, c);
    VELMDriverCorrection block(six);
    EXPECT_EQ(block.channels(), 5);
    EXPECT_TRUE(log.contains("VELMDriverCorrection: 6 channel records, the first 5 used"));
    run(block, sine(1.0f, 300.0f, 48000));
    const float warm = block.monitor(0).coilTemperature;
    // The coil starts near 20 degrees, so it must have warmed clearly before the reset; otherwise
    // keeping the heat could not be told from starting afresh.
    ASSERT_GT(warm, 21.0f);
    block.reset();
    EXPECT_FLOAT_EQ(block.monitor(0).coilTemperature, warm);
    EXPECT_EQ(block.monitor(0).excursion, 0.0f);
    // A NaN, more channels in the frame than the block has, then a reset.
    Frame<float> in(7, kFrame), out(7, kFrame);
    // One NaN is enough to spoil recursive filter state for good, so the second reset has to clear
    // whatever it reached, and the kept temperature must be finite too.
    in.at(0, 3) = NAN;
    block.process(in, out);
    block.reset();
    const Trace after = run(block, sine(0.3f, 200.0f, kFrame * 20), 0, 7);
    for (float v : after.out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(block.monitor(0).coilTemperature));
    // Finite output alone would also be met by silence, so the block has to pass an audible signal
    // again.
    EXPECT_GT(peak(after.out, 0), 0.01f);
}

}  // namespace
