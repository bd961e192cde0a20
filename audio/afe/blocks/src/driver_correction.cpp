/*
 * Runs each channel's samples through a model of the loudspeaker it drives and shapes the voltage
 * by what the model predicts. step() applies the protection gains, optionally pre-corrects the
 * voltage, then advances current, velocity and displacement and recomputes the position-dependent
 * parameters that the next sample will use. Once every ten samples it first calls
 * updateProtection(), which turns excursion, voltage and temperatures into gains, and
 * thermalStep(), which heats or cools the model. All of this state lives in the Channel, so
 * samples must arrive in order, and derive() must have filled the constants before the first step.
 */
#include "voxdsp/driver_correction.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr float kDt = 1.0f / VELMDriverCorrection::kSampleRate;
constexpr float kSlowSamples = 10.0f;
constexpr int32_t kSlowPeriod = 10;
// Time covered by one slow update, the step length of the thermal integration and the basis of the
// followers' coefficients.
constexpr float kT10 = kSlowSamples * kDt;
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kAmbient = 20.0f;
constexpr float kAirStiffness = 140449.5f;  // ρc² of air (Pa)
constexpr float kTemperatureCoefficient = 0.0038f;
constexpr float kFloorRatio = 0.02f;
constexpr float kStartInductance = 0.001f;
constexpr float kMilli = 1000.0f;

