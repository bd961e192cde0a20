// The playback rows that follow the listening level: the upsampler of the
// reference channels, the noise-dependent volume control's gain and the
// volume-dependent EQ; and the operation that hands the NDVC's gain to it.
#include <algorithm>
#include <cmath>

#include "afe_control.h"
#include "generic_afe.h"
#include "playback_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_levelling.h"
#include "voxdsp/json_tree.h"

namespace voxdsp {
namespace {

// Builds three playback blocks from their configuration rows and keeps two of them in step with
// the listening level. buildLevelRow picks a builder by row number and answers "not mine" for
// other numbers, so the caller can go on to its own rows. The builders store each block in
// PlaybackPath together with the buffers it works from. Later, setNDVCGain sets the gain in dB
// under playbackLock, and selectVolumeEqSet moves the EQ to another set inside a coefficient
// buffer that has to outlive the filter.
enum LevelRow { kRowUpsampler = 53, kRowNdvcGain = 94, kRowVolumeEq = 159 };

constexpr float kNdvcGainSmoothing = 0.96f;
constexpr int kSilent = 0;  // the reader has logged a missing member

// The integer ratio of a higher input rate to `rate`; -1 (logged) otherwise.
int32_t samplingRatio(int32_t input, int32_t rate) {
    // Equal rates fail this test too: 48000 over 16000 gives 3, while 48000 over 48000 is logged
    // and gives -1.
    if (rate > 0 && input > 0 && rate < input) return input / rate;
    vizivOraLog("%s wrong sampling rate %d %d !!", "int32_t get_sampling_ratio(int32_t, int32_t)", input, rate);
    return -1;
}

SpeakerRowResult buildUpsampler(PlaybackPath &p, const JsonNode *node, const LevelRowContext &c) {
    bool bypass = false;
    readBiquadBlock(*c.config, node, &p.upsamplerCoefficients, &bypass);
    const int32_t factor = samplingRatio(c.speakerRate, c.refRate);
    // Frame length at the lower reference rate: 480 speaker samples and a factor of 3 give 160. A
    // factor of -1 gives 0, which the next test rejects.
    const int32_t reduced = factor > 0 ? p.frameLength / factor : 0;
    if (factor <= 0 || reduced <= 0 || c.numRefs <= 0 || p.upsamplerCoefficients.count < kBiquadSetFloats) {
        vizivOraLog("PlaybackUpsampler: no usable ratio, channels or coefficients; not built\n");
        return kSpeakerRowSkipped;
    }
    p.playbackUpsampler.reset(new Resampler(reduced, c.numRefs, factor, p.upsamplerCoefficients.floats(), true));
    return kSpeakerRowBuilt;
}

SpeakerRowResult buildNdvcGain(PlaybackPath &p, const JsonNode *node, const LevelRowContext &c) {
    // When the NDVC exists, its own record holds the thresholds and buildPlaybackRow copies them
    // in after this returns.
    if (!c.ndvcBuilt) {
        float pauseSeconds = 0.0f;
        parseVoipFarEndConfig(node, &p.ndvcFreezeThreshold, &pauseSeconds);
        p.ndvcFreezeFrames = freezeFrames(pauseSeconds, c.micRate, c.deciRate);
    }
    // Its gain is in dB: 0 dB until the NDVC asks for another.
    p.ndvcGain.reset(new SmoothedGain(p.inChannels, p.frameLength, false, kNdvcGainSmoothing));
    p.ndvcGain->setGainDb(0.0f);
    return kSpeakerRowBuilt;
}

SpeakerRowResult buildVolumeEq(PlaybackPath &p, const JsonNode *node, const LevelRowContext &c) {
    bool bypass = false;
    parseVolumeEQ(*c.config, node, &p.volumeEqLevels, &p.volumeEqCoefficients, &bypass);
    // A level without its own file would have no set: silence.
    const int32_t fileCount = countJsonChildren(readTagNode(node, "External Config", kSilent));
    // selectVolumeEqSet searches only this many levels, so five levels with three files can never
    // choose level four or five.
    p.volumeEqSets = std::min(p.volumeEqLevels.count, fileCount);
    if (p.volumeEqSets < p.volumeEqLevels.count)
        vizivOraLog("VolumeEQ: %d volume levels but %d coefficient files; the first %d are used\n",
                    p.volumeEqLevels.count, fileCount, p.volumeEqSets);
    if (p.volumeEqSets <= 0) {
        vizivOraLog("VolumeEQ: no coefficient set, no volume EQ\n");
        return kSpeakerRowSkipped;
    }
    // The new filter starts at the front of the buffer, which is set 0. The index must agree,
    // because selectVolumeEqSet does nothing when its choice equals it.
    p.volumeEqSet = 0;
    p.volumeEq.reset(
        new BiquadCascadeFilter(p.frameLength, p.inChannels, 1, p.volumeEqCoefficients.floats(), true, bypass));
    return kSpeakerRowBuilt;
}

}  // namespace

int32_t freezeFrames(float seconds, int32_t micRate, int32_t deciRate) {
    if (deciRate <= 0 || !std::isfinite(seconds)) return 0;
    // Half a second at 16000 Hz with a decimation of 128 is 62.5 frames and rounds to 63.
    const double frames = std::round(static_cast<double>(seconds) * micRate / deciRate);
    // The clamp comes before the cast because converting an out-of-range double to an integer is
    // undefined; a negative pause becomes 0.
    return static_cast<int32_t>(std::min(std::max(frames, 0.0), static_cast<double>(INT32_MAX)));
}

SpeakerRowResult buildLevelRow(PlaybackPath &p, int32_t row, const JsonNode *node, const LevelRowContext &c) {
    switch (row) {
    case kRowUpsampler:
        return buildUpsampler(p, node, c);
    case kRowNdvcGain:
        return buildNdvcGain(p, node, c);
    case kRowVolumeEq:
        return buildVolumeEq(p, node, c);
    default:
        return kSpeakerRowNotMine;
    }
}

void selectVolumeEqSet(PlaybackPath &p, int32_t volume) {
    if (!p.volumeEq || p.volumeEqSets <= 0) return;
    const int32_t *levels = p.volumeEqLevels.ints();
    int32_t chosen = -1, lowest = 0;
    for (int32_t i = 0; i < p.volumeEqSets; ++i) {
        if (levels[i] < levels[lowest]) lowest = i;
        // The levels need not be sorted. With 10, 30 and 60, volume 40 chooses 30, and volume 5
        // chooses nothing and falls back to 10. Of two equal levels at or below the volume, the
        // later one wins.
        if (levels[i] <= volume && (chosen < 0 || levels[i] >= levels[chosen])) chosen = i;
    }
    if (chosen < 0) chosen = lowest;
    if (chosen == p.volumeEqSet) return;
    vizivOraLog("VolumeEQ: volume %d selects the set of level %d\n", volume, levels[chosen]);
    p.volumeEqSet = chosen;
    p.volumeEq->setCoefficientPointer(p.volumeEqCoefficients.floats() + chosen * kBiquadSetFloats);
}

int GenericAFE::setNDVCGain(float gainDb, int32_t volume) {
    // The call downlink's gain module is not built by this front end yet.
    if (!playbackPath || !playbackPath->ndvcGain) return 1;
    {
        // Held for the gain alone and released before applySpeakerVolume runs.
        std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
        playbackPath->ndvcGain->setGainDb(gainDb);
    }
    controlState().ndvcVolume = volume;
    vizivOraLog("\n NDVC volume: %d\n", volume);
    applySpeakerVolume(volume);
    return 0;
}

}  // namespace voxdsp
