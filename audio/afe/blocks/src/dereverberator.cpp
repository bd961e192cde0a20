/*
 * Derives a suppression gain per frequency band from how coherent two microphone channels are. For
 * each frame, process smooths the auto and cross spectra, turns their coherence into a
 * coherent-to-diffuse ratio (CDR), averages that across bands and maps it to gains. The
 * constructor prepares the per-band tables this needs, blending low-band and high-band settings
 * around a cut-off band. updateSwitch is a separate step that reads the CDRs and frame count left
 * by process, so it belongs after it; it moves a counter whose position decides whether
 * dereverberation counts as active.
 */
#include "voxdsp/dereverberator.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {

namespace {

// Keeps the coherence divisions away from zero. In silence all three powers sit at this floor, the
// coherence becomes 1 and the band is treated as fully coherent.
constexpr float kPowerFloor = 1e-20f;
constexpr float kLogGuard = 1e-14f;
constexpr float kMeanCdrFloorDb = -10.0f;
constexpr int32_t kDryFrames = 10;
constexpr float kSnrUpperDb = 30.0f;
constexpr float kSnrLowerDb = -40.0f;
constexpr float kSnrHysteresisDb = 2.0f;
constexpr float kPi = 3.14159265358979f;

std::complex<float> binOf(const SBFrame &frame, int32_t channel, int32_t k) {
    // Bins are packed in vectors: bin k is lane k % kBinsPerVcplx of vector k / kBinsPerVcplx. A
    // channel or bin the frame does not hold reads as zero.
    if (channel >= frame.channels || k / kBinsPerVcplx >= frame.capacity) return {};
    const vcplx &v = frame.at(channel, k / kBinsPerVcplx);
    const float re = v.re[k % kBinsPerVcplx], im = v.im[k % kBinsPerVcplx];
    // Not-a-number (and infinite) values count as silence: kept, they would
    // stay in the smoothed spectra for good.
    if (!std::isfinite(re) || !std::isfinite(im)) return {};
    return {re, im};
}

float sigmoid(float k, float cutOff, int32_t width) {
    // Without a width the transition is a hard step. An infinite cut-off gives 0 in both forms,
    // which selects the low-band settings everywhere.
    if (width <= 0) return k >= cutOff ? 1.0f : 0.0f;
    return 1.0f / (1.0f + std::exp(-(k - cutOff) / static_cast<float>(width)));
}

// Recursive smoothing with a faster weight while the new value rises.
float smooth(float value, float previous, float rising, float falling) {
    // The weight goes to the new value, so a larger factor forgets faster: at 0.97 a rise from 0
    // to 1 reads 0.97 after one frame, while at 0.5 a fall from 1 to 0 reads 0.5.
    const float w = value > previous ? rising : falling;
    return w * value + (1.0f - w) * previous;
}

}  // namespace

// The block's built-in parameter set, in the order the set is defined:
// sample rate 16 kHz, gMin 0.316 (−10 dB), forgetting factors 0.97 / 0.5 /
// 0.97 (high, low, increase), over-subtraction 0.7 / 0.96 (high, low), gain
// exponents α = 1 and β = 1 around the regularisation off, spectral smoothing
// on, the near-end gate off, cdrMax 10 dB, and zero transition offset, dry
// start, wet level and minimum CDR.
void initDereverberatorParameters(CdrDereverberatorConfig *record) {
    // Fields not assigned below, among them numBand, distance, sigmoidWidth and
    // maxFramesDerSwitch, keep what the record held, so the caller has to fill them in.
    if (record == nullptr) return;
    record->sampleRate = 16000;
    record->gMin = 0.316f;
    record->forgettingFactor = 0.97f;
    record->forgettingFactorLow = 0.5f;
    record->forgettingFactorInc = 0.97f;
    record->overSubtractionFactor = 0.7f;
    record->overSubtractionFactorLow = 0.96f;
    record->alpha = 1.0f;
    record->regularize = false;
    record->beta = 1.0f;
    record->disableDerFE = false;
    record->spectralSmooth = true;
    record->cdrMax = 10.0f;
    record->transBandOffset = 0;
    record->cdrDryStart = 0.0f;
    record->regularizer = 0.0f;
    record->minCDRDB = 0.0f;
}

