/*
 * Multiplies each sub-band of the frame e by a real gain worked out from smoothed powers and
 * cross-spectra of e, d and y, and writes the result to out. A factory picks one of three
 * suppressors by name; their common base handles bypass and the choice of a volume row. The two
 * masking forms keep their state per channel and select parameters once per frame, first through a
 * warm-up and then from the tuning table or built-in values. Smoothing carries over between calls,
 * so frames must arrive in order. The mean gain and the double-talk decision published after a
 * frame come from channel 0 alone.
 */
#include "voxdsp/residual_echo_suppressors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {

namespace {

// Smallest normal float. Added to a denominator it turns a silent band into 0 / kTiny = 0 instead
// of NaN, and is too small to alter ordinary powers.
constexpr float kTiny = 1.1754944e-38f;
constexpr float kCorrelationGuard = 1e-10f;
constexpr int32_t kDefaultLowBands = 3;
constexpr float kTrackerSmoothing = 0.95f;
constexpr float kDoubleTalkRatio = 100.0f;
constexpr float kEchoOnlyErleDb = 20.0f;
constexpr float kLowestBinsGain = 0.01f;
constexpr int32_t kLowestBins = 2;
// These three stand in for the row's double-talk values during the lite form's warm-up. The factor
// weighs the old level, so 0.6 closes 40% of the gap per frame on the way up and 0.997 only 0.3%
// on the way down. From level 0, a steady mean mask of 0.8 gives 0.32, then 0.512, which passes
// the 0.4 threshold on the second frame.
constexpr float kAggressiveDtdUp = 0.6f;
constexpr float kAggressiveDtdDown = 0.997f;
constexpr float kAggressiveDtdThreshold = 0.4f;
constexpr float kVolumeStepsPerRow = 10.0f;

// Band k sits in lane k % kBinsPerVcplx of vector k / kBinsPerVcplx. setBin uses the same mapping,
// so the two must change together.
std::complex<float> bin(const SBFrame &f, int32_t c, int32_t k) {
    const vcplx &v = f.at(c, k / kBinsPerVcplx);
    const float re = v.re[k % kBinsPerVcplx], im = v.im[k % kBinsPerVcplx];
    // Non-finite values count as silence: kept, they would stay in the
    // smoothed spectra for good.
    if (!std::isfinite(re) || !std::isfinite(im)) return {};
    return {re, im};
}

void setBin(SBFrame &f, int32_t c, int32_t k, std::complex<float> x) {
    vcplx &v = f.at(c, k / kBinsPerVcplx);
    v.re[k % kBinsPerVcplx] = x.real();
    v.im[k % kBinsPerVcplx] = x.imag();
}

float power(std::complex<float> x) { return x.real() * x.real() + x.imag() * x.imag(); }

// d · conj(y), written out as the products the suppressors define.
std::complex<float> crossOf(std::complex<float> d, std::complex<float> y) {
    // For d = 1+2i and y = 3+4i this gives 3+8 = 11 and 6-4 = 2, that is 11+2i. The phase is that
    // of d relative to y.
    return {d.real() * y.real() + d.imag() * y.imag(), d.imag() * y.real() - d.real() * y.imag()};
}

// A per-band table entry; a short or missing table reads its last entry, or 1.
std::vector<float> bandTable(const AlignedBuffer &table, int32_t bands) {
    std::vector<float> out(static_cast<size_t>(bands), 1.0f);
    // With five bands and a table of {1, 2} the result is {1, 2, 2, 2, 2}; an empty table ends the
    // loop at once and leaves the ones.
    for (int32_t b = 0; b < bands && table.count > 0 && table.data != nullptr; ++b)
        out[b] = table[std::min(b, table.count - 1)];
    return out;
}

// Row `row` of a tuning array, or the value already there when the array
// has no such row.
void rowValue(const AlignedBuffer &table, int32_t row, float *value) {
    if (table.data != nullptr && row < table.count) *value = table[row];
}

}  // namespace

