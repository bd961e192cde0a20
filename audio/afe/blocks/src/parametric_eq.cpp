// Section design follows the bilinear forms (types 0-6) and the audio-EQ
// cookbook forms (types 8-11), in single precision except where the
// cookbook shelves need double intermediate sums.
#include "voxdsp/parametric_eq.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr float kPi = 3.1415927f;
// The shelf designs use this as the damping term of their plain side; designBiquad multiplies it
// by √v0 for the side that carries the gain.
constexpr float kShelfSlope = 1.4142f;  // √2 to four decimals
constexpr size_t kAlignment = 16;

// Types 0-3 share one denominator.
void designBilinear(int32_t type, float k, float q, BiquadCoefficients *o) {
    const float k2 = k * k;
    // n divides every term by the leading denominator coefficient, so a0 is 1 and is not stored.
    // With k = 1 (fc = fs/4) and q = 0.7071, n = 0.2929, a1 = 0 and a2 = 0.1716; the low-pass then
    // gets b = 0.2929, 0.5858, 0.2929, whose sum 1.1716 equals 1 + a1 + a2, a gain of 1 at DC.
    const float n = 1.0f / (1.0f + k / q + k2);
    o->a1 = 2.0f * (k2 - 1.0f) * n;
    o->a2 = (1.0f - k / q + k2) * n;
    switch (type) {
        case LOW_PASS:
            o->b0 = k2 * n;
            o->b1 = 2.0f * o->b0;
            o->b2 = o->b0;
            break;
        case HIGH_PASS:
            o->b0 = n;
            o->b1 = -2.0f * n;
            o->b2 = n;
            break;
        case BAND_PASS:
            o->b0 = (k / q) * n;
            o->b1 = 0.0f;
            o->b2 = -o->b0;
            break;
        // designBiquad calls this for four types only, so the default branch is reached by the
        // notch alone. Its b1 equals a1, which puts the zeros at the same frequency as the poles.
        default:  // NOTCH
            o->b0 = (1.0f + k2) * n;
            o->b1 = o->a1;
            o->b2 = o->b0;
            break;
    }
}

// v0 is at least 1 for a cut as well; the direction comes from which side gets the scaled term. A
// boost puts it in the numerator, a cut in the denominator, so equal boost and cut cancel exactly.
// With k = 1, q = 1 and +6 dB (v0 = 1.995), n = 1/3, b0 = 1.3317 and a2 = 0.3333.
void designPeak(float k, float q, float v0, bool boost, BiquadCoefficients *o) {
    const float k2 = k * k;
    const float plain = k / q;
    const float scaled = v0 * k / q;
    const float n = 1.0f / (1.0f + (boost ? plain : scaled) + k2);
    o->b0 = (1.0f + (boost ? scaled : plain) + k2) * n;
    o->b1 = 2.0f * (k2 - 1.0f) * n;
    o->a1 = o->b1;
    o->b2 = (1.0f - (boost ? scaled : plain) + k2) * n;
    o->a2 = (1.0f - (boost ? plain : scaled) + k2) * n;
}

// At DC the boost branch has numerator sum 4·v0·k²·n over denominator sum 4·k²·n, a gain of v0; at
// half the sampling rate both sides come to 4·n, a gain of 1.
void designLowShelf(float k, float v0, float r, bool boost, BiquadCoefficients *o) {
    const float k2 = k * k;
    const float s = kShelfSlope;
    if (boost) {
        const float n = 1.0f / (1.0f + s * k + k2);
        o->b0 = (1.0f + r * k + v0 * k2) * n;
        o->b1 = 2.0f * (v0 * k2 - 1.0f) * n;
        o->b2 = (1.0f - r * k + v0 * k2) * n;
        o->a1 = 2.0f * (k2 - 1.0f) * n;
        o->a2 = (1.0f - s * k + k2) * n;
        return;
    }
    // The cut is the boost with numerator and denominator exchanged. n must then normalise by the
    // polynomial holding r and v0, as that one now supplies a0.
    const float n = 1.0f / (1.0f + r * k + v0 * k2);
    o->b0 = (1.0f + s * k + k2) * n;
    o->b1 = 2.0f * (k2 - 1.0f) * n;
    o->b2 = (1.0f - s * k + k2) * n;
    o->a1 = 2.0f * (v0 * k2 - 1.0f) * n;
    o->a2 = (1.0f - r * k + v0 * k2) * n;
}