Dereverberator::Dereverberator(const CdrDereverberatorConfig &config)
    : config_(config), bands_(std::max(config.numBand, 0)) {
    const float spacing = config.distance * static_cast<float>(config.sampleRate);
    // With no offset this is the band where the microphone distance equals half a wavelength,
    // which is also the first zero of the diffuse coherence computed below. A zero distance or
    // sample rate gives infinity instead of a division by zero.
    cutOffBand_ = static_cast<float>(config.transBandOffset) +
                  (spacing > 0.0f ? static_cast<float>(bands_) * kSpeedOfSound / spacing : INFINITY);
    afeLog("DER cut off band at %f \n", static_cast<double>(cutOffBand_));
    const float omega = config.sampleRate > 0 && bands_ > 0
                            ? static_cast<float>(config.sampleRate) * 2.0f * kPi * config.distance /
                                  (2.0f * static_cast<float>(bands_) * kSpeedOfSound)
                            : 0.0f;
    for (int32_t k = 0; k < bands_; ++k) {
        // w runs from 0 in the low bands to 1 in the high ones. With the built-in set, w = 0.5
        // gives a forgetting factor of 0.735 and an over-subtraction of 0.83.
        const float w = sigmoid(static_cast<float>(k), cutOffBand_, config.sigmoidWidth);
        const float lambda = config.forgettingFactorLow + (config.forgettingFactor - config.forgettingFactorLow) * w;
        lambda_.push_back(lambda);
        lambdaComplement_.push_back(1.0f - lambda);
        overSubtraction_.push_back(config.overSubtractionFactorLow +
                                   w * (config.overSubtractionFactor - config.overSubtractionFactorLow));
        const float x = static_cast<float>(k) * omega;
        // Coherence of an ideal diffuse field between two points, sin(x)/x, with its limit of 1 at
        // band 0.
        const float gamma = x == 0.0f ? 1.0f : std::sin(x) / x;
        diffuse_.push_back(gamma);
        diffuseSquared_.push_back(gamma * gamma);
    }
    cdrWetLinear_ = std::pow(10.0f, config.regularizer / 20.0f);
    // Decibels become a linear factor with a divisor of 20, so a cdrMax of 10 dB is about 3.16.
    cdrMaxLinear_ = std::pow(10.0f, config.cdrMax / 20.0f);
    snrHigh_ = config.snrThresholdDER + kSnrHysteresisDb;
    snrLow_ = config.snrThresholdDER - kSnrHysteresisDb;
    const size_t n = static_cast<size_t>(bands_);
    // All arrays get their size here because reset only fills them.
    x1_.resize(n);
    x2_.resize(n);
    cross_.resize(n);
    phi12_.resize(n);
    phi12Prev_.resize(n);
    for (auto *v : {&p1_, &p2_, &phi11_, &phi22_, &phi11Prev_, &phi22Prev_, &coherence_, &cdr_, &work_, &gains_})
        v->resize(n);
    reset();
}

void Dereverberator::reset() {
    std::fill(cdr_.begin(), cdr_.end(), 0.0f);
    // Unity gains mean no suppression before the first frame.
    std::fill(gains_.begin(), gains_.end(), 1.0f);
    for (auto *v : {&x1_, &x2_, &cross_, &phi12_, &phi12Prev_}) std::fill(v->begin(), v->end(), 0.0f);
    for (auto *v : {&p1_, &p2_, &phi11_, &phi22_, &phi11Prev_, &phi22Prev_, &coherence_, &work_})
        std::fill(v->begin(), v->end(), 0.0f);
    frameCounter_ = 0;
    residual_ = 0.0f;
    meanCdrDb_ = 0.0f;
    lastSnr_ = 0.0f;
    counter_ = 0;
    fraction_ = 0.0f;
    active_ = false;
    meanGain_ = 1.0f;
}