ResidualEchoSuppressor::ResidualEchoSuppressor(int32_t channelCount, int32_t bandCount, bool bypassFlag)
    : channels(std::max(channelCount, 0)), bands(std::max(bandCount, 0)), bypass(bypassFlag) {}

// A true return means out is filled and the caller must stop, which leaves its smoothed state
// frozen while bypassed. An in-place call skips the copy, since memcpy may not be given
// overlapping memory. The size is cut to the smaller frame, and total counts vcplx vectors, not
// bands.
bool ResidualEchoSuppressor::copyWhenBypassed(const SBFrame &e, SBFrame &out) const {
    if (!bypass) return false;
    if (&e != &out && e.data != nullptr && out.data != nullptr)
        std::memcpy(out.data, e.data, static_cast<size_t>(std::min(e.total, out.total)) * sizeof(vcplx));
    out.length = e.length;
    out.interleaved = e.interleaved;
    return true;
}

// Ten volume steps share a row, starting at row 0. With 5 rows, index 35 gives 35 / 10 - 1 = 2,
// index 5 gives -1 and is raised to 0, and index 100 gives 9 and is cut to 4. The result is a
// valid row only when rows is at least 1.
int32_t ResidualEchoSuppressor::volumeRow(int32_t rows) const {
    const int32_t row = std::min(rows - 1, volumeIndex / static_cast<int32_t>(kVolumeStepsPerRow) - 1);
    return std::max(row, 0);
}

// Karush-Kuhn-Tucker suppressor.

KktResidualEchoSuppressor::KktResidualEchoSuppressor(const ResConfig &config, int32_t channelCount, int32_t bandCount)
    : ResidualEchoSuppressor(channelCount, bandCount, config.bypass) {
    // Has to follow the base constructor, because the low-band limit and both attenuation tables
    // are sized by the clamped band count.
    KktResidualEchoSuppressor::applySettings(config);
    const size_t n = static_cast<size_t>(bands) * static_cast<size_t>(channels);
    syy_.assign(n, 0.0f);
    sde_.assign(n, 0.0f);
    sdeMagnitude_.assign(n, 0.0f);
    gains.assign(n, 1.0f);
}

// Replaces tuning only. The smoothed spectra and gains stay, so new settings act on the next frame
// without a fresh start.
void KktResidualEchoSuppressor::applySettings(const ResConfig &config) {
    ResidualEchoSuppressor::applySettings(config);
    attenuationFactor_ = config.attenuationFactor;
    enableDtd_ = config.enableDtd;
    // Keeps at least one band on each side of the split, as refineDoubleTalk divides by both
    // counts. With 32 bands a setting of 40 becomes 31. A single band still yields 1, leaving no
    // high band, which is why process calls refineDoubleTalk only for more than one band.
    numLowBands_ = std::min(std::max(config.enableDtd ? config.numLowBands : kDefaultLowBands, 1), std::max(bands - 1, 1));
    perBand_ = bandTable(config.attenuationPerBand, bands);
    perBandEchoOnly_ = bandTable(config.attenuationPerBandEchoOnly, bands);
}

