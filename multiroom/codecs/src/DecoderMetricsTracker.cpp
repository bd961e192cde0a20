/*
 * Measures how much audio had to be concealed and reports it as metrics. trackPLCBuckets() joins
 * consecutive concealed samples into runs and counts the finished runs by length;
 * maybeReportBucketMetrics() sends that histogram at intervals and clears it.
 * reportSessionMetrics() turns a track's sample totals into milliseconds, hourly rates and a
 * bitrate. The two reports share only the run tracking: mLongestRun is left alone when the
 * histogram is cleared, so it can still feed the session report.
 */
#include <sstream>

#include "oxad/AudioPipeline.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/OpusDecoderDataSink.h"

namespace Oxad {
namespace {
constexpr int64_t kBucketReportIntervalMs = 300000;
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kSecondsPerHour = 3600;
constexpr uint64_t kMinSummarySeconds = 2;
constexpr uint64_t kBitsPerByte = 8;
constexpr const char *kProgram = "oxad";
constexpr const char *kSuffix = "_QRN";
constexpr const char *kBucketPrefix = "Size_";
constexpr const char *kMsDuration = "msDuration";
constexpr const char *kTrimmedTrackDuration = "trimmedTrackDuration";
constexpr const char *kConsecutiveMsDropped = "ConsecutiveMsDropped";
constexpr const char *kDroppedBeforeTrackStart = "MillisecondsDroppedBeforeTrackStart";
constexpr const char *kDroppedAfterTrackStart = "MillisecondsDroppedPerHourAfterTrackStart";
constexpr const char *kDroppedBetween = "MillisecondsDroppedPerHourBetweenFirstAndLastPacket";
constexpr const char *kDroppedAfterLast = "MillisecondsDroppedPerHourAfterLastPacket";

// a - b, or 0 where b is larger.
uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
}  // namespace

DecoderMetricsTracker::DecoderMetricsTracker(const std::string &sourceName, const std::string &decoderType,
                                             unsigned bucketLimitMs, unsigned bucketStepMs, AudioPipeline *pipeline)
    : mSourceName(sourceName),
      mDecoderType(decoderType),
      mBucketLimitMs(bucketLimitMs),
      mBucketStepMs(bucketStepMs),
      mLastBucketReport(BootTimeClock::now()),
      mOverflowBucketName(std::to_string(bucketLimitMs) + "Plus"),
      mPipeline(pipeline) {}

// A missing pipeline is treated like any client other than ZELT and gets the suffix.
std::string DecoderMetricsTracker::suffix() const {
    return mPipeline && mPipeline->clientId() == ClientId::ZELT ? std::string() : std::string(kSuffix);
}

void DecoderMetricsTracker::recordCounter(const std::string &name, int value,
                                          const std::map<std::string, std::string> &dimensions) {
    // Without an OS interface the counter is dropped silently.
    if (OSInterface *osi = Vp::mosi) {
        osi->recordCounterMetric(kProgram, mSourceName, name, value, dimensions, metrics::TaviraIDs("", ""));
    }
}

void DecoderMetricsTracker::trackPLCBuckets(uint64_t sampleRate, bool concealed, uint64_t samples) {
    if (sampleRate == 0) {
        OXAD_LOG(kLogInfo, "DecoderMetricsTracker:trackPLCBuckets:Rate not initialized");
        return;
    }
    if (concealed) {
        mCurrentRun += samples;
        // The maximum is updated while the run is still open, so a loss that lasts to the end of
        // the track counts towards the session report, although the histogram holds finished runs
        // only.
        if (mCurrentRun > mLongestRun) mLongestRun = mCurrentRun;
        mInLoss = true;
        return;
    }
    // Only the first good samples after a loss close a run; further good samples change nothing.
    if (!mInLoss) return;
    // The key is the run's length in whole milliseconds: two concealed blocks of 960 samples at
    // 48000 Hz give 1920 * 1000 / 48000 = 40. The division rounds down.
    const uint32_t key = uint32_t(mCurrentRun * kMsPerSecond / sampleRate);
    ++mRunHistogram[key];
    mCurrentRun = 0;
    mInLoss = false;
}

void DecoderMetricsTracker::maybeReportBucketMetrics(bool force) {
    const BootTimeClock::time_point now = BootTimeClock::now();
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - mLastBucketReport).count();
    // The interval must be exceeded, not just reached, unless the caller forces a report. A forced
    // report also restarts the interval.
    if (!(elapsed > kBucketReportIntervalMs || force)) return;
    std::map<std::string, std::string> dimensions;
    std::ostringstream text;
    uint64_t overflow = 0;
    for (const auto &entry : mRunHistogram) {
        // Runs below the limit keep a dimension of their own. With a limit of 100, a run of 80 ms
        // counts under Size_80, while runs of 100 ms and longer are summed under Size_100Plus.
        if (entry.first < mBucketLimitMs) {
            dimensions[kBucketPrefix + std::to_string(entry.first)] = std::to_string(entry.second);
        } else {
            overflow += entry.second;
        }
        text << entry.first << "ms:" << entry.second << " ";
    }
    if (mRunHistogram.empty()) text << "None";
    // Steps without a run are sent as "0", so a report names them even when nothing was lost: step
    // 20 and limit 100 give 20, 40, 60 and 80. A step of 0 has to skip the loop, which would
    // otherwise never advance.
    for (unsigned length = mBucketStepMs; mBucketStepMs > 0 && length < mBucketLimitMs; length += mBucketStepMs) {
        const std::string key = kBucketPrefix + std::to_string(length);
        if (dimensions.find(key) == dimensions.end()) dimensions[key] = "0";
    }
    dimensions[kBucketPrefix + mOverflowBucketName] = std::to_string(overflow);
    std::ostringstream line;
    line << "DecoderMetricsTracker" << ":" << "maybeReportBucketMetrics" << ":" << "In the last " << elapsed
         << "ms, PLC bucket counts for each bucket size were: " << text.str();
    OXAD_LOG(kLogInfo, "%s", line.str().c_str());
    dimensions[kMsDuration] = std::to_string(elapsed);
    recordCounter(kConsecutiveMsDropped + suffix(), 1, dimensions);
    // The time taken at the top is stored, not a fresh one, so the next interval begins exactly
    // where the reported one ended.
    mLastBucketReport = now;
    mRunHistogram.clear();
}