void Dereverberator::process(const SBFrame &mics, float *gainsOut) {
    const int32_t second = 1;
    for (int32_t k = 0; k < bands_; ++k) {
        x1_[k] = binOf(mics, 0, k);
        x2_[k] = binOf(mics, second, k);
        p1_[k] = std::norm(x1_[k]);
        p2_[k] = std::norm(x2_[k]);
        const float inc = config_.forgettingFactorInc;
        phi11_[k] = smooth(p1_[k], phi11Prev_[k], inc, lambda_[k]);
        phi22_[k] = smooth(p2_[k], phi22Prev_[k], inc, lambda_[k]);
        cross_[k] = x1_[k] * std::conj(x2_[k]);
        // The cross spectrum is complex, so its weight is chosen by magnitude. Averaging keeps the
        // phase: bands whose phase wanders between frames partly cancel, which lowers their
        // coherence.
        const float w = std::abs(cross_[k]) > std::abs(phi12Prev_[k]) ? inc : lambda_[k];
        phi12_[k] = w * cross_[k] + (1.0f - w) * phi12Prev_[k];

        const float m = std::max(std::abs(phi12_[k]), kPowerFloor);
        // Squared coherence, formed as two ratios because squaring a value near the 1e-20 floor
        // would drop below the normal float range.
        const float gx = (m / std::max(phi11_[k], kPowerFloor)) * (m / std::max(phi22_[k], kPowerFloor));
        coherence_[k] = gx;
        const float gn2 = diffuseSquared_[k];
        // Discriminant of the CDR formula. With gx = 0.5 and a diffuse coherence of 0, d is 0.5
        // and the CDR is (0.5 + 0.707) / 0.5, about 2.41.
        const float d = gx + gn2 - gn2 * gx;
        // A coherence at or above 1 (possible with the faster rising weight)
        // is a fully coherent band.
        float cdr = gx >= 1.0f || d < 0.0f ? cdrMaxLinear_ : (gx + std::sqrt(d)) / (1.0f - gx);
        cdr_[k] = cdr < 0.0f ? 0.0f : cdr;
    }
    // Must come before the gains, since gainFor reads cdr_.
    if (config_.spectralSmooth) smoothAcrossBands();
    for (int32_t k = 0; k < bands_; ++k) {
        gains_[k] = gainFor(k);
        if (gainsOut != nullptr) gainsOut[k] = gains_[k];
    }
    phi11Prev_ = phi11_;
    phi22Prev_ = phi22_;
    phi12Prev_ = phi12_;
    // The count saturates rather than wraps, so the dry start in updateSwitch cannot return
    // without a reset.
    frameCounter_ = std::min(frameCounter_ + 1, kFrameCounterLimit);
}

// Three passes of a three-band mean: from the CDRs into the work array, then
// twice over the work array in place; the ends copy their inner neighbours.
void Dereverberator::smoothAcrossBands() {
    // A three-band mean needs at least one inner band; with fewer bands the CDRs stay as they are.
    if (bands_ < 3) return;
    const int32_t last = bands_ - 1;
    for (int32_t k = 1; k < last; ++k) work_[k] = (cdr_[k - 1] + cdr_[k] + cdr_[k + 1]) / 3.0f;
    for (int pass = 0; pass < 2; ++pass) {
        work_[0] = work_[1];
        work_[last] = work_[last - 1];
        // work_[k - 1] already holds this pass's value, so a peak leans towards higher bands: 0,
        // 0, 3, 0, 0 becomes 0, 1, 1.33, 0.44, 0.
        for (int32_t k = 1; k < last; ++k) work_[k] = (work_[k - 1] + work_[k] + work_[k + 1]) / 3.0f;
    }
    work_[0] = work_[1];
    work_[last] = work_[last - 1];
    cdr_ = work_;
}