void KktResidualEchoSuppressor::process(const SBFrame &e, const SBFrame &d, SBFrame &out, const SBFrame &y) {
    if (copyWhenBypassed(e, out)) return;
    const float c = kSmoothing;
    // Either condition replaces the tuned per-band attenuation with one fixed factor for all bands
    // and channels.
    const bool strong = aggressive || coherenceFlag != 1;
    float maskSum = 0.0f;
    for (int32_t b = 0; b < bands; ++b) {
        for (int32_t j = 0; j < channels; ++j) {
            // The channels of one band lie side by side, so channel 0 of band b is at b *
            // channels, the index the later loops use.
            const size_t i = static_cast<size_t>(b * channels + j);
            const std::complex<float> ev = bin(e, j, b), dv = bin(d, j, b), yv = bin(y, j, b);
            syy_[i] = c * syy_[i] + (1.0f - c) * power(yv);
            sde_[i] = c * sde_[i] + (1.0f - c) * crossOf(dv, ev);
            sdeMagnitude_[i] = std::abs(sde_[i]);
            const float beta = strong ? kAggressiveFactor : perBand_[b] * attenuationFactor_;
            const float m = sdeMagnitude_[i];
            // The gain falls as smoothed y power grows against the d-e cross-spectrum. With m = 2,
            // syy = 1 and beta = 2 it is 2 / (2 + 2) = 0.5; without y power it is close to 1, and
            // with m = 0 it is 0.
            gains[i] = m / (m + syy_[i] * beta + kTiny);
            setBin(out, j, b, ev * gains[i]);
            if (j == 0) maskSum += gains[i];
        }
    }
    out.length = e.length;
    // Provisional: refineDoubleTalk may still clear it, so erleRatio is set only after that call.
    doubleTalk = enableDtd_ && coherenceFlag == 1;
    if (enableDtd_ && !aggressive && channels > 0 && bands > 1) refineDoubleTalk(e, out);
    // The mean is taken here because refineDoubleTalk can replace the gains of channel 0 after the
    // main loop.
    if (channels > 0 && bands > 0) {
        maskSum = 0.0f;
        for (int32_t b = 0; b < bands; ++b) maskSum += gains[static_cast<size_t>(b * channels)];
        meanMask = maskSum / static_cast<float>(bands);
    }
    if (doubleTalk) erleRatio = kDoubleTalkErle;
}

// Channel 0's low bands against its high bands: output dominated by the low
// bands (or a canceller already far ahead) means echo alone, suppressed with
// the echo-only attenuations.
void KktResidualEchoSuppressor::refineDoubleTalk(const SBFrame &e, SBFrame &out) {
    float low = 0.0f, high = 0.0f;
    // Measures the output already suppressed by the main loop, so process must have written
    // channel 0 before this call.
    for (int32_t b = 0; b < bands; ++b) (b < numLowBands_ ? low : high) += power(bin(out, 0, b));
    low /= static_cast<float>(numLowBands_);
    high /= static_cast<float>(bands - numLowBands_);
    if (std::isnan(low)) low = 0.0f;
    if (std::isnan(high)) high = 0.0f;
    // A louder frame is taken over at once, while a quieter one pulls the tracker down by only 5%
    // of the difference, so short gaps do not flip the decision.
    lowTracker = low > lowTracker ? low : kTrackerSmoothing * lowTracker + (1.0f - kTrackerSmoothing) * low;
    highTracker = high > lowTracker ? high : kTrackerSmoothing * highTracker + (1.0f - kTrackerSmoothing) * high;
    // The factor of 100 between the power trackers equals 20 dB.
    if (!(lowTracker > kDoubleTalkRatio * highTracker || erleDb > kEchoOnlyErleDb)) return;
    for (int32_t b = 0; b < bands; ++b) {
        const size_t i = static_cast<size_t>(b * channels);
        const float m = sdeMagnitude_[i];
        // Reuses the magnitudes and powers stored for this frame. Running the smoothing again
        // would count the frame twice.
        gains[i] = m / (m + syy_[i] * perBandEchoOnly_[b] * attenuationFactor_ + kTiny);
        setBin(out, 0, b, bin(e, 0, b) * gains[i]);
    }
    doubleTalk = false;
}

// Frequency masking suppressors.

void MaskingChannel::resize(int32_t bands) {
    // Clears the history and opens both masks. Starting them at 1 keeps the rise limit and the
    // time smoothing from muting the first frames.
    const size_t n = static_cast<size_t>(bands);
    cross.assign(n, 0.0f);
    for (auto *v : {&sdd, &syy, &see, &erle, &work}) v->assign(n, 0.0f);
    mask.assign(n, 1.0f);
    rawMask.assign(n, 1.0f);
}

