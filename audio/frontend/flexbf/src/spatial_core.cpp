/*
 * Runs an adaptive beamformer per frequency bin on five channels, with channel 0 as the reference.
 * spatialCoreStep drives one block: it picks target bins, moves the relative transfer functions d
 * there, subtracts the target from channels 1 to 3 by means of d, solves for weights g that cancel
 * what remains, and filters the spectra. The core keeps the table, weights and trackers between
 * blocks, while core.scratch passes values between the steps of one block. Some scratch arrays
 * serve two purposes in turn, so the order of the steps matters.
 */
#include "flexbf/spatial_core.h"

#include <algorithm>
#include <cmath>

namespace flexbf {
namespace {

constexpr int kBn = kCoreBins;
constexpr int kCh = kCoreChannels;
constexpr float kLn10Over10 = 2.3025851f / 10.0f;
constexpr float kTiny = 1e-9f;
constexpr float kReferenceLoading = 1e-6f;
constexpr float kDiagonalLoading = 0.366098404f;
constexpr float kCoefficientDecay = 0.8500275611877441f;
constexpr float kOldPowerLimit = 4.0f;
// ln(1e-9): the smallest log magnitude the RTF interpolation works with. In
// float, d + mu (c - d) with mu = 1 and c = 1e-9 can give exactly 0, and a
// silent microphone gives a candidate of 0: log 0 - log 0 would poison the
// table with NaN for good.
constexpr float kLogMagnitudeFloor = -20.723265f;

// The target's transfer-function table: microphone 2 in phase with 1,
// microphones 3 and 4 at 0.97300947 with a phase falling 1.17015 degrees per bin.
constexpr float kTargetDiagonal = 0.25683866f;
constexpr float kTargetFarMagnitude = 0.24990645f;
constexpr double kTargetPhasePerBin = -1.17015 * 3.14159265358979323846 / 180.0;

struct TrackerProfile {
    float up, down, span, start;
};
// In each profile span is up minus down. The three share one span and split it 10/90, 50/50 and
// 90/10 between up and down, which sets them apart as low, middle and high trackers.
constexpr TrackerProfile kRatioLow{0.037712775f, -0.33941498f, 0.37712777f, -10.0f};
constexpr TrackerProfile kRatioMid{0.18856388f, -0.18856388f, 0.37712777f, -5.0f};
constexpr TrackerProfile kRatioHigh{0.33941498f, -0.037712775f, 0.37712777f, 0.0f};
constexpr TrackerProfile kReductionProfiles[3] = {kRatioLow, kRatioMid, kRatioHigh};

cfloat add(cfloat a, cfloat b) { return {a.re + b.re, a.im + b.im}; }
cfloat sub(cfloat a, cfloat b) { return {a.re - b.re, a.im - b.im}; }
cfloat mul(cfloat a, cfloat b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
cfloat scale(float s, cfloat a) { return {s * a.re, s * a.im}; }
cfloat conjugate(cfloat a) { return {a.re, -a.im}; }
cfloat flooredLog(cfloat z) {
    cfloat l = complexLog(z);
    l.re = std::max(l.re, kLogMagnitudeFloor);
    return l;
}

void setProfile(VectorStepTracker &t, const TrackerProfile &p) {
    t.initialised = 0;
    t.up = p.up;
    t.down = p.down;
    t.span = p.span;
    std::fill(t.est, t.est + kBn, p.start);
}

// A bin's 5x5 matrix, column-major, from / to the 25-row layout.
void loadMatrix(const cfloat *rows, int k, cfloat *m) {
    for (int e = 0; e < kCh * kCh; ++e) m[e] = rows[e * kBn + k];
}
void storeMatrix(const cfloat *m, int k, cfloat *rows) {
    for (int e = 0; e < kCh * kCh; ++e) rows[e * kBn + k] = m[e];
}

// With the SNR as a power ratio r this is r / (1 + r): 0 dB gives 0.5 and 10 dB gives 0.909. In
// this form an overflowing exponential still gives 1, where inf / inf would give NaN.
void presenceWeights(const float *snrDb, float *presence) {
    for (int k = 0; k < kBn; ++k) presence[k] = 1.0f - 1.0f / (1.0f + std::exp(snrDb[k] * kLn10Over10));
}

void rtfCandidates(const cfloat *s, cfloat *candidate) {
    std::fill(candidate, candidate + 4 * kBn, cfloat{0.0f, 0.0f});
    for (int m = 1; m < 4; ++m)
        for (int k = 0; k < kBn; ++k) {
            cfloat den = s[k];
            den.re += kTiny;
            // 640 is 5 rows of 128 bins, so this reads element (0, m) and divides it by (0, 0).
            // For a covariance of conj(xi) xj that is xm over x0: a channel at twice the reference
            // gives 2. Row 0 stays zero.
            candidate[m * kBn + k] = complexDivide(s[k + 640 * m], den);
        }
}

// Log-magnitude and phase of the stored RTF move towards the candidate by
// the presence weight in target bins; the table then follows by mu.
void updateRtfTable(FlexBfSpatialCore &core, const uint8_t *targetMask, const float *mu) {
    SpatialCoreScratch &w = core.scratch;
    cfloat *kept = w.newGsc;  // free until step 5
    std::copy(w.rtfCandidate, w.rtfCandidate + 4 * kBn, kept);
    // Candidates move to kept so that rtfCandidate can hold the goal of the final move. Rows 1 to
    // 3 are overwritten below; row 0 keeps the table's own values, so its move is zero.
    std::copy(core.rtfTable, core.rtfTable + 4 * kBn, w.rtfCandidate);
    for (int i = 0; i < 3 * kBn; ++i) w.logRtf[i] = flooredLog(core.rtfTable[kBn + i]);
    for (int k = 0; k < kBn; ++k) {
        if (targetMask[k] != 1) continue;
        const float p = core.presence[k];
        for (int m = 0; m < 3; ++m) {
            cfloat &l = w.logRtf[m * kBn + k];
            const cfloat target = flooredLog(kept[(m + 1) * kBn + k]);
            // Magnitudes are averaged geometrically: from 1 towards 0.25 with p = 0.5 gives 0.5,
            // not 0.625. Bins skipped above go through log and exp without being moved towards a
            // candidate.
            l = add(l, scale(p, sub(target, l)));
        }
    }
    complexExp384(w.logRtf);
    for (int i = 0; i < 3 * kBn; ++i) {
        w.rtfCandidate[kBn + i] = w.logRtf[i];
        w.rtfCandidate[kBn + i].re += kTiny;
    }
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < kBn; ++k) {
            cfloat &d = core.rtfTable[r * kBn + k];
            // A mu of 0 leaves the table as it is, and 1 takes the new value.
            d = add(d, scale(mu[k], sub(w.rtfCandidate[r * kBn + k], d)));
        }
}

// conj(B) S B^T with B = I - d e0^T on rows 1..3: the covariance of the
// blocked channels [x0, x1 - d1 x0, x2 - d2 x0, x3 - d3 x0, x4]. B differs
// from the identity only in column 0, so each product touches one term.
void blockCovariance(const cfloat *rtf, const cfloat *s, cfloat *work) {
    for (int k = 0; k < kBn; ++k) {
        cfloat b0[kCh] = {};  // column 0 of B below the diagonal: -d
        for (int m = 1; m < 4; ++m) b0[m] = scale(-1.0f, rtf[m * kBn + k]);
        cfloat sk[kCh * kCh], t[kCh * kCh];
        loadMatrix(s, k, sk);
        for (int j = 0; j < kCh; ++j)  // t = S B^T
            for (int p = 0; p < kCh; ++p) {
                const cfloat direct = sk[j * kCh + p];
                t[j * kCh + p] = (j >= 1 && j <= 3) ? add(mul(sk[p], b0[j]), direct) : direct;
            }
        // This can run in place because row 0 of each column, the only other term needed, is not
        // changed: i starts at 1.
        for (int j = 0; j < kCh; ++j)  // conj(B) t
            for (int i = 1; i < 4; ++i) t[j * kCh + i] = add(mul(conjugate(b0[i]), t[j * kCh]), t[j * kCh + i]);
        storeMatrix(t, k, work);
    }
}

// Re(g^H M g) for a 5x5 column-major M.
float quadraticForm(const cfloat *m, const cfloat *g) {
    cfloat acc{0.0f, 0.0f};
    for (int j = 0; j < kCh; ++j) {
        cfloat column{0.0f, 0.0f};
        for (int i = 0; i < kCh; ++i) column = add(column, mul(conjugate(g[i]), m[j * kCh + i]));
        acc = add(acc, mul(column, g[j]));
    }
    // For a Hermitian M the form is real, so the dropped imaginary part is only rounding.
    return acc.re;
}

void column(const cfloat *table, int k, cfloat *g) {
    for (int r = 0; r < kCh; ++r) g[r] = table[r * kBn + k];
}

// Wiener solve per bin on the loaded blocked covariance, with the output
// powers of the new and of the current coefficients.
void solveCanceller(FlexBfSpatialCore &core, float *newPower, float *oldPower) {
    SpatialCoreScratch &w = core.scratch;
    for (int k = 0; k < kBn; ++k) {
        cfloat m[kCh * kCh], a[16], g[kCh], old[kCh];
        loadMatrix(w.covarianceWork, k, m);
        // Loading is a share of each diagonal element, so it follows the signal level. It comes
        // before the powers are taken, so newPower and oldPower both include it.
        for (int i = 0; i < kCh; ++i) m[i * kCh + i] = add(m[i * kCh + i], scale(kDiagonalLoading, m[i * kCh + i]));
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) a[j * 4 + i] = m[(j + 1) * kCh + i + 1];
        // With g[0] fixed at -1, g^H M g is smallest where A g = b, A being the lower right 4x4
        // block and b rows 1 to 4 of column 0. The right-hand side goes in through g + 1, where
        // the solution is then read.
        for (int i = 0; i < 4; ++i) g[i + 1] = m[i + 1];
        solveRegularized4x4(a, g + 1);
        g[0] = {-1.0f, 0.0f};
        for (int r = 0; r < kCh; ++r) w.newGsc[r * kBn + k] = g[r];
        // construct leaves row 0 at zero, so it has to be set before the old weights are read for
        // their output power.
        core.gscFilter[k] = {-1.0f, 0.0f};
        column(core.gscFilter, k, old);
        newPower[k] = quadraticForm(m, g);
        oldPower[k] = quadraticForm(m, old);
    }
}

void decideAdaptation(FlexBfSpatialCore &core, const float *snrDb, const float *mic1Power, const float *newPower,
                      const float *oldPower, uint8_t *adapt) {
    SpatialCoreScratch &w = core.scratch;
    for (int k = 0; k < kBn; ++k)
        w.reductionDb[k] = 10.0f * std::log10(std::max(newPower[k], kTiny) / (mic1Power[k] + kTiny));
    for (int t = 0; t < 3; ++t) {
        core.reductionTrackers[t].startAt(kReductionProfiles[t].start);
        core.reductionTrackers[t].step(w.reductionDb, w.tracked[t]);
    }
    for (int k = 0; k < kBn; ++k) {
        const float r = w.reductionDb[k];
        const bool aboveMid = r >= w.tracked[1][k];
        const bool belowLow = r < w.tracked[0][k];
        // A bin adapts if its SNR is negative and its reduction beats the middle tracker, or if it
        // beats the low tracker at any SNR. It also adapts when the current weights give over four
        // times the microphone power, about 6 dB, so that bad weights are replaced.
        adapt[k] = ((snrDb[k] < 0.0f && !aboveMid) || belowLow || oldPower[k] > kOldPowerLimit * mic1Power[k]) ? 1 : 0;
    }
}

// Adapted bins take the new coefficients, the others decay; outside the
// target the reference coefficient is re-solved and smoothed by mu.
void updateCoefficients(FlexBfSpatialCore &core, const uint8_t *adapt, const uint8_t *targetMask, const float *mu) {
    SpatialCoreScratch &w = core.scratch;
    for (int k = 0; k < kBn; ++k) {
        if (adapt[k] == 1) {
            for (int r = 1; r < kCh; ++r) core.gscFilter[r * kBn + k] = w.newGsc[r * kBn + k];
        } else {
            // Row 4 is left out of the decay: in a bin that does not adapt, only the re-solve
            // below can move it. Rows 1 to 3 fall to about a tenth in 14 blocks.
            for (int r = 1; r < 4; ++r) core.gscFilter[r * kBn + k] = scale(kCoefficientDecay, core.gscFilter[r * kBn + k]);
        }
    }
    // The Wiener weights are discarded here, so adapted bins must have copied them already. From
    // now on newGsc holds the re-solved weights, and zeros in target bins.
    std::fill(w.newGsc, w.newGsc + 5 * kBn, cfloat{0.0f, 0.0f});
    for (int k = 0; k < kBn; ++k) {
        if (targetMask[k] != 0) continue;
        cfloat m[kCh * kCh], g[kCh];
        loadMatrix(w.covarianceWork, k, m);
        // This matrix is loaded afresh from covarianceWork, so it does not carry the diagonal
        // loading used in solveCanceller.
        for (cfloat &v : m) v.re += kTiny;
        m[24].re += kReferenceLoading;
        column(core.gscFilter, k, g);
        cfloat num = m[4];  // (4, 0)
        // Solves the last normal equation alone with g1 to g3 held: m(4,4) g4 = m(4,0) - sum of
        // m(4,r) gr. With g1 to g3 at zero, m(4,0) = 0.5 and m(4,4) = 1 give about 0.5.
        for (int r = 1; r < 4; ++r) num = sub(num, mul(m[r * kCh + 4], g[r]));
        cfloat den = m[24];
        den.re += kTiny;
        const cfloat g4 = complexDivide(num, den);
        g[0] = {-1.0f, 0.0f};
        g[4] = g4;
        for (int r = 0; r < kCh; ++r) w.newGsc[r * kBn + k] = g[r];
        core.gscFilter[k] = {-1.0f, 0.0f};
        cfloat &row4 = core.gscFilter[4 * kBn + k];
        // Here mu weights the old value, the reverse of its role in updateRtfTable: 1 keeps row 4
        // and 0 takes g4. With old 0.2, g4 0.6 and mu 0.75 the result is 0.3.
        row4 = sub(g4, scale(mu[k], sub(g4, row4)));
    }
}

void beamform(const FlexBfSpatialCore &core, const cfloat *x, cfloat *out) {
    const cfloat *g = core.gscFilter;
    const cfloat *d = core.rtfTable;
    constexpr int kPlane = kCoreFrames * kBn;
    for (int k = 0; k < kBn; ++k) {
        // The output is x0 - sum of gm (xm - dm x0) - g4 x4. Collecting the x0 terms gives the
        // factor a = 1 + sum of gm dm, so the blocked channels need not be formed for each frame.
        // The table must be the one the weights were solved with.
        cfloat a{1.0f, 0.0f};
        for (int m = 1; m < 4; ++m) a = add(a, mul(g[m * kBn + k], d[m * kBn + k]));
        for (int f = 0; f < kCoreFrames; ++f) {
            const int at = f * kBn + k;
            cfloat y = mul(a, x[at]);
            for (int m = 1; m < kCh; ++m) y = sub(y, mul(g[m * kBn + k], x[m * kPlane + at]));
            out[at] = y;
        }
    }
}

}  // namespace

