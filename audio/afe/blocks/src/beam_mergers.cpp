/*
 * Blends several beams of complex spectra into channel 0 of an output frame, with weights taken
 * from per-beam levels, noise floors or quality figures. Two of the mergers work on configured
 * groups of beams: they score the groups, resist switching away from the current one, and weight
 * the members of the group they settle on. Another weights each beam from speech and noise levels
 * it tracks itself. Smoothed levels, votes and the last chosen group live on between calls, so
 * results depend on calls arriving in signal order.
 */
#include "voxdsp/beam_mergers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "voxdsp/afe_log.h"
#include "voxdsp/fft.h"

namespace voxdsp {
namespace {

// Complex bins held in one vcplx. Block counts are bin counts divided by this.
constexpr int32_t L = kBinsPerVcplx;
// Smallest normal float. Added to divisors so that zero over zero gives 0 instead of NaN.
constexpr float kTiny = 1.1754944e-38f;
// Lets a noise estimate climb away from zero, where a multiplying factor alone would hold it for
// good.
constexpr float kNoiseStep = 1e-8f;
// Starting score for the group searches, low enough that even a negative score replaces it.
constexpr float kLowest = -3.4028235e38f;
constexpr float kSumFloor = 1e-6f;
constexpr float kMergeScale = 8388608.0f;           // 2^23
constexpr float kMergeInverse = 1.1920929e-07f;     // 2^-23
// Width of the uint32_t membership mask. Beams numbered 32 and up do not count towards group
// overlap, but they can still be merged.
constexpr int32_t kMaskBeams = 32;

// The mergers that add into the output need this first, or the previous content would stay in the
// sum. Channels other than 0 are not touched.
void clearChannel(Frame<vcplx> &out, int32_t blocks) {
    for (int32_t j = 0; j < blocks && j < out.capacity; ++j) out.at(0, j) = vcplx{};
}

// The weight is real, so it scales both parts alike and a positive one keeps the phase.
void accumulate(vcplx &to, const vcplx &from, float weight) {
    for (int32_t lane = 0; lane < L; ++lane) {
        to.re[lane] += weight * from.re[lane];
        to.im[lane] += weight * from.im[lane];
    }
}

}  // namespace

AllBandSNRBeamMetric::AllBandSNRBeamMetric(const ConfAllBandSNRBeamMetric &r, int32_t numBeams)
    : m_beams(std::max(numBeams, 0)),
      m_fast(r.m_energyAdaptationFactorFast),
      m_slow(r.m_energyAdaptationFactorSlow),
      m_noiseAdapt(r.m_noiseAdaptationFactor),
      m_ratio(r.m_energyRatio),
      m_level(static_cast<size_t>(m_beams), 0.0f),
      m_noise(m_level),
      m_prevLevel(m_level),
      m_prevNoise(m_level) {}

// Smooths each beam's energy into a level, follows its floor as noise, and reports level over
// noise.
void AllBandSNRBeamMetric::computeMetrics(const float *energies, float *metrics) {
    // Work is done on alternate calls. On the others metrics is not written, so the caller has to
    // keep its buffer to go on seeing the last values.
    if (m_calls++ % 2 != 0) return;
    for (int32_t b = 0; b < m_beams; ++b) {
        const float x = energies[b];
        // The factor is the share of the old level that is kept. With old level 1, m_ratio 2 and
        // input 3 the fast factor applies; at 0.75 the new level is 0.75 + 3 * 0.25 = 1.5.
        const float c = x > m_ratio * m_prevLevel[b] ? m_fast : m_slow;
        m_level[b] = m_prevLevel[b] * c + x * (1.0f - c);
        // Noise rises slowly, by the larger of the factor and the fixed step, but drops at once to
        // the level when that is lower. It therefore never exceeds the level.
        m_noise[b] = std::min(m_level[b], std::max(m_noiseAdapt * m_prevNoise[b], m_prevNoise[b] + kNoiseStep));
        metrics[b] = m_level[b] / (m_noise[b] + kTiny);
        m_prevLevel[b] = m_level[b];
        m_prevNoise[b] = m_noise[b];
    }
}

// Prepares the group biases and a table of how much each pair of groups has in common, so that
// merge only needs lookups.
GroupBeamMerger::GroupBeamMerger(const ConfGroupBeamMerger &r, int32_t blocks)
    : m_groups(r.m_beamGroups),
      m_beamsPerGroup(std::max(r.m_beamsPerGroup, 1)),
      m_coefScale(r.m_beamCoefficientScaleFactor),
      m_blocks(blocks) {
    const size_t g = m_groups.size();
    // Groups without a configured gain get bias 0, so they can score only through their overlap
    // with the previous group.
    for (size_t i = 0; i < g; ++i) m_gainBias.push_back(static_cast<int32_t>(i) < r.m_beamGroupGainBias.count ? r.m_beamGroupGainBias[static_cast<int32_t>(i)] : 0.0f);
    // One bit per beam, from the first m_beamsPerGroup entries. A beam listed twice sets the same
    // bit and counts once.
    auto mask = [&](const std::vector<int32_t> &group) {
        uint32_t m = 0;
        for (int32_t k = 0; k < m_beamsPerGroup && k < static_cast<int32_t>(group.size()); ++k)
            if (group[k] >= 0 && group[k] < kMaskBeams) m |= 1u << group[k];
        return m;
    };
    m_overlap.assign(g * g, 0.0f);
    for (size_t p = 0; p < g; ++p)
        for (size_t q = 0; q < g; ++q) {
            const uint32_t common = mask(m_groups[p]) & mask(m_groups[q]);
            // Groups {0,1,2} and {1,2,3} with three beams per group share two bits, giving 2/3 of
            // the scale factor. A full group of distinct beams gets the whole factor against
            // itself.
            m_overlap[p * g + q] = r.m_beamGroupSwitchBiasScaleFactor *
                                   static_cast<float>(__builtin_popcount(common)) / static_cast<float>(m_beamsPerGroup);
        }
    m_weights.assign(static_cast<size_t>(m_beamsPerGroup), 0.0f);
}

// Picks one group by biased metric sum, then mixes its members by squared metric. With no groups
// configured, out and weightsOut are left untouched.
void GroupBeamMerger::merge(const Frame<vcplx> &beams, Frame<vcplx> &out, const float *metrics, float *weightsOut) {
    if (m_groups.empty()) return;
    const size_t g = m_groups.size();
    float bestScore = kLowest;
    int32_t winner = 0;
    for (size_t i = 0; i < g; ++i) {
        float sum = 0.0f;
        for (int32_t k = 0; k < m_beamsPerGroup && k < static_cast<int32_t>(m_groups[i].size()); ++k)
            sum += metrics[m_groups[i][k]];
        // A negative m_previous means no group has been chosen yet, so there is no overlap to add.
        // Later, a positive scale factor favours the previous group most and its neighbours next:
        // gain 1 and scale 0.3 give 1.3 to the previous group and 1.2 to one sharing two of three
        // beams.
        const float bias = m_gainBias[i] + (m_previous < 0 ? 0.0f : m_overlap[static_cast<size_t>(m_previous) * g + i]);
        const float score = bias * sum;
        // The strict comparison leaves ties with the lower group index.
        if (score > bestScore) {
            bestScore = score;
            winner = static_cast<int32_t>(i);
        }
    }
    const std::vector<int32_t> &members = m_groups[winner];
    const int32_t count = std::min(m_beamsPerGroup, static_cast<int32_t>(members.size()));
    float squares = 0.0f;
    for (int32_t k = 0; k < count; ++k) squares += metrics[members[k]] * metrics[members[k]];
    for (int32_t k = 0; k < count; ++k) {
        // Squaring favours the stronger beams while the weights still add up to 1: metrics 3 and 1
        // give 0.9 and 0.1. If all metrics are zero the division is avoided and equal weights are
        // used.
        m_weights[k] = squares > 0.0f ? metrics[members[k]] * metrics[members[k]] / squares
                                      : 1.0f / static_cast<float>(m_beamsPerGroup);
        // Only as many weights are written as the winning group has usable members, so a short
        // group leaves the tail of weightsOut alone.
        if (weightsOut) weightsOut[k] = m_weights[k];
    }
    clearChannel(out, m_blocks);
    for (int32_t j = 0; j < m_blocks && j < out.capacity && j < beams.capacity; ++j)
        for (int32_t k = 0; k < count; ++k)
            if (members[k] >= 0 && members[k] < beams.channels)
                accumulate(out.at(0, j), beams.at(members[k], j), m_coefScale * m_weights[k]);
    // Stored last because the scoring above compares against the group of the preceding call.
    m_previous = winner;
}

// Before the first merge this answers for group 0. The middle is rounded up for even sizes: four
// members give index 2.
int32_t GroupBeamMerger::getCentreBeam() const {
    if (m_groups.empty()) return 0;
    const std::vector<int32_t> &group = m_groups[std::max(m_previous, 0)];
    return group.empty() ? 0 : group[group.size() / 2];
}

// Builds one table per playback mode, 0 to 4. Modes without a configured route keep gains of 1 and
// beam 0 everywhere.
GroupBeamMergerV2::GroupBeamMergerV2(const ConfBeamGroupSelection &r, int32_t blocks)
    : m_groupCount(std::max(r.numBeamGroups, 1)),
      m_members(std::max(r.numBeamsInGroup, 1)),
      m_beams(std::max(r.numBeams, 0)),
      m_blocks(blocks),
      m_votes(static_cast<size_t>(m_groupCount), 0),
      m_weights(static_cast<size_t>(m_members), 0.0f),
      m_scale(static_cast<size_t>(std::max(m_beams, 1)), 0.0f) {
    for (int32_t mode = 0; mode < 5; ++mode) {
        Table &t = m_tables[mode];
        t.gains.assign(static_cast<size_t>(m_groupCount), 1.0f);
        t.indices.assign(static_cast<size_t>(m_groupCount * m_members), 0);
        const auto it = r.perRoute.find(mode);
        if (it == r.perRoute.end()) continue;
        for (int32_t gI = 0; gI < m_groupCount && gI < it->second.gains.count; ++gI) t.gains[gI] = it->second.gains[gI];
        const IntMatrix &m = it->second.indexes;
        for (int32_t gI = 0; gI < m_groupCount && gI < m.rows; ++gI)
            for (int32_t k = 0; k < m_members && k < m.columns; ++k) {
                const int32_t beam = m.at(gI, k);
                // Indices are flattened row by row, m_members to a group. An out-of-range beam is
                // replaced by 0 here, so process can index its arrays without checking again.
                t.indices[static_cast<size_t>(gI) * m_members + k] = beam >= 0 && beam < m_beams ? beam : 0;
            }
    }
}

// Maps the playback situation to a table number. The device type decides first; groupPlay matters
// only for device types not listed, and nothing but playing false gives mode 0.
void GroupBeamMergerV2::setPlaybackState(bool groupPlay, bool freeze, bool playing, int32_t deviceType) {
    m_groupPlay = groupPlay;
    m_freeze = freeze;
    m_playing = playing;
    m_deviceType = deviceType;
    int32_t mode = 0;
    if (playing) {
        if (deviceType == 2 || deviceType == 4 || deviceType == 8 || deviceType == 128)
            mode = 2;
        else if (deviceType == 16 || deviceType == 32 || deviceType == 64)
            mode = 4;
        else
            mode = groupPlay ? 3 : 1;
    }
    // Votes and weights belong to the groups of the old mode, so they are dropped on a change.
    // Repeating the same state keeps them.
    if (mode != m_mode) {
        reset();
        m_mode = mode;
    }
}

// Clears the group choice, votes and weights. The state of selectBestBeam, its beam and hold
// count, is not affected.
void GroupBeamMergerV2::reset() {
    afeLog("GBM_V2 reset");
    m_group = 0;
    m_centre = 0;
    std::fill(m_scale.begin(), m_scale.end(), 0.0f);
    std::fill(m_weights.begin(), m_weights.end(), 0.0f);
    std::fill(m_votes.begin(), m_votes.end(), 0);
}

// Scores groups by noise-scaled ratios, switches group by vote, and mixes the current group's
// members. While frozen, the group and weights stay as they are but the mixing goes on.
void GroupBeamMergerV2::process(const float *ratio, const float *floor, float *weightsOut, const Frame<vcplx> &beams,
                                Frame<vcplx> &out) {
    if (!m_freeze) {
        float largest = 1.0f;
        for (int32_t b = 0; b < m_beams; ++b) largest = std::max(largest, floor[b]);
        // Quieter floors get larger scales. Floors 0.5 and 2 make largest 2 and the scales 4 and
        // 1; largest starts at 1, so it never falls below that.
        for (int32_t b = 0; b < m_beams; ++b) m_scale[b] = largest / (floor[b] + kTiny);
        float best = kLowest;
        int32_t winner = 0;
        for (int32_t gI = 0; gI < m_groupCount; ++gI) {
            float score = 0.0f;
            for (int32_t k = 0; k < m_members; ++k) score += m_scale[member(gI, k)] * ratio[member(gI, k)];
            if (score > best) {
                best = score;
                winner = gI;
            }
        }
        // Votes add up without having to be consecutive, since a lost frame does not clear them.
        // The first group to reach the limit becomes current and all counts restart.
        if (++m_votes[winner] >= kVoteLimit) {
            m_group = winner;
            std::fill(m_votes.begin(), m_votes.end(), 0);
        }
        // The weights come from the group in force, which may differ from this frame's winner
        // until enough votes are in.
        float sum = 0.0f;
        for (int32_t k = 0; k < m_members; ++k) sum += m_scale[member(m_group, k)] * ratio[member(m_group, k)];
        for (int32_t k = 0; k < m_members; ++k)
            m_weights[k] = sum <= kSumFloor ? 1.0f / static_cast<float>(m_members)
                                            : m_scale[member(m_group, k)] * ratio[member(m_group, k)] / sum;
    }
    if (weightsOut) std::copy(m_weights.begin(), m_weights.end(), weightsOut);
    clearChannel(out, m_blocks);
    for (int32_t j = 0; j < m_blocks && j < out.capacity && j < beams.capacity; ++j)
        for (int32_t k = 0; k < m_members; ++k) {
            const int32_t beam = member(m_group, k);
            if (beam < beams.channels) accumulate(out.at(0, j), beams.at(beam, j), m_weights[k]);
        }
    m_centre = member(m_group, m_members / 2);
}

// Follows the highest ratio with a hold. While the current beam leads or ties, the hold is
// refilled; otherwise each call uses up one count, whichever beam is ahead, and the switch comes
// on the call after it reaches zero.
int32_t GroupBeamMergerV2::selectBestBeam(const float *ratio) {
    int32_t candidate = m_bestBeam;
    for (int32_t b = 0; b < m_beams; ++b)
        if (ratio[b] > ratio[candidate]) candidate = b;
    if (candidate == m_bestBeam) {
        m_hold = kBestBeamHold;
        return m_bestBeam;
    }
    if (m_hold != 0) {
        --m_hold;
        return m_bestBeam;
    }
    m_bestBeam = candidate;
    m_hold = kBestBeamHold;
    return m_bestBeam;
}

// Mixes the same group from several input frames, using the caller's weights per member and gains
// per input. An invalid group leaves out unchanged, and an input lacking a beam or block just adds
// nothing.
void GroupBeamMergerV2::mergeInputs(const Frame<vcplx> *const *inputs, int32_t count, Frame<vcplx> &out,
                                    const float *gains, const float *memberWeights, int32_t group) {
    if (group < 0 || group >= m_groupCount) return;
    for (int32_t j = 0; j < m_blocks && j < out.capacity; ++j) {
        vcplx total{};
        for (int32_t i = 0; i < count; ++i) {
            vcplx sum{};
            for (int32_t k = 0; k < m_members; ++k) {
                const int32_t beam = member(group, k);
                // The scale is a power of two that kMergeInverse undoes after the sum, so the
                // result keeps its level.
                if (beam < inputs[i]->channels && j < inputs[i]->capacity)
                    accumulate(sum, inputs[i]->at(beam, j), kMergeScale * memberWeights[k]);
            }
            accumulate(total, sum, gains[i]);
        }
        for (int32_t lane = 0; lane < L; ++lane) {
            total.re[lane] *= kMergeInverse;
            total.im[lane] *= kMergeInverse;
        }
        // Assigned rather than added, so no clearing is needed beforehand.
        out.at(0, j) = total;
    }
}

// Sets up per-beam trackers and per-entry tables of m_beams rows by m_entries columns.
SerialARA_BeamMerger::SerialARA_BeamMerger(const ConfSNRBeamMerger &r, int32_t numBeams, int32_t bins,
                                           int32_t samplingRate, int32_t subBlockLength)
    : m_beams(std::max(numBeams, 0)),
      m_entries(std::max(bins, 0) / L),
      m_start(freqToBin(static_cast<float>(r.m_energyStartFreqHz), bins, static_cast<float>(samplingRate))),
      m_end(freqToBin(static_cast<float>(r.m_energyEndFreqHz), bins, static_cast<float>(samplingRate))),
      m_threshold(r.m_SNRThreshold),
      m_alphaNoise(r.m_FDaplhaNoise),
      m_alphaSpeech(r.m_FDaplhaSpeech),
      m_kn(r.m_K_N_ALPHA),
      m_ke(r.m_K_ERG_ALPHA),
      m_kv(r.m_K_VSS_SCALE_FACTOR),
      m_fastFrames(subBlockLength > 0 ? samplingRate * r.m_InitialFastConvTimeSec / subBlockLength : 0),
      m_biasOn(r.m_delta_speechOn),
      m_bestOn(r.m_delta_bestBeam_speechOn),
      m_biasOff(r.m_delta_speechOff),
      m_bestOff(r.m_delta_bestBeam_speechOff) {
    // Band-table entries: the range must stay inside the table's rows.
    m_end = std::min(m_end, m_entries);
    // Done after m_end is clamped, so the start can never lie beyond the end.
    m_start = std::min(m_start, m_end);
    // The + 1 keeps the divisor at 1 or more, even for an empty range.
    m_inv = 1.0f / static_cast<float>(m_end - m_start + 1);
    for (std::vector<float> *v : {&m_energy, &m_noise, &m_rho, &m_speech, &m_slowNoise, &m_snr, &m_w})
        v->assign(static_cast<size_t>(m_beams), 0.0f);
    for (std::vector<float> *v : {&m_v, &m_x, &m_y, &m_z, &m_W}) v->assign(static_cast<size_t>(m_beams * m_entries), 0.0f);
}

// Tracks speech and noise for each beam, turns their ratio into weights, and adds every beam to
// the output. bandEnergies must hold one row of m_entries values per beam.
void SerialARA_BeamMerger::merge(const Frame<vcplx> &beams, Frame<vcplx> &out, const float *bandEnergies,
                                 int32_t currentBeam, bool speechActive) {
    std::copy(bandEnergies, bandEnergies + m_v.size(), m_v.begin());
    for (int32_t b = 0; b < m_beams; ++b) {
        const float *v = &m_v[static_cast<size_t>(b) * m_entries];
        float sum = 0.0f;
        for (int32_t t = m_start; t < m_end; ++t) sum += v[t];
        m_energy[b] = m_ke * m_energy[b] + (1.0f - m_ke) * m_inv * sum;
        m_noise[b] = m_kn * m_noise[b] + (1.0f - m_kn) * m_inv * sum;
        // Estimated noise share, between 0 and 1 for non-negative inputs: near 1 when energy is
        // small against the noise estimate, falling as energy rises.
        m_rho[b] = m_noise[b] / (m_kv * m_energy[b] + m_noise[b] + kTiny);
        // During the opening frames everything counts as noise: f becomes 0, so speech gains
        // nothing, and the slow noise takes its largest step. At 16000 Hz, 2 s and 128 samples a
        // block this lasts 250 frames.
        if (m_fast && m_frames < m_fastFrames) m_rho[b] = 1.0f;
        if (m_frames == m_fastFrames) m_fast = false;
        // Input share of the speech average. With m_rho 0.25 and m_alphaSpeech 0.9 it is 0.75 *
        // 0.1 = 0.075, so noisy frames let the speech level decay.
        const float f = (1.0f - m_rho[b]) * (1.0f - m_alphaSpeech);
        m_speech[b] = m_alphaSpeech * m_speech[b] + f * m_energy[b];
        const float m = (1.0f - m_alphaNoise) * m_rho[b];
        m_slowNoise[b] = (1.0f - m) * m_slowNoise[b] + m * m_noise[b];
        m_snr[b] = m_speech[b] / (kTiny + m_slowNoise[b]);
        for (int32_t t = 0; t < m_entries; ++t) {
            const size_t i = static_cast<size_t>(b) * m_entries + t;
            m_x[i] = m_alphaSpeech * m_x[i] + f * m_v[i];
            m_y[i] = m_kn * m_y[i] + (1.0f - m_kn) * m_v[i];
            m_z[i] = m_x[i] / (kTiny + m_y[i]);
        }
    }
    const float uniform = m_beams > 0 ? 1.0f / std::sqrt(static_cast<float>(m_beams)) : 0.0f;
    float norm = 0.0f;
    for (float s : m_snr) norm += s * s;
    norm = std::sqrt(norm);
    // Makes the weights a vector of length 1: ratios 3 and 4 give 0.6 and 0.8. The uniform value
    // also has length 1, 0.5 each for four beams. A threshold of zero or more keeps a zero norm
    // from being divided by.
    for (int32_t b = 0; b < m_beams; ++b) m_w[b] = m_threshold >= norm ? uniform : m_snr[b] / norm;
    for (int32_t t = m_start; t < m_end; ++t) {
        float n = 0.0f;
        for (int32_t b = 0; b < m_beams; ++b) n += m_z[static_cast<size_t>(b) * m_entries + t] * m_z[static_cast<size_t>(b) * m_entries + t];
        n = std::sqrt(n);
        for (int32_t b = 0; b < m_beams; ++b) {
            const size_t i = static_cast<size_t>(b) * m_entries + t;
            m_W[i] = n <= m_threshold ? uniform : m_z[i] / n;
        }
    }
    // Fixed offsets added to the computed weights, one for currentBeam and one for the rest, with
    // separate pairs for speech and non-speech.
    const float best = speechActive ? m_bestOn : m_bestOff;
    const float other = speechActive ? m_biasOn : m_biasOff;
    clearChannel(out, m_entries);
    for (int32_t j = 0; j < m_entries && j < out.capacity && j < beams.capacity; ++j)
        for (int32_t b = 0; b < m_beams && b < beams.channels; ++b) {
            const bool perEntry = j >= m_start / L && j <= m_end / L;
            const float weight = perEntry ? m_W[static_cast<size_t>(b) * m_entries + j] : m_w[b];
            accumulate(out.at(0, j), beams.at(b, j), (b == currentBeam ? best : other) + weight);
        }
    ++m_frames;
}

// Converts the upper band limit to blocks: 256 bins, 4000 Hz and 16000 Hz sampling give bin 128,
// then divided by L. The 64-bit product keeps bins times Hz from overflowing.
AlignedBeamMerger::AlignedBeamMerger(const ConfAlignedBeamMerger &r, int32_t numBeams, int32_t bins,
                                     int32_t samplingRate)
    : m_blocks(std::max(bins, 0) / L),
      m_processMax(samplingRate > 0 ? static_cast<int32_t>(static_cast<int64_t>(bins) * r.m_bandHiHz / (samplingRate / 2)) / L : 0),
      m_activeBlocks(m_processMax),
      m_energy(static_cast<size_t>(std::max(numBeams, 0)), 0.0f),
      m_slowEnergy(m_energy) {
    for (int32_t i = 0; i < r.positions.count; ++i) m_positions.push_back(r.positions[i]);
    reset();
}

void AlignedBeamMerger::setState(int32_t referencePresent, int32_t diagnosticsActive) {
    m_referencePresent = referencePresent;
    m_diagnostics = diagnosticsActive;
    // The band limit applies only with a reference present and diagnostics off; all other cases
    // use every block.
    m_activeBlocks = referencePresent != 1 || diagnosticsActive == 1 ? m_blocks : m_processMax;
}

// Clears the energy averages only; the flags and block count from setState stay.
void AlignedBeamMerger::reset() {
    std::fill(m_energy.begin(), m_energy.end(), 0.0f);
    std::fill(m_slowEnergy.begin(), m_slowEnergy.end(), 0.0f);
}

}  // namespace voxdsp
