/*
 * Turns the stretches of an ABRHistory into playback metrics: time per bitrate, counts of variant
 * changes, and shares of the total time. updatePlaybackOffset sets the playback position,
 * processABRHistory adds the stretches played up to there to running totals, and reportMetrics
 * sends those totals, so a history has to be processed before it is reported. The totals are kept
 * after a report. The mutex covers the playback offset alone, so the totals need one caller at a
 * time.
 */
#include "media/playlists/ABRMetrics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/common/Logger.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using std::chrono::milliseconds;

namespace {
const char *const kTag = "ABRMetrics";
// A change counts as initial when its stretch begins at most this long after the start offset:
// with a start of 5000, one beginning at 35000 still does.
constexpr long long kInitialWindowMs = 30000;

struct Band {
    const char *name;
    long below;  // upper bound, excluded
};
// Bounds have to ascend, since bandOf takes the first one above the bitrate: 150000 falls in
// 150-250kbps, while 1550000 passes them all and gets the last band, whose 0 is never compared.
const Band kBands[] = {
    {"less.150kbps", 150000},     {"150-250kbps", 250000},   {"250-350kbps", 350000},
    {"350-750kbps", 750000},      {"750-1150kbps", 1150000}, {"1150-1550kbps", 1550000},
    {"greater.1550kbps", 0},  // everything from 1550000 up
};
constexpr size_t kBandCount = sizeof kBands / sizeof kBands[0];
// In the order of the classes 0, 1 and 2 that reportShares works out.
const char *const kQualityNames[] = {"lowestQualityPlayable", "middleQualityPlayable", "highestQualityPlayable"};

size_t bandOf(long bitrate) {
    for (size_t i = 0; i + 1 < kBandCount; ++i) {
        if (bitrate < kBands[i].below) return i;
    }
    return kBandCount - 1;
}

void counter(const std::string &base, const std::string &suffix, long long value) {
    Common::Logger::getLogger()->logCounterMetric(base + "_" + suffix, static_cast<int>(value), {});
}

void timer(const std::string &base, const std::string &suffix, long long value) {
    Common::Logger::getLogger()->logTimerMetric(base + "_" + suffix, value, {});
}

void counterIfSet(const std::string &base, const std::string &suffix, long long value) {
    if (value != 0) counter(base, suffix, value);
}

// Both need a total above 0, which reportMetrics ensures. For 2 of 3, truncation gives 66 and
// rounding 67.
int percentTruncated(long long part, long long total) { return static_cast<int>(part * 100.0 / total); }
int percentRounded(long long part, long long total) { return static_cast<int>(std::lround(part * 100.0 / total)); }
}  // namespace

void ABRMetrics::PlaybackOffset::set(milliseconds offset) {
    Common::TrackedGuard guard(mPlaybackOffsetMutex, kTag, "set");
    mOffset = offset;
}

milliseconds ABRMetrics::PlaybackOffset::get() {
    Common::TrackedGuard guard(mPlaybackOffsetMutex, kTag, "get");
    return mOffset;
}

void ABRMetrics::updatePlaybackOffset(const std::string &id, milliseconds offset) {
    Common::log(Common::LOG_STATS,
                LogEntry(kTag, "updatePlaybackOffset").add("name", mConfig.name).add("id", id).add("offset", offset));
    mPlaybackOffset.set(offset);
}

// Equal bitrates count as neither. The two counts come out as the codecLimited metrics.
void ABRMetrics::abrLimited(const VariantInfo &current, const VariantInfo &candidate) {
    if (candidate.bitrate > current.bitrate) ++mBitrateIncreaseLimited;
    else if (candidate.bitrate < current.bitrate) ++mBitrateDecreaseLimited;
}

milliseconds ABRMetrics::processABRHistory(const ABRHistory &history) {
    const milliseconds start = history.getStartOffset();
    const milliseconds now = mPlaybackOffset.get();
    const auto &items = history.getABRItems();
    for (size_t i = 0; i < items.size(); ++i) {
        const auto &item = items[i];
        milliseconds end = item.endTime;
        const bool last = i + 1 == items.size();
        // After end() the last stretch may reach past the playback position; it is cut there so
        // that its played part counts. One from 10000 to 25000 at position 18000 adds 8000.
        if (last && history.isHistoryComplete() && item.endTime >= now && item.startTime < now) end = now;
        // An end of 0 marks a stretch that is still open. Stretches are in time order, so once one
        // isn't played to its end, the later ones aren't either.
        if (item.endTime.count() == 0 || now < end) break;
        if (mLastProcessedEnd < end) {
            processABR(start, item.variantInfo, item.startTime, end);
            // Set only after processABR, which compares the new variant with the one before it.
            mLastVariant = item.variantInfo;
            mLastProcessedEnd = end;
        }
    }
    return mLastProcessedEnd;
}