namespace {

std::vector<MaskingParameters> maskingTable(const ResConfig &c) {
    // Each row starts from the struct's default values and takes over only the entries its arrays
    // hold. With numVolume at 5 and a farTh array of 3, rows 3 and 4 keep the default farTh;
    // unlike bandTable, the last entry is not repeated.
    std::vector<MaskingParameters> rows(static_cast<size_t>(std::max(c.numVolume, 0)));
    for (int32_t r = 0; r < static_cast<int32_t>(rows.size()); ++r) {
        MaskingParameters &p = rows[r];
        const struct {
            const AlignedBuffer *table;
            float *value;
        } fields[] = {{&c.smoothFactorPower, &p.smoothFactorPower},
                      {&c.farTh, &p.farTh},
                      {&c.avgGainLowTh, &p.avgGainLowTh},
                      {&c.avgAttX, &p.avgAttX},
                      {&c.avgGainHighTh, &p.avgGainHighTh},
                      {&c.statHigh, &p.statHigh},
                      {&c.statWidth, &p.statWidth},
                      {&c.gainInc, &p.gainInc},
                      {&c.smoothFactorGainRise, &p.smoothFactorGainRise},
                      {&c.smoothFactorGainFall, &p.smoothFactorGainFall},
                      {&c.erleAecFactor, &p.erleAecFactor},
                      {&c.erleAecAttX, &p.erleAecAttX},
                      {&c.dtdSmoothUp, &p.dtdSmoothUp},
                      {&c.dtdSmoothDown, &p.dtdSmoothDown},
                      {&c.dtdDecisionTh, &p.dtdDecisionTh},
                      {&c.eesEnergyThresh, &p.eesEnergyThresh},
                      {&c.eesMaskGainThresh, &p.eesMaskGainThresh},
                      {&c.eesGainFactor, &p.eesGainFactor}};
        for (const auto &f : fields) rowValue(*f.table, r, f.value);
    }
    return rows;
}

// The built-in values, keeping the EES ones.
MaskingParameters builtIn(const MaskingParameters &current) {
    MaskingParameters p;
    p.eesEnergyThresh = current.eesEnergyThresh;
    p.eesMaskGainThresh = current.eesMaskGainThresh;
    p.eesGainFactor = current.eesGainFactor;
    return p;
}

}  // namespace

FrequencyMaskingResidualEchoSuppressor::FrequencyMaskingResidualEchoSuppressor(const ResConfig &config,
                                                                               int32_t channelCount, int32_t bandCount)
    : FrequencyMaskingResidualEchoSuppressor(config, channelCount, bandCount, kWarmUpFrames) {}

FrequencyMaskingResidualEchoSuppressor::FrequencyMaskingResidualEchoSuppressor(const ResConfig &config,
                                                                               int32_t channelCount, int32_t bandCount,
                                                                               int32_t warmUpFrames)
    : ResidualEchoSuppressor(channelCount, bandCount, config.bypass),
      warmUp(std::max(warmUpFrames, 0)),
      processors(static_cast<size_t>(channels)),
      table(maskingTable(config)),
      warmUpStart_(std::max(warmUpFrames, 0)) {
    aecVssSumTh = config.aecVssSumTh;
    for (MaskingChannel &p : processors) p.resize(bands);
}

void FrequencyMaskingResidualEchoSuppressor::updateParams() {
    for (size_t j = 0; j < processors.size(); ++j) afeLog("Updating params for Frequency Masking\n");
    applyRow(true);
}

void FrequencyMaskingResidualEchoSuppressor::applySettings(const ResConfig &config) {
    ResidualEchoSuppressor::applySettings(config);
    table = maskingTable(config);
    aecVssSumTh = config.aecVssSumTh;
    lastVolume = -1;  // the next frame takes its row from the new table
}

// Setting warmUp back to warmUpStart_ is what lets selectParameters recognise the first warm-up
// frame. The -1 matches no real volume index, so a row is applied as soon as the warm-up ends.
// Spectra and masks are kept.
void FrequencyMaskingResidualEchoSuppressor::restart() {
    warmUp = warmUpStart_;
    lastVolume = -1;
}

