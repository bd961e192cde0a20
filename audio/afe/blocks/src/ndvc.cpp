/*
 * Raises and lowers the playback volume with the noise the microphones pick up. For each frame
 * process() estimates the noise, turns its distance from a reference into a wanted level, looks up
 * the volume index for it, and decides whether to announce a change now. The setters take effect
 * at once in the state but leave flags behind, which decide() serves on a later frame. After an
 * initial period, in which only the noise estimate settles, each frame also updates the
 * diagnostics, which report() logs and hands to a registered callback.
 */
#include "voxdsp/ndvc.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

// The power that corresponds to kFloorDb: 10^(-96 / 10).
constexpr float kFloorPower = 2.5118843e-10f;
constexpr float kFloorDb = -96.0f;
constexpr int32_t kSensitivitySteps = 10;
constexpr double kReportSeconds = 5.0;
constexpr double kSecondsPerHour = 3600.0;
// Indexed by the table id, as kEventNames is by the event id, so the order has to match those
// constants.
const char *const kTableNames[] = {"VOIP", "MUSIC", "TTS", "DEFAULT"};
const char *const kEventNames[] = {"NDVC_ENABLED", "NDVC_DISABLED", "NDVC_VOLCHANGE", "NDVC_PERIODIC"};

// Yields an empty vector for a missing table, for which level() then returns 0.
std::vector<float> copyTable(const AlignedBuffer &table) {
    if (table.data == nullptr || table.count <= 0) return {};
    return std::vector<float>(table.floats(), table.floats() + table.count);
}

}  // namespace

// The tables are copied. Durations become frame counts and smoothing coefficients, which depend on
// hop_ and rate_, so these come first.
Ndvc::Ndvc(const ConfNDVC &config, int32_t hop, int32_t samplingRate, int32_t bins, int32_t microphones)
    : hop_(std::max(hop, 1)),
      rate_(std::max(samplingRate, 1)),
      bins_(std::max(bins, 0)),
      microphones_(std::max(microphones, 0)) {
    config_.bypass = config.bypass;
    config_.attackTime = config.attackTime;
    config_.releaseTime = config.releaseTime;
    config_.shortAttackTime = config.shortAttackTime;
    config_.attackHoldTime = config.attackHoldTime;
    config_.minNoiseFreq = config.minNoiseFreq;
    config_.maxNoiseFreq = config.maxNoiseFreq;
    config_.nominalQuietLevel = config.nominalQuietLevel;
    config_.maxGainStep = config.maxGainStep;
    config_.volumeHoldTime = config.volumeHoldTime;
    config_.volumeHysteresisTime = config.volumeHysteresisTime;
    config_.maxVolume = config.maxVolume;
    config_.minVolume = config.minVolume;
    config_.maxVolumeBoost = config.maxVolumeBoost;
    config_.mode = config.mode;
    config_.metricPeriod = config.metricPeriod;
    config_.sensitivityFactor = config.sensitivityFactor;
    config_.sensitivityTable.resize(config.sensitivityTable.count, 16);
    for (int32_t i = 0; i < config.sensitivityTable.count; ++i)
        config_.sensitivityTable[i] = config.sensitivityTable[i];
    voipFarEndSNRThresh = config.voipFarEndSNRThresh;
    voipFarEndPauseMaxDuration = config.voipFarEndPauseMaxDuration;
    frameSeconds_ = static_cast<float>(hop_) / static_cast<float>(rate_);
    minIdx_ = indexOf(static_cast<int32_t>(config.minVolume));
    maxIdx_ = indexOf(static_cast<int32_t>(config.maxVolume));
    boostIdx_ = indexOf(static_cast<int32_t>(config.maxVolumeBoost));
    // Rounds to the nearest bin, with the bins spread over half the sampling rate: 256 bins at
    // 16000 Hz put 500 Hz at 2 * 256 * 500 / 16000 = 16.
    firstBin_ = static_cast<int32_t>(2.0 * bins_ * config.minNoiseFreq / rate_ + 0.5);
    endBin_ = static_cast<int32_t>(2.0 * bins_ * config.maxNoiseFreq / rate_ + 0.5);
    attack_ = coefficient(config.attackTime);
    release_ = coefficient(config.releaseTime);
    shortAttack_ = coefficient(config.shortAttackTime);
    attackHoldFrames_ = frames(config.attackHoldTime);
    volumeHoldFrames_ = frames(config.volumeHoldTime);
    hysteresisFrames_ = frames(config.volumeHysteresisTime);
    initialFrames_ = frames(2.0 * config.attackTime);
    reportFrames_ = frames(kReportSeconds);
    periodFrames_ = frames(kSecondsPerHour * config.metricPeriod);
    tables_[kVoip] = copyTable(config.voip_volTab);
    tables_[kMusic] = copyTable(config.music_volTab);
    tables_[kTts] = copyTable(config.TTS_volTab);
    tables_[kDefault] = copyTable(config.default_volTab);
    noise_ = smoothed_ = reference_ = config.nominalQuietLevel;
    // The volume-change timer starts run out: no change is pending.
    volumeTimer_ = reportFrames_ + 1;
    setBypass(config.bypass);
    // Needs the tables, the index limits and the timer to be set already, as it reads them all.
    setVolume(40);
    target_ = user_;
    // Clears what the two setter calls may have left behind, so that the first decide() does not
    // announce a change nobody asked for.
    reference_ = config.nominalQuietLevel;
    gain_ = 0.0f;
    referenceChanged_ = tableChanged_ = bypassPending_ = false;
}

