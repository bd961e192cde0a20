/*
 * Detects taps on a device from its audio and counts them as single or double taps. A detector's
 * detectTap() gives a raw 0 or 1 per frame, from level differences and coherence or from a neural
 * network; track() feeds that to TapEventState, which smooths it and reports 1 or 2 once the
 * double-tap window has closed. For each frame detectTap() has to run before track(), because
 * track() stores and checks values measured by it. A detector whose settings do not fit stays
 * unconfigured, and its detectTap() then returns 0.
 */
#include "voxdsp/tap_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "voxdsp/afe_log.h"
#include "voxdsp/aux_blocks.h"

namespace voxdsp {
namespace {

constexpr int32_t kMinMics = 2;
// A frame energy of exact zero has no level; it counts as this one.
constexpr double kEnergyFloor = 1e-20;

// Rounds up, so a time span is fully covered: 0.5 s at 16000 Hz with 160 samples per frame is 50
// frames, and 0.503 s is 51.
int32_t framesOf(float seconds, int32_t rate, int32_t length) {
    return static_cast<int32_t>(std::ceil(seconds * static_cast<float>(rate) / static_cast<float>(length)));
}

// Decibels to a power ratio, so 10 dB gives 10. The microphone gain is an amplitude and divides by
// 20 instead.
float powerOfDb(float dB) { return std::pow(10.0f, dB / 10.0f); }

}  // namespace

// --- Tap events -------------------------------------------------------------

void TapEventState::configure(int32_t windowLength, int32_t lockoutLength, int32_t hangoverLength) {
    windowLength_ = windowLength;
    holdLength_[0] = holdLength_[1] = lockoutLength;
    hangoverLength_ = hangoverLength;
    reset();
}

void TapEventState::reset() {
    holdCounter_[0] = holdCounter_[1] = 0;
    lastDecision_ = previousDecision_ = 0;
    hangover_ = hangoverLength_;
    tapCount_ = windowCounter_ = 0;
    pending_ = false;
}

// Setting a hold starts its lockout, and setting it again starts it over. Clearing it does not
// shorten a lockout that is already running down.
void TapEventState::setHold(int32_t which, bool flag) {
    if (which < 0 || which > 1) return;
    hold_[which] = flag;
    if (flag) holdCounter_[which] = holdLength_[which];
}

// Runs once per frame and gives 0 until a window closes, then the number of taps in it, at most 2.
// The window is counted in calls, so a skipped frame would stretch it.
int32_t TapEventState::step(int32_t decision, bool *rising) {
    int32_t d = decision != 0 ? 1 : 0;
    if (d == lastDecision_) {
        hangover_ = hangoverLength_;
    } else if (d == 0 && hangover_ > 0) {
        d = 1;
        --hangover_;
    }
    lastDecision_ = d;

    const bool started = d == 1 && previousDecision_ == 0;
    if (started) {
        if (tapCount_ == 0) {
            tapCount_ = 1;
            // One less than the length, because the countdown below already runs in this frame.
            // With a window of 5, the result comes in the fifth frame, counting the tap's own as
            // the first.
            windowCounter_ = windowLength_ - 1;
            pending_ = true;
        } else if (tapCount_ == 1) {
            // A second tap does not extend the window, and further taps within it are not counted.
            tapCount_ = 2;
        }
    }
    if (rising != nullptr) *rising = started;
    previousDecision_ = d;

    for (int32_t i = 0; i < 2; ++i) {
        if (holdCounter_[i] <= 0) continue;
        // While a lockout runs, each frame drops what has been counted, including a tap that began
        // before it. The rising flag is still reported to the caller.
        tapCount_ = 0;
        pending_ = false;
        --holdCounter_[i];
    }
    if (windowCounter_ > 0) {
        --windowCounter_;
        return 0;
    }
    if (!pending_) return 0;
    const int32_t result = tapCount_;
    tapCount_ = 0;
    pending_ = false;
    return result;
}

// --- Base -------------------------------------------------------------------

TapDetector::TapDetector(const TapDetectorConfig &config)
    : numMics_(config.numTapMics), frameLength_(config.frameLength), micFrameLength_(config.frontEndValues[1]),
      sampleRate_(config.frontEndValues[0]), lookback_(std::max(config.lookbackFrames, 0)),
      micGain_(std::pow(10.0f, config.micGainDb / 20.0f)), varianceThreshold_(config.micVarianceThreshold),
      onlyInAlarm_(config.onlyInAlarmMode) {
    if (numMics_ < kMinMics) {
        afeLog("Tap Detect Error: Tap Detector only defined for 2 or more microphones!");
        return;
    }
    if (frameLength_ <= 0 || micFrameLength_ % frameLength_ != 0) {
        afeLog("Tap Detect Error: Mic frame length %d is not evenly divided by tap frame length %d\n",
               micFrameLength_, frameLength_);
        return;
    }
    for (const FirEqConfig &filter : config.aecFilters) {
        std::vector<float> taps;
        if (!filter.filters.empty() && filter.filters[0].count > 0)
            taps.assign(filter.filters[0].floats(), filter.filters[0].floats() + filter.filters[0].count);
        // A filter without taps still adds an empty entry, so that positions match those in the
        // configuration.
        echoFilters_.push_back(std::move(taps));
    }
    // The window and the lockout round up, while the hangover is cut off to whole frames: 2.5
    // frames become 2.
    events_.configure(framesOf(config.doubleTapWindowSec, sampleRate_, frameLength_),
                      framesOf(config.pressLockoutSec, sampleRate_, frameLength_),
                      static_cast<int32_t>(config.tapHangoverSec * static_cast<float>(sampleRate_) /
                                           static_cast<float>(frameLength_)));
    configured_ = true;
}

int TapDetector::getStates(void *, size_t) { return 0; }
void TapDetector::reset() {
    events_.reset();
    gatePeak_ = 0.0f;
    counting_ = false;
}
void TapDetector::pushState(int32_t) {}
void TapDetector::printStates() {}

// Turns the raw decision of one frame into an event. pushState(1) marks the first frame of a tap
// and pushState(0) the frames in which it goes on, so a detector can keep one value per tap.
int32_t TapDetector::track(int32_t decision, bool gate) {
    bool rising = false;
    int32_t result = events_.step(decision, &rising);
    if (rising)
        pushState(1);
    else if (events_.smoothedDecision() == 1)
        pushState(0);
    // The level's variance is large only while the tap sounds; the result
    // comes a window later, so the gate keeps the peak since the first tap.
    if (rising && !counting_) {
        // The peak starts over at the first tap only, so a double tap is judged by the louder
        // variance of both.
        counting_ = true;
        gatePeak_ = 0.0f;
    }
    gatePeak_ = std::max(gatePeak_, levelGate());
    // No result and nothing pending means that a lockout dropped the tap, so the next one must
    // start a new peak.
    if (result == 0 && !events_.pending()) counting_ = false;
    if (result != 0) counting_ = false;
    // With the gate on, a finished event is thrown away when the level never varied enough during
    // it, as with a steady sound.
    if (gate && (result == 1 || result == 2) && gatePeak_ < varianceThreshold_) result = 0;
    return result;
}

// --- ILD --------------------------------------------------------------------

IldTapDetector::IldTapDetector(const TapDetectorConfig &config, TapFftSetup fft) : TapDetector(config) {
    // Only the address is kept, so the caller's configuration must live as long as config_ is
    // used.
    config_ = &config;
    // By default the transform is twice the frame length and the hop is one frame, so successive
    // transforms overlap by half: 160 samples give 320 points and 160 bins.
    fftLength_ = fft.fftLength > 0 ? fft.fftLength : 2 * std::max(frameLength_, 1);
    hop_ = fft.hop > 0 ? fft.hop : frameLength_;
    bins_ = fftLength_ / 2;
    if (!configured_) return;
    if (bins_ % frameLength_ != 0 || hop_ > fftLength_) {
        afeLog("Tap Detector Error: FFT num bins must be a multiple of frame length!\n");
        configured_ = false;
        return;
    }
    const float framesPerSecond = static_cast<float>(sampleRate_) / static_cast<float>(frameLength_);
    // Time constants become factors per frame: 0.1 s at 100 frames per second gives exp(-0.1),
    // about 0.905 of the old value kept in each frame.
    alpha_ = std::exp(-1.0f / (config.coherenceSmoothingTc * framesPerSecond));
    attack_ = std::exp(-1.0f / (config.coherenceAttackTcSec * framesPerSecond));
    smoothing_ = config.smoothingCoefficient;
    ildThreshold_ = powerOfDb(config.ildThresholdDb);
    ildOverallThreshold_ = powerOfDb(config.ildOverallThresholdDb);
    powerThreshold_ = powerOfDb(config.micPowerThresholdDb);
    ildEps_ = powerOfDb(config.ildEps);
    coherenceThreshold_ = config.coherenceThreshold;
    hfCoherenceThreshold_ = config.hfCoherenceThreshold;
    coherenceEps_ = config.coherenceEpsilon;
    hfCoherenceEps_ = config.hfCoherenceEpsilon;
    // The number of samples in the energy sum over the current and the lookback frames.
    // detectTap() multiplies its per-sample thresholds by it, which saves dividing the sums.
    powerWindow_ = frameLength_ * (lookback_ + 1);
    varianceWindow_ = std::max(1, framesOf(config.micVarianceWindowSec, sampleRate_, frameLength_));
    bandOf(config.coherenceStartHz, config.coherenceEndHz, &lowFirst_, &lowCount_);
    bandOf(config.hfCoherenceStartHz, config.hfCoherenceEndHz, &highFirst_, &highCount_);

    plan_ = fftPlanCreate(fftLength_, 1);
    window_.resize(static_cast<size_t>(fftLength_));
    for (int32_t n = 0; n < fftLength_; ++n)
        window_[n] = 0.5f - 0.5f * std::cos(2.0f * 3.14159265358979f * static_cast<float>(n) / fftLength_);
    fftIn_.resize(static_cast<size_t>(fftLength_));
    // Two floats for each bin from 0 to fftLength_ / 2 inclusive, hence two more than the
    // transform length.
    fftOut_.resize(static_cast<size_t>(fftLength_ + 2));
    history_.assign(2, std::vector<float>(static_cast<size_t>(fftLength_)));
    for (auto &s : spectra_) s.resize(static_cast<size_t>(fftLength_ + 2));
    for (auto *v : {&sxx_, &syy_, &sxyRe_, &sxyIm_, &lowCoh_, &highCoh_}) v->resize(static_cast<size_t>(bins_ + 1));

    // One four-section set, common to the microphones; a missing filter passes.
    bandpassCoefficients_.assign(kBiquadSetFloats, 0.0f);
    for (int32_t s = 0; s < kSectionsPerSet; ++s) bandpassCoefficients_[2 * kSectionsPerSet + s] = 1.0f;
    if (config.bandpassCoefficients.count >= kBiquadSetFloats)
        std::copy_n(config.bandpassCoefficients.floats(), kBiquadSetFloats, bandpassCoefficients_.begin());
    bandpass_ = std::make_unique<BiquadCascadeFilter>(frameLength_, numMics_, 1, bandpassCoefficients_.data(), true,
                                                      config.bandpassBypass);
    scaledMics_ = Frame<float>(numMics_, frameLength_);
    filtered_ = Frame<float>(numMics_, frameLength_);
    scaledAux_ = Frame<float>(2, frameLength_);
    energyRing_.assign(static_cast<size_t>(numMics_), std::vector<double>(static_cast<size_t>(lookback_ + 1)));
    levelRing_.assign(static_cast<size_t>(numMics_), std::vector<float>(static_cast<size_t>(varianceWindow_)));
    smoothedPower_.assign(static_cast<size_t>(numMics_), 0.0);
    // Must come after the buffers and the band-pass filter are made, as it clears them all. It
    // also sets the level ratio to 1, meaning equal levels.
    reset();
}

IldTapDetector::~IldTapDetector() {
    if (plan_ != nullptr) fftPlanDestroy(plan_);
}

// Turns a frequency range into a first bin and a count. With 160 bins at 16000 Hz, 1000 to 2000 Hz
// rounds to bins 20 and 40; both are lowered by one, which gives bins 19 to 39 and a count of 21.
// A range that ends before it starts gives a count of 0.
void IldTapDetector::bandOf(int32_t startHz, int32_t endHz, int32_t *first, int32_t *count) const {
    auto binOf = [this](int32_t f) {
        const int32_t b = static_cast<int32_t>(
            std::floor(static_cast<float>(bins_) * static_cast<float>(f) * 2.0f / static_cast<float>(sampleRate_) +
                       0.5f));
        return std::min(b, bins_);
    };
    const int32_t start = binOf(startHz);
    const int32_t end = binOf(endHz);
    // A band starting at 0 Hz would begin one bin before the first.
    *first = std::max(start - 1, 0);
    *count = std::max(0, std::min(end - 1, bins_ - 1) - *first + 1);
}

void IldTapDetector::reset() {
    TapDetector::reset();
    // An unconfigured detector has no band-pass filter, so going on would call through a null
    // pointer.
    if (!configured_) return;
    for (auto &h : history_) std::fill(h.begin(), h.end(), 0.0f);
    for (auto *v : {&sxx_, &syy_, &sxyRe_, &sxyIm_, &lowCoh_, &highCoh_}) std::fill(v->begin(), v->end(), 0.0f);
    coherence_ = highCoherence_ = 0.0f;
    bandpass_->reset();
    for (auto &r : energyRing_) std::fill(r.begin(), r.end(), 0.0);
    for (auto &r : levelRing_) std::fill(r.begin(), r.end(), 0.0f);
    energyPos_ = levelPos_ = levelFill_ = 0;
    std::fill(smoothedPower_.begin(), smoothedPower_.end(), 0.0);
    maxVariance_ = 0.0f;
    ild_ = 1.0f;
    std::fill(std::begin(stored_), std::end(stored_), 0.0f);
    storedNewest_ = storedCount_ = 0;
}

// Decides for one frame: the auxiliary pair supplies the coherence and the microphones the level
// difference. Both paths keep running histories, so they are updated before the early return for
// low power.
int IldTapDetector::detectTap(const Frame<float> &mics, const Frame<float> &aux) {
    if (!configured_) return 0;
    if (mics.length != frameLength_ || aux.length != frameLength_) {
        afeLog("Tap Detect: Module frame size: %d, input frame size %d mismatched\n", frameLength_,
               mics.length != frameLength_ ? mics.length : aux.length);
        return 0;
    }
    if (mics.channels < numMics_ || aux.channels < 2) return 0;
    spectralPath(aux);
    levelPath(mics);

    double loudest = smoothedPower_[0], quietest = smoothedPower_[0];
    for (double p : smoothedPower_) {
        loudest = std::max(loudest, p);
        quietest = std::min(quietest, p);
    }
    const double window = static_cast<double>(powerWindow_);
    // The ratio of the strongest to the weakest microphone, as power: 8 against 2 gives 4, about 6
    // dB. The floor under the weakest one keeps a silent microphone from making the ratio endless.
    ild_ = static_cast<float>(std::max(loudest / std::max(quietest, static_cast<double>(ildEps_) * window), 1.0));
    // Written as a negated comparison, so a NaN power also ends here as "no tap".
    if (!(loudest > static_cast<double>(powerThreshold_) * window)) return 0;
    // The high band must pass in both cases. The smoothed low-band coherence only selects which
    // level difference threshold applies.
    const bool coherent = highCoherence_ > hfCoherenceThreshold_;
    if (coherence_ > coherenceThreshold_) return ild_ > ildThreshold_ && coherent ? 1 : 0;
    return ild_ > ildOverallThreshold_ && coherent ? 1 : 0;
}

void IldTapDetector::spectralPath(const Frame<float> &aux) {
    for (int32_t c = 0; c < 2; ++c) {
        std::vector<float> &h = history_[c];
        // Slides the history by one hop, so the newest samples sit at the end of the window. The
        // ranges overlap, which memmove allows.
        std::memmove(h.data(), h.data() + hop_, static_cast<size_t>(fftLength_ - hop_) * sizeof(float));
        const int32_t fresh = std::min(hop_, frameLength_);
        float *tail = h.data() + fftLength_ - hop_;
        std::fill(tail, tail + hop_, 0.0f);
        for (int32_t j = 0; j < fresh; ++j) tail[j] = aux.at(c, j) * micGain_;
        for (int32_t n = 0; n < fftLength_; ++n) fftIn_[n] = h[n] * window_[n];
        fftRealExecute(fftIn_.data(), spectra_[c].data(), plan_);
    }
    // The powers and the cross spectrum are smoothed over time first. From a single frame the
    // coherence would come out as 1 in every bin, whatever the signals.
    const float a = alpha_;
    const float b = 1.0f - alpha_;
    for (int32_t k = 0; k <= bins_; ++k) {
        const float x1r = spectra_[0][2 * k], x1i = spectra_[0][2 * k + 1];
        const float x2r = spectra_[1][2 * k], x2i = spectra_[1][2 * k + 1];
        sxx_[k] = a * sxx_[k] + b * (x1r * x1r + x1i * x1i);
        syy_[k] = a * syy_[k] + b * (x2r * x2r + x2i * x2i);
        // X1·conj(X2)
        const float cr = x1r * x2r + x1i * x2i;
        const float ci = x1i * x2r - x1r * x2i;
        sxyRe_[k] = a * sxyRe_[k] + b * cr;
        sxyIm_[k] = a * sxyIm_[k] + b * ci;
    }
    float sum = 0.0f;
    for (int32_t k = lowFirst_; k < lowFirst_ + lowCount_; ++k) {
        const float cross = sxyRe_[k] * sxyRe_[k] + sxyIm_[k] * sxyIm_[k];
        // The epsilon stands above and below the line, so with both channels silent the ratio goes
        // to 1 rather than 0 / 0.
        lowCoh_[k] = a * lowCoh_[k] + b * (cross + coherenceEps_) / (coherenceEps_ + sxx_[k] * syy_[k]);
        sum += lowCoh_[k];
    }
    const float mean = lowCount_ > 0 ? sum / static_cast<float>(lowCount_) : 0.0f;
    // Falls at once but rises slowly. With attack_ at 0.9, a value of 0.5 goes to 0.55 when the
    // mean is 1, and straight to 0.2 when the mean is 0.2.
    coherence_ = mean < coherence_ ? mean : attack_ * coherence_ + (1.0f - attack_) * mean;

    float high = 0.0f;
    for (int32_t k = highFirst_; k < highFirst_ + highCount_; ++k) {
        const float x1r = spectra_[0][2 * k], x1i = spectra_[0][2 * k + 1];
        const float x2r = spectra_[1][2 * k], x2i = spectra_[1][2 * k + 1];
        const float cr = x1r * x2r + x1i * x2i;
        const float ci = x1i * x2r - x1r * x2i;
        // Here the cross power of this frame alone is set against the smoothed powers, so a sudden
        // sound stands out and the value can pass 1. With a at 0.9, a jump in both channels from
        // power 1 to 10 smooths to 1.9 each, and the ratio is 100 / 3.61, about 28.
        highCoh_[k] = a * highCoh_[k] + b * (cr * cr + ci * ci) / (hfCoherenceEps_ + sxx_[k] * syy_[k]);
        high += highCoh_[k];
    }
    highCoherence_ = highCount_ > 0 ? high / static_cast<float>(highCount_) : 0.0f;
}

// Gets each microphone's band-passed energy over the lookback frames, and from it the smoothed
// power and the variance of the level.
void IldTapDetector::levelPath(const Frame<float> &mics) {
    for (int32_t m = 0; m < numMics_; ++m)
        for (int32_t j = 0; j < frameLength_; ++j) scaledMics_.at(m, j) = mics.at(m, j) * micGain_;
    bandpass_->process(scaledMics_, filtered_);
    maxVariance_ = 0.0f;
    levelFill_ = std::min(levelFill_ + 1, varianceWindow_);
    for (int32_t m = 0; m < numMics_; ++m) {
        double energy = 0.0;
        for (int32_t j = 0; j < frameLength_; ++j) energy += static_cast<double>(filtered_.at(m, j)) * filtered_.at(m, j);
        std::vector<double> &ring = energyRing_[m];
        ring[energyPos_] = energy;
        double sum = 0.0;
        // The sum is formed anew for each frame instead of being kept running, so rounding errors
        // do not build up.
        for (double e : ring) sum += e;
        std::vector<float> &levels = levelRing_[m];
        levels[levelPos_] = static_cast<float>(10.0 * std::log10(std::max(sum, kEnergyFloor)));
        double mean = 0.0;
        for (float l : levels) mean += l;
        mean /= varianceWindow_;
        double variance = 0.0;
        // Variance of the level in dB over the window. Levels of -60, -60, -60 and -20 have the
        // mean -50 and the variance (3 * 100 + 900) / 4 = 300, so one sudden rise weighs heavily.
        // Slots not yet filled count as 0 dB.
        for (float l : levels) variance += (l - mean) * (l - mean);
        variance /= varianceWindow_;
        maxVariance_ = std::max(maxVariance_, static_cast<float>(variance));
        smoothedPower_[m] += (1.0 - smoothing_) * (sum - smoothedPower_[m]);
    }
    // All microphones share the ring positions, so these move on only after the loop.
    energyPos_ = (energyPos_ + 1) % (lookback_ + 1);
    levelPos_ = (levelPos_ + 1) % varianceWindow_;
}

int IldTapDetector::detectTap(const SBFrame &) {
    afeLog("Tap Detect: Function detectTap not defined for SBFrame input\n");
    return 0;
}

int IldTapDetector::detectTap(const Frame<vcplx> &) {
    afeLog("Tap Detect: Function detectTap not defined for Frame<vcplx> input\n");
    return 0;
}

// Keeps the largest level ratio of each recent tap. Mode 1 opens a new slot, over the oldest one
// when the ring is full; other modes raise the newest slot if the ratio has grown.
void IldTapDetector::pushState(int32_t mode) {
    if (mode == 1 || storedCount_ == 0) {
        storedNewest_ = (storedNewest_ + 1) % kStoredIlds;
        stored_[storedNewest_] = ild_;
        storedCount_ = std::min(storedCount_ + 1, kStoredIlds);
        return;
    }
    stored_[storedNewest_] = std::max(stored_[storedNewest_], ild_);
}

// Copies the stored ratios, newest first, and returns 1, or 0 when the buffer is missing or too
// small. The size is in bytes, and slots without a tap hold 0.
int IldTapDetector::getStates(void *values, size_t size) {
    const size_t needed = sizeof(float) * kStoredIlds;
    if (values == nullptr || size < needed) {
        afeLog("Tap Detect: getStates needs minimum buffer size %lu.\n", static_cast<unsigned long>(needed));
        return 0;
    }
    float out[kStoredIlds];
    for (int32_t i = 0; i < kStoredIlds; ++i) out[i] = stored_[(storedNewest_ - i + kStoredIlds) % kStoredIlds];
    std::memcpy(values, out, needed);
    return 1;
}

void IldTapDetector::printStates() {
    for (int32_t i = 0; i < kStoredIlds; ++i)
        afeLog("ILD %d: %f\n", i, static_cast<double>(stored_[(storedNewest_ - i + kStoredIlds) % kStoredIlds]));
}

// --- DNN --------------------------------------------------------------------

namespace {
// Added before each logarithm so that zero power or zero probability does not give minus infinity.
constexpr float kLogGuard = 1e-10f;
}

DnnTapDetector::DnnTapDetector(const TapDetectorConfig &config, const RadDnnConfig &network,
                               const ConfDFTFilterBank *analysis)
    : TapDetector(config), network_(network), startBand_(config.startBand), plainBands_(config.numNonAggregatedBands),
      perAggregate_(std::max(config.numBandsToAggregate, 1)), alpha_(config.detectAlpha),
      threshold_(config.detectedThreshold) {
    if (numMics_ != kMinMics) {
        afeLog("Tap Detect Error: DNN Tap Detector only defined for exactly 2 microphones!");
        configured_ = false;
        return;
    }
    if (!configured_) return;
    if (micFrameLength_ != frameLength_) {
        afeLog("DNN Tap Detect Error: Mic frame length %d must match tap frame length %d\n", micFrameLength_,
               frameLength_);
        configured_ = false;
        return;
    }
    // Without an analysis bank, time-domain frames give no detection, but subband frames can still
    // be used; the feature count is then found on the first of them.
    if (analysis != nullptr && analysis->m_fftLen > 0) {
        analysis_ = std::make_unique<AnalysisBank>(numMics_, *analysis);
        subbands_.init(numMics_, analysis->m_fftLen / 2);
        copied_ = Frame<float>(numMics_, frameLength_);
        const int32_t bands = analysis->m_fftLen / 2;
        // Rounds up so that a last, shorter group counts too. With 128 bands, start 2, 10 plain
        // bands and groups of 5, the other 116 bands make 24 groups, the last of one band, and 34
        // features in all.
        features_ = plainBands_ + (bands - plainBands_ - startBand_ + perAggregate_ - 1) / perAggregate_;
    }
    rings_.assign(static_cast<size_t>(numMics_), {});
    reserveDenseNetwork(network_, layers_);
    reset();
}

void DnnTapDetector::reset() {
    TapDetector::reset();
    for (auto &r : rings_) std::fill(r.begin(), r.end(), 0.0f);
    ringPos_ = 0;
    smoothed_ = 0.0f;
    probability_ = 0.0f;
}

// Splits the samples into subbands and passes them to the Frame<vcplx> overload, which does the
// detection.
int DnnTapDetector::detectTap(const Frame<float> &mics, const Frame<float> &) {
    if (!configured_) return 0;
    if (mics.interleaved != 0) {
        afeLog("Tap Detect: ERROR: mic input Frame must have non-interleaved org!\n");
        return 0;
    }
    if (!analysis_ || mics.channels < numMics_) return 0;
    const int32_t n = std::min(mics.length, frameLength_);
    for (int32_t m = 0; m < numMics_; ++m)
        for (int32_t j = 0; j < n; ++j) copied_.at(m, j) = mics.at(m, j);
    analysis_->process(copied_, subbands_);
    return detectTap(static_cast<const Frame<vcplx> &>(subbands_));
}

// The cast picks the Frame<vcplx> overload; without it this function would call itself without
// end.
int DnnTapDetector::detectTap(const SBFrame &frame) { return detectTap(static_cast<const Frame<vcplx> &>(frame)); }

// Writes one row of log magnitudes at ringPos_: the plain bands one by one, then sums over groups.
// Half the log of a power is the log of the magnitude, so power 4 gives about 0.69. Both loops
// stop at features_, which keeps them inside the row.
void DnnTapDetector::appendFeatures(const Frame<vcplx> &frame, int32_t channel) {
    const int32_t bands = frame.capacity * kBinsPerVcplx;
    auto power = [&frame, channel](int32_t k) {
        const vcplx &g = frame.at(channel, k / kBinsPerVcplx);
        const int32_t lane = k % kBinsPerVcplx;
        return g.re[lane] * g.re[lane] + g.im[lane] * g.im[lane];
    };
    float *out = rings_[channel].data() + static_cast<size_t>(ringPos_) * features_;
    int32_t i = 0;
    for (int32_t k = startBand_; k < startBand_ + plainBands_ && i < features_; ++k)
        out[i++] = 0.5f * std::log(power(k) + kLogGuard);
    for (int32_t k = startBand_ + plainBands_; k < bands && i < features_; k += perAggregate_) {
        float sum = 0.0f;
        for (int32_t b = k; b < std::min(k + perAggregate_, bands); ++b) sum += power(b);
        out[i++] = 0.5f * std::log(sum + kLogGuard);
    }
}

int DnnTapDetector::detectTap(const Frame<vcplx> &frame) {
    if (!configured_ || frame.channels < numMics_) return 0;
    const int32_t bands = frame.capacity * kBinsPerVcplx;
    const int32_t features = plainBands_ + (bands - plainBands_ - startBand_ + perAggregate_ - 1) / perAggregate_;
    const int32_t frames = lookback_ + 1;
    // The first frame, or one with another number of bands, starts the history again with zeros,
    // as old rows would have the wrong length.
    if (features != features_ || rings_[0].empty()) {
        features_ = features;
        for (auto &r : rings_) r.assign(static_cast<size_t>(frames * features_), 0.0f);
        ringPos_ = 0;
    }
    const int32_t inputs = numMics_ * features_ * frames;
    // The network takes a fixed input size: 2 microphones with 34 features and 10 frames need
    // exactly 680 values. On a mismatch nothing is stored and no tap is reported.
    if (features_ <= 0 || inputs != network_.inputSize || network_.outputSize < 1 ||
        network_.meanVector.size() < static_cast<size_t>(inputs) ||
        network_.scalingVector.size() < static_cast<size_t>(inputs))
        return 0;
    for (int32_t m = 0; m < numMics_; ++m) appendFeatures(frame, m);
    // After this step ringPos_ points at the oldest row, so the loop below reads from oldest to
    // newest: with three frames and row 0 just written, the order is 1, 2, 0.
    ringPos_ = (ringPos_ + 1) % frames;

    input_.resize(static_cast<size_t>(inputs));
    int32_t i = 0;
    for (int32_t m = 0; m < numMics_; ++m) {
        for (int32_t f = 0; f < frames; ++f) {
            const float *row = rings_[m].data() + static_cast<size_t>((ringPos_ + f) % frames) * features_;
            for (int32_t k = 0; k < features_; ++k, ++i)
                input_[i] = network_.scalingVector[i] * (row[k] - network_.meanVector[i]);
        }
    }
    output_.resize(static_cast<size_t>(network_.outputSize));
    if (!runDenseNetwork(network_, input_.data(), inputs, output_.data(), network_.outputSize, layers_)) return 0;
    probability_ = output_[0];
    // Smoothing is done on the logarithm, so threshold_ is a log value too: a probability of 0.5
    // corresponds to about -0.69.
    const float v = std::log(probability_ + kLogGuard);
    smoothed_ = alpha_ * smoothed_ + (1.0f - alpha_) * v;
    return smoothed_ > threshold_ ? 1 : 0;
}

// Returns null for an unknown type, or for the network type without a network. A detector that is
// returned may still be unconfigured and then reports no taps.
std::unique_ptr<TapDetector> makeTapDetector(const char *typeName, const TapDetectorConfig &config,
                                             const RadDnnConfig *network, const ConfDFTFilterBank *analysis) {
    const std::string name = typeName != nullptr ? typeName : "";
    if (name == kIldTapDetector) return std::make_unique<IldTapDetector>(config);
    if (name == kDnnTapDetector && network != nullptr)
        return std::make_unique<DnnTapDetector>(config, *network, analysis);
    afeLog("Error: Tap Detector type not supported\n");
    return nullptr;
}

}  // namespace voxdsp