void FlexBfSpatialCore::construct() {
    // Resets the inherited mask state, including its trackers, before the members of this class
    // are set.
    static_cast<TargetMaskState &>(*this) = TargetMaskState();
    initialized = 0;
    const cfloat diagonal{kTargetDiagonal, 0.0f};
    cfloat den = diagonal;
    den.re += kTiny;
    for (int k = 0; k < kBn; ++k) {
        const double phase = kTargetPhasePerBin * k;
        const cfloat far{static_cast<float>(kTargetFarMagnitude * std::cos(phase)),
                         static_cast<float>(kTargetFarMagnitude * std::sin(phase))};
        rtfReference[k] = {0.0f, 0.0f};
        rtfReference[kBn + k] = complexDivide(diagonal, den);
        rtfReference[2 * kBn + k] = complexDivide(far, den);
        rtfReference[3 * kBn + k] = complexDivide(far, den);
    }
    for (int i = 0; i < 4 * kBn; ++i) {
        rtfTable[i] = rtfReference[i];
        rtfTable[i].re += kTiny;
    }
    std::fill(gscFilter, gscFilter + 5 * kBn, cfloat{0.0f, 0.0f});
    snrTracker.reset();
    snrTracker.initialised = 0;
    ratioFlag = 0;
    ratioSpan = 0.8964809f;
    setProfile(ratioLowTracker, kRatioLow);
    setProfile(ratioHighTracker, kRatioHigh);
    midpointFactor = 0.5f;
    predictionAlpha = 0.01072371f;
    reductionFlag = 0;
    for (int t = 0; t < 3; ++t) setProfile(reductionTrackers[t], kReductionProfiles[t]);
    useAdaptiveRtf = 0;
    std::fill(noiseCovariance, noiseCovariance + kCoreMatrixValues, cfloat{0.0f, 0.0f});
    std::fill(predictionFilter, predictionFilter + 5 * kBn, cfloat{0.0f, 0.0f});
    std::fill(predictionFilter, predictionFilter + kBn, cfloat{1.0f, 0.0f});
}

