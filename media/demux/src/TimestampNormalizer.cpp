/*
 * Maps raw timestamps onto a timeline that starts at a chosen offset and runs on across jumps.
 * Each call compares the new time with the previous one; a jump beyond the threshold, forwards or
 * backwards, goes through reset, which makes the current frame the new origin. A caller resets it
 * directly after a seek.
 */
#include "media/demux/TimestampNormalizer.h"

#include <cstdlib>

#include "media/common/Logger.h"

namespace Media {
namespace Demuxer {

using Common::LogEntry;

namespace {
const char *const kTag = "TimestampNormalizer";
constexpr int64_t kNanosPerMilli = 1000000;
}  // namespace

TimestampNormalizer::TimestampNormalizer(const Common::MediaConfig &config, int64_t gapThreshold)
    : mConfig(config), mGapThreshold(gapThreshold) {}

int64_t TimestampNormalizer::getNormalizedTimestamp(int64_t pts, int64_t duration) {
    // Negative input is clamped because -1 in mPreviousPts and mFirstPts means not set.
    if (pts < 0) pts = 0;
    if (duration < 0) duration = 0;
    if (mPreviousPts >= 0) {
        const int64_t difference = pts > mPreviousPts ? pts - mPreviousPts : mPreviousPts - pts;
        if (difference > mGapThreshold) {
            Common::log(Common::LOG_INFO, LogEntry(kTag, "getNormalizedTimestamp")
                                              .add("id", mConfig.id)
                                              .add("reason", "gapDetected")
                                              .add("previousMs", static_cast<long long>(mPreviousPts / kNanosPerMilli))
                                              .add("previousDurationMs",
                                                   static_cast<long long>(mPreviousDuration / kNanosPerMilli))
                                              .add("currentMs", static_cast<long long>(pts / kNanosPerMilli))
                                              .add("difference", static_cast<long long>(difference / kNanosPerMilli)));
            // The new origin is where the previous frame ended on the normalized timeline. With a
            // first pts of 1000 ms, a previous one of 3000 lasting 20 and an offset of 0, the
            // frame after the gap gets 3000 + 20 + 0 - 1000 = 2020.
            reset(mPreviousPts + mPreviousDuration + mOffset - mFirstPts);
        }
    }
    if (mFirstPts < 0) {
        Common::log(Common::LOG_INFO, LogEntry(kTag, "getNormalizedTimestamp")
                                          .add("id", mConfig.id)
                                          .add("reason", "firstFrameAfterReset")
                                          .add("ptsMs", static_cast<long long>(pts / kNanosPerMilli)));
        mFirstPts = pts;
    }
    mPreviousPts = pts;
    mPreviousDuration = duration;
    const int64_t normalized = pts - mFirstPts + mOffset;
    // A frame slightly earlier than the first is no gap but would go below zero: first 500, now
    // 300, offset 0 gives -200, returned as 0.
    return normalized < 0 ? 0 : normalized;
}

void TimestampNormalizer::reset(int64_t offset) {
    Common::log(Common::LOG_INFO, LogEntry(kTag, "reset")
                                      .add("id", mConfig.id)
                                      .add("reason", "reset")
                                      .add("offsetMs", static_cast<long long>(offset / kNanosPerMilli)));
    mPreviousPts = -1;
    mPreviousDuration = 0;
    mOffset = offset;
    mFirstPts = -1;
}

}  // namespace Demuxer
}  // namespace Media