void ABRMetrics::processABR(milliseconds start, const VariantInfo &variant, milliseconds begin, milliseconds end) {
    mBitrateDurations[variant.bitrate] += (end - begin).count();
    // The first stretch adds its time but isn't a change, as there is nothing to compare it with.
    if (!mLastVariant.isValid()) return;
    if (variant.codecs != mLastVariant.codecs) ++mCodecChanges;
    const bool initial = (begin - start).count() <= kInitialWindowMs;
    if (mLastVariant.bitrate < variant.bitrate) {
        ++mLowerToHigherBitrateChanges;
        if (initial) ++mInitialLowerToHigherBitrateChanges;
    } else if (mLastVariant.bitrate > variant.bitrate) {
        ++mHigherToLowerBitrateChanges;
        if (initial) ++mInitialHigherToLowerBitrateChanges;
    }
    // Counts each stretch after the first, even if bitrate and codecs stayed the same.
    ++mFormatChanges;
}

// Leaves lowest untouched when a single bitrate was played, and both when none was, so the caller
// sets them to 0 first.
void ABRMetrics::reportShares(const std::string &suffix, const ABRHistory &history, long long total, int &highest,
                              int &lowest) {
    const std::string &id = history.getId();
    const auto range = history.getPlayableBitrateRange();
    std::vector<long long> bands(kBandCount, 0);
    long long quality[3] = {0, 0, 0};
    for (const auto &played : mBitrateDurations) {
        Common::log(Common::LOG_STATS, LogEntry(kTag, "reportMetrics")
                                           .add("name", mConfig.name)
                                           .add("id", id)
                                           .add("bitrate", played.first)
                                           .add("durationCounter", played.second));
        bands[bandOf(played.first)] += played.second;
        // The upper limit is tested first, so when the range holds a single bitrate, its time
        // counts as highest quality, not lowest. With a range of 64000 to 256000, 128000 is in the
        // middle class.
        const int cls = played.first >= range.second ? 2 : played.first <= range.first ? 0 : 1;
        quality[cls] += played.second;
    }
    // The map is sorted by bitrate, so its two ends are the lowest and highest one played; they
    // exist only if it isn't empty.
    if (mBitrateDurations.empty()) return;
    const long long highestPlayed = mBitrateDurations.rbegin()->second;
    const long long lowestPlayed = mBitrateDurations.begin()->second;
    int middle = 0;
    if (mBitrateDurations.size() == 1) {
        highest = 100;
    } else {
        // One share is rounded and the other truncated, so that two bitrates filling the total
        // don't exceed 100: 101 and 99 of 200 give 51 and 49, where rounding both would give 101.
        highest = percentRounded(highestPlayed, total);
        lowest = static_cast<int>(lowestPlayed * 100 / total);
        middle = std::max(0, 100 - lowest - highest);
    }
    long long lowerBands = 0;
    for (size_t i = 0; i + 1 < kBandCount; ++i) {
        counter(std::string("ABR_PercentageOfPlaybackTime.bitrate.") + kBands[i].name, suffix,
                percentTruncated(bands[i], total));
        lowerBands += bands[i];
    }
    // The top band gets what the lower bands leave: 20000 of 30000 below it leaves 33. The clamp
    // keeps this from going negative if the durations add up to more than total.
    const double rest = 100.0 - lowerBands * 100.0 / total;
    counter(std::string("ABR_PercentageOfPlaybackTime.bitrate.") + kBands[kBandCount - 1].name, suffix,
            static_cast<long long>(std::min(100.0, std::max(0.0, std::trunc(rest)))));
    for (size_t i = 0; i < kBandCount; ++i) {
        timer(std::string("ABR_rawPlaybackTime.bitrate.") + kBands[i].name, suffix, bands[i]);
    }
    const int lowestQuality = percentTruncated(quality[0], total);
    const int highestQuality = percentRounded(quality[2], total);
    const int shares[3] = {lowestQuality, std::max(0, 100 - highestQuality - lowestQuality), highestQuality};
    for (int i = 0; i < 3; ++i) counter(std::string("ABR_percentageOfPlaybackTime.") + kQualityNames[i], suffix, shares[i]);
    for (int i = 0; i < 3; ++i) timer(std::string("ABR_rawPlaybackTime.") + kQualityNames[i], suffix, quality[i]);
    // Tests the rounded share, so a very short stay drops both metrics: 100 of 30000 rounds to 0.
    if (highest != 0) {
        counter("ABR_HighestBitratePlaybackPercentage", suffix, highest);
        timer("ABR_rawPlaybackTime.highestQualityPlayed", suffix, highestPlayed);
    }
    if (lowest != 0) {
        counter("ABR_LowestBitratePlaybackPercentage", suffix, lowest);
        timer("ABR_rawPlaybackTime.lowestQualityPlayed", suffix, lowestPlayed);
    }
    counterIfSet("ABR_MiddleBitratePlaybackPercentage", suffix, middle);
}

