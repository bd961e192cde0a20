/*
 * Brings a voice signal towards a target level with a slowly moving gain, then holds peaks with
 * either a compressor or a limiter. measureLevel runs first and leaves level_dB and the voice
 * decision for process, which updates the speech and noise levels, derives the gain, ramps it over
 * the frame into `work` and passes that to the last stage. On the rx path a volume table shifts
 * both the measured level and the limiter threshold. The detectors step once per frame, in dB, and
 * carry their state from frame to frame.
 */
#include "voxdsp/voip_agc.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {

namespace {

// Added to the power before the logarithm, so silence reads -100 dB on the tx path and -140 dB,
// before the volume offset, on the rx path.
constexpr float kTxPowerGuard = 1e-10f;
constexpr float kRxPowerGuard = 1e-14f;
constexpr int32_t kVoiceFrames = 9;  // voice once more frames than this qualify
constexpr float kTrackerNoiseSlow = 0.001f;
constexpr float kTrackerNoiseFast = 0.01f;
constexpr float kTrackerNoiseFall = 0.01f;
constexpr int32_t kTrackerNoiseFrames = 200;
constexpr float kNoSnr = -200.0f;
constexpr int32_t kSnrWarmUpCalls = 2000;
constexpr float kSnrOffsetDb = 7.0f;
constexpr float kSnrScale = 1.25f;
constexpr int32_t kDefaultVolumeTableLength = 31;

float toLinear(float db) { return std::pow(10.0f, db / 20.0f); }

// Non-numbers (and infinities, which would hold the trackers for good) count as 0.
float finiteSquare(float x) { return std::isfinite(x) ? x * x : 0.0f; }

}  // namespace

AgcVad::AgcVad(const AGCConfig &c)
    : envAttack(c.m_envAttack),
      envDecay(c.m_envDecay),
      envFastDecay(c.m_envFastDecay),
      envCountLim(c.m_envCountLim),
      vadThreshold_dB(c.m_dBDiff),
      minFloor_dB(c.m_flrMinFloor),
      minSignal_dB(c.m_flrMinSignal),
      noiseAttackSlow(c.noiseAttackRateSlow),
      noiseAttackFast(c.noiseAttackRateFast),
      noiseAttackCount(c.noiseAttackCountThrshld),
      noiseRelease(c.noiseReleaseRate),
      follower(c.m_envAttack, c.m_envDecay, c.m_envFastDecay, c.m_envCountLim),
      noiseRate(c.noiseAttackRateSlow) {
    reset();
}

void AgcVad::reset() {
    follower.reset();
    noiseFloor_dB = -40.0f;
    inactiveCount = activeCount = 0;
    voice = false;
    noiseCount = 0;
    noiseRate = noiseAttackSlow;
}

// The condition uses the follower and the noise floor as the previous frame left them, before
// either takes in this level. Voice starts on the tenth qualifying frame in a row and ends with
// the first one that fails.
bool AgcVad::decide(float level) {
    const bool condition = follower.level() > noiseFloor_dB + vadThreshold_dB && level > minSignal_dB;
    follower.step(level);
    if (level < noiseFloor_dB) {
        noiseFloor_dB = level * noiseRelease + noiseFloor_dB * (1.0f - noiseRelease);
        noiseCount = 0;
        noiseRate = noiseAttackSlow;
    } else {
        // The fast rate stays on when the count restarts; it lasts until a level falls below the
        // floor or reset() runs, so a lasting rise in noise is caught up with sooner.
        if (++noiseCount >= noiseAttackCount) {
            noiseRate = noiseAttackFast;
            noiseCount = 0;
        }
        noiseFloor_dB = noiseRate * level + (1.0f - noiseRate) * noiseFloor_dB;
    }
    noiseFloor_dB = std::max(noiseFloor_dB, minFloor_dB);
    if (condition) {
        inactiveCount = 0;
        if (++activeCount > kVoiceFrames) voice = true;
    } else {
        activeCount = 0;
        ++inactiveCount;
        voice = false;
    }
    return voice;
}