// Rounds to the nearest frame: 5 s at 16000 Hz with a hop of 160 are 500 frames.
int32_t Ndvc::frames(double seconds) const { return static_cast<int32_t>(seconds * rate_ / hop_ + 0.5); }

// After the given time 37 percent of a step remains. With frames of 10 ms and 1 s the coefficient
// is about 0.0099; a time of zero or less follows the input at once.
float Ndvc::coefficient(float seconds) const {
    if (seconds <= 0.0f) return 1.0f;
    return static_cast<float>(1.0 - std::pow(0.37, frameSeconds_ / seconds));
}

// The table level of an index; indices beyond the table read its last entry.
float Ndvc::level(int32_t index) const {
    const std::vector<float> &table = tables_[table_];
    if (table.empty()) return 0.0f;
    return table[static_cast<size_t>(std::min(std::max(index, 0), static_cast<int32_t>(table.size()) - 1))];
}

// The maxima restart at the floor so that the next measured value replaces them.
void Ndvc::clearEnabledStatistics() {
    diag_.enabled_duration = 0;
    diag_.enabled_maxNoiseLevel = kFloorDb;
    diag_.enabled_maxNDVCGain = kFloorDb;
    diag_.enabled_numVolChanges = 0;
    diag_.enabled_numNDVCVolChanges = 0;
}

void Ndvc::clearPeriod() {
    diag_.period_timeEnabled = diag_.period_timeDisabled = 0;
    diag_.period_numVolChangesEnabled = diag_.period_numVolChangesDisabled = diag_.period_numNDVCVolChanges = 0;
    diag_.period_maxNoiseLevelEnabled = diag_.period_maxNoiseLevelDisabled = kFloorDb;
    diag_.period_maxNDVCGain = 0;
}

// Setting the current state again does nothing. Switching off leaves bypassPending_ for decide(),
// which then gives the user's own volume back once. Switching on fills hold_, so the first step
// need not wait. Events are not reported during the initial period.
void Ndvc::setBypass(bool flag) {
    if (flag == bypass_) return;
    bypass_ = flag;
    if (flag) {
        afeLog("NDVC disabled: m_bypass changed to TRUE\n");
        bypassPending_ = true;
        if (!initialPeriod()) {
            diag_.eventID = NdvcDiagnostics::NDVC_DISABLED;
            report();
        }
        return;
    }
    afeLog("NDVC enabled: m_bypass changed to FALSE\n");
    hold_ = hysteresisFrames_;
    if (!initialPeriod()) {
        clearEnabledStatistics();
        diag_.eventID = NdvcDiagnostics::NDVC_ENABLED;
        report();
    }
}

