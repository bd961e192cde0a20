/*
 * Runs an adaptive subband canceller frame by frame, steers how fast it learns, and resets it on
 * divergence or long silence. Each frame takes new channel choices from the optional selector,
 * filters the band groups, refreshes the step sizes, checks output energy against input energy and
 * applies a ramped output gain. Step sizes come either from coherence, group by group, or from two
 * energy averages of the whole output. Both the energy ratios and the divergence flag are set
 * after filtering and act on the next frame.
 */
#include "voxdsp/sb_aec_ara.h"

#include <algorithm>

#include "voxdsp/afe_log.h"
#include "voxdsp/fft.h"

namespace voxdsp {
namespace {

constexpr int32_t L = kBinsPerVcplx;
constexpr float kTiny = 1.1754944e-38f;
constexpr float kMaxStepTotal = 0.99f;
constexpr float kDivergenceFactor = 3.0f;

}  // namespace

SBAEC::Settings VSB_AEC_ARA::settings(const ConfSB_AEC_ARA &r) {
    Settings s;
    s.enableVss = r.m_enableVSS;
    s.stepSizeErrorScale = r.m_stepSizeErrorScale;
    s.refSigEnThresh = r.refSigEnThresh;
    s.extraLine = r.refTarSelectorPresent ? "\n Dynamic beam selection enabled for this ARA" : nullptr;
    return s;
}

VSB_AEC_ARA::VSB_AEC_ARA(const ConfSB_AEC_ARA &r)
    : SBAEC(r, settings(r), Variant::kAdaptiveReference),
      m_useXCorr(r.useXCorrForVss),
      m_freezeThreshold(r.vssFreezeThreshold),
      m_noiseAlpha(r.kNoiseAlpha),
      m_energyAlpha(r.kEnergyAlpha),
      m_scaleNr(r.kVssScaleFactorNr),
      m_scaleDr(r.kVssScaleFactorDr),
      m_gainStep(r.gainStep),
      m_maxWithPlayback(r.maxGainWithPlayback),
      m_maxNoPlayback(r.maxGainNoPlayback),
      m_gain(r.maxGainNoPlayback) {
    const int32_t totBands = r.m_nBands;
    const float rate = static_cast<float>(r.m_samplingRate);
    m_start = freqToBin(static_cast<float>(r.energyStartFreqHz), totBands, rate);
    m_end = freqToBin(static_cast<float>(r.energyEndFreqHz), totBands, rate);
    const int32_t hop = r.m_deciRate;
    // The rate is widened to 64 bits before multiplying. At 16000 Hz, 5 seconds and a hop of 160
    // this gives 500 frames; a hop of zero or less skips the division.
    if (hop > 0) {
        m_fastFrames = static_cast<int32_t>(static_cast<int64_t>(r.m_samplingRate) * r.initialFastConvergenceTimeSec / hop);
        m_silenceFrames = static_cast<int32_t>(static_cast<int64_t>(r.m_samplingRate) * r.resetTimeOnSilenceSec / hop);
    }
    if (r.refTarSelectorPresent) m_selector.reset(new RefTarBS(r.refTarSelector));
    m_energy.assign(static_cast<size_t>(std::max(inputsToAdapt(), 0)), 0.0f);
    m_noise = m_energy;
    m_ratio = m_energy;
    fullReset();
}

void VSB_AEC_ARA::fullReset() {
    // The energy averages and ratios survive a reset. Restarting m_frames with m_fast set holds
    // the energy-based ratio at 1 until m_frames reaches m_fastFrames, so old averages do not slow
    // relearning.
    resetCanceller();
    m_fast = true;
    m_frames = 0;
    m_silence = 0;
    if (m_selector) m_selector->reset();
}

void VSB_AEC_ARA::process(const SBFrame &targets, const SBFrame &references, SBFrame &output,
                          const float *selectorInput, bool playback, int32_t silenceCounting) {
    m_playback = playback;
    if (m_selector && selectorInput) {
        m_selector->update(selectorInput);
        std::vector<AdaptedInputInfo> &inputs = adaptedInputsMutable();
        const std::vector<int32_t> &t = m_selector->targets();
        // Only channel numbers change here. Slot lists refer to reference entries, not channels,
        // so they stay valid, and a short selector list leaves the later entries as they were.
        for (size_t i = 0; i < inputs.size() && i < t.size(); ++i) inputs[i].inIndex = t[i];
        std::vector<UseRefInfo> &uses = useRefInfoMutable();
        const std::vector<int32_t> &refs = m_selector->references();
        for (size_t k = 0; k < uses.size() && k < refs.size(); ++k) uses[k].m_refIndex = refs[k];
    }
    if (!m_useXCorr)
        for (int32_t i = 0; i < inputsToAdapt(); ++i) setInputAdapt(i, m_ratio[i] > m_freezeThreshold);
    if (m_diverged) fullReset();
    measureEnergy(targets, inputs(), m_inputEnergy);
    for (int32_t g = 0; g < groups(); ++g) {
        const bool ran = bandStep(targets, references, output, g, 1, latchFrameFlag(g));
        if (ran && m_useXCorr && m_enableVss && adaptMaster()) updateCoherenceStepSizes(g);
    }
    if (!m_useXCorr && m_enableVss && adaptMaster()) updateEnergyStepSizes(output);
    measureEnergy(output, inputsToAdapt(), m_outputEnergy);
    for (int32_t i = 0; i < inputsToAdapt() && !m_diverged; ++i) {
        const int32_t channel = adaptedInputs()[i].inIndex;
        const float in = channel >= 0 && channel < inputs() ? m_inputEnergy[channel] : 0.0f;
        // The negated comparison makes a NaN output energy count as divergence too. An input
        // energy of 2 allows an output energy up to 6. Measuring happens before m_gain is applied,
        // so the gain cannot trip the test.
        m_diverged = !(m_outputEnergy[i] <= kDivergenceFactor * in);
    }
    // With a positive step the ramp may pass its limit by less than one step; the next frame then
    // sets it exactly to the limit.
    if (playback)
        m_gain = m_gain > m_maxWithPlayback ? m_gain - m_gainStep : m_maxWithPlayback;
    else
        m_gain = m_gain < m_maxNoPlayback ? m_gain + m_gainStep : m_maxNoPlayback;
    for (int32_t i = 0; i < inputsToAdapt() && i < output.channels; ++i)
        for (int32_t g = 0; g < groups() && g < output.capacity; ++g) {
            vcplx &v = output.at(i, g);
            for (int32_t lane = 0; lane < L; ++lane) {
                v.re[lane] *= m_gain;
                v.im[lane] *= m_gain;
            }
        }
    ++m_frames;
    // The silent run must be unbroken: with m_silenceFrames at 500, the reset comes on the 501st
    // frame in a row.
    if (playback || silenceCounting != 1) {
        m_silence = 0;
    } else if (++m_silence > m_silenceFrames) {
        fullReset();
    }
}

void VSB_AEC_ARA::updateEnergyStepSizes(const SBFrame &output) {
    const float normaliser = 1.0f / static_cast<float>(m_end - m_start + 1);
    for (int32_t i = 0; i < inputsToAdapt() && i < output.channels; ++i) {
        const float s = output.bandEnergy(i, m_start, std::min(m_end, output.capacity * L));
        m_energy[i] = m_energyAlpha * m_energy[i] + s * normaliser * (1.0f - m_energyAlpha);
        m_noise[i] = m_noiseAlpha * m_noise[i] + s * normaliser * (1.0f - m_noiseAlpha);
        // Averages of 1 in m_noise and 3 in m_energy with a scale of 1 give 0.25. kTiny makes the
        // result 0 instead of 0 / 0 while both averages are zero.
        m_ratio[i] = m_noise[i] / (m_noise[i] + m_scaleDr * m_energy[i] + kTiny);
        if (m_fast && m_frames < m_fastFrames) m_ratio[i] = 1.0f;
    }
    if (m_frames == m_fastFrames) m_fast = false;
    const int32_t slots = refsPerInput();
    for (int32_t g = 0; g < groups(); ++g) {
        SBCancellerBandGroup &group = bandGroup(g);
        for (int32_t i = 0; i < inputsToAdapt(); ++i) {
            float total = 0.0f;
            const float mu = m_scaleNr * m_ratio[i];
            for (int32_t s = 0; s < slots; ++s) {
                SBCancellerPairState &pair = group.pairs[i * slots + s];
                std::fill(pair.stepEffective, pair.stepEffective + L, mu);
                total += mu;
            }
            // The cap limits only this stored sum. Four slots at 0.3 add up to 1.2 and store 0.99,
            // while each pair keeps its 0.3.
            m_aecGroups[g].inputs[i].stepTotal.fill(std::min(total, kMaxStepTotal));
        }
    }
}

}  // namespace voxdsp