// A follower coefficient from a time in ms: 1000 T10 / time, at most 1 (a
// time of zero or below follows at once instead of overshooting).
float coefficient(float numerator, float denominator) {
    // The negated test also catches a NaN time, which a plain "<= 0" would let through to the
    // division.
    if (!(denominator > 0.0f)) return 1.0f;
    return std::min(numerator / denominator, 1.0f);
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

// One-pole smoothing with separate rates for rising and falling input. With level 1, value 3 and
// attack 0.25 the level moves to 1.5; a coefficient of 1 lands on the value at once.
void VELMDriverCorrection::Follower::track(float value) {
    level += (value >= level ? attack : release) * (value - level);
}

// Starts at exactly 1 where level equals threshold, so the gain has no jump there, and falls
// towards floorRatio as the level grows. With a floor of 0.02, a level at twice the threshold
// gives 0.02 + 0.98 / 2 = 0.51.
float VELMDriverCorrection::Follower::gain(float floorRatio) const {
    if (!enabled || !(level > threshold)) return 1.0f;
    return floorRatio + threshold * (1.0f - floorRatio) / level;
}

VELMDriverCorrection::VELMDriverCorrection(const std::vector<ConfVELMDriverCorrectionChannel> &records) {
    size_t count = records.size();
    if (count > static_cast<size_t>(kMaxChannels)) {
        afeLog("VELMDriverCorrection: %d channel records, the first %d used\n", static_cast<int>(count), kMaxChannels);
        count = kMaxChannels;
    }
    channels_.resize(count);
    for (size_t c = 0; c < count; ++c) {
        channels_[c].conf = records[c];
        derive(channels_[c]);
    }
}

// Converts the record to the units of the equations in step() and precomputes the reciprocals and
// rates used there. The order matters towards the end: clearState() reads rc, r25, ambient and the
// thermal rises, so these must be set before it is called.
void VELMDriverCorrection::derive(Channel &ch) {
    const ConfVELMDriverCorrectionChannel &p = ch.conf;
    ch.rc = p.rConnection;
    ch.r25 = p.Rvc_25;
    ch.mass = p.Mms / kMilli * p.Mms_scaling;
    ch.velocityStep = kDt / ch.mass;
    ch.rm = p.Rms * p.Rms_scaling;
    ch.k0 = p.Kms * kMilli;
    ch.bl = p.BL_gap_effective;
    ch.le0 = p.Le / kMilli;
    ch.sd = p.Sd / 10000.0f;
    ch.vb = p.vB / 1000000.0f * p.hw_vBox_scaling;
    // Air stiffness times area squared; dividing it by the box volume gives the spring of the
    // enclosed air. step() repeats that division with the volume changed by the cone's position,
    // which is why it is kept apart from vb.
    ch.airSpring = ch.sd * ch.sd * kAirStiffness;
    ch.kRest = ch.k0 + ch.airSpring / ch.vb;
    ch.inputGain = p.gain;
    ch.outputScale = 1.0f / p.voltageAmpGain;
    ch.gainAdjust = p.hw_gain_adjust;
    ch.invRtv = 1.0f / p.R_tv;
    ch.invRtm = 1.0f / p.R_tm;
    ch.invRtc = 1.0f / p.R_tc;
    ch.invCtv = 1.0f / p.C_tv;
    ch.invCtm = 1.0f / p.C_tm;
    ch.velocitySmoothing = kT10 / (p.R_tv * p.C_tv);
    ch.ambient = p.useBackVolumeTemperature ? p.backVolumeTemperature : kAmbient;
    ch.hpCoefficient = kTwoPi * p.hpBandCorner * kDt;
    const float k = p.hpBandCorner / 1000.0f;
    // Cubic fit of the high band's largest gain over the corner frequency divided by 1000. A
    // corner of 1000 gives 0.9525 + 0.2481 - 0.0588 + 0.0174 = 1.1592, so this gain can exceed 1.
    ch.g2Max = 0.9525f + 0.2481f * k - 0.0588f * k * k + 0.0174f * k * k * k;
    ch.currentSmoothing = p.alpha_BL_i_vc * kTwoPi * kDt;
    ch.blModulation = p.BL_modulation / 100.0f;
    const auto follower = [](Follower &f, bool enabled, float threshold, float attack, float release) {
        f.enabled = enabled;
        f.threshold = threshold;
        f.attack = attack;
        f.release = release;
    };
    const float t = kMilli * kT10;
    // Excursion is tracked in metres, so both displacement thresholds are scaled down by 1000
    // here.
    follower(ch.xAverage, p.xSlow, p.xSlowThreshold / kMilli, coefficient(t, p.xSlowAttack), coefficient(t, p.xSlowRelease));
    follower(ch.xPeak, p.xFast, p.xFastThreshold / kMilli, coefficient(t, p.xFastAttack), coefficient(t, p.xFastRelease));
    follower(ch.voltage, p.vCompressor, p.voltageThreshold, coefficient(t, p.voltageAttack),
             coefficient(t, p.voltageRelease));
    follower(ch.hpBand, p.hpCompressor, p.hpBandVThreshold, coefficient(t, p.hpBandVAttack),
             coefficient(t, p.hpBandVRelease));
    const float coil = coefficient(t, p.R_tv * p.C_tv), magnet = coefficient(t, p.R_tm * p.C_tm);
    follower(ch.coil, p.thermalCompressor, p.thermalThreshold, coil, coil);
    follower(ch.magnet, p.thermalCompressor, p.magnetThreshold, magnet, magnet);
    // Zeroed before clearState(), which keeps finite rises and builds the temperatures and the
    // resistance from them.
    ch.deltaMagnet = ch.deltaCoil = 0.0f;
    clearState(ch);
    ch.beta = 1.0f;
    ch.blEffective = p.hw_BL0scaling * ch.bl;
    ch.k = ch.kRest;
    ch.le = ch.leLast = kStartInductance;
    ch.g = ch.g2 = 1.0f;
}

// The signal state; the thermal rises stay unless they are not numbers.
void VELMDriverCorrection::clearState(Channel &ch) {
    ch.i = ch.iSmoothed = ch.v = ch.x = ch.xLast = 0.0f;
    ch.dLedx = ch.fr = ch.power = ch.vSmoothed = ch.lowBand = ch.highBand = ch.drive = 0.0f;
    ch.u1 = ch.u2 = ch.y1 = ch.y2 = 0.0f;
    // Levels restart at 0, below a positive threshold, so the followers ask for no reduction until
    // they have climbed again.
    for (Follower *f : {&ch.xAverage, &ch.xPeak, &ch.voltage, &ch.hpBand, &ch.coil, &ch.magnet}) f->level = 0.0f;
    ch.counter = 0;
    ch.crashPositive = ch.crashNegative = false;
    if (!finite(ch.deltaMagnet) || !finite(ch.deltaCoil)) ch.deltaMagnet = ch.deltaCoil = 0.0f;
    ch.coilTemperature = ch.ambient + ch.deltaMagnet + ch.deltaCoil;
    ch.magnetTemperature = ch.ambient + ch.deltaMagnet;
    // Resistance grows linearly with coil temperature: 100 degrees above kAmbient makes the coil
    // part 1.38 times r25, while the connection resistance stays fixed.
    ch.r = ch.rc + ch.r25 * (1.0f + kTemperatureCoefficient * (ch.coilTemperature - kAmbient));
}

void VELMDriverCorrection::reset() {
    for (Channel &ch : channels_) {
        ch.ambient = kAmbient;
        clearState(ch);
        // These parameters feed back into the next sample, so a single bad one would spoil the
        // state again; all five then restart together. Finite ones are kept until step()
        // recomputes them from the displacement.
        if (!finite(ch.beta) || !finite(ch.blEffective) || !finite(ch.k) || !finite(ch.le) || !finite(ch.leLast)) {
            ch.beta = 1.0f;
            ch.blEffective = ch.conf.hw_BL0scaling * ch.bl;
            ch.k = ch.kRest;
            ch.le = ch.leLast = kStartInductance;
        }
        ch.g = ch.g2 = 1.0f;
    }
}

void VELMDriverCorrection::updateProtection(Channel &ch) {
    const float gOld = ch.g, g2Old = ch.g2;
    const float excursion = std::fabs(ch.x / gOld);
    ch.xAverage.track(excursion);
    ch.xPeak.track(excursion);
    ch.voltage.track(std::fabs(ch.drive / gOld));
    for (auto pair : {std::make_pair(&ch.coil, ch.coilTemperature), std::make_pair(&ch.magnet, ch.magnetTemperature)}) {
        Follower &f = *pair.first;
        const float temperature = pair.second;
        // Below the threshold a lagging level jumps straight to the temperature, so the slow climb
        // from 0 after clearState() is skipped.
        if (f.level < temperature && temperature < f.threshold) f.level = temperature;
        f.track(temperature / gOld);
    }
    // The strictest enabled follower decides alone; the gains are not multiplied together.
    float g = 1.0f;
    for (const Follower *f : {&ch.xAverage, &ch.xPeak, &ch.voltage, &ch.coil, &ch.magnet})
        if (f->enabled) g = std::min(g, f->gain(kFloorRatio));
    ch.g = g;
    ch.g2 = ch.g2Max;
    if (ch.hpBand.enabled) {
        // The high band's level before its gain.
        ch.hpBand.track(std::fabs(ch.highBand / g2Old));
        if (ch.hpBand.level > ch.hpBand.threshold) {
            // Same curve as Follower::gain(), but starting from g2Max instead of 1. With g2Max at
            // 1.16 and a level of twice the threshold it gives 0.02 + 1.14 / 2 = 0.59.
            const float g2 = kFloorRatio + ch.hpBand.threshold * (ch.g2Max - kFloorRatio) / ch.hpBand.level;
            if (g2 < ch.g2Max) ch.g2 = g2;
        }
    }
    if (ch.conf.xCrash) {
        const float crash = ch.conf.xCrashThreshold / kMilli;
        // A flag needs the cone to be beyond the limit and still moving outwards, so it clears
        // once the cone turns back.
        ch.crashPositive = ch.x > crash && ch.v > 0.0f;
        ch.crashNegative = ch.x < -crash && ch.v < 0.0f;
    }
}

// Explicit Euler step of the magnet and coil temperature rises. The heat flow is computed once,
// before either rise changes, so both updates start from the same moment.
void VELMDriverCorrection::thermalStep(Channel &ch) {
    const ConfVELMDriverCorrectionChannel &p = ch.conf;
    ch.vSmoothed += ch.velocitySmoothing * (std::fabs(ch.v) - ch.vSmoothed);
    const float vs = ch.vSmoothed;
    // Extra thermal conductance from coil movement, a cubic in the smoothed speed. The lower limit
    // of 0 keeps negative fit coefficients from turning cooling into heating.
    const float cooling = std::max(p.Rvc_vel * vs + p.Rvc_vel_2 * vs * vs + p.Rvc_vel_3 * vs * vs * vs, 0.0f);
    const float heat = ch.power - (ch.deltaMagnet + ch.deltaCoil) * ch.invRtc;
    ch.deltaMagnet += kT10 * ch.invCtm * (heat - ch.deltaMagnet * ch.invRtm);
    ch.deltaCoil += kT10 * ch.invCtv * (heat - ch.deltaCoil * (ch.invRtv + cooling));
    ch.coilTemperature = ch.ambient + ch.deltaMagnet + ch.deltaCoil;
    ch.magnetTemperature = ch.ambient + ch.deltaMagnet;
    ch.r = ch.rc + ch.r25 * (1.0f + kTemperatureCoefficient * (ch.coilTemperature - kAmbient));
}

float VELMDriverCorrection::step(Channel &ch, float input) {
    const ConfVELMDriverCorrectionChannel &p = ch.conf;
    // The counter starts at 0 and is tested before it is incremented, so the first slow update
    // runs on the eleventh sample, when ten samples of model state exist.
    if (ch.counter == kSlowPeriod) {
        updateProtection(ch);
        thermalStep(ch);
        ch.counter = 0;
    }
    ++ch.counter;
    // Drive, with the high band's own gain.
    float u = input * ch.inputGain * ch.g;
    // One-pole split at the corner frequency. The remainder above the low band gets g2 and is
    // subtracted, so it returns with inverted sign; the stored highBand already contains g2, which
    // updateProtection() divides out.
    if (p.hpCompressor) {
        ch.lowBand += ch.hpCoefficient * (u - ch.lowBand);
        ch.highBand = ch.g2 * (u - ch.lowBand);
        u = ch.lowBand - ch.highBand;
    }
    // Kept before the correction, so the voltage follower judges the requested drive and not the
    // extra voltage the correction adds.
    ch.drive = u;
    // Pre-correction: the voltage that makes the nonlinear driver draw the
    // linear model's current.
    if (p.correction) {
        u *= ch.gainAdjust;
        // The linear model's voltage across its resistance, after back-EMF. The target current
        // scales it by beta to make up for a weaker force factor and adds the current whose force
        // cancels the reluctance force and the stiffness beyond rest.
        const float w = u - ch.bl * ch.v;
        const float target = ch.beta * w / (ch.r25 + ch.rc) +
                             ch.beta / (ch.bl * p.hw_BL0scaling) * (ch.fr + (ch.k - ch.kRest) * ch.x);
        // The coil's own resistance, at its temperature or at 25 degrees.
        const float coil = p.thermalCorrection ? ch.r - ch.rc : ch.r25;
        // Turns the target current back into a voltage by adding resistive drop and actual
        // back-EMF. With beta and BL0 scaling at 1, k at kRest, no reluctance force and a coil at
        // r25, the terms cancel and u comes out unchanged.
        u = target * (coil + ch.rc) + ch.blEffective * ch.v;
    }
    // Coupling to the amplifier.
    const float y = p.ac0 * u + p.ac1 * ch.u1 + p.ac2 * ch.u2 + p.bc1 * ch.y1 + p.bc2 * ch.y2;
    // The histories advance even when dcCoupled selects u, and the older values must move before
    // the newer ones are overwritten.
    ch.u2 = ch.u1;
    ch.u1 = u;
    ch.y2 = ch.y1;
    ch.y1 = y;
    const float out = p.dcCoupled ? u : y;
    // Electrical, reluctance force, mechanical.
    ch.i += kDt * (out - ch.i * ch.r - ch.v * ch.blEffective) / ch.le;
    ch.power = ch.r * ch.i * ch.i;
    ch.fr = ch.dLedx * (p.FrEffect ? 0.5f : 0.0f) * ch.i * ch.i;
    // Velocity uses the current just computed, and displacement the velocity just computed;
    // updating the displacement from the old velocity would make the mass-spring integration less
    // stable.
    ch.v += ch.velocityStep * (ch.blEffective * ch.i - ch.rm * ch.v - ch.k * ch.x - ch.fr);
    ch.x += kDt * ch.v;
    ch.iSmoothed += ch.currentSmoothing * (ch.i - ch.iSmoothed);
    // Position-dependent parameters.
    const float xmm = kMilli * ch.x;
    const float ub = xmm * p.hw_BLx_x_scaling - p.hw_BLx_offset;
    ch.beta = (1.0f + ub * (p.hw_BL_c1 + ub * (p.hw_BL_c2 + ub * (p.hw_BL_c3 + ub * p.hw_BL_c4)))) /
              (1.0f - ch.iSmoothed * ch.blModulation);
    // beta is the inverse of the relative force factor: a beta of 1.25 leaves 80 percent of the
    // resting value.
    ch.blEffective = p.hw_BL0scaling * ch.bl / ch.beta;
    // Clamped to the configured range because the quartic below could run far off outside it.
    const float w = std::min(std::max(xmm * p.hw_Kms_x_scaling - p.hw_Kms_offset, p.xKms_min), p.xKms_max);
    ch.k = p.hw_Kms_scaling *
           (ch.k0 * (1.0f + w * (p.dKms_coef + w * (p.cKms_coef + w * (p.bKms_coef + w * p.aKms_coef)))) +
            ch.airSpring / (ch.vb + ch.sd * ch.x));
    ch.le = ch.le0 * (1.0f + xmm * (p.d_Lex_coef + xmm * (p.c_Lex_coef + xmm * (p.b_Lex_coef + xmm * p.a_Lex_coef))));
    // Slope of inductance over position by difference quotient. When the displacement has not
    // changed, the last slope stays, which avoids a division by zero.
    if (ch.x != ch.xLast) ch.dLedx = (ch.le - ch.leLast) / (ch.x - ch.xLast);
    ch.leLast = ch.le;
    ch.xLast = ch.x;
    return out * ch.outputScale;
}

void VELMDriverCorrection::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    if (input.interleaved != 0 || output.interleaved != 0) {
        afeLog("VELMDriverCorrection: interleaved frames are not processed\n");
        copyFrame(input, output);
        return;
    }
    // Channels and samples are cut to what the records and both frames hold; output channels
    // beyond count are not written.
    const int32_t count = std::min({channels(), input.channels, output.channels});
    const int32_t n = std::min(input.length, output.capacity);
    for (int32_t c = 0; c < count; ++c) {
        Channel &ch = channels_[static_cast<size_t>(c)];
        // Planar layout: channels lie capacity samples apart, not length, so the two frames may
        // have different strides.
        const float *in = input.data + c * input.capacity;
        float *out = output.data + c * output.capacity;
        // Applies just the amplifier scaling; the model does not advance, so its state stays as
        // the last step() left it.
        if (passThrough_) {
            for (int32_t j = 0; j < n; ++j) out[j] = in[j] * ch.outputScale;
            continue;
        }
        for (int32_t j = 0; j < n; ++j) out[j] = step(ch, in[j]);
    }
    output.length = n;
}

VELMDriverCorrection::Monitor VELMDriverCorrection::monitor(int32_t channel) const {
    Monitor m;
    // An index outside the configured channels returns the Monitor as it was constructed, so the
    // caller gets no error.
    if (channel < 0 || channel >= channels()) return m;
    const Channel &ch = channels_[static_cast<size_t>(channel)];
    m.driveVoltage = ch.drive;
    m.gain = ch.g * ch.g2;
    m.protectionGain = ch.g;
    m.coilTemperature = ch.coilTemperature;
    m.magnetTemperature = ch.magnetTemperature;
    m.excursion = ch.x;
    m.velocity = ch.v;
    m.current = ch.i;
    m.crashPositive = ch.crashPositive;
    m.crashNegative = ch.crashNegative;
    return m;
}

}  // namespace voxdsp
