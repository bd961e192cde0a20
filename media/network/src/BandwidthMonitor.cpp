/*
 * Measures the speed of each download and keeps a smoothed bitrate estimate in bits per second. A
 * download runs from onDownloadStart through onBytesDownloaded to onDownloadEnd; paused time is
 * added up at each resume and taken off the elapsed time. At the end the rate goes into a window
 * of recent samples, whose plain average becomes the new estimate. Until a first sample arrives,
 * the initial estimate stands.
 */
#include "media/network/BandwidthMonitor.h"

#include "media/common/Logger.h"

namespace Media {
namespace Network {

using Common::LogEntry;

namespace {
const char *const kTag = "BandwidthMonitor";
constexpr float kNanosPerSecond = 1e9f;
constexpr long kBitsPerByte = 8;
constexpr double kMaxBitrate = 2147483647.0;

float seconds(std::chrono::steady_clock::duration d) {
    return static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / kNanosPerSecond;
}
}  // namespace

std::shared_ptr<ClockInterface> ClockInterface::defaultClock() {
    static const std::shared_ptr<ClockInterface> sClock = std::make_shared<DefaultClock>();
    return sClock;
}

// One static mutex serves all windows, and it does not get in the way of moving a window into a
// monitor.
std::mutex MovingWindowAverage::mSamplesMutex;

MovingWindowAverage::MovingWindowAverage(unsigned maxWindowBytes, unsigned maxSampleCount)
    : mMaxWindowBytes(maxWindowBytes), mMaxSamples(maxSampleCount) {}

void MovingWindowAverage::addSample(unsigned bytes, long bitrate) {
    std::lock_guard<std::mutex> lock(mSamplesMutex);
    // The oldest samples leave from the back until the new one fits both limits. With a limit of
    // 1000 bytes and samples of 400 (newest) and 200, adding 700 drops the 200 (1300 > 1000), then
    // the 400 (1100 > 1000). The empty check ends the loop, so a sample larger than the whole
    // window is still stored, alone.
    while (!mSamples.empty() && (static_cast<unsigned long long>(mBytesInWindow) + bytes > mMaxWindowBytes ||
                                 mSamples.size() >= mMaxSamples)) {
        mBytesInWindow -= mSamples.back().bytes;
        mSamples.pop_back();
    }
    mBytesInWindow += bytes;
    mSamples.push_front({bytes, bitrate});
}

unsigned MovingWindowAverage::getAverage() const {
    std::lock_guard<std::mutex> lock(mSamplesMutex);
    if (mSamples.empty()) return 0;
    // Summed in 64 bits: a few samples near the 32-bit cap wrapped a 32-bit
    // sum into a small average.
    uint64_t sum = 0;
    for (const auto &s : mSamples) sum += static_cast<uint32_t>(s.bitrate);
    return static_cast<unsigned>(sum / mSamples.size());
}

BandwidthMonitor::BandwidthMonitor(long initialEstimate, std::shared_ptr<ClockInterface> clock,
                                   MovingWindowAverage window)
    : mClock(std::move(clock)), mBitrateEstimate(initialEstimate), mWindow(std::move(window)) {}

void BandwidthMonitor::onDownloadStart() {
    mDownloadStart = mClock->now();
    mBytesDownloaded = 0;
}

void BandwidthMonitor::onBytesDownloaded(unsigned bytes) {
    if (hasDownloadStarted()) mBytesDownloaded += bytes;
}

void BandwidthMonitor::onDownloadPause() {
    if (hasDownloadStarted()) mPauseStart = mClock->now();
}

void BandwidthMonitor::onDownloadResume() {
    if (hasDownloadStarted() || mDownloadStart < mPauseStart) mPausedDuration += seconds(mClock->now() - mPauseStart);
}

long BandwidthMonitor::getCurrentBitrate() const {
    if (!hasDownloadStarted()) return 0;
    const float elapsed = seconds(mClock->now() - mDownloadStart);
    const float active = elapsed - mPausedDuration;
    // Counted in 64 bits and capped at the 32-bit range: a download above
    // 256 MiB or over a fast link must not wrap into a negative rate.
    const double bits = static_cast<double>(mBytesDownloaded) * kBitsPerByte;
    // A download measured over no active time has no finite rate; leave it out.
    const double rate = active > 0 ? bits / active : (active < 0 && bits > 0 ? -1 : 0);
    // The cap comes before the cast, as converting a double that long cannot hold is undefined.
    // For example, 1,000,000 bytes in 5 s with 1 s paused give 8,000,000 / 4 = 2,000,000. The -1
    // chosen for negative active time leads to the warning below and a result of 0.
    const long bitrate = rate > kMaxBitrate ? static_cast<long>(kMaxBitrate) : static_cast<long>(rate);
    if (bitrate >= 0) {
        Common::log(Common::LOG_MEASURE, LogEntry(kTag, "getCurrentBitrate")
                                             .add("bitrate", bitrate)
                                             .add("bytes", mBytesDownloaded)
                                             .add("time", active));
        return bitrate;
    }
    Common::log(Common::LOG_WARN, LogEntry(kTag, "getCurrentBitrate")
                                      .add("reason", "negativeBitrate")
                                      .add("bytes", mBytesDownloaded)
                                      .add("pausedDuration", mPausedDuration)
                                      .add("totalDownloadTime", elapsed));
    return 0;
}

void BandwidthMonitor::onDownloadEnd() {
    if (!hasDownloadStarted()) return;
    const long bitrate = getCurrentBitrate();
    // A rate of 0, from no bytes or no active time, adds no sample, so the estimate keeps its
    // value. The rate has to be read before the counters are reset below.
    if (bitrate != 0) {
        mWindow.addSample(static_cast<unsigned>(mBytesDownloaded), bitrate);
        mBitrateEstimate = mWindow.getAverage();
    }
    mBytesDownloaded = -1;
    mPausedDuration = 0;
}

}  // namespace Network
}  // namespace Media
