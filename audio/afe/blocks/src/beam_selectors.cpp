/*
 * Chooses beams from per-beam levels: one to follow, several ranked by votes, up to two as
 * references, and those to shut out as interference. Each selector gathers evidence over many
 * calls, through smoothed levels, votes or a countdown, so that its choice does not follow every
 * single frame. Results are left in members for the caller to read. Most state belongs to the
 * object, but the SIR selectors share one vote count and ring position, so calls to one of them
 * influence the others.
 */
#include "voxdsp/beam_selectors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>


namespace voxdsp {
namespace {

constexpr float kTiny = 1.1754944e-38f;
// Stands for no usable SNR, in dB. It lies far below ordinary values, so a measured beam replaces
// it.
constexpr float kNoSnr = -100.0f;
constexpr float kLevelFloor = 1e-7f;
constexpr float kBestLevelFloor = 1e-6f;
constexpr float kNoiseStep = 1e-8f;
// How many of the lowest-numbered allowed beams vote checks against the history.
constexpr int32_t kListedEntries = 3;
constexpr float kMeanOld = 0.7f, kMeanNew = 0.3f;

// The SIR selectors' vote histogram, ring position, wrap flag and mean
// energy: one for the whole process, cleared on the first call ever.
struct SirShared {
    bool started = false;
    std::vector<int32_t> votes;
    int32_t position = 0;
    bool wrapped = false;
    float meanEnergy = 0.0f;
};

// Built on first use, and the same object is returned to every caller.
SirShared &sirShared() {
    static SirShared shared;
    return shared;
}

}  // namespace

// Derives how many sub-blocks make up one frame, which sets how often selectBeam decides. The
// history has at least one slot so that the ring index can be taken modulo its size.
BeamSelector::BeamSelector(const ConfSNRBeamSelector &r, int32_t numBeams, int32_t frameLength,
                           int32_t subBlockLength)
    : snrDb(static_cast<size_t>(std::max(numBeams, 0)), 0.0f),
      snrLinear(snrDb.size(), 0.0f),
      excluded(snrDb.size(), 0),
      m_beams(std::max(numBeams, 0)),
      m_divider(subBlockLength > 0 ? frameLength / subBlockLength : 0),
      m_history(std::max(r.m_bufferSize, 1)),
      m_hangover(r.m_hangoverPeriod),
      m_fast(r.m_energyAdaptationFactorFast),
      m_slow(r.m_energyAdaptationFactorSlow),
      m_ratio(r.m_energyRatio),
      m_noiseAdapt(r.m_noiseAdaptationFactor),
      m_threshold(r.m_SNRThreshold),
      m_prevLevel(snrDb.size(), 0.0f),
      m_level(snrDb.size(), 0.0f),
      m_prevNoise(snrDb.size(), 0.0f),
      m_noise(snrDb.size(), 0.0f),
      m_votes(snrDb.size(), 0),
      m_allowed(snrDb.size(), 0),
      m_ringSnr(static_cast<size_t>(m_history), 0.0f),
      m_ringBeam(static_cast<size_t>(m_history), 0) {}

// Only adds exclusions. A mark stays until selectBeam is given a list, which rebuilds all marks.
void BeamSelector::markExcluded(const uint8_t *allowedMarks) {
    for (int32_t b = 0; b < m_beams; ++b)
        if (allowedMarks[b] == 0) excluded[b] = 1;
}

// Updates levels and SNRs, records the strongest beam in a ring, and changes selectedBeam only
// when the hold has run out and the signal is strong enough.
void BeamSelector::selectBeam(const float *levels, const int32_t *allowedList, int32_t allowedCount,
                              bool referenceMode) {
    if (m_beams == 0) return;
    // Just the last call of each frame is evaluated; levels passed to the earlier ones are
    // ignored.
    if (++m_calls < m_divider) return;
    m_calls = 0;
    ++m_decisions;
    float &entrySnr = m_ringSnr[m_position];
    int32_t &entryBeam = m_ringBeam[m_position];
    entrySnr = kNoSnr;
    // A current beam that has become excluded loses its SNR and the hold is dropped, so a
    // replacement need not wait. The low SNR also pulls the average down: 10 dB becomes (10 - 100)
    // / 2 = -45.
    if (referenceMode && excluded[selectedBeam]) {
        snrDb[selectedBeam] = kNoSnr;
        m_hold = 0;
    }
    if (allowedList) {
        std::fill(excluded.begin(), excluded.end(), 1);
        for (int32_t i = 0; i < allowedCount; ++i)
            if (allowedList[i] >= 0 && allowedList[i] < m_beams) excluded[allowedList[i]] = 0;
        // The current beam stays eligible even when the list omits it, so a list alone does not
        // force a switch.
        excluded[selectedBeam] = 0;
    }
    for (int32_t b = 0; b < m_beams; ++b) {
        // Skipped beams keep their old level, noise and SNR until they are allowed again.
        if (referenceMode && excluded[b]) continue;
        const float x = levels[b];
        const float c = x > m_ratio * m_prevLevel[b] ? m_fast : m_slow;
        m_level[b] = m_prevLevel[b] * c + x * (1.0f - c);
        m_noise[b] = std::min(m_level[b], std::max(m_noiseAdapt * m_prevNoise[b], m_prevNoise[b] + kNoiseStep));
        // Keeps the logarithm and division away from near-zero values. Noise starts at 0 and first
        // rises by at most 1e-8, so a beam's first update reads 0 dB.
        if (m_noise[b] >= kLevelFloor && m_level[b] >= kLevelFloor) {
            snrDb[b] = 10.0f * std::log10(m_level[b] / m_noise[b]);
            snrLinear[b] = m_level[b] / (m_noise[b] + kTiny);
        } else {
            snrDb[b] = snrLinear[b] = 0.0f;
        }
        if (snrDb[b] > entrySnr) {
            entrySnr = snrDb[b];
            entryBeam = b;
        }
        m_prevLevel[b] = m_level[b];
        m_prevNoise[b] = m_noise[b];
    }
    m_average = (m_average + snrDb[selectedBeam]) / 2.0f;
    // Gives ties to the current beam. It also fills the slot when every beam was skipped, since
    // both sides are then kNoSnr.
    if (snrDb[selectedBeam] >= entrySnr) {
        entrySnr = snrDb[selectedBeam];
        entryBeam = selectedBeam;
    }
    const float bestSnr = entrySnr;
    const int32_t best = entryBeam;
    if (bestSnr > m_threshold && m_level[best] >= kBestLevelFloor) {
        // With a hangover of 3, three strong decisions only count down and the fourth may change
        // the beam.
        if (m_hold != 0) {
            --m_hold;
        } else {
            // After a weak spell the strongest beam is taken directly, because the recorded
            // history is no longer a good guide. Otherwise the ring decides by vote, and only if
            // the challenger reaches the running average.
            if (m_reselect) {
                m_reselect = 0;
                selectedBeam = best;
            } else if (best != selectedBeam && bestSnr >= m_average) {
                vote(allowedList != nullptr);
                // Restarts the average from the beam now selected, so the old beam's SNR does not
                // set the bar.
                m_average = snrDb[selectedBeam];
            }
            m_hold = m_hangover;
        }
    } else {
        // The first strong decision after this uses up the hold, and the second one reselects.
        m_hold = 1;
        m_reselect = 1;
    }
    m_position = (m_position + 1) % m_history;
}

// Picks the beam that appears most often in the ring, breaking ties by closeness to the current
// beam.
void BeamSelector::vote(bool withList) {
    std::fill(m_votes.begin(), m_votes.end(), 0);
    for (int32_t i = 0; i < m_history; ++i)
        if (m_ringBeam[i] >= 0 && m_ringBeam[i] < m_beams) ++m_votes[m_ringBeam[i]];
    bool listed = false;
    if (withList) {
        std::fill(m_allowed.begin(), m_allowed.end(), 0);
        int32_t n = 0;
        for (int32_t b = 0; b < m_beams; ++b)
            if (!excluded[b]) m_allowed[n++] = b;
        for (int32_t i = 0; i < m_history && !listed; ++i)
            for (int32_t k = 0; k < kListedEntries && k < m_beams; ++k) listed = listed || m_ringBeam[i] == m_allowed[k];
    }
    int32_t maxCount = -1;
    // If the history touches the listed beams, the maximum is taken among allowed beams only.
    // Otherwise it covers all beams, and no allowed beam may match it.
    for (int32_t b = 0; b < m_beams; ++b)
        if (!listed || !excluded[b]) maxCount = std::max(maxCount, m_votes[b]);
    int32_t chosen = -1, distance = 0;
    for (int32_t b = 0; b < m_beams; ++b) {
        if (excluded[b] || m_votes[b] != maxCount) continue;
        const int32_t s = selectedBeam;
        // Beams are treated as a circle. With 8 beams, going from 7 to 0 gives 7, 1 and 15, so the
        // distance is 1.
        const int32_t d = std::min({std::abs(b - s), std::abs(b - s + m_beams), std::abs(b - s - m_beams)});
        if (chosen < 0 || d < distance) {
            chosen = b;
            distance = d;
        }
    }
    // Falls back to beam 0 when no allowed beam has the top count.
    selectedBeam = chosen < 0 ? 0 : chosen;
}

// The history is at least 2 because the ring uses one slot fewer than its size. m_selected has
// room for at least the three beams written on each call.
SIRBeamSelector::SIRBeamSelector(const ConfSIRBeamSelector &r, int32_t numBeams)
    : m_beams(std::max(numBeams, 0)),
      m_nulls(std::max(r.m_nRefsPerInput, 0)),
      m_history(std::max(r.beamHistory, 2)),
      m_sir(static_cast<size_t>(m_beams), 0.0f),
      m_sortCount(static_cast<size_t>(m_beams), 0),
      m_sortBeam(static_cast<size_t>(m_beams), 0),
      m_selected(static_cast<size_t>(std::max(r.m_nSelectedBeams, 3)), 0),
      m_ring(static_cast<size_t>(m_history), -1) {}

// Returns the beam with the best ratio in this frame, while m_selected receives the three with the
// most votes. Each beamTable row holds a beam followed by its m_nulls null beams.
int32_t SIRBeamSelector::selectBeams(const float *energies, const int32_t *beamTable, bool voteEnabled,
                                     bool levelGate) {
    SirShared &shared = sirShared();
    if (!shared.started) {
        shared = SirShared{};
        shared.started = true;
    }
    // Grows and never shrinks, so a selector with fewer beams leaves the counts of the others in
    // place.
    if (static_cast<int32_t>(shared.votes.size()) < m_beams) shared.votes.resize(static_cast<size_t>(m_beams), 0);
    float mean = 0.0f;
    for (int32_t i = 0; i < m_beams; ++i) {
        const int32_t *entry = beamTable + i * (1 + m_nulls);
        const int32_t k = entry[0];
        if (k < 0 || k >= m_beams) continue;
        float nullSum = 0.0f;
        for (int32_t j = 1; j <= m_nulls; ++j)
            if (entry[j] >= 0 && entry[j] < m_beams) nullSum += energies[entry[j]];
        // Energy of the beam against the sum of its nulls: 6 against 1 and 2 gives 2. Beams whose
        // row was skipped keep their earlier ratio.
        m_sir[k] = energies[k] / (nullSum + kTiny);
        mean += energies[k];
    }
    mean /= static_cast<float>(std::max(m_beams, 1));
    m_bestBeam = static_cast<int32_t>(std::max_element(m_sir.begin(), m_sir.end()) - m_sir.begin());
    m_bestSir = m_sir[m_bestBeam];
    shared.meanEnergy = kMeanNew * mean + kMeanOld * shared.meanEnergy;
    // With the level gate on, voteEnabled is ignored and frames quieter than the smoothed mean
    // cast no vote. From an old mean of 1, a frame at 0.5 gives 0.85 and is skipped.
    const bool skip = levelGate ? mean < shared.meanEnergy : !voteEnabled;
    // The ring belongs to this object but the position is shared, so the modulo keeps it in range
    // when another selector has a longer history.
    int32_t &slot = m_ring[shared.position % m_history];
    // The vote leaving the window is withdrawn before its slot is overwritten. The test for a
    // positive count stops it going below zero.
    if (shared.wrapped && slot >= 0 && slot < m_beams && shared.votes[slot] > 0) --shared.votes[slot];
    if (!skip) {
        ++shared.votes[m_bestBeam];
        slot = m_bestBeam;
    } else {
        // Marks a frame without a vote, so nothing is withdrawn when the slot comes round again.
        slot = -1;
    }
    // With a history of 5, positions run from 0 to 3 and four frames are remembered.
    if (++shared.position >= m_history - 1) {
        shared.position = 0;
        shared.wrapped = true;
    }
    for (int32_t b = 0; b < m_beams; ++b) {
        m_sortCount[b] = shared.votes[b];
        m_sortBeam[b] = b;
    }
    // Stable exchange sort, ascending by count.
    for (int32_t i = 0; i < m_beams; ++i)
        for (int32_t j = 0; j + 1 < m_beams - i; ++j)
            if (m_sortCount[j] > m_sortCount[j + 1]) {
                std::swap(m_sortCount[j], m_sortCount[j + 1]);
                std::swap(m_sortBeam[j], m_sortBeam[j + 1]);
            }
    // Read from the end of the ascending order, so equal counts favour the higher beam: counts 2,
    // 5, 5 select beams 2, 1, 0.
    for (int32_t k = 0; k < 3 && k < m_beams; ++k) m_selected[k] = m_sortBeam[m_beams - 1 - k];
    return m_bestBeam;
}

RefBeamSelector::RefBeamSelector(const ConfReferenceBeamSelector &r, int32_t numBeams)
    : m_beams(std::max(numBeams, 0)),
      m_second(r.m_secondBeamIndex),
      m_thresholdIndex(r.m_thresholdBeamIndex),
      m_transition(r.m_numFramesForTransition),
      m_ratioThreshold(r.m_pwrRatioThreshold),
      m_sortLevel(static_cast<size_t>(m_beams), 0.0f),
      m_sortBeam(static_cast<size_t>(m_beams), 0),
      m_votes(static_cast<size_t>(m_beams), 0) {}

// Sorts beams from loud to quiet and lets the loudest collect votes. The references change only
// when one beam reaches m_transition votes, which need not be consecutive.
void RefBeamSelector::selectReferenceBeams(const float *levels) {
    if (m_beams == 0) return;
    for (int32_t b = 0; b < m_beams; ++b) {
        m_sortLevel[b] = levels[b];
        m_sortBeam[b] = b;
    }
    for (int32_t j = 0; j < m_beams; ++j)
        for (int32_t k = j + 1; k < m_beams; ++k)
            if (m_sortLevel[k] > m_sortLevel[j]) {
                std::swap(m_sortLevel[j], m_sortLevel[k]);
                std::swap(m_sortBeam[j], m_sortBeam[k]);
            }
    const int32_t loudest = m_sortBeam[0];
    if (++m_votes[loudest] < m_transition) return;
    std::fill(m_votes.begin(), m_votes.end(), 0);
    refs[0] = loudest;
    const bool inRange = m_second >= 0 && m_second < m_beams && m_thresholdIndex >= 0 && m_thresholdIndex < m_beams;
    // Both indices are ranks in the sorted order, not beam numbers. With ranks 1 and 3, ratio 0.5
    // and levels 8, 6, 2.5, 2, the test is 2 <= 3 and the second reference is used.
    if (inRange && m_sortLevel[m_thresholdIndex] <= m_ratioThreshold * m_sortLevel[m_second]) {
        refs[1] = m_sortBeam[m_second];
        refCount = 2;
    } else {
        // refs[1] keeps its old value here, so readers must go by refCount.
        refCount = 1;
    }
    // When the same two beams merely trade places, the earlier order is restored so that each slot
    // keeps its beam: {2, 5} stays when {5, 2} is found.
    if (refs[0] == m_previous[1] && refs[1] == m_previous[0]) {
        refs[0] = m_previous[0];
        refs[1] = m_previous[1];
    } else {
        m_previous[0] = refs[0];
        m_previous[1] = refs[1];
    }
}

// The subset size is held between 1 and the beam count, since it serves as a divisor and as an
// index range.
InterferenceLocalizer::InterferenceLocalizer(const ConfInterferenceLocalizer &r, int32_t numBeams)
    : allowed(static_cast<size_t>(std::max(numBeams, 0)), 1),
      noiseDb(allowed.size(), r.m_noiseFloor > 0 ? 10.0f * std::log10(r.m_noiseFloor) : 0.0f),
      m_beams(std::max(numBeams, 0)),
      m_period(r.m_accumulatePeriod),
      m_subset(std::max(std::min(r.m_subsetBeamNum, std::max(numBeams, 0)), 1)),
      m_countdown(r.m_accumulatePeriod),
      m_alpha(r.m_noiseAdaptationFactor),
      m_noiseThreshold(r.m_noiseThreshold),
      m_diffThreshold(r.m_diffThreshold),
      m_order(allowed.size(), 0) {
    // Blocks the two neighbours of the three-quarter position until the first full evaluation:
    // beams 5 and 7 of 8. With exactly 4 beams the upper one would be index 4, past the end.
    if (m_beams > 4) {
        allowed[(m_beams / 4) * 3 - 1] = 0;
        allowed[(m_beams / 4) * 3 + 1] = 0;
    }
}

// Averages each beam's level in dB over a period, then blocks the loudest beams if they stand out
// enough from the quietest.
void InterferenceLocalizer::localize(const float *levels, bool force) {
    if (m_beams == 0) return;
    float minLevel = 1.0f;
    for (int32_t b = 0; b < m_beams; ++b) minLevel = std::min(minLevel, levels[b]);
    if (minLevel < m_noiseThreshold && !force) return;
    // A zero level has no logarithm, so such a frame neither updates the averages nor advances the
    // countdown, even when forced.
    if (minLevel > 0.0f) {
        --m_countdown;
        for (int32_t b = 0; b < m_beams; ++b)
            noiseDb[b] = m_alpha * noiseDb[b] + (1.0f - m_alpha) * 10.0f * std::log10(levels[b]);
    }
    if (m_countdown != 0) return;
    m_countdown = m_period;
    found = 0;
    for (int32_t b = 0; b < m_beams; ++b) m_order[b] = b;
    // Stable insertion sort, ascending by noise level.
    for (int32_t i = 1; i < m_beams; ++i) {
        const int32_t beam = m_order[i];
        int32_t j = i - 1;
        while (j >= 0 && noiseDb[m_order[j]] > noiseDb[beam]) {
            m_order[j + 1] = m_order[j];
            --j;
        }
        m_order[j + 1] = beam;
    }
    // Compares the means of the loudest and quietest m_subset beams, which is steadier than
    // comparing single beams.
    float loud = 0.0f, quiet = 0.0f;
    for (int32_t k = 0; k < m_subset; ++k) {
        loud += noiseDb[m_order[m_beams - 1 - k]];
        quiet += noiseDb[m_order[k]];
    }
    loud /= static_cast<float>(m_subset);
    quiet /= static_cast<float>(m_subset);
    // Earlier blocks are lifted before the test, so a small spread leaves every beam allowed.
    std::fill(allowed.begin(), allowed.end(), 1);
    if (loud - quiet < m_diffThreshold) return;
    found = 1;
    // Two thirds of the way from quiet to loud: means of -60 and -30 dB put the limit at -40 dB.
    const float level = quiet / 3.0f + 2.0f * loud / 3.0f;
    // Goes down from the loudest and can stop at the first beam under the limit because the order
    // is sorted. Index 0 is never reached, so at least the quietest beam stays allowed.
    for (int32_t k = m_beams - 1; k > 0; --k) {
        if (noiseDb[m_order[k]] < level) break;
        allowed[m_order[k]] = 0;
    }
}

}  // namespace voxdsp
