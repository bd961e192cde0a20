// The download code's clock and the process-wide bandwidth estimate: the
// plain mean of the last few per-download bitrates.
#ifndef MEDIA_NETWORK_BANDWIDTH_MONITOR_H
#define MEDIA_NETWORK_BANDWIDTH_MONITOR_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "lyrant_media_export.h"

namespace Media {
namespace Network {

class LYRANT_MEDIA_EXPORT ClockInterface {
public:
    using Wait = std::function<void(std::chrono::steady_clock::duration)>;

    virtual ~ClockInterface() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Lets `delay` of this clock pass for a caller that may be woken early:
    // `wait(d)` blocks for at most `d` of the machine's steady clock (on a
    // condition, say). A clock of a test's own moves itself instead.
    virtual void waitFor(std::chrono::steady_clock::duration delay, const Wait &wait) { wait(delay); }
    // The calendar time, by which a live manifest's segments become
    // available and its refreshes fall due.
    virtual std::chrono::system_clock::time_point wallNow() { return std::chrono::system_clock::now(); }
    // Calls `wake` after each move of a calendar time moved by hand, so that
    // a wait for a calendar deadline (waitForWallTime) sees the new time at
    // once; the machine's calendar moves by itself and never calls it. The
    // calls end when the returned handle is dropped.
    virtual std::shared_ptr<void> onWallTimeMoved(std::function<void()> wake) {
        (void)wake;
        return nullptr;
    }
    static std::shared_ptr<ClockInterface> defaultClock();
};

// Waits on `condition` with `lock` held until `done()` or until `clock`'s
// calendar time reaches `deadline`; true when done. A wait of the machine
// sleeps to the deadline; a calendar moved by hand is read again after each
// wake (its mover notifies `condition` under the lock, see onWallTimeMoved),
// so only the clock decides when the deadline has come.
template <class Condition, class Lock, class Done>
bool waitForWallTime(ClockInterface &clock, Condition &condition, Lock &lock,
                     std::chrono::system_clock::time_point deadline, Done done) {
    while (!done()) {
        const auto now = clock.wallNow();
        if (now >= deadline) return false;
        condition.wait_for(lock, deadline - now);
    }
    return true;
}

class LYRANT_MEDIA_EXPORT DefaultClock : public ClockInterface {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

class LYRANT_MEDIA_EXPORT MovingWindowAverage {
public:
    struct Sample {
        unsigned bytes;
        long bitrate;
    };

    MovingWindowAverage(unsigned maxWindowBytes, unsigned maxSampleCount);
    void addSample(unsigned bytes, long bitrate);
    unsigned getAverage() const;

private:
    unsigned mMaxWindowBytes;
    unsigned mMaxSamples;
    std::deque<Sample> mSamples;  // newest at the front
    unsigned mBytesInWindow = 0;
    static std::mutex mSamplesMutex;
};

class LYRANT_MEDIA_EXPORT BandwidthMonitor {
public:
    BandwidthMonitor(long initialEstimate, std::shared_ptr<ClockInterface> clock, MovingWindowAverage window);

    bool hasDownloadStarted() const { return mBytesDownloaded != -1; }
    void onDownloadStart();
    void onDownloadPause();
    void onDownloadResume();
    void onDownloadEnd();
    void onBytesDownloaded(unsigned bytes);
    long getCurrentBitrate() const;
    long getBitrateEstimate() const { return mBitrateEstimate; }

private:
    std::shared_ptr<ClockInterface> mClock;
    std::chrono::steady_clock::time_point mDownloadStart{};
    std::chrono::steady_clock::time_point mPauseStart{};
    float mPausedDuration = 0;
    long mBytesDownloaded = -1;
    long mBitrateEstimate;
    MovingWindowAverage mWindow;
};

}  // namespace Network
}  // namespace Media

#endif