AgcLevelTracker::AgcLevelTracker(const AGCConfig &c)
    : rmsAttack(c.m_rmsAttack),
      rmsDecay(c.m_rmsDecay),
      rmsFastAttack(c.m_rmsFastAttack),
      rmsFastDecay(c.m_rmsFastDecay),
      rmsAttackEventLimit(c.m_rmsAttackEventLimit),
      rmsDecayEventLimitShort(c.m_rmsDecayEventLimitShort),
      rmsDecayEventLimitLong(c.m_rmsDecayEventLimitLong),
      vad0CountThreshold(c.m_VAD0CountThreshold),
      attackCoef(c.m_rmsAttack),
      decayCoef(c.m_rmsDecay),
      decayEventLimit(c.m_rmsDecayEventLimitLong),
      noiseMin_dB(c.m_NoiseMindB) {
    reset();
}

void AgcLevelTracker::reset() {
    rms_dB = -50.0f;
    attackEvents = 0;
    attackCoef = rmsAttack;
    decayEvents = 0;
    decayCoef = rmsDecay;
    silentFrames = 0;
    decayEventLimit = rmsDecayEventLimitLong;
    noise_dB = -70.0f;
    noiseCount = 0;
    noiseCoef = kTrackerNoiseSlow;
}

// Without voice only the noise estimate moves and rms_dB holds, so pauses do not pull the speech
// level down; with voice it is the other way round. A pause restarts the event counts and the
// limit, but attackCoef and decayCoef keep their last values.
void AgcLevelTracker::update(float level, bool voice) {
    if (!voice) {
        ++silentFrames;
        attackEvents = decayEvents = 0;
        decayEventLimit = rmsDecayEventLimitLong;
        if (level < noise_dB) {
            noise_dB = kTrackerNoiseFall * level + (1.0f - kTrackerNoiseFall) * noise_dB;
            noiseCount = 0;
            noiseCoef = kTrackerNoiseSlow;
        } else {
            if (++noiseCount >= kTrackerNoiseFrames) {
                noiseCoef = kTrackerNoiseFast;
                noiseCount = 0;
            }
            noise_dB = noiseCoef * level + (1.0f - noiseCoef) * noise_dB;
        }
        noise_dB = std::max(noise_dB, noiseMin_dB);
        return;
    }
    // After a long enough pause the short limit lets the estimate fall fast sooner if the new
    // speech is quieter. A louder frame or another pause brings the long limit back.
    if (silentFrames > vad0CountThreshold) {
        decayEventLimit = rmsDecayEventLimitShort;
        silentFrames = 0;
    }
    if (rms_dB > level) {
        ++decayEvents;
        attackEvents = 0;
    } else if (rms_dB < level) {
        decayEvents = 0;
        ++attackEvents;
        decayEventLimit = rmsDecayEventLimitLong;
    }
    // A limit of 0 or less turns fast decay off and keeps the division defined. With decayEvents
    // at the limit the coefficient is three times rmsFastDecay, at twice the limit five times.
    if (decayEventLimit > 0 && decayEvents >= decayEventLimit)
        decayCoef = rmsFastDecay + static_cast<float>(decayEvents) * 2.0f * rmsFastDecay /
                                       static_cast<float>(decayEventLimit);
    if (attackEvents >= rmsAttackEventLimit) {
        attackEvents = 0;
        attackCoef = rmsFastAttack;
    }
    const bool rising = rms_dB < level;
    const float c = rising ? attackCoef : decayCoef;
    rms_dB = level * c + rms_dB * (1.0f - c);
    // A rising frame ends fast decay and any other voiced frame ends fast attack; this comes after
    // the blend, so the coefficient chosen above is used at least once.
    if (rising)
        decayCoef = rmsDecay;
    else
        attackCoef = rmsAttack;
    silentFrames = 0;
}

AgcCompressor::AgcCompressor(float attackCoef, float decayCoef, float ratioValue, float threshold)
    : attack(attackCoef), decay(decayCoef), ratio(ratioValue), threshold_dB(threshold),
      slope(ratioValue != 0.0f ? 1.0f - 1.0f / ratioValue : 0.0f) {}

void AgcCompressor::reset() {
    level_dB = -20.0f;
    lastLinearGain = 1.0f;
}