// Here v0 weighs the constant term instead of k², so the gain v0 appears at half the sampling rate
// and DC stays at 1. The cut branch again swaps the two polynomials, giving 1/v0.
void designHighShelf(float k, float v0, float r, bool boost, BiquadCoefficients *o) {
    const float k2 = k * k;
    const float s = kShelfSlope;
    if (boost) {
        const float n = 1.0f / (1.0f + s * k + k2);
        o->b0 = (v0 + r * k + k2) * n;
        o->b1 = 2.0f * (k2 - v0) * n;
        o->b2 = (v0 - r * k + k2) * n;
        o->a1 = 2.0f * (k2 - 1.0f) * n;
        o->a2 = (1.0f - s * k + k2) * n;
        return;
    }
    const float n = 1.0f / (v0 + r * k + k2);
    o->b0 = (1.0f + s * k + k2) * n;
    o->b1 = 2.0f * (k2 - 1.0f) * n;
    o->b2 = (1.0f - s * k + k2) * n;
    o->a1 = 2.0f * (k2 - v0) * n;
    o->a2 = (v0 - r * k + k2) * n;
}

// Cookbook shelves; `high` mirrors the signs of the (A−1)·c terms.
void designShelfCookbook(float aIn, float cIn, float alphaIn, bool high, BiquadCoefficients *o) {
    // Widened before the sums: for small fc, c is close to 1 and terms such as (a−1) − (a+1)·c
    // lose most of their digits in float. The results are narrowed once, at the end.
    const double a = aIn, c = cIn, alpha = alphaIn;
    const double root = 2.0 * std::sqrt(a) * alpha;
    // With sign = 1 the gain at DC works out as a², which is 10^(gainDb/20); with −1 the same gain
    // lands at half the sampling rate.
    const double sign = high ? -1.0 : 1.0;
    const double n = 1.0 / ((a + 1.0) + sign * (a - 1.0) * c + root);
    o->b0 = static_cast<float>(a * ((a + 1.0) - sign * (a - 1.0) * c + root) * n);
    o->b1 = static_cast<float>(sign * 2.0 * a * ((a - 1.0) - sign * (a + 1.0) * c) * n);
    o->b2 = static_cast<float>(a * ((a + 1.0) - sign * (a - 1.0) * c - root) * n);
    o->a1 = static_cast<float>(-sign * 2.0 * ((a - 1.0) + sign * (a + 1.0) * c) * n);
    o->a2 = static_cast<float>(((a + 1.0) + sign * (a - 1.0) * c - root) * n);
}

void passThrough(BiquadCoefficients *o) { *o = BiquadCoefficients{1.0f, 0.0f, 0.0f, 0.0f, 0.0f}; }

}  // namespace