float Dereverberator::gainFor(int32_t k) const {
    const float cdr = cdr_[k];
    // The gain rises with the CDR. With over-subtraction 0.96 and beta 1, a CDR of 3 gives 1 -
    // 0.96 / 4 = 0.76, while a CDR of 0 gives 0.04, which the final clamp lifts to gMin. process
    // keeps the CDR non-negative, so the divisor is at least 1.
    float base = 1.0f - std::pow(overSubtraction_[k] / (cdr + 1.0f), config_.beta);
    // This lower bound equals gainLowCDR at a CDR of 0 and has halved once the CDR reaches
    // cdrWetLinear_.
    if (config_.regularize) base = std::max(base, config_.gainLowCDR * cdrWetLinear_ / (cdrWetLinear_ + cdr));
    // Over-subtraction beyond the band's power is the strongest suppression
    // (a negative base to a fractional power would otherwise pass the band).
    base = std::max(base, 0.0f);
    const float gain = std::pow(base, config_.alpha);
    if (std::isnan(gain)) return 1.0f;
    return std::min(std::max(gain, config_.gMin), 1.0f);
}

// Moves the switch counter by one vote per call and returns it; the smoothed residual, mean CDR,
// mean gain and active state are kept in members.
int32_t Dereverberator::updateSwitch(const float *gains, float snrDb, float residualLevel) {
    residual_ = config_.resMaskAdapt * residual_ + (1.0f - config_.resMaskAdapt) * std::max(residualLevel, config_.resMaskMin);
    const bool residualHigh = residual_ > config_.resNestThreshold;
    // While the residual is at or below the threshold, the mean CDR holds its last value.
    if (residualHigh) {
        if (frameCounter_ <= kDryFrames) {
            meanCdrDb_ = config_.cdrDryStart;
        } else {
            float sum = 0.0f;
            for (float c : cdr_) sum += c;
            const float mean = bands_ > 0 ? sum / static_cast<float>(bands_) : 0.0f;
            // An all-zero CDR gives -280 dB here instead of minus infinity, and the floor in the
            // next statement then limits the average to -10 dB.
            const float db = 20.0f * std::log10(mean + kLogGuard);
            meanCdrDb_ = std::max(config_.cdrAdapt * meanCdrDb_ + (1.0f - config_.cdrAdapt) * db, kMeanCdrFloorDb);
        }
    }
    lastSnr_ = snrDb;
    // Votes to lower the counter when the SNR is very high or below its threshold, or when the
    // mean CDR lies outside minCDRDB to cdrMax. An SNR at or under -40 dB does not count as low.
    const bool lowerSwitch = snrDb > kSnrUpperDb || (snrDb > kSnrLowerDb && snrDb < config_.snrThresholdDER) ||
                             meanCdrDb_ > config_.cdrMax || meanCdrDb_ <= config_.minCDRDB;
    if (lowerSwitch)
        counter_ -= 1;
    else if (config_.disableDerFE)
        counter_ += residual_ < config_.resNestThreshold ? -2 : 2;
    else
        counter_ += 1;
    // The clamp limits how long the switch takes to turn. With a maximum of 20, the counter must
    // reach 11 before the fraction exceeds 0.5 and the block is active.
    counter_ = std::min(std::max(counter_, 0), std::max(config_.maxFramesDerSwitch, 0));

    float sum = 0.0f;
    for (int32_t k = 0; k < bands_ && gains != nullptr; ++k) sum += gains[k];
    meanGain_ = bands_ > 0 ? sum / static_cast<float>(bands_) : 1.0f;
    fraction_ = config_.maxFramesDerSwitch > 0
                    ? static_cast<float>(counter_) / static_cast<float>(config_.maxFramesDerSwitch)
                    : 0.0f;
    active_ = fraction_ > 0.5f;
    return counter_;
}

}  // namespace voxdsp