void FrequencyMaskingResidualEchoSuppressor::applyRow(bool fromTable) {
    // volumeRow needs at least one row, so an empty table falls back to the built-in values.
    for (MaskingChannel &p : processors)
        p.params = fromTable && !table.empty() ? table[static_cast<size_t>(volumeRow(static_cast<int32_t>(table.size())))]
                                               : builtIn(p.params);
}

void FrequencyMaskingResidualEchoSuppressor::startWarmUp() { applyRow(false); }

// Runs once per frame before any channel, since the counter and the remembered volume are shared
// by all channels. Warm-up frames return early and leave lastVolume untouched. A start value of 0
// skips the warm-up altogether.
void FrequencyMaskingResidualEchoSuppressor::selectParameters() {
    if (warmUp > 0) {
        if (warmUp == warmUpStart_) startWarmUp();
        --warmUp;
        return;
    }
    // Above 1000 the table is used regardless of vssBelow. Otherwise vssBelow chooses between
    // table and built-in values, and a row is applied only when that flag or the volume changes.
    if (aecVssSumTh > 1000.0f) {
        if (volumeIndex != lastVolume) applyRow(true);
    } else if (vssBelow != vssBelowPrevious || volumeIndex != lastVolume) {
        applyRow(vssBelow);
    }
    vssBelowPrevious = vssBelow;
    lastVolume = volumeIndex;
}

void FrequencyMaskingResidualEchoSuppressor::process(const SBFrame &e, const SBFrame &d, SBFrame &out,
                                                     const SBFrame &y) {
    if (copyWhenBypassed(e, out)) return;
    selectParameters();
    for (int32_t j = 0; j < channels; ++j) {
        processChannel(processors[j], j, e, d, out, y);
        // Applied to the output only, after the mask, so meanMask and the double-talk level do not
        // see this 40 dB cut.
        for (int32_t k = 0; k < std::min(kLowestBins, bands); ++k) setBin(out, j, k, bin(out, j, k) * kLowestBinsGain);
    }
    out.length = e.length;
    if (processors.empty()) return;
    meanMask = processors[0].meanMask;
    doubleTalk = processors[0].doubleTalk;
    erleRatio = doubleTalk ? kDoubleTalkErle : processors[0].erleRatio;
}

namespace {

float meanOf(const std::vector<float> &v) {
    float sum = 0.0f;
    for (float x : v) sum += x;
    return v.empty() ? 0.0f : sum / static_cast<float>(v.size());
}

// Output = E · mask on channel j; returns the mean output power.
float applyMask(const MaskingChannel &p, int32_t j, const SBFrame &e, SBFrame &out) {
    float sum = 0.0f;
    for (size_t k = 0; k < p.mask.size(); ++k) {
        const std::complex<float> v = bin(e, j, static_cast<int32_t>(k)) * p.mask[k];
        setBin(out, j, static_cast<int32_t>(k), v);
        sum += power(v);
    }
    return p.mask.empty() ? 0.0f : sum / static_cast<float>(p.mask.size());
}

// Opens each band whose smoothed y power is below farTh: with so little y there is nothing to
// suppress. It overrides earlier attenuation, so it must run after it.
void farEndRule(MaskingChannel &p) {
    for (size_t k = 0; k < p.mask.size(); ++k)
        if (p.syy[k] < p.params.farTh) p.mask[k] = 1.0f;
}

}  // namespace