void Ndvc::setVolume(int32_t v) {
    user_ = indexOf(v);
    userLevel_ = level(user_);
    const float *table = config_.sensitivityTable.floats();
    const int32_t count = config_.sensitivityTable.data != nullptr ? config_.sensitivityTable.count : 0;
    int32_t slot = -1;
    // Picks one of ten sensitivities: 6 to 15 use slot 0, 40 gives (40 + 4) / 10 - 1 = 3, and 96
    // or more use slot 9. Below 6 the slot stays -1 and the sensitivity is 0, so noise adds no
    // gain.
    if (v >= 96)
        slot = kSensitivitySteps - 1;
    else if (v >= 6)
        slot = (v + 4) / 10 - 1;
    sensitivity_ = slot >= 0 && slot < count ? table[slot] : 0.0f;
    effectiveSensitivity_ = sensitivity_ * config_.sensitivityFactor;
    if (initialPeriod()) {
        ndvcIndex_ = user_;
        ndvcLevel_ = std::trunc(userLevel_);
        diag_.volChange_volBefore = diag_.volChange_volAfter = v;
    } else {
        // In mode 2 a volume chosen by the user counts as right for the present noise: the noise
        // becomes the reference, and decide() restarts from a gain of 0.
        if (config_.mode == 2) {
            reference_ = noise_;
            referenceChanged_ = true;
            afeLog("NDVC noise reference level changed to %f\n", static_cast<double>(reference_));
        }
        // A timer past its end means that no change is waiting to be reported, so this is the
        // first of a series, and the state before it is recorded. Further changes only move
        // volAfter and restart the timer.
        if (volumeTimer_ > reportFrames_) {
            diag_.volChange_isNDVCEnabled = bypass_ ? 0 : 1;
            diag_.volChange_noiseLevel = noise_;
            diag_.volChange_NDVCgain = gain_;
        }
        diag_.volChange_volAfter = v;
        volumeTimer_ = 0;
    }
    userBelowMin_ = user_ < minIdx_;
    userAboveMax_ = user_ > maxIdx_;
}

// Works on the caller's scale of 0 to range and returns the volume granted. With maxVolume at 80
// and a range of 15 the cap is 12: a request for 14 returns 12 and sets the highest index to 12 *
// 30 / 15 = 24. A range of zero or less changes nothing.
int32_t Ndvc::setMaxVolume(int32_t request, int32_t range) {
    if (range <= 0) return 0;
    const int32_t cap = static_cast<int32_t>(static_cast<double>(range) * config_.maxVolume / 100.0 + 0.5);
    const int32_t value = request > cap ? cap : std::max(request, 0);
    maxIdx_ = static_cast<int32_t>(value * 30.0 / range + 0.5);
    return value;
}

// An unknown id selects the MUSIC table. The flag makes the next target search cover the whole new
// table, since the old index may mean another level there.
void Ndvc::setVolumeTable(int32_t id) {
    if (id < kVoip || id > kDefault) {
        afeLog("NDVC Unknown volume table ID, m_volumeTable changed to MUSIC\n");
        id = kMusic;
    } else {
        afeLog("NDVC m_volumeTable changed to %s\n", kTableNames[id]);
    }
    table_ = id;
    userLevel_ = level(user_);
    tableChanged_ = true;
}

// Forgets the noise history and begins the initial period again; the user's volume and the current
// gain stay.
void Ndvc::restart() {
    smoothed_ = noise_ = config_.nominalQuietLevel;
    attackRun_ = 0;
    sinceStart_ = 0;
}