void DecoderMetricsTracker::reportSessionMetrics(uint64_t rate, unsigned channels, uint64_t total, uint64_t lost,
                                                 uint64_t before, uint64_t afterFirst, uint64_t afterLast,
                                                 uint64_t bytes) {
    if (rate == 0) {
        OXAD_LOG(kLogInfo, "DecoderMetricsTracker:reportSessionMetrics:Rate not initialized, not reporting metrics");
        return;
    }
    // Tracks under two seconds are not reported. Since rate is not 0 here, this also guarantees
    // that total is not 0 in the divisions by it below.
    if (total < kMinSummarySeconds * rate) return;
    // Multiplying before dividing keeps the milliseconds; what is left over below one is cut off.
    auto ms = [rate](uint64_t samples) { return samples * kMsPerSecond / rate; };
    const uint64_t lostMs = ms(lost);
    const uint64_t totalMs = ms(total);
    const uint64_t trimmedMs = ms(minus(total, afterLast));
    const uint64_t beforeMs = ms(before);
    const uint64_t afterFirstMs = ms(afterFirst);
    const uint64_t afterLastMs = ms(afterLast);
    // What was not decoded after the last packet need not have been
    // concealed: the difference stops at 0.
    const uint64_t betweenMs = ms(minus(minus(lost, before), afterLast));
    const uint64_t longestMs = ms(mLongestRun);
    OXAD_LOG(kLogInfo,
             "DecoderMetricsTracker:reportSessionMetrics:Lost %llu ms of %llu total in this track (%llu before first "
             "packet processed, %llu in the middle, %llu after the last valid packet)",
             (unsigned long long)lostMs, (unsigned long long)totalMs, (unsigned long long)beforeMs,
             (unsigned long long)betweenMs, (unsigned long long)afterLastMs);
    const uint64_t samplesPerHour = rate * kSecondsPerHour;
    // Scales a loss to one hour of audio. Example: 500 ms lost in ten minutes at 48000 Hz is 500 *
    // 172800000 / 28800000 = 3000 ms per hour.
    auto perHour = [&](uint64_t valueMs) { return valueMs * samplesPerHour / total; };
    // The total is scaled in samples and converted to milliseconds afterwards, so rounding can
    // make it differ slightly from the sum of the parts.
    const uint64_t lostPerHour = (lost * samplesPerHour / total) * kMsPerSecond / rate;
    const uint64_t afterFirstPerHour = perHour(afterFirstMs);
    const uint64_t afterLastPerHour = perHour(afterLastMs);
    const uint64_t betweenPerHour = perHour(betweenMs);
    OXAD_LOG(kLogInfo,
             "DecoderMetricsTracker:reportSessionMetrics:Normalizing to %llu ms lost per hour total, (%llu before "
             "first packet processed, %llu in the middle, %llu after the last valid packet)",
             (unsigned long long)lostPerHour, (unsigned long long)perHour(beforeMs),
             (unsigned long long)betweenPerHour, (unsigned long long)afterLastPerHour);
    const uint64_t heardMs = minus(totalMs, lostMs);
    // Only audio that was not lost counts, in whole seconds: 400000 bytes over 10500 ms give
    // 3200000 / 10 = 320000 bit/s. Less than one second would divide by zero and gives 0 instead.
    const uint64_t bitrate = heardMs < kMsPerSecond ? 0 : bytes * kBitsPerByte / (heardMs / kMsPerSecond);
    std::map<std::string, std::string> system;
    // A local device source gets no counters, and its system report below carries only the decoder
    // type, duration and channel count.
    if (mPipeline && !mPipeline->isLocalDeviceSource()) {
        std::map<std::string, std::string> dimensions;
        dimensions[constants::kDecoderType] = mDecoderType;
        dimensions[constants::kTrackDuration] = std::to_string(totalMs);
        dimensions[kTrimmedTrackDuration] = std::to_string(trimmedMs);
        dimensions[constants::kNumChannels] = std::to_string(channels);
        dimensions[constants::kBitrate] = std::to_string(bitrate);
        dimensions[constants::kClientIdKey] = std::to_string(int(mPipeline->clientId()));
        OXAD_LOG(kLogInfo, "DecoderMetricsTracker:reportSessionMetrics:For %llu ms of playback, bitrate=%llu bps",
                 (unsigned long long)totalMs, (unsigned long long)bitrate);
        const std::string s = suffix();
        recordCounter(mDecoderType + constants::kMillisecondsDroppedPerHour + s, int(lostPerHour), dimensions);
        recordCounter(mDecoderType + kDroppedBeforeTrackStart + s, int(beforeMs), dimensions);
        recordCounter(mDecoderType + kDroppedAfterTrackStart + s, int(afterFirstPerHour), dimensions);
        recordCounter(mDecoderType + kDroppedBetween + s, int(betweenPerHour), dimensions);
        recordCounter(mDecoderType + kDroppedAfterLast + s, int(afterLastPerHour), dimensions);
        system[constants::kMillisecondsDroppedPerHour] = std::to_string(lostPerHour);
        system[constants::kMaxConsecutivePacketLoss] = std::to_string(longestMs);
        system[constants::kBitrate] = std::to_string(bitrate);
    }
    system[constants::kDecoderType] = mDecoderType;
    system[constants::kTrackDuration] = std::to_string(totalMs);
    system[constants::kNumChannels] = std::to_string(channels);
    if (mPipeline) mPipeline->reportSystemMetricToSource(system, false);
}

}  // namespace Oxad