void FrequencyMaskingResidualEchoSuppressor::processChannel(MaskingChannel &p, int32_t j, const SBFrame &e,
                                                            const SBFrame &d, SBFrame &out, const SBFrame &y) {
    const MaskingParameters &q = p.params;
    const float a = q.smoothFactorPower, b = 1.0f - a;
    float sumDd = 0.0f, sumEe = 0.0f;
    for (int32_t k = 0; k < bands; ++k) {
        const std::complex<float> ev = bin(e, j, k), dv = bin(d, j, k), yv = bin(y, j, k);
        p.cross[k] = a * p.cross[k] + b * crossOf(dv, yv);
        p.sdd[k] = a * p.sdd[k] + b * power(dv);
        p.syy[k] = a * p.syy[k] + b * power(yv);
        p.see[k] = a * p.see[k] + b * power(ev);
        // Only the real part counts, so components in opposite phase give a negative value and
        // leave the band open. In silence the guard makes the quotient 0 instead of 0 / 0.
        const float rho = p.cross[k].real() / (std::sqrt(p.sdd[k] * p.syy[k]) + kCorrelationGuard);
        // Maps correlation to a gain: 1 below the band of width statWidth, 0 above statHigh,
        // linear between. With statHigh 0.8 and statWidth 0.4, a rho of 0.6 gives 0.2 / 0.4 = 0.5.
        float m = rho < q.statHigh - q.statWidth ? 1.0f : rho > q.statHigh ? 0.0f : (q.statHigh - rho) / q.statWidth;
        // The rise limit starts from last frame's coherence mask: starting from
        // the attenuated mask, a mask once pushed below the average-gain
        // threshold could never climb back and the near end stayed muted.
        m = std::min(m, p.rawMask[k] + q.gainInc);
        p.rawMask[k] = m;
        // Comes after rawMask is stored, so this extra attenuation does not hold down the next
        // frame's rise limit.
        if (p.sdd[k] > q.erleAecFactor * p.see[k]) m *= q.erleAecAttX;
        p.mask[k] = m;
        sumDd += p.sdd[k];
        sumEe += p.see[k];
    }
    p.erleRatio = sumDd / (sumEe + kTiny);
    const float mean = meanOf(p.mask);
    // The factor weighs the old average, so a larger value reacts more slowly; rise and fall are
    // tuned apart.
    const float f = p.averageGain < mean ? q.smoothFactorGainRise : q.smoothFactorGainFall;
    p.averageGain = p.averageGain * f + mean * (1.0f - f);
    if (p.averageGain < q.avgGainLowTh)
        for (float &m : p.mask) m *= q.avgAttX;
    farEndRule(p);
    const float outputPower = applyMask(p, j, e, out);
    // A quiet frame with a low average gain is attenuated further. The far-end rule is repeated
    // because the scaling also lowered the bands it had opened.
    if (outputPower < q.eesEnergyThresh && p.averageGain < q.eesMaskGainThresh) {
        for (float &m : p.mask) m *= q.eesGainFactor;
        farEndRule(p);
        applyMask(p, j, e, out);
    }
    p.meanMask = meanOf(p.mask);
    const float u = p.meanMask > p.dtdLevel ? q.dtdSmoothUp : q.dtdSmoothDown;
    p.dtdLevel = p.dtdLevel * u + p.meanMask * (1.0f - u);
    p.doubleTalk = p.dtdLevel > q.dtdDecisionTh;
}

// The warm-up length comes from the settings here. A count of zero or less is clamped to 0, and
// the large attenuation factor is then never switched on.
FrequencyMaskingLiteResidualEchoSuppressor::FrequencyMaskingLiteResidualEchoSuppressor(const ResConfig &config,
                                                                                       int32_t channelCount,
                                                                                       int32_t bandCount)
    : FrequencyMaskingResidualEchoSuppressor(config, channelCount, bandCount, config.initAggressiveCounterFrames),
      maskFreqSmoothTc_(config.maskFreqSmoothTc),
      maskTimeSmoothTc_(config.maskTimeSmoothTc),
      erleUpTh_(config.erleUpTh),
      attnFactorScale_(config.attnFactorScale),
      largeAttenuationFactor_(config.largeAttenuationFactor),
      lowerBinIdx_(config.attenuateLowerBinIdx),
      upperBinCount_(config.attenuateUpperBinCount),
      lowerBinGain_(config.attenuationToLowerBinsLinear),
      upperBinGain_(config.attenuationToUpperBinsLinear) {}