// Returns 1 on success and 0 if either argument is missing. Only the pointer to the record is
// kept, so the record must stay valid until unregisterMetricsCallback().
int Ndvc::registerMetricsCallback(MetricsCallback callback, NdvcDiagnostics *record) {
    if (!callback || record == nullptr) {
        afeLog("Register NDVC metrics callback: Invalid inputs");
        return 0;
    }
    callback_ = std::move(callback);
    record_ = record;
    return 1;
}

void Ndvc::unregisterMetricsCallback() {
    callback_ = nullptr;
    record_ = nullptr;
}

void Ndvc::estimateNoise(const SBFrame &mics) {
    // Freezing is ignored during the initial period, which needs a settled estimate for the
    // reference.
    if (freeze && !initialPeriod()) return;
    const int32_t channels = std::min(microphones_, mics.channels);
    const int32_t end = std::min(endBin_, mics.capacity * kBinsPerVcplx);
    float p = 0.0f;
    for (int32_t c = 0; c < channels; ++c) p += mics.bandEnergy(c, firstBin_, end);
    p /= static_cast<float>(hop_ * std::max(channels, 1));
    // Silence and values that are not finite count as -96 dB. The logarithm of zero or a NaN would
    // otherwise stay in smoothed_.
    rawLevel_ = p <= kFloorPower || !std::isfinite(p) ? kFloorDb : 10.0f * std::log10(p);
    float coef;
    if (rawLevel_ > smoothed_) {
        // A rise starts with the normal attack. Once the level has been rising for more than
        // attackHoldFrames_ frames in a row, the noise is taken as lasting and the short attack
        // coefficient is used.
        coef = attackRun_ > attackHoldFrames_ ? shortAttack_ : attack_;
        ++attackRun_;
    } else {
        coef = release_;
        attackRun_ = 0;
    }
    smoothed_ += coef * (rawLevel_ - smoothed_);
    noise_ = std::max(smoothed_, config_.nominalQuietLevel);
}

void Ndvc::computeTargetIndex() {
    if (bypass_) return;
    const float step = config_.maxGainStep;
    // The wanted gain may differ from the current one by at most maxGainStep, however far the
    // noise has moved.
    const float g = std::min(std::max(effectiveSensitivity_ * (noise_ - reference_), gain_ - step), gain_ + step);
    targetLevel_ = g + userLevel_;
    const int32_t last = static_cast<int32_t>(tables_[table_].size()) - 1;
    int32_t t;
    // The searches expect levels that rise with the index. After a table change the search starts
    // at 0; otherwise it starts at the current index and moves only when the target reaches a
    // neighbour's level. With levels -30, -27 and -24 and the index at -27, targets of -25 and -28
    // change nothing, while -24 moves up and -30 moves down. This keeps the volume from flickering
    // between two steps.
    if (tableChanged_) {
        t = 0;
        while (t < last && level(t + 1) <= targetLevel_ && level(t) <= targetLevel_) ++t;
    } else {
        t = std::min(std::max(ndvcIndex_, 0), std::max(last, 0));
        if (std::trunc(level(t)) <= targetLevel_) {
            while (t < last && level(t + 1) <= targetLevel_) ++t;
        } else {
            while (t > 0 && level(t - 1) >= targetLevel_) --t;
        }
    }
    // The boost is limited relative to the user's volume. The configured limits follow, but not if
    // the user has gone beyond them: a user index of 2 with a minimum of 5 is not lifted to 5.
    t = std::min(t, user_ + boostIdx_);
    if (!userBelowMin_) t = std::max(t, minIdx_);
    if (!userAboveMax_) t = std::min(t, maxIdx_);
    target_ = t;
}