// Computes one section, normalised to a0 = 1, from a definition's values. All derived quantities
// are worked out first, whichever type follows, and each case picks those it needs. out must point
// to a valid structure.
void designBiquad(int32_t type, float fc, float fs, float q, float gainDb, BiquadCoefficients *out) {
    const float k = std::tan(kPi * fc / fs);
    // v0 comes from the magnitude of the gain and leaves the sign to boost, while a keeps the
    // sign. At −6 dB, v0 is 1.995 and a is 0.708; at +6 dB, v0 is again 1.995 and a is 1.413.
    const float v0 = std::pow(10.0f, std::fabs(gainDb) / 20.0f);
    const float a = std::pow(10.0f, gainDb / 40.0f);
    const float w0 = 2.0f * kPi * fc / fs;
    // A BYPASS definition with fc and q both zero makes this 0/0. The NaN does no harm there,
    // because passThrough reads none of these values.
    const float alpha = std::sin(w0) / (2.0f * q);
    const float c = std::cos(w0);
    const float r = kShelfSlope * std::sqrt(v0);
    const bool boost = gainDb >= 0.0f;
    // This is true once |fc| exceeds fs. It only prints; the design goes on.
    if (std::fabs(kPi * fc / fs) > kPi) std::fprintf(stderr, "Invalid Center frequency Fc! \n");

    switch (type) {
        case LOW_PASS:
        case HIGH_PASS:
        case BAND_PASS:
        case NOTCH:
            designBilinear(type, k, q, out);
            break;
        case PEAK:
            designPeak(k, q, v0, boost, out);
            break;
        case LOW_SHELF:
            designLowShelf(k, v0, r, boost, out);
            break;
        case HIGH_SHELF:
            designHighShelf(k, v0, r, boost, out);
            break;
        case BYPASS:
            passThrough(out);
            break;
        case PEAK_CB: {
            const float n = 1.0f / (1.0f + alpha / a);
            out->b0 = (1.0f + alpha * a) * n;
            out->b1 = -2.0f * c * n;
            out->a1 = out->b1;
            out->b2 = (1.0f - alpha * a) * n;
            out->a2 = (1.0f - alpha / a) * n;
            break;
        }
        case LOW_SHELF_CB:
            designShelfCookbook(a, c, alpha, false, out);
            break;
        case HIGH_SHELF_CB:
            designShelfCookbook(a, c, alpha, true, out);
            break;
        case ALL_PASS: {
            const float n = 1.0f / (1.0f + alpha);
            out->b0 = (1.0f - alpha) * n;
            out->b1 = -2.0f * c * n;
            out->a1 = out->b1;
            out->b2 = 1.0f;
            out->a2 = (1.0f - alpha) * n;
            break;
        }
        default:
            std::fprintf(stderr, "Wrong filter type \n");
            break;
    }
    // Must come after the switch, since it overwrites whatever the case produced. The tangent
    // behind k has its pole at fs/2 and turns negative just above it. At fs = 16000 Hz, an fc of
    // 7999 Hz is kept and 8000 Hz becomes a pass-through section.
    if (fc >= 0.5f * fs) {
        passThrough(out);
        afeLog("\n&&& Warning: Bi-Quad design bypassed:\n");
        afeLog("&&&  Fc=%0.1fHz >= 0.5*Fs=%0.1fHz ==> Risk of Instability !!!!\n", fc, 0.5f * fs);
        afeLog("&&&  Please Double-Check Your Tuning Designs !!!\n\n");
    }
}

// Sets are laid out by coefficient, then by lane, so that sections of one set lie side by side.
// With four sections to a set, n = 6 goes to set 1, lane 2: a1 at offset 2, a2 at 6, b0 at 10, b1
// at 14 and b2 at 18.
void storeBiquad(float *sets, int32_t n, const BiquadCoefficients &c) {
    float *set = sets + (n / kSectionsPerSet) * kBiquadSetFloats;
    const int32_t lane = n % kSectionsPerSet;
    set[lane] = c.a1;
    set[4 + lane] = c.a2;
    set[8 + lane] = c.b0;
    set[12 + lane] = c.b1;
    set[16 + lane] = c.b2;
}