void FrequencyMaskingLiteResidualEchoSuppressor::applySettings(const ResConfig &config) {
    FrequencyMaskingResidualEchoSuppressor::applySettings(config);
    maskFreqSmoothTc_ = config.maskFreqSmoothTc;
    maskTimeSmoothTc_ = config.maskTimeSmoothTc;
    erleUpTh_ = config.erleUpTh;
    attnFactorScale_ = config.attnFactorScale;
    largeAttenuationFactor_ = config.largeAttenuationFactor;
    lowerBinIdx_ = config.attenuateLowerBinIdx;
    upperBinCount_ = config.attenuateUpperBinCount;
    lowerBinGain_ = config.attenuationToLowerBinsLinear;
    upperBinGain_ = config.attenuationToUpperBinsLinear;
}

// Exposes the channel's smoothed d-to-e power ratios, one per band. The pointer refers to live
// storage that processChannel rewrites, so its values change with the next processed frame.
const float *FrequencyMaskingLiteResidualEchoSuppressor::getChannelView(int32_t channel) const {
    if (channel < 0 || channel >= channels) return nullptr;
    return processors[static_cast<size_t>(channel)].erle.data();
}

// Loading any row ends the aggressive phase. As selectParameters forces a row after the warm-up,
// no separate switch-off is needed.
void FrequencyMaskingLiteResidualEchoSuppressor::applyRow(bool fromTable) {
    FrequencyMaskingResidualEchoSuppressor::applyRow(fromTable);
    for (MaskingChannel &p : processors) p.aggressive = false;
}

// Unlike the parent's version this loads no row: it overwrites just the double-talk values and
// leaves the others as they were. The next applyRow replaces them.
void FrequencyMaskingLiteResidualEchoSuppressor::startWarmUp() {
    for (MaskingChannel &p : processors) {
        p.aggressive = true;
        p.params.dtdSmoothUp = kAggressiveDtdUp;
        p.params.dtdSmoothDown = kAggressiveDtdDown;
        p.params.dtdDecisionTh = kAggressiveDtdThreshold;
    }
}

void FrequencyMaskingLiteResidualEchoSuppressor::process(const SBFrame &e, const SBFrame &d, SBFrame &out,
                                                         const SBFrame &y) {
    if (copyWhenBypassed(e, out)) return;
    selectParameters();
    for (int32_t j = 0; j < channels; ++j) {
        processChannel(processors[j], j, e, d, out, y);
        // lowerBinIdx_ works as a count: a value of 3 scales bands 0 to 2. With 20 bands and
        // upperBinCount_ at 4 the second loop covers 16 to 19. Both ranges are clamped to the
        // bands, and a band lying in both gets both gains.
        for (int32_t k = 0; k < std::min(lowerBinIdx_, bands); ++k) setBin(out, j, k, bin(out, j, k) * lowerBinGain_);
        for (int32_t k = std::max(bands - upperBinCount_, 0); k < bands && upperBinCount_ > 0; ++k)
            setBin(out, j, k, bin(out, j, k) * upperBinGain_);
    }
    out.length = e.length;
    if (processors.empty()) return;
    meanMask = processors[0].meanMask;
    doubleTalk = processors[0].doubleTalk;
    erleRatio = doubleTalk ? kDoubleTalkErle : processors[0].erleRatio;
}