// Writes -1 as the volume when nothing changes; gainDb is set on each path. Neither pointer may be
// null. The order of the cases is their priority, and at most one is served per frame.
void Ndvc::decide(int32_t *volume, float *gainDb) {
    *volume = -1;
    // Has to come before the bypass test, which would otherwise return first and leave the boosted
    // volume in place.
    if (bypassPending_) {
        ndvcIndex_ = user_;
        gain_ = 0.0f;
        stepSign_ = 0;
        bypassPending_ = false;
        *volume = volumeOf(user_);
        *gainDb = 0.0f;
        return;
    }
    if (bypass_) {
        *gainDb = 0.0f;
        return;
    }
    // A pending table change is not lost here: its flag stays set and is served once the initial
    // period is over.
    if (initialPeriod()) {
        *gainDb = gain_;
        return;
    }
    // Takes the new index at once, whatever hold_ says, because the old index belongs to another
    // table.
    if (tableChanged_) {
        ndvcIndex_ = target_;
        gain_ = std::trunc(level(target_)) - userLevel_;
        hold_ = 0;
        stepSign_ = 0;
        tableChanged_ = false;
        *volume = volumeOf(target_);
        *gainDb = gain_;
        return;
    }
    if (referenceChanged_) {
        ndvcIndex_ = user_;
        gain_ = 0.0f;
        stepSign_ = 0;
        hold_ = 0;
        referenceChanged_ = false;
        *volume = volumeOf(user_);
        *gainDb = 0.0f;
        return;
    }
    *gainDb = gain_;
    // hold_ counts the frames since the last step and stops at hysteresisFrames_, so
    // volumeHoldFrames_ must not be larger, or steps in the same direction would never be allowed.
    if (hold_ < hysteresisFrames_) ++hold_;
    if (target_ == ndvcIndex_) return;
    // Another step in the direction of the last one waits volumeHoldFrames_, and a reversal waits
    // hysteresisFrames_. With no step so far, up counts as the same direction.
    const bool sameWay = (target_ - ndvcIndex_ > 0) == (stepSign_ >= 0);
    if (hold_ < (sameWay ? volumeHoldFrames_ : hysteresisFrames_)) return;
    stepSign_ = target_ - ndvcIndex_;
    ndvcIndex_ = target_;
    // The gain is measured from the truncated level: a level of -20.4 dB with the user at -26
    // gives 6 dB.
    gain_ = std::trunc(level(target_)) - userLevel_;
    hold_ = 0;
    *volume = volumeOf(target_);
    *gainDb = gain_;
    // Only steps caused by noise are counted, not those that follow a bypass, a new table or a new
    // reference.
    diag_.volChange_timeSinceLastNDVCVolChange = 0;
    ++diag_.period_numNDVCVolChanges;
    ++diag_.enabled_numNDVCVolChanges;
}

void Ndvc::process(const SBFrame &microphones, int32_t *volume, float *gainDb) {
    estimateNoise(microphones);
    computeTargetIndex();
    decide(volume, gainDb);
    if (initialPeriod()) {
        ++sinceStart_;
        // On the frame that ends the initial period the settled noise becomes the reference. In
        // mode 1 the reference stays at nominalQuietLevel.
        if (!initialPeriod() && config_.mode != 1) reference_ = noise_;
        return;
    }
    updateMetrics();
}

void Ndvc::updateMetrics() {
    if (!bypass_) {
        diag_.enabled_duration += frameSeconds_;
        diag_.period_timeEnabled += frameSeconds_;
        diag_.enabled_maxNoiseLevel = std::max(diag_.enabled_maxNoiseLevel, noise_);
        diag_.period_maxNoiseLevelEnabled = std::max(diag_.period_maxNoiseLevelEnabled, noise_);
        diag_.enabled_maxNDVCGain = std::max(diag_.enabled_maxNDVCGain, gain_);
        // The record holds this maximum as a whole number, so 3.7 dB is entered as 3.
        diag_.period_maxNDVCGain = std::max(diag_.period_maxNDVCGain, static_cast<int32_t>(gain_));
    } else {
        diag_.period_timeDisabled += frameSeconds_;
        diag_.period_maxNoiseLevelDisabled = std::max(diag_.period_maxNoiseLevelDisabled, noise_);
    }
    diag_.volChange_timeSinceLastNDVCVolChange += frameSeconds_;
    // setVolume() sets the timer back to 0, so a series of quick changes gives a single report,
    // reportFrames_ frames after the last one. Only then does volBefore move on.
    if (volumeTimer_ <= reportFrames_ && ++volumeTimer_ == reportFrames_) {
        diag_.eventID = NdvcDiagnostics::NDVC_VOLCHANGE;
        if (!bypass_) {
            ++diag_.period_numVolChangesEnabled;
            ++diag_.enabled_numVolChanges;
        } else {
            ++diag_.period_numVolChangesDisabled;
        }
        report();
        diag_.volChange_volBefore = diag_.volChange_volAfter;
    }
    // A metric period of 0 switches the periodic report off. The counters are cleared after the
    // report, so each report covers its own period.
    if (periodFrames_ > 0 && ++periodCount_ >= periodFrames_) {
        periodCount_ = 0;
        diag_.eventID = NdvcDiagnostics::NDVC_PERIODIC;
        report();
        clearPeriod();
    }
}