void AgcCompressor::process(float x, const Frame<float> &input, Frame<float> &output) {
    const float c = x < level_dB ? decay : attack;
    level_dB = c * x + (1.0f - c) * level_dB;
    // Above the threshold the excess is cut by 1 - 1/ratio. With threshold -20, ratio 4 and level
    // -12 the gain is -8 · 0.75 = -6 dB, leaving 2 dB of excess. A ratio of 0 has slope 0 and
    // reduces nothing.
    const float gainDb = level_dB > threshold_dB ? (threshold_dB - level_dB) * slope : 0.0f;
    const float target = toLinear(gainDb);
    const int32_t n = std::min(input.length, output.capacity);
    const float step = n > 0 ? (target - lastLinearGain) / static_cast<float>(n) : 0.0f;
    for (int32_t ch = 0; ch < std::min(input.channels, output.channels); ++ch) {
        float g = lastLinearGain;
        for (int32_t i = 0; i < n; ++i) {
            g += step;
            output.at(ch, i) = input.at(ch, i) * g;
        }
    }
    output.length = input.length;
    lastLinearGain = target;
}

// applyConfig must come first: reset() dereferences the tracker and the detector created there.
VoipAgc::VoipAgc(const VoipAgcConfig &config) {
    applyConfig(config);
    reset();
}

void VoipAgc::applyConfig(const VoipAgcConfig &c) {
    rxPath = !c.m_txPath;
    bypass = configuredBypass = c.m_bypass;
    targetLevel_dB = c.m_targetLevel;
    numBands = c.numBands;
    sampleRate = c.sampleRate;
    channelCount = std::max(c.channelCount, 1);
    frameLength = std::max(c.frameLength, 1);
    gainSmoothing = c.m_gainSmoothingFactor;
    noiseExtraAttenuation_dB = c.m_noiseAdditionalAttenuate;
    noiseGainDecay = c.m_noiseGainDecayRate;
    gateByRes = c.enableGainDecayGateByRes;
    maxGain_dB = c.m_maxGainDB;
    minGain_dB = c.m_minGainDB;
    // Makes the rates hundredths of a dB per second: 160 samples at 16000 Hz give 0.0001, so a
    // rate of 1000 allows 0.1 dB per frame, or 10 dB per second. A sample rate of 0 gives 0, which
    // holds the speech gain still.
    const float perFrame = sampleRate > 0 ? static_cast<float>(frameLength) / (static_cast<float>(sampleRate) * 100.0f) : 0.0f;
    maxGainIncRate = c.m_maxGainIncRate;
    maxGainIncPerFrame = maxGainIncRate * perFrame;
    maxGainDecRate = c.m_maxGainDecRate;
    maxGainDecPerFrame = maxGainDecRate * perFrame;
    snrSmoothing = c.m_SNRSmoothingConstant;
    snrThreshold_dB = c.m_SNRThreshold4GainAdjst;
    constantGain = toLinear(c.m_constantGain);
    resGainThreshold = c.m_resAveGainThresh;
    vad.reset(new AgcVad(c));
    levelTracker.reset(new AgcLevelTracker(c));
    // A positive attack selects the compressor, anything else the limiter. The other pointer is
    // left empty, so code must test before using either.
    useCompressor = c.m_compressorAttack > 0.0f;
    compressor.reset();
    fbl.reset();
    if (useCompressor) {
        compressorAttack = c.m_compressorAttack;
        compressorDecay = c.m_compressorDecay;
        compressorThreshold_dB = c.m_compressorThresholdDB;
        compressorRatio = c.m_compressorRatio;
        compressor.reset(new AgcCompressor(compressorAttack, compressorDecay, compressorRatio, compressorThreshold_dB));
    } else {
        fblThreshold_dB = c.m_fblThreshdB;
        fblInputVol_dB = c.m_fblInputVoldB;
        fblRelease = c.m_fblRelease;
        fbl.reset(new MchLimiter(channelCount, frameLength, sampleRate, 0));
        ConfLimiter limiter;
        limiter.inVol = fblInputVol_dB;
        limiter.thresh = fblThreshold_dB;
        limiter.release = fblRelease;
        limiter.lookAhead = c.m_fblLookAheadms;
        fbl->applySettings(limiter);
    }
    work = Frame<float>(channelCount, frameLength);
    if (!rxPath) return;
    volumeTable.clear();
    // The shorter of the two lengths bounds the copy. A null or empty table becomes 31 zeros,
    // meaning no offset, so finishLevel can rely on at least one entry.
    const int32_t entries = c.voiceCallVolTable.data != nullptr ? std::min(c.lengthVolTable, c.voiceCallVolTable.count) : 0;
    for (int32_t i = 0; i < entries; ++i) volumeTable.push_back(c.voiceCallVolTable[i]);
    if (volumeTable.empty()) volumeTable.assign(kDefaultVolumeTableLength, 0.0f);
    afeLog("VOIP AGC Volume Table: \n");
    for (size_t i = 0; i < volumeTable.size(); ++i) afeLog("%d: %f\n", static_cast<int>(i), static_cast<double>(volumeTable[i]));
}