void FrequencyMaskingLiteResidualEchoSuppressor::processChannel(MaskingChannel &p, int32_t j, const SBFrame &e,
                                                                const SBFrame &d, SBFrame &out, const SBFrame &y) {
    const MaskingParameters &q = p.params;
    const float a = q.smoothFactorPower;
    // Equals a * old + (1 - a) * x, the parent's smoothing with one multiplication less.
    auto smooth = [a](float old, float x) { return x + a * (old - x); };
    float sumDd = 0.0f, sumEe = 0.0f;
    for (int32_t k = 0; k < bands; ++k) {
        const std::complex<float> ev = bin(e, j, k), dv = bin(d, j, k), yv = bin(y, j, k);
        // The cross-spectrum is d against e here, where the parent uses d against y. A large value
        // therefore argues for keeping the band instead of closing it.
        const std::complex<float> x = crossOf(dv, ev);
        p.cross[k] = {smooth(p.cross[k].real(), x.real()), smooth(p.cross[k].imag(), x.imag())};
        p.sdd[k] = smooth(p.sdd[k], power(dv));
        p.see[k] = smooth(p.see[k], power(ev));
        p.syy[k] = smooth(p.syy[k], power(yv));
        const float amplitude = std::abs(p.cross[k]);
        p.erle[k] = p.sdd[k] / (p.see[k] + kTiny);
        float s = p.aggressive ? largeAttenuationFactor_ : q.statHigh;
        // Only a moderate power ratio changes the strength. With erleUpTh_ at 4, a ratio of 2 is
        // scaled, while 0.5 and 5 are not.
        if (p.erle[k] >= 1.0f && p.erle[k] < erleUpTh_) s *= attnFactorScale_;
        // With amplitude 3, s = 2 and syy = 0.5 the gain is 3 / (3 + 1) = 0.75.
        const float gain = amplitude / (amplitude + s * p.syy[k] + kTiny);
        // p.mask still holds last frame's final mask, after frequency smoothing and any EES
        // scaling, so both carry over into this frame.
        p.work[k] = gain + maskTimeSmoothTc_ * (p.mask[k] - gain);
        sumDd += p.sdd[k];
        sumEe += p.see[k];
    }
    p.erleRatio = sumDd / (sumEe + kTiny);
    // Forward then backward first-order smoothing across the sub-bands.
    const float f = maskFreqSmoothTc_;
    std::vector<float> &m = p.work;
    std::vector<float> &t = p.mask;
    // With f = 0.5, {1, 0, 0} becomes {1, 0.5, 0.25} going forward and {0.6875, 0.375, 0.25} going
    // back. The backward pass offsets the one-sided lag of the first. Without bands, the first and
    // last elements would not exist.
    if (bands > 0) {
        t[0] = m[0];
        for (int32_t k = 1; k < bands; ++k) t[k] = m[k] + f * (t[k - 1] - m[k]);
        m[bands - 1] = t[bands - 1];
        for (int32_t k = bands - 1; k >= 1; --k) m[k - 1] = t[k - 1] + f * (m[k] - t[k - 1]);
        t = m;
    }
    const float outputPower = applyMask(p, j, e, out);
    // The lite form keeps no averaged gain: the frame's mean mask stands in.
    p.averageGain = meanOf(p.mask);
    if (outputPower < q.eesEnergyThresh && p.averageGain < q.eesMaskGainThresh) {
        for (float &v : p.mask) v *= q.eesGainFactor;
        applyMask(p, j, e, out);
    }
    p.meanMask = meanOf(p.mask);
    const float u = p.meanMask > p.dtdLevel ? q.dtdSmoothUp : q.dtdSmoothDown;
    p.dtdLevel = p.meanMask + (p.dtdLevel - p.meanMask) * u;
    p.doubleTalk = p.dtdLevel > q.dtdDecisionTh;
}

// Names must match exactly. An unknown or null name logs and ends the process, so the caller never
// receives a null pointer.
std::unique_ptr<ResidualEchoSuppressor> makeResidualEchoSuppressor(const char *typeName, const ResConfig &config,
                                                                   int32_t channels, int32_t bands) {
    auto is = [typeName](const char *name) { return typeName != nullptr && std::strcmp(typeName, name) == 0; };
    if (is(kResKkt)) return std::unique_ptr<ResidualEchoSuppressor>(new KktResidualEchoSuppressor(config, channels, bands));
    if (is(kResFrequencyMasking))
        return std::unique_ptr<ResidualEchoSuppressor>(new FrequencyMaskingResidualEchoSuppressor(config, channels, bands));
    if (is(kResFrequencyMaskingLite))
        return std::unique_ptr<ResidualEchoSuppressor>(
            new FrequencyMaskingLiteResidualEchoSuppressor(config, channels, bands));
    afeLog("Error: RES Type not supported!\n");
    std::exit(0);
}

}  // namespace voxdsp