void Ndvc::dump(const NdvcDiagnostics &d) const {
    afeLog("\nAFE Diagnostics NDVC data:");
    // An id outside 0 to 3 is printed as it is but borrows the last name, which keeps the array
    // access in bounds.
    const int32_t event = d.eventID >= 0 && d.eventID <= 3 ? d.eventID : 3;
    afeLog("\n\t NDVC data: eventID = %d   %s", d.eventID, kEventNames[event]);
    // One helper per format: the parameter type converts the value to exactly what %f, %ld or %d
    // expects.
    const auto f = [](const char *name, double v) { afeLog("\n\t NDVC data: %-36s = %f", name, v); };
    const auto l = [](const char *name, long v) { afeLog("\n\t NDVC data: %-36s = %ld", name, v); };
    const auto i = [](const char *name, int v) { afeLog("\n\t NDVC data: %-36s = %d", name, v); };
    f("enabled_duration", d.enabled_duration);
    f("enabled_maxNoiseLevel", d.enabled_maxNoiseLevel);
    f("enabled_maxNDVCGain", d.enabled_maxNDVCGain);
    l("enabled_numVolChanges", d.enabled_numVolChanges);
    l("enabled_numNDVCVolChanges", d.enabled_numNDVCVolChanges);
    i("volChange_isNDVCEnabled", d.volChange_isNDVCEnabled);
    i("volChange_volBefore", d.volChange_volBefore);
    i("volChange_volAfter", d.volChange_volAfter);
    f("volChange_timeSinceLastNDVCVolChange", d.volChange_timeSinceLastNDVCVolChange);
    f("volChange_noiseLevel", d.volChange_noiseLevel);
    f("volChange_NDVCgain", d.volChange_NDVCgain);
    f("period_timeEnabled", d.period_timeEnabled);
    f("period_timeDisabled", d.period_timeDisabled);
    l("period_numVolChangesEnabled", d.period_numVolChangesEnabled);
    l("period_numVolChangesDisabled", d.period_numVolChangesDisabled);
    l("period_numNDVCVolChanges", d.period_numNDVCVolChanges);
    f("period_maxNoiseLevelEnabled", d.period_maxNoiseLevelEnabled);
    f("period_maxNoiseLevelDisabled", d.period_maxNoiseLevelDisabled);
    i("period_maxNDVCGain", d.period_maxNDVCGain);
    afeLog("\n\n");
}

// The caller sets eventID first. The record is filled before the callback runs, so the callback
// can read it straight away; it runs inside process() or setBypass() and holds them up until it
// returns. The result is 1 if the data went out and 0 if it was only logged.
int Ndvc::report() {
    if (callback_ && record_ != nullptr) {
        *record_ = diag_;
        afeLog("\nNDVC Diagnostics external data:\n");
        dump(*record_);
        callback_();
        return 1;
    }
    afeLog("\nNDVC Diagnostics internal data:\n");
    dump(diag_);
    return 0;
}

}  // namespace voxdsp