// Restarts gains and detectors but leaves the configuration, level_dB and `calls` alone, so the
// SNR warm-up is not repeated.
void VoipAgc::reset() {
    speechGain_dB = 0.0f;
    speechLinearGain = lastLinearGain = noiseLinearGain = 1.0f;
    noiseGain_dB = 0.0f;
    voice = false;
    smoothedSnr_dB = 10.0f;
    adaptationEnabled = true;
    if (compressor) compressor->reset();
    if (fbl) fbl->reset();
    levelTracker->reset();
    vad->reset();
    std::fill(work.data, work.data + work.total, 0.0f);
}

// Only channel 0 is measured, and its level sets the gain for all channels. While adaptation is
// disabled the last level and voice decision stand.
void VoipAgc::measureLevel(const Frame<float> &frame, int32_t volumeIndex) {
    if (!adaptationEnabled) return;
    float sum = 0.0f;
    const int32_t n = std::min(frame.length, frame.capacity);
    for (int32_t i = 0; i < n; ++i) sum += finiteSquare(frame.at(0, i));
    finishLevel(n > 0 ? sum / static_cast<float>(n) : 0.0f, volumeIndex);
}

void VoipAgc::measureLevel(const SBFrame &frame, int32_t volumeIndex) {
    if (!adaptationEnabled) return;
    float sum = 0.0f;
    // Bins lie kBinsPerVcplx to a block: the quotient picks the block and the remainder the lane.
    const int32_t bins = std::min(numBands, frame.capacity * kBinsPerVcplx);
    for (int32_t k = 0; k < bins; ++k) {
        const vcplx &v = frame.at(0, k / kBinsPerVcplx);
        sum += finiteSquare(v.re[k % kBinsPerVcplx]) + finiteSquare(v.im[k % kBinsPerVcplx]);
    }
    finishLevel(bins > 0 ? sum / static_cast<float>(bins) : 0.0f, volumeIndex);
}

void VoipAgc::finishLevel(float power, int32_t volumeIndex) {
    if (!rxPath) {
        level_dB = 10.0f * std::log10(power + kTxPowerGuard);
    } else {
        // Entries 1 … 30 for volumes 0 … 100; a shorter table reads its last entry.
        int32_t index = static_cast<int32_t>(static_cast<float>(volumeIndex) * 0.3f + 0.5f);
        // Volume 0 rounds to entry 0 and is moved up to 1. Volume 50 gives 15.5, cut to entry 15.
        if (index == 0) index = 1;
        index = std::min(std::max(index, 0), static_cast<int32_t>(volumeTable.size()) - 1);
        // Positive entries count as 0. An offset of -10 raises the measured level by 10 dB here
        // and lowers the limiter threshold by 10 dB in process.
        volumeOffset_dB = std::min(volumeTable[static_cast<size_t>(index)], 0.0f);
        level_dB = 10.0f * std::log10(power + kRxPowerGuard) - volumeOffset_dB;
    }
    voice = vad->decide(level_dB);
}

// Input times a gain rising linearly from `start` to `target` over the
// valid samples (reaching it at the last one) into `output`.
float VoipAgc::ramp(const Frame<float> &input, Frame<float> &output, float start, float target) const {
    const int32_t n = std::min(input.length, output.capacity);
    const float step = n > 0 ? (target - start) / static_cast<float>(n) : 0.0f;
    float g = start;
    for (int32_t ch = 0; ch < std::min(input.channels, output.channels); ++ch) {
        g = start;
        for (int32_t i = 0; i < n; ++i) {
            g += step;
            output.at(ch, i) = input.at(ch, i) * g;
        }
    }
    output.length = input.length;
    return n > 0 ? g : target;
}