void ABRMetrics::reportMetrics(const ABRHistory &history) {
    if (!PlaylistParseUtil::isValidPlaylistType(history.getPlaylistType())) return;
    const std::string &id = history.getId();
    const milliseconds now = mPlaybackOffset.get();
    const milliseconds start = history.getStartOffset();
    // Past this point total is at least 1, which the divisions in reportShares rely on.
    if (now <= start) return;
    const long long total = (now - start).count();
    std::string suffix = PlaylistParseUtil::playlistTypeToString(history.getPlaylistType());
    if (!mConfig.name.empty()) suffix += "_" + mConfig.name;
    counter("MediaPlaybackTime", suffix, total);
    counterIfSet("ABR_FormatChangesPerTrack", suffix, mFormatChanges);
    counterIfSet("ABR_FormatChangesPerTrack.codec", suffix, mCodecChanges);
    counterIfSet("ABR_FormatChangesPerTrack.bitrate.higher", suffix, mLowerToHigherBitrateChanges);
    counterIfSet("ABR_FormatChangesPerTrack.bitrate.lower", suffix, mHigherToLowerBitrateChanges);
    // Below 30000 the initial window isn't over and its counts could still grow.
    if (total >= kInitialWindowMs) {
        counterIfSet("ABR_FormatChangesInitial.bitrate.higher", suffix, mInitialLowerToHigherBitrateChanges);
        counterIfSet("ABR_FormatChangesInitial.bitrate.lower", suffix, mInitialHigherToLowerBitrateChanges);
    }
    int highest = 0;
    int lowest = 0;
    reportShares(suffix, history, total, highest, lowest);
    counterIfSet("ABR_FormatChangesPerTrack.bitrate.higher.codecLimited", suffix, mBitrateIncreaseLimited);
    counterIfSet("ABR_FormatChangesPerTrack.bitrate.lower.codecLimited", suffix, mBitrateDecreaseLimited);
    Common::log(Common::LOG_STATS, LogEntry(kTag, "reportMetrics")
                                       .add("name", mConfig.name)
                                       .add("id", id)
                                       .addText("line1")
                                       .add("totalPlaybackTime", total)
                                       .add("formatChanges", mFormatChanges)
                                       .add("codeChanges", mCodecChanges)
                                       .add("bitrateIncreaseLimited", mBitrateIncreaseLimited)
                                       .add("bitrateDecreaseLimited", mBitrateDecreaseLimited)
                                       .add("lowerToHigherBitrateChanges", mLowerToHigherBitrateChanges));
    // A 0 in the last two values goes with a counter that reportShares didn't send.
    Common::log(Common::LOG_STATS, LogEntry(kTag, "reportMetrics")
                                       .add("name", mConfig.name)
                                       .add("id", id)
                                       .addText("line2")
                                       .add("higherToLowerBitrateChanges", mHigherToLowerBitrateChanges)
                                       .add("initialLowerToHigherBitrateChanges", mInitialLowerToHigherBitrateChanges)
                                       .add("initialHigherToLowerBitrateChanges", mInitialHigherToLowerBitrateChanges)
                                       .add("highestBitratePlaybackPercentage", highest)
                                       .add("lowestBitratePlaybackPercentage", lowest));
}

}  // namespace Sourcer
}  // namespace Media
