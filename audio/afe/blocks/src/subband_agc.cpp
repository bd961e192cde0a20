/*
 * Levels subband audio with one slow broadband gain, weakened in bins that hold mostly noise. For
 * each frame process() tracks magnitude, noise floor and SNR per bin, decides from the SNR counts
 * whether there is voice, and updates the level; updateGain() then moves the gain, and process()
 * applies it bin by bin. The smoothed values, noise, level and gain carry over between frames, so
 * frames must come in order.
 */
#include "voxdsp/subband_agc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace voxdsp {

namespace {

constexpr float kLevelFloor = 1e-6f;
constexpr float kInverseCeiling = 1e6f;
constexpr int32_t kHangoverFrames = 15;
constexpr int32_t kMinVoiceRun = 4;

// Decibels to an amplitude factor, so 20 dB gives 10. Thresholds are converted once and compared
// with magnitudes directly.
float fromDb(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

}  // namespace

SubbandAgc::SubbandAgc(const SubbandAgcConfig &config) { reinit(config); }

// The vectors are sized before applyConfig(), which fills them and also needs numBands for the
// frame duration.
void SubbandAgc::reinit(const SubbandAgcConfig &config) {
    active = wasActive = false;
    inTarget = inGuard = initApplied = false;
    voiceRun = hangover = 0;
    level = 0.0f;
    gain = previousGain = 1.0f;
    hangoverFrames = kHangoverFrames;
    minVoiceRun = kMinVoiceRun;
    resGain = 1.0f;
    resBinGains = nullptr;
    numBands = std::max(config.numBands, 0);
    for (auto *v : {&magnitude, &smoothed, &previousSmoothed, &noise, &previousNoise, &binGain, &smoothedSnr})
        v->assign(static_cast<size_t>(numBands), 0.0f);
    applyConfig(config);
}

// Called on its own, it restarts the noise and SNR trackers but keeps the gain, the level and the
// hangover.
void SubbandAgc::applyConfig(const SubbandAgcConfig &c) {
    desired = fromDb(c.desireddBFs);
    noiseGate = fromDb(c.noiseGateThdB);
    voiceSnr0 = fromDb(c.voiceSnrThLevel0dB);
    voiceSnr1 = fromDb(c.voiceSnrThLevel1dB);
    voiceSnr2 = fromDb(c.voiceSnrThLevel2dB);
    snrCount0 = c.snrCountThLevel0;
    snrCount1 = c.snrCountThLevel1;
    snrCount2 = c.snrCountThLevel2;
    sampleRate = c.sampleRate;
    levelFrames = 4 * c.numRefFrame;
    levelCoef = levelFrames > 0 ? static_cast<float>(1.0 - std::exp(-2.2 / levelFrames)) : 1.0f;
    // A frame stands for 2 * numBands samples: 128 bands at 16000 Hz last 16 ms. A time of 160 ms
    // then gives 1 - exp(-0.22), a step of about 0.2 per frame.
    const double frameSeconds = sampleRate > 0 ? 2.0 * numBands / sampleRate : 0.0;
    auto timeCoef = [&](float ms) {
        return ms > 0.0f ? static_cast<float>(1.0 - std::exp(-2.2 * frameSeconds / (ms / 1000.0))) : 1.0f;
    };
    attackCoef = timeCoef(c.attackTimeMs);
    releaseCoef = timeCoef(c.releaseTimeMs);
    slew = fromDb(c.slewRatedB * frameSeconds);
    initGain = fromDb(c.initGaindB);
    guardHigh = fromDb(static_cast<double>(c.desireddBFs) + c.guardBanddB);
    guardLow = fromDb(static_cast<double>(c.desireddBFs) - c.guardBanddB);
    targetHigh = fromDb(static_cast<double>(c.desireddBFs) + c.desireddBFsDelta);
    targetLow = fromDb(static_cast<double>(c.desireddBFs) - c.desireddBFsDelta);
    snrMax = fromDb(c.snrMaxdB);
    snrMin = fromDb(c.snrMindB);
    maxGain = fromDb(c.gainMaxdB);
    snrTh = fromDb(c.snrThdB);
    snrSpanInverse = 1.0f / std::max(snrTh - snrMin, FLT_MIN);
    inputAdapt = c.inputAdaptFactor;
    oneMinusInputAdapt = 1.0f - inputAdapt;
    noiseAdapt = c.noiseAdaptFactor;
    noiseIncMin = c.noiseIncMin;
    noiseMagMax = c.noiseMagMax;
    resAttackGainTh = c.agcResLimitAttackFbGainTh;
    resBinGainTh = c.agcResLimitSbGainSbGainTh;
    resSoft = c.agcResSoftThEnabled;
    std::fill(previousSmoothed.begin(), previousSmoothed.end(), noiseMagMax);
    std::fill(previousNoise.begin(), previousNoise.end(), noiseMagMax);
    std::fill(smoothedSnr.begin(), smoothedSnr.end(), snrMin);
}

void SubbandAgc::process(const SBFrame &input, SBFrame &output) {
    const int32_t bins = std::min(numBands, input.capacity * kBinsPerVcplx);
    int32_t count0 = 0, count1 = 0, count2 = 0;
    float largest = 0.0f, powerSum = 0.0f;
    for (int32_t i = 0; i < bins; ++i) {
        const vcplx &x = input.at(0, i / kBinsPerVcplx);
        const float re = x.re[i % kBinsPerVcplx], im = x.im[i % kBinsPerVcplx];
        // A NaN or infinity counts as silence here, as it would otherwise stay in the smoothed
        // values for good.
        const float p = std::isfinite(re) && std::isfinite(im) ? re * re + im * im : 0.0f;
        magnitude[i] = std::sqrt(p);
        smoothed[i] = inputAdapt * previousSmoothed[i] + oneMinusInputAdapt * magnitude[i];
        // The noise estimate drops to the smoothed magnitude at once but rises slowly: from 0.01,
        // with factor 1.01 and minimum step 0.0002, it can reach 0.0102 in one frame.
        noise[i] = std::min(smoothed[i],
                            std::min(noiseMagMax, std::max(noiseAdapt * previousNoise[i], previousNoise[i] + noiseIncMin)));
        float snr = noise[i] > 0.0f ? smoothed[i] / noise[i] : snrMin;
        snr = std::min(std::max(snr, snrMin), snrMax);
        const float c = smoothedSnr[i] < snr ? attackCoef : releaseCoef;
        smoothedSnr[i] = std::max(smoothedSnr[i] + c * (snr - smoothedSnr[i]), snrMin);
        count0 += snr >= voiceSnr0;
        count1 += snr >= voiceSnr1;
        count2 += snr >= voiceSnr2;
        largest = std::max(largest, magnitude[i]);
        powerSum += p;
    }
    // One count reaching its threshold is enough for voice.
    const bool voice = !(count0 < snrCount0 && count1 < snrCount1 && count2 < snrCount2);
    const float frameMagnitude = bins > 0 ? std::sqrt(powerSum / static_cast<float>(numBands)) : 0.0f;
    const float c = resSoft ? levelCoef * resGain : levelCoef;
    level = frameMagnitude * c + level * (1.0f - c);
    updateGain(voice && level >= noiseGate, largest);
    for (int32_t i = 0; i < bins; ++i) {
        float g = gain;
        // Below snrTh only part of the boost is given. At gain 4, a quarter of the way up from
        // snrMin gives 1 + 3 * 0.5 = 2.5. The SNR was clamped to snrMin, so the root gets no
        // negative value.
        if (gain > 1.0f && smoothedSnr[i] < snrTh)
            g = 1.0f + (gain - 1.0f) * std::sqrt((smoothedSnr[i] - snrMin) * snrSpanInverse);
        if (resBinGains != nullptr && resBinGainTh >= resBinGains[i]) g = 1.0f;
        binGain[i] = g;
        if (i / kBinsPerVcplx >= output.capacity || output.channels < 1) continue;
        const vcplx &x = input.at(0, i / kBinsPerVcplx);
        vcplx &y = output.at(0, i / kBinsPerVcplx);
        y.re[i % kBinsPerVcplx] = x.re[i % kBinsPerVcplx] * g;
        y.im[i % kBinsPerVcplx] = x.im[i % kBinsPerVcplx] * g;
    }
    previousSmoothed = smoothed;
    previousNoise = noise;
}

void SubbandAgc::updateGain(bool activeInput, float largest) {
    wasActive = active;
    bool attack = activeInput && resGain >= resAttackGainTh;
    if (attack) {
        ++voiceRun;
    } else {
        // After a run of at least five active frames, the attack state is held for 15 more, so
        // short pauses do not release the gain.
        if (voiceRun > minVoiceRun) hangover = hangoverFrames;
        voiceRun = 0;
        if (hangover >= 1) {
            --hangover;
            attack = true;
        }
    }
    if (!attack) {
        active = false;
        if (gain != 1.0f) {
            level = std::max(level, kLevelFloor);
            const float r = resSoft ? releaseCoef * (1.0f - resGain) : releaseCoef;
            // Pulls the gain towards 1 from either side: with r = 0.1, 4 becomes 3.625 and 0.5
            // becomes 0.65. Passing 1 snaps to it, which ends the release.
            gain = r / gain + (1.0f - r) * gain;
            const bool crossedUp = previousGain < 1.0f && gain >= 1.0f;
            const bool crossedDown = previousGain >= 1.0f && gain < 1.0f;
            if (crossedUp || crossedDown) gain = 1.0f;
        }
    } else {
        active = true;
        // Once the output level has reached the target range, the gain rests until the level
        // leaves the guard range.
        if (inTarget) {
            inGuard = guardLow <= gain * level && gain * level <= guardHigh;
            if (!inGuard) inTarget = inGuard = false;
        } else {
            inGuard = false;
        }
        level = std::max(level, kLevelFloor);
        if (!inGuard) {
            const float r = resSoft ? attackCoef * resGain : attackCoef;
            gain = desired / level * r + gain * (1.0f - r);
        }
        // On the first active frame the gain may jump up to initGain without the slew limit, which
        // otherwise bounds the change per frame.
        if (!wasActive) {
            initApplied = initGain < gain && initGain >= previousGain;
            if (initApplied) gain = initGain;
        }
        if (initApplied)
            initApplied = false;
        else
            gain = std::min(std::max(gain, previousGain / slew), previousGain * slew);
    }
    gain = std::min(gain, maxGain);
    // Keeps the loudest bin at or below magnitude 1: a peak of 0.5 allows a gain of 2. This limit
    // comes after the slew limit and may cut faster.
    gain = std::min(gain, largest < kLevelFloor ? kInverseCeiling : 1.0f / largest);
    previousGain = gain;
    if (!inTarget && targetLow <= gain * level && gain * level <= targetHigh) inTarget = true;
}

}  // namespace voxdsp