// Call measureLevel for the frame first, since level_dB and voice come from there. When bypassed
// or not adapting, the frame is copied and no tracker moves.
void VoipAgc::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass || !adaptationEnabled) {
        copyFrame(input, output);
        return;
    }
    bool v = voice;
    if (!rxPath && resAverageGain < resGainThreshold) v = false;
    levelTracker->update(level_dB, v);
    const float rms = levelTracker->rms_dB, noise = levelTracker->noise_dB;
    snrEstimate = v ? rms - noise : kNoSnr;
    smoothedSnr_dB = (level_dB - noise) * snrSmoothing + (1.0f - snrSmoothing) * smoothedSnr_dB;
    float gainDb, start;
    const bool speech = v && smoothedSnr_dB > snrThreshold_dB;
    if (speech) {
        float g = (targetLevel_dB - rms) * gainSmoothing + (1.0f - gainSmoothing) * speechGain_dB;
        g = std::min(g, maxGain_dB);
        g = std::max(g, minGain_dB);
        // The step limits come after the range limits and win over them. With target -20, rms -30
        // and smoothing 0.5, a gain of 0 dB is asked to go to 5 dB; at 0.1 dB per frame it becomes
        // 0.1 dB.
        g = std::min(g, speechGain_dB + maxGainIncPerFrame);
        g = std::max(g, speechGain_dB - maxGainDecPerFrame);
        speechGain_dB = noiseGain_dB = g;
        gainDb = g;
        start = speechLinearGain;
    } else {
        // Outside speech the gain drifts from the held speech gain towards that gain less the
        // extra attenuation: from 10 dB, with 6 dB extra and a decay of 0.1, the first step gives
        // 9.4 dB. The gate freezes the drift while resAverageGain is below its threshold.
        if (!(gateByRes && resGainThreshold > resAverageGain))
            noiseGain_dB = (1.0f - noiseGainDecay) * noiseGain_dB +
                           noiseGainDecay * (speechGain_dB - noiseExtraAttenuation_dB);
        gainDb = noiseGain_dB;
        start = noiseLinearGain;
    }
    const float u = toLinear(gainDb);
    lastLinearGain = ramp(input, work, start, u);
    // Set on speech frames only, so the first speech frame after a pause ramps from the gain of
    // the last speech frame, not from the decayed one.
    if (speech) speechLinearGain = u;
    noiseLinearGain = u;
    if (useCompressor) {
        // Both branches leave noiseGain_dB equal to the gain just applied, so the sum is the level
        // after that gain.
        compressor->process(level_dB + noiseGain_dB, work, output);
        return;
    }
    if (rxPath) fbl->setThreshold(toLinear(fblThreshold_dB + volumeOffset_dB));
    fbl->process(work, output);
    output.length = input.length;
}

// Uses only the fixed gain from applyConfig; the adaptive state is neither read nor changed.
void VoipAgc::applyConstantGain(const Frame<float> &input, Frame<float> &output) {
    const int32_t n = std::min(input.length, output.capacity);
    for (int32_t ch = 0; ch < std::min(input.channels, output.channels); ++ch)
        for (int32_t i = 0; i < n; ++i) output.at(ch, i) = input.at(ch, i) * constantGain;
    output.length = input.length;
}

void VoipAgc::applyConstantGain(const SBFrame &input, SBFrame &output) {
    const int32_t bins = std::min({numBands, input.capacity * kBinsPerVcplx, output.capacity * kBinsPerVcplx});
    for (int32_t ch = 0; ch < std::min(input.channels, output.channels); ++ch)
        for (int32_t k = 0; k < bins; ++k) {
            const vcplx &x = input.at(ch, k / kBinsPerVcplx);
            vcplx &y = output.at(ch, k / kBinsPerVcplx);
            y.re[k % kBinsPerVcplx] = x.re[k % kBinsPerVcplx] * constantGain;
            y.im[k % kBinsPerVcplx] = x.im[k % kBinsPerVcplx] * constantGain;
        }
}

// The first 2000 calls return kNoSnr, counted per call and not per frame. After that an estimate
// of 27 dB becomes (27 - 7) · 1.25 = 25. The exact comparison works because process stores the
// constant itself.
float VoipAgc::getSnrEstimate() {
    if (calls < kSnrWarmUpCalls) {
        ++calls;
        return kNoSnr;
    }
    return snrEstimate == kNoSnr ? kNoSnr : (snrEstimate - kSnrOffsetDb) * kSnrScale;
}

}  // namespace voxdsp
