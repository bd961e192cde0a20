// Diagnostics: wake-up latency of multi-room playbacks, the compact log of
// time-sync round trips, pipeline progress logging and the control-plane
// stall report.
#ifndef OXAD_LATENCYRECORDERS_H
#define OXAD_LATENCYRECORDERS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "oxad/Active.h"
#include "oxad/BootTimeClock.h"
#include "oxad/DeviceCluster.h"
#include "oxad/OSInterface.h"
#include "oxad/Timer.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT WakeUpLatencyRecorder {
public:
    static constexpr int64_t kNoForwardMessage = 987654321;

    void onReceiverForwardMessageReceived();
    void onReceiverPlaybackInitiationRequested(BootTimeClock::time_point, ClientId clientId,
                                               std::shared_ptr<DeviceCluster> cluster);
    void onTransmitterPlaybackInitiationRequested(BootTimeClock::time_point, ClientId clientId,
                                                  std::shared_ptr<DeviceCluster> cluster);

private:
    TrackedMutex mMutex;
    BootTimeClock::time_point mFirstForwardMessageTime{};
    BootTimeClock::time_point mLastForwardMessageTime{};
};

class OXA_EXPORT RoundTripLogger {
public:
    static constexpr size_t kMaxBuffer = 800;
    static constexpr int kBase = 94;
    static constexpr int kDigits = 8;

    RoundTripLogger();
    ~RoundTripLogger();
    void onNewRoundTrip(long long t1, long long t2, long long t3);
    void append(const std::string &text);
    void dump();
    // Eight characters, least significant base-94 digit first.
    static std::string encode(long long value);

private:
    bool mEnabled;
    std::string mBuffer;
};

struct OXA_EXPORT Progress {
    explicit Progress(const std::string &id);
    void update(qzf::ProgressEvent event, std::chrono::microseconds pts);

    std::string name;
    std::array<std::atomic<int64_t>, 3> pts;
    std::array<std::atomic<uint32_t>, 3> tally;
};

// Logs where every registered element stands: first a start interval after
// start(), then again at half the time to the nearest pushed presentation
// time (within bounds). The dumps are paced on a boot-time timer of the
// engine's timer manager; without one nothing is dumped.
class OXA_EXPORT ProgressLogger {
public:
    using Callback = std::function<void(qzf::ProgressEvent, std::chrono::microseconds)>;

    explicit ProgressLogger(std::function<std::chrono::microseconds()> clock);
    // Returns once a dump in progress has ended.
    ~ProgressLogger();
    ProgressLogger(const ProgressLogger &) = delete;
    ProgressLogger &operator=(const ProgressLogger &) = delete;

    // Registers an element; it reports through the returned callback.
    Callback onProgress(const std::string &name, unsigned long long a, unsigned long long b);
    void start();
    void pause();
    void dumpLogs();
    std::string serializeProgress(const Progress &progress, qzf::ProgressEvent event, std::chrono::microseconds now);

private:
    // With mPacingMutex held: the next dump after the current interval.
    void armLocked();
    void onTimer(TimerCallbackCode code, uint64_t round);

    std::mutex mProgressesMutex;
    std::list<Progress> mProgresses;
    std::function<std::chrono::microseconds()> mClock;
    const int64_t mMinInterval = 500000;
    const int64_t mMaxInterval = 5000000;
    // Guarded by mProgressesMutex.
    int64_t mNextInterval = 5000000;
    std::mutex mPacingMutex;
    bool mStarted = false;
    // Counts the arms and pauses: a wait that a later one replaced does nothing.
    uint64_t mRound = 0;
    std::shared_ptr<Timer<BootTimeClock>> mTimer;
};

// The callback of the control-plane command watchdog: logs the blocked
// command and records the stall.
OXA_EXPORT void reportControlPlaneStall(const std::string &command);

}  // namespace Oxad

#endif