void spatialCoreStep(FlexBfSpatialCore &core, const cfloat *spectra, const cfloat *covariance, const float *mic1Power,
                     const float *snrDb, float frameSnrDb, const float *echoGainMask, cfloat *output,
                     uint8_t *targetMask, uint8_t *adaptMask, float *newOutputPower, float *oldOutputPower) {
    SpatialCoreScratch &w = core.scratch;
    presenceWeights(snrDb, core.presence);
    rtfCandidates(covariance, w.rtfCandidate);
    // targetBinMask reads core.snrDb, so this copy comes first. Presence is also computed before
    // that call, because the call may overwrite it with its reset value.
    std::copy(snrDb, snrDb + kBn, core.snrDb);
    targetBinMask(core, covariance, targetMask, frameSnrDb);
    // Must follow the mask, which selects the bins to move, and precede blockCovariance, so that
    // blocking and beamform use the same table.
    if (core.adaptEnabled == 1) updateRtfTable(core, targetMask, echoGainMask);
    blockCovariance(core.rtfTable, covariance, w.covarianceWork);
    std::copy(w.covarianceWork, w.covarianceWork + kCoreMatrixValues, core.noiseCovariance);
    solveCanceller(core, newOutputPower, oldOutputPower);
    decideAdaptation(core, snrDb, mic1Power, newOutputPower, oldOutputPower, adaptMask);
    updateCoefficients(core, adaptMask, targetMask, echoGainMask);
    beamform(core, spectra, output);
}

}  // namespace flexbf