// The base class starts with a null coefficient pointer because storage_ does not exist yet at
// that point. The body therefore has to allocate, hand over the pointer and then design, in this
// order.
DesignedBiquadCascade::DesignedBiquadCascade(int32_t frameLength, int32_t numChannels, int32_t numSets,
                                             float samplingRate, const std::vector<BiquadDefinition> &definitions,
                                             int32_t definitionsPerSequence, bool commonCoefficients)
    : BiquadCascadeFilter(frameLength, numChannels, numSets, nullptr, commonCoefficients),
      common_(commonCoefficients), sequences_(commonCoefficients ? 1 : numChannels),
      numBiquads_(numSets * kSectionsPerSet), samplingRate_(samplingRate) {
    storage_.resize(sequences_ * numSets * kBiquadSetFloats, kAlignment);
    setCoefficientPointer(storage_.floats());
    redesign(definitions, definitionsPerSequence);
}

// Editing the returned entry changes no coefficients until redesignBiquad is called for the same n
// and channel. The indices are not checked here.
BiquadDefinition &DesignedBiquadCascade::definition(int32_t n, int32_t channel) {
    return definitions_[static_cast<size_t>(sequenceOf(channel) * numBiquads_ + n)];
}

// Both callers hold lock() while this rewrites the coefficients.
void DesignedBiquadCascade::design(int32_t n, int32_t sequence) {
    const BiquadDefinition &d = definitions_[static_cast<size_t>(sequence * numBiquads_ + n)];
    BiquadCoefficients c;
    designBiquad(d.type, d.fc, samplingRate_, d.q, d.gain, &c);
    storeBiquad(storage_.floats() + sequence * numSets * kBiquadSetFloats, n, c);
}

void DesignedBiquadCascade::redesign(const std::vector<BiquadDefinition> &definitions,
                                     int32_t definitionsPerSequence) {
    std::lock_guard<std::mutex> hold(lock());
    // Starting from BYPASS makes sections without a definition pass the signal unchanged. With 8
    // sections and 4 definitions per sequence, sections 4 to 7 stay BYPASS.
    definitions_.assign(static_cast<size_t>(sequences_ * numBiquads_), BiquadDefinition{BYPASS, 0.0f, 0.0f, 0.0f});
    for (int32_t s = 0; s < sequences_; ++s) {
        for (int32_t n = 0; n < numBiquads_ && n < definitionsPerSequence; ++n) {
            // The source steps by definitionsPerSequence and the target by numBiquads_, so the two
            // counts may differ. With 4 per sequence, sequence 1 starts at definition 4. A list
            // that ends early leaves the rest at BYPASS.
            const size_t from = static_cast<size_t>(s) * definitionsPerSequence + n;
            if (from < definitions.size()) definitions_[static_cast<size_t>(s * numBiquads_ + n)] = definitions[from];
        }
        for (int32_t n = 0; n < numBiquads_; ++n) design(n, s);
    }
}

void DesignedBiquadCascade::redesignBiquad(int32_t n, int32_t channel) {
    if (n < 0 || n >= numBiquads_ || channel < 0 || channel >= numChannels) return;
    std::lock_guard<std::mutex> hold(lock());
    design(n, sequenceOf(channel));
}

ParametricEQ::ParametricEQ(const ConfParametricEQ &record)
    : cascade_(record.frameLength, record.numChannels, static_cast<int32_t>(record.numBiquads / kSectionsPerSet),
               static_cast<float>(record.samplingRate), record.definitions, static_cast<int32_t>(record.numBiquads),
               record.commonCoefficients) {
    bypass = record.bypass;
}

// During bypass the cascade is not called, so its history does not advance.
void ParametricEQ::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    cascade_.process(input, output);
}

void ParametricEQ::reset() { cascade_.reset(); }

void ParametricEQ::setChannelBypass(int32_t channel, bool flag) { cascade_.setChannelBypass(channel, flag); }

// Takes over just the bypass flag and the definitions. Channel count, section count, sampling rate
// and coefficient sharing stay as constructed, whatever the record says.
void ParametricEQ::redesign(const ConfParametricEQ &record) {
    bypass = record.bypass;
    cascade_.redesign(record.definitions, static_cast<int32_t>(record.numBiquads));
}

}  // namespace voxdsp
