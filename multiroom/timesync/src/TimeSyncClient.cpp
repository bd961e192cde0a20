/*
 * Estimates the offset and drift between the local clock and a server's by exchanging UDP
 * datagrams on a thread of its own. run() records the members that take turns and starts the
 * thread. The thread waits for its slot in a cycle laid over the wall clock, sends its send time,
 * and feeds matching replies to the TimeSynchronizer. At the end of a slot a changed estimate goes
 * to the TimeSyncManager, which also hears of each convergence step. mMutex guards the members,
 * cluster, port and throttle values shared with callers, and clearing mRunning ends the thread.
 */
#include "oxad/TimeSyncClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstring>
#include <map>

#include "oxad/BootTimeClock.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/LatencyRecorders.h"
#include "oxad/Log.h"
#include "oxad/SplitbenchManager.h"
#include "oxad/TimeSyncClientStats.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/TimeSyncManager.h"
#include "oxad/TimeSynchronizer.h"

namespace Oxad {
namespace {

constexpr int kLogFailure = 1;
constexpr int kLogWarn = 2;
constexpr int kLogStep = 3;
constexpr int kLogMismatch = 5;
constexpr int kLogRoundTrip = 14;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kUsPerMs = 1000;
// Bounds a single wait for a reply, so with a silent server the thread still comes back to look at
// mRunning.
constexpr int64_t kReceiveTimeoutUs = 1000000;
// As long as kEarlyStartMs: if the first reply of an extended slot is lost, the wait costs no more
// than the early start has won.
constexpr int64_t kShortReceiveTimeoutUs = 200000;
constexpr int64_t kEarlyStartMs = 200;
constexpr uint32_t kMaintenanceMinSlots = 15;
constexpr uint32_t kNoThroughputSlots = 15;
constexpr int64_t kMaintenanceSlotLengthMs = 1000;
constexpr int64_t kDefaultNoExchangeSec = 300;
constexpr uint64_t kPartiallyConvergedRoundTrips = 300;
constexpr uint64_t kMostlyConvergedRoundTrips = 1000;
constexpr int64_t kFullyConvergedAfterNs = 300 * kNsPerSec;
constexpr uint64_t kStatsEveryRoundTrips = 1000;
constexpr unsigned kMinRequestsPerSlot = 2;
constexpr char kThreadName[] = "TimeSyncClient";

int64_t localNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentLocalTimeNs() : 0;
}

// Serves for spans only, namely the stats interval and the time to full convergence. The stamps in
// the exchanges come from localNowNs(), and the two must not be mixed.
int64_t bootNowNs() { return BootTimeClock::now().time_since_epoch().count(); }

std::shared_ptr<TimeSyncManager> manager() { return Vp::get(Vp::mtsm); }

// Most significant byte first: six zero bytes followed by 01 02 give 258. The value is gathered
// unsigned, so a set top bit can be shifted in without signed overflow.
int64_t bigEndian64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return int64_t(v);
}

// Without a registered manager a temporary one formats the address, so that logging works in that
// case too.
std::string loggableAddress(const sockaddr_in &address) {
    if (auto dcm = Vp::get(Vp::mdcm)) return dcm->toLoggableId(address);
    return DeviceClusterManager().toLoggableId(address);
}

}  // namespace

// What one run of the thread body keeps.
struct TimeSyncClient::Run {
    std::shared_ptr<Device> server;
    std::shared_ptr<TimeSynchronizer> synchronizer;
    int fd = -1;
    sockaddr_in destination{};
    // Starts from the synchroniser's total, so it may include round trips of earlier runs on the
    // same synchroniser.
    uint64_t roundTrips = 0;
    TimeSyncClientStats stats;
    RoundTripLogger roundTripLogger;
    // Server time of the last accepted reply. It starts from the value kept in the synchroniser,
    // so the check for a server clock going back also spans two runs.
    int64_t prevTime2 = 0;
    // This and lastTime2 come from the same round trip. finishSlot() asks for the skew at the one
    // and reports it for the other, so they must be set together.
    double lastTime1Sec = 0;
    int64_t lastTime2 = 0;
    int64_t bodyStart = 0;
    int64_t nextStatsLog = 0;
    bool restart = false;
    // The manager has this run's estimate: until then no convergence is
    // reported, or a server taken into use on it would publish no clock.
    bool estimateGiven = false;
};

// The thread's function captures `this`, so the thread has to be joined before the members go
// away.
TimeSyncClient::~TimeSyncClient() { stop(); }

// The thread reads the port when it binds its socket, so a new value takes effect the next time
// clientThread() is entered, not on the open socket.
void TimeSyncClient::timeSyncPort(int port) {
    auto lock = TrackedLock(mMutex, "TimeSyncClient", "timeSyncPort");
    mTimeSyncPort = port;
}

int TimeSyncClient::timeSyncPort() const {
    auto lock = TrackedLock(mMutex, "TimeSyncClient", "timeSyncPort");
    return mTimeSyncPort;
}

// Overrides below 1 are stored as they are and passed over in updateRoundRobinVariables(), which
// then picks its own values.
void TimeSyncClient::onInitializationComplete() {
    OSInterface *osi = Vp::mosi;
    if (osi) {
        mRapidExchangeSlotsPerCycleOverride = osi->getTimeSyncRapidExchangeSlotsPerCycleOverride();
        mMaintenanceSlotsPerCycleOverride = osi->getTimeSyncMaintenanceSlotsPerCycleOverride();
        mSlotLengthMsOverride = osi->getTimeSyncSlotLengthMsOverride();
        int threshold = osi->getTimeSyncRapidExchangeThresholdOverride();
        // A negative answer keeps the present threshold. It must not get through, since later
        // comparisons cast the threshold to unsigned, where -1 would become a huge count and the
        // rapid phase would not end.
        if (threshold >= 0) mRapidExchangeSampleThreshold = threshold;
    }
    OXAD_LOG(kLogStep,
             "TimeSyncClient:onInitializationComplete:reason=checkedRoundRobinOverrides,"
             "rapidExchangeSlotsPerCycleOverride=%d,maintenanceSlotsPerCycleOverride=%d,slotLengthMsOverride=%d,"
             "rapidExchangeSampleThreshold=%lld",
             mRapidExchangeSlotsPerCycleOverride, mMaintenanceSlotsPerCycleOverride, mSlotLengthMsOverride,
             (long long)mRapidExchangeSampleThreshold);
    mStatsLogInterval = TimeSyncDebugConfig::statsLogInterval().count();
    // When disabled, the observers are never created, and the handler's methods answer with their
    // defaults.
    if (!TimeSyncDebugConfig::disableSplitbench()) mSplitbenchHandler.initSplitbenchs();
}

// Starts the thread, or updates a running one in place. When the thread goes on, only the members,
// local device and cluster are taken over: it keeps the server and synchroniser it was started
// with.
void TimeSyncClient::run(std::shared_ptr<Device> local, std::shared_ptr<Device> server,
                         const std::set<std::shared_ptr<Device>> &members, std::shared_ptr<DeviceCluster> cluster,
                         std::shared_ptr<TimeSynchronizer> synchronizer, bool forceRestart) {
    bool addressChanged = server->address() != mServerAddress;
    if (addressChanged || forceRestart) {
        OXAD_LOG(kLogStep, "TimeSyncClient:run:Stop current client thread before restarting. tssAddrChanged=%d,forceRestart=%d",
                 int(addressChanged), int(forceRestart));
        // Has to come before mMutex is taken below. The thread takes that mutex itself, so joining
        // it while holding the lock could wait forever.
        stop();
    }
    {
        auto lock = TrackedLock(mMutex, "TimeSyncClient", "run");
        mClients.assign(members.begin(), members.end());
        // The list is never left empty, so the client count used later as slots per cycle is at
        // least 1 and can be divided by.
        if (mClients.empty()) mClients.push_back(local);
        // Devices that sort the same members by the same rule each find their own place in the
        // list, and so settle on slots without exchanging a message about it.
        std::sort(mClients.begin(), mClients.end(), Device::deviceIdLessThan);
        auto at = std::find(mClients.begin(), mClients.end(), local);
        mClientIndex = uint32_t(at - mClients.begin());
        mLocalDevice = local;
        mCluster = cluster;
        // Makes a running thread work out its slots again before its next one. A new thread relies
        // on it as well, for its first slot values.
        mClusterMembershipChanged = true;
    }
    bool expected = false;
    // Only the caller that turns the flag from false to true starts a thread. If one is running
    // already, the update above is all it needs.
    if (!mRunning.compare_exchange_strong(expected, true)) return;
    if (mThread.joinable()) mThread.join();
    mThread.initialize([this, local, server, synchronizer] { clientThreadLoop(local, server, synchronizer); },
                       kThreadName);
}

// Only the caller that turns mRunning to false interrupts and joins, so a repeated call returns at
// once.
void TimeSyncClient::stop() {
    OXAD_LOG(kLogStep, "TimeSyncClient:stop:stopping client thread");
    bool expected = true;
    if (!mRunning.compare_exchange_strong(expected, false)) return;
    if (mThread.joinable()) {
        mThread.interrupt();
        mThread.join();
        // The thread uses the analyser without a lock, so it may be cleared only after the join.
        mAnalyzer.clear();
    }
}

// The interval applies once the run has more round trips than `exchanges`, and 0 exchanges turns
// this limit off. A failed send waits for the interval whatever the count.
void TimeSyncClient::throttle(unsigned long long exchanges, std::chrono::milliseconds interval) {
    {
        auto lock = TrackedLock(mMutex, "TimeSyncClient", "throttle");
        mThrottleExchanges = exchanges;
        mThrottleIntervalMs = interval.count();
    }
    if (mRunning) mThread.interrupt();
}

// One call of clientThread() is the life of one socket. It returns after a stop, a clock that went
// back or a failed set-up, and as long as mRunning holds the loop enters it again with a fresh
// Run.
void TimeSyncClient::clientThreadLoop(std::shared_ptr<Device> local, std::shared_ptr<Device> server,
                                      std::shared_ptr<TimeSynchronizer> synchronizer) {
    while (mRunning) clientThread(local, server, synchronizer);
}

// Splits the time as timeval wants it: 1000000 becomes 1 s and 0 us, 200000 becomes 0 s and 200000
// us.
void TimeSyncClient::setReceiveTimeout(int fd, int64_t microseconds, bool logFailure) {
    timeval timeout{};
    timeout.tv_sec = microseconds / 1000000;
    timeout.tv_usec = microseconds % 1000000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0 && logFailure) {
        OXAD_LOG(kLogFailure, "TimeSyncClient:clientThread:reason=unableToChangeSocketOption,name=SO_RCVTIMEO,error=%s",
                 std::strerror(errno));
    }
}

// Opens and binds the socket, prepares the run's state and hands over to exchangeSlots(). All
// paths, also those of a failed set-up, then pass through the same exit code, which closes the
// socket.
void TimeSyncClient::clientThread(std::shared_ptr<Device> local, std::shared_ptr<Device> server,
                                  std::shared_ptr<TimeSynchronizer> synchronizer) {
    pthread_setname_np(pthread_self(), kThreadName);
    Run run;
    run.server = server;
    run.synchronizer = synchronizer;
    run.prevTime2 = synchronizer->lastTimeSyncServerTimestamp();
    // noRecentExchanges() takes a zero request time as "nothing asked yet", so values left by an
    // earlier run would make it judge the new server by the old one's silence.
    mLastRequestTime = mLastExchangeTime = 0;
    mThreadStartTime = localNowNs();
    // run() compares against this to see whether the server has moved. The exit code sets it to 0,
    // so a run() after the body has ended sees a change.
    mServerAddress = server->address();
    const std::string serverId = server->loggableId();
    OXAD_LOG(kLogStep, "TimeSyncClient:clientThread:reason=starting,server=%s", serverId.c_str());

    run.fd = socket(AF_INET, SOCK_DGRAM, 0);
    bool ready = false;
    int one = 1;
    timeval timeout{1, 0};
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(uint16_t(timeSyncPort()));
    // The chain stops at the first step that fails, and `ready` becomes true only when all have
    // passed.
    if (run.fd < 0) {
        OXAD_LOG(kLogFailure, "TimeSyncClient:clientThread:reason=failedToCreateSocket,error=%s", std::strerror(errno));
    } else if (setsockopt(run.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        OXAD_LOG(kLogFailure, "TimeSyncClient:clientThread:reason=unableToSetSocketOption,name=SO_REUSEADDR,error=%s",
                 std::strerror(errno));
    } else if (setsockopt(run.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        OXAD_LOG(kLogFailure, "TimeSyncClient:clientThread:reason=unableToSetSocketOption,name=SO_RCVTIMEO,error=%s",
                 std::strerror(errno));
    } else if (bind(run.fd, reinterpret_cast<sockaddr *>(&any), sizeof(any)) != 0) {
        OXAD_LOG(kLogFailure, "TimeSyncClient:clientReceiverThread:reason=failedToBind,remote=%s,port=%d,error=%s",
                 serverId.c_str(), timeSyncPort(), std::strerror(errno));
    } else {
        ready = true;
    }
    if (ready) {
        run.destination.sin_family = AF_INET;
        // address() is in host byte order, hence the conversion for the socket address.
        run.destination.sin_addr.s_addr = htonl(server->address());
        run.destination.sin_port = htons(uint16_t(server->timeSyncPort()));
        if (mRunning) {
            OXAD_LOG(kLogStep, "TimeSyncClient:clientThread:reason=clientStarted,remote=%s:%d", serverId.c_str(),
                     server->timeSyncPort());
        }
        run.roundTrips = uint64_t(synchronizer->totalRoundTrips());
        run.nextStatsLog = bootNowNs() + mStatsLogInterval * kNsPerSec;
        mAnalyzer.onSynchronizerChanged(synchronizer, local, server);
        // A synchroniser that already has enough round trips skips the rapid phase, so a resumed
        // sync goes straight to maintenance slots.
        mRapidExchangeFinished = run.roundTrips >= uint64_t(mRapidExchangeSampleThreshold);
        mReducedFrequencyDueToNoThroughput = false;
        run.bodyStart = bootNowNs();
        exchangeSlots(run);
    }

    // Exit routine, on every end of the body.
    mServerAddress = 0;
    if (run.fd >= 0) close(run.fd);
    // The flags belong to one run. The next one has to report each step again, since it may have
    // another server.
    mPartiallyConvergedReported = mMostlyConvergedReported = mFullyConvergedReported = false;
    if (run.restart) {
        OXAD_LOG(kLogStep, "TimeSyncClient:clientThread:reason=restartingDueToError,remote=%s", serverId.c_str());
        // After a clock went back, the old samples no longer fit the new ones, so they are dropped
        // and the manager is told that convergence is lost.
        synchronizer->clear();
        mAnalyzer.clear();
        if (auto m = manager()) m->onTimeSyncStateChange(TimeSyncState::NotConverged, server->uniqueId());
    } else if (!ready && mRunning) {
        // Set-up failed: wait a little before the loop enters the body again.
        ThisThread::sleepForNs(kReceiveTimeoutUs * 1000);
    }
}

// Runs slot after slot until a stop or a restart. Within a slot it sends one request at a time and
// waits for its reply or a timeout before the next. mRunning is looked at after each wait, so a
// stop is noticed without finishing the slot.
void TimeSyncClient::exchangeSlots(Run &run) {
    while (mRunning) {
        SlotTime slotEnd = sleepUntilNextTimeSlot(run.roundTrips);
        if (!mRunning) break;
        uint64_t roundTripsAtSlotStart = run.roundTrips;
        // The shorter timeout holds for the first wait of the slot only, since receiveReply() puts
        // the long one back after its first receive.
        if (mShortReceiveTimeoutPending) setReceiveTimeout(run.fd, kShortReceiveTimeoutUs, true);
        run.stats.slotStarted();
        size_t failedSends = 0;
        unsigned requests = 0;
        while (mRunning) {
            if (isSlotOver(slotEnd, requests)) break;
            int64_t time1 = localNowNs();
            uint8_t request[8];
            // The stamp goes out in host byte order and has to come back unchanged, as
            // receiveReply() compares it with the original. The server's own time follows in the
            // second eight bytes, big-endian.
            std::memcpy(request, &time1, sizeof(request));
            ++requests;
            if (sendto(run.fd, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&run.destination),
                       sizeof(run.destination)) < 0) {
                // A failed send can return at once, so the loop pauses here for the throttle
                // interval. The request counts towards the slot's minimum but not as sent in the
                // stats, and the failures are logged once per slot by finishSlot().
                ++failedSends;
                int64_t interval;
                {
                    auto lock = TrackedLock(mMutex, "TimeSyncClient", "clientThread");
                    interval = mThrottleIntervalMs;
                }
                throttleClientThread(time1, localNowNs(), std::chrono::milliseconds(interval));
                continue;
            }
            ++run.stats.total.sent;
            ++run.stats.recent.sent;
            int64_t time2 = 0, time3 = 0;
            bool matched = receiveReply(run, time1, &time2, &time3);
            if (!mRunning) break;
            // Set for unanswered requests too: noRecentExchanges() measures the silence from the
            // last reply to the last request. Failed sends do not get here and so do not count as
            // asking.
            mLastRequestTime = time1;
            if (matched && !acceptReply(run, time1, time2, time3)) return;  // restart
            throttleAfterRequest(run, time1);
        }
        if (mRunning) finishSlot(run, roundTripsAtSlotStart, failedSends);
    }
    OXAD_LOG(kLogStep, "TimeSyncClient:clientThread:reason=exiting,remote=%s:%d", run.server->loggableId().c_str(),
             timeSyncPort());
}

// Waits for the reply that echoes `time1`. Late, repeated or malformed datagrams are counted or
// logged and the wait goes on. False means a timeout or a stop, and the outputs are then of no
// use.
bool TimeSyncClient::receiveReply(Run &run, int64_t time1, int64_t *time2, int64_t *time3) {
    for (;;) {
        uint8_t reply[16] = {0};
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        errno = 0;
        // MSG_TRUNC: a longer datagram reports its real length and is
        // refused, not taken for a reply by its first 16 bytes.
        ssize_t got =
            recvfrom(run.fd, reply, sizeof(reply), MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &fromLength);
        // Saved at once, as a later call could overwrite errno. The receive time is taken right
        // after it, before any logging or option change could add to the measured round trip.
        int error = errno;
        *time3 = localNowNs();
        if (mShortReceiveTimeoutPending) {
            setReceiveTimeout(run.fd, kReceiveTimeoutUs, true);
            mShortReceiveTimeoutPending = false;
        }
        if (got == ssize_t(sizeof(reply))) {
            *time2 = bigEndian64(reply + 8);
            int64_t echoed;
            std::memcpy(&echoed, reply, sizeof(echoed));
            if (echoed == time1) {
                ++run.stats.total.recvdOnTime;
                ++run.stats.recent.recvdOnTime;
                // Whole milliseconds, cut off: 2.7 ms counts as 2. A negative span is raised to 0,
                // since it would turn into a huge unsigned number. acceptReply() deals with the
                // clock that caused it.
                run.stats.recentRoundTripsMs.insert(uint64_t(std::max<int64_t>(0, (*time3 - time1) / kNsPerMs)));
                return true;
            }
            OXAD_LOG(kLogMismatch, "TimeSyncClient:clientThread:time1DoesntMatch,sent=%lld,recvd=%lld", (long long)time1,
                     (long long)echoed);
            ++run.stats.total.lateOrDuplicate;
            ++run.stats.recent.lateOrDuplicate;
            continue;
        }
        // A datagram arrived but with the wrong length, an empty one included.
        if (got >= 0 && error == 0) {
            OXAD_LOG(kLogFailure, "TimeSyncClient:clientThread:invalidRequest,len=%zu,remote=%s", size_t(got),
                     loggableAddress(from).c_str());
            continue;
        }
        if (!mRunning || error == EAGAIN || error == EWOULDBLOCK) return false;
    }
}

// Checks the three times for clocks that went back before anything is stored, so a bad sample
// never reaches the synchroniser. False asks the caller to leave the body, and clientThread() then
// clears the old samples.
bool TimeSyncClient::acceptReply(Run &run, int64_t time1, int64_t time2, int64_t time3) {
    // Our times must not fall within a round trip nor between two: after a reply at 1000, a
    // request stamped 990 means our clock was set back.
    bool ourTimeBack = time3 < time1 || time1 < mLastExchangeTime;
    // An equal server time is refused as well, so accepted server times strictly rise.
    bool serverTimeBack = time2 <= run.prevTime2;
    if (ourTimeBack || serverTimeBack) {
        if (ourTimeBack) {
            OXAD_LOG(kLogWarn, "TimeSyncClient:clientThread:reason=ourTimeMovedBackwards,prevTime3=%lld,time1=%lld,time3=%lld",
                     (long long)mLastExchangeTime, (long long)time1, (long long)time3);
        }
        if (serverTimeBack) {
            OXAD_LOG(kLogWarn, "TimeSyncClient:clientThread:reason=serverTimeMovedBackwards,prevTime2=%lld,time2=%lld",
                     (long long)run.prevTime2, (long long)time2);
            if (auto m = manager()) m->onServerTimeMovedBackwards();
        }
        run.restart = true;
        return false;
    }
    mLastExchangeTime = time3;
    // Kept in the synchroniser and not only in the run, so that the next run can start its check
    // from it.
    run.synchronizer->lastTimeSyncServerTimestamp(time2);
    OXAD_LOG(kLogRoundTrip, "TimeSyncClient:clientThread:time1=%f,time2=%f,time3=%f", double(time1) / 1e9,
             double(time2) / 1e9, double(time3) / 1e9);
    run.synchronizer->newRoundtrip(double(time1) / 1e9, double(time2) / 1e9, double(time3) / 1e9);
    ++run.roundTrips;
    mAnalyzer.onNewRoundTrip(double(time1) / 1e9, double(time2) / 1e9, double(time3) / 1e9);
    run.roundTripLogger.onNewRoundTrip(time1, time2, time3);
    // Called here for the steps that depend on counts and time, and again from finishSlot() once
    // the first estimate is out, in case a limit was passed before that.
    reportConvergence(run);
    if (run.roundTrips % kStatsEveryRoundTrips == 0) {
        OXAD_LOG(kLogStep, "TimeSyncClient:clientThread:total%s", run.stats.total.toString().c_str());
    }
    run.lastTime1Sec = double(time1) / 1e9;
    run.lastTime2 = time2;
    run.prevTime2 = time2;
    return true;
}

// Reports each step once per run. The first two depend on the number of round trips, the last on
// the time since the body started. With 120 round trips after 300 seconds, full convergence is
// therefore reported without the two before it.
void TimeSyncClient::reportConvergence(Run &run) {
    if (mFullyConvergedReported || !run.estimateGiven) return;
    auto m = manager();
    const std::string serverId = run.server->uniqueId();
    if (run.roundTrips >= kPartiallyConvergedRoundTrips && !mPartiallyConvergedReported) {
        if (m) m->onTimeSyncStateChange(TimeSyncState::PartiallyConverged, serverId);
        mPartiallyConvergedReported = true;
    }
    if (run.roundTrips >= kMostlyConvergedRoundTrips && !mMostlyConvergedReported) {
        if (m) m->onTimeSyncStateChange(TimeSyncState::MostlyConverged, serverId);
        mMostlyConvergedReported = true;
    }
    if (bootNowNs() >= run.bodyStart + kFullyConvergedAfterNs) {
        if (m) m->onTimeSyncStateChange(TimeSyncState::FullyConverged, serverId);
        mFullyConvergedReported = true;
        // Sits behind the flag for full convergence, so the metric is recorded once per run.
        recordDriftConvergenceMetric(run.synchronizer, run.server, run.stats.total.recvdOnTime);
    }
}

void TimeSyncClient::recordDriftConvergenceMetric(std::shared_ptr<TimeSynchronizer> synchronizer,
                                                  std::shared_ptr<Device> server, unsigned long long exchanges) {
    const double estimate = synchronizer->driftEstimatePPM();
    const double drift = synchronizer->driftPPM();
    std::shared_ptr<Device> local;
    bool inTimeDomain = false;
    bool sameTimeDomain = false;
    {
        // run() can replace mLocalDevice at any time, so a shared pointer is copied under the lock
        // and used after it.
        auto lock = TrackedLock(mMutex, "TimeSyncClient", "recordDriftConvergenceMetric");
        local = mLocalDevice;
        const std::string domain = local ? local->timeDomainClusterId() : std::string();
        inTimeDomain = !domain.empty();
        sameTimeDomain = domain == server->timeDomainClusterId();
    }
    auto orUnknown = [](const std::string &text) { return text.empty() ? std::string("unknown") : text; };
    OSInterface *osi = Vp::mosi;
    std::map<std::string, std::string> metadata = {
        {"DriftEstimatePPM", std::to_string(estimate)},
        {"LocalDeviceType", osi ? osi->getDeviceTypeId() : std::string()},
        {"RemoteDeviceType", orUnknown(server->type())},
        {"RemoteASDScore", std::to_string(server->audioSourceDeviceScore())},
        {"RemoteTSSScore", std::to_string(unsigned(server->timeSyncServerScore()))},
        {"RemoteDriftTolerance", std::to_string(server->timeSyncDriftTolerance())},
        {"LocalCrystalId", orUnknown(local ? local->timeCrystalId() : std::string())},
        {"RemoteCrystalId", orUnknown(server->timeCrystalId())},
        {"InTimeDomain", inTimeDomain ? "1" : "0"},
        {"InSameTimeDomain", sameTimeDomain ? "1" : "0"},
        {"Exchanges", std::to_string(exchanges)},
    };
    // Exact equality is meant here: the drift counts as tolerable only if the synchroniser gives
    // out its estimate unchanged.
    const bool tolerable = drift == estimate;
    if (osi) {
        osi->recordCounterMetric("oxad", "TimeSynchronization", "DriftConvergence", tolerable ? 1 : 0, metadata,
                                 metrics::TaviraIDs("", ""));
    }
    OXAD_LOG(kLogStep, "TimeSyncClient:clientThread:fullyConverged, isDriftTolerable=%d, driftEstimatePPM=%lf, inTimeDomain=%d",
             int(tolerable), estimate, int(inTimeDomain));
}

// Sleeps for the rest of the interval since the request went out, not for all of it: with an
// interval of 10 ms and 3 ms gone, it sleeps 7 ms. A round trip longer than the interval adds no
// wait.
void TimeSyncClient::throttleClientThread(long long sentNs, long long nowNs, std::chrono::milliseconds interval) const {
    int64_t elapsedMs = (nowNs - sentNs) / kNsPerMs;
    if (elapsedMs < interval.count()) ThisThread::sleepForNs((interval.count() - elapsedMs) * kNsPerMs);
}

// Reads the limits under the lock but sleeps after releasing it, so callers of throttle() or run()
// are not held up by the pause.
void TimeSyncClient::throttleAfterRequest(const Run &run, int64_t time1) {
    int64_t now = localNowNs();
    int64_t interval;
    {
        auto lock = TrackedLock(mMutex, "TimeSyncClient", "clientThread");
        // With a limit of 500, the pause sets in once the run has 501 round trips.
        if (mThrottleExchanges == 0 || run.roundTrips <= mThrottleExchanges) return;
        interval = mThrottleIntervalMs;
    }
    throttleClientThread(time1, now, std::chrono::milliseconds(interval));
}

void TimeSyncClient::finishSlot(Run &run, uint64_t roundTripsAtSlotStart, size_t failedSends) {
    run.stats.slotFinished();
    // No reply was accepted in this slot, so there is no new sample to ask the synchroniser about.
    if (run.roundTrips == roundTripsAtSlotStart) {
        ++run.stats.total.emptySlots;
        ++run.stats.recent.emptySlots;
    } else {
        double skew = run.synchronizer->skewAtTimeSec(run.lastTime1Sec);
        double drift = run.synchronizer->driftPPM();
        // One round trip gives no estimate yet (the synchroniser answers
        // DBL_MAX): a slot that ended after one, as on a busy machine, has
        // nothing to report, and its "skew" would set the clock to infinity.
        const bool estimated = skew != DBL_MAX && drift != DBL_MAX;
        // A run's first estimate goes out even when a run before gave the
        // same: the convergence it holds back waits for it.
        if (estimated && (run.synchronizer->skewOrDriftChanged() || !run.estimateGiven)) {
            // The synchroniser works in seconds and the manager is given nanoseconds. The skew
            // belongs to the server time of the last round trip, which is why the two are passed
            // together.
            if (auto m = manager()) m->onNewSkewAndDriftAt(run.lastTime2, skew * 1e9, drift);
            run.estimateGiven = true;
            reportConvergence(run);
        }
    }
    if (failedSends > 0) {
        OXAD_LOG(kLogFailure, "TimeSyncClient:clientThread:failedToSendRequest %zu times in slot", failedSends);
    }
    if (bootNowNs() >= run.nextStatsLog) {
        OXAD_LOG(kLogStep, "TimeSyncClient:clientThread:total%s", run.stats.total.toString().c_str());
        OXAD_LOG(kLogStep, "TimeSyncClient:clientThread:recent%s", run.stats.recent.toString().c_str());
        OXAD_LOG(kLogStep, "TimeSyncClient:clientThread:recentRoundTripsMs: %s",
                 run.stats.recentRoundTripsMs.toString().c_str());
        run.stats.clearRecent();
        // Counts on from the planned time, not from now, so a log that comes late at the end of a
        // long slot does not shift the following ones.
        run.nextStatsLog += mStatsLogInterval * kNsPerSec;
    }
}

// Being past the end is not enough when slots are shared: more than kMinRequestsPerSlot requests,
// so at least three, must have gone out, or a late wake-up could leave a whole cycle without
// samples. With one slot per cycle the next slot follows directly and no minimum is needed.
bool TimeSyncClient::isSlotOver(const SlotTime &slotEnd, unsigned requestsSent) const {
    auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    if (now < slotEnd) return false;
    return requestsSent > kMinRequestsPerSlot || mSlotsPerCycle == 1;
}

// Cycles are counted from the epoch of the system clock, so devices with the same cycle length and
// agreeing wall clocks see the same slot borders. The result may lie in the past, which means that
// the slot is already under way.
TimeSyncClient::SlotTime TimeSyncClient::getNextSlotStartTime(SlotTime now) const {
    int64_t nowUs = now.time_since_epoch().count();
    int64_t nowMs = nowUs / kUsPerMs;
    int64_t cycleMs = int64_t(mSlotsPerCycle) * mSlotLengthMs;
    int64_t rem = nowMs % cycleMs;
    // With 15 slots of 1000 ms, index 3 and 5200 ms into the cycle, this gives 2200 ms ago. Slot 5
    // is past slot 3, so a cycle is added below and the start is 12800 ms ahead. At 3400 ms the
    // result stays 400 ms ago, inside the slot.
    int64_t start = nowUs + (int64_t(mSlotIndex) * mSlotLengthMs - rem) * kUsPerMs;
    // Reaches back into the last slot of the cycle before. At 14900 ms into a 15000 ms cycle, slot
    // 0 with a 200 ms early start began 100 ms ago.
    if (mSlotIndex == 0) start -= mSlotEarlyStartMs * kUsPerMs;
    if (rem / mSlotLengthMs > int64_t(mSlotIndex)) start += cycleMs * kUsPerMs;
    return SlotTime(std::chrono::microseconds(start));
}

// Refreshes the slot values if something they depend on has changed, sleeps until the slot begins
// and returns its end. Changes thus take effect between slots, never in the middle of one.
TimeSyncClient::SlotTime TimeSyncClient::sleepUntilNextTimeSlot(unsigned long long roundTrips) {
    // The end of the rapid phase is noted before the update, because the update chooses between
    // rapid and maintenance values by this flag.
    if (!mRapidExchangeFinished && roundTrips >= uint64_t(mRapidExchangeSampleThreshold)) {
        mRapidExchangeFinished = true;
        updateRoundRobinVariables();
    } else if (mSplitbenchHandler.getAndClearDidTreatmentsChange() || clusterMembershipChanged() ||
               (mSlotsPerCycle != 1 && mAnalyzer.alwaysOnTimeSyncRequired()) ||
               mReducedFrequencyDueToNoThroughput != noRecentExchanges()) {
        // The throughput test compares the state in use with the present one, so it leads here
        // both when replies stop coming and when they return.
        updateRoundRobinVariables();
    }
    // The first receive of a slot clears the pending flag, so it has to be set again for every
    // extended slot.
    if (mExtendFirstSlot) {
        mShortReceiveTimeoutPending = true;
        mSlotEarlyStartMs = kEarlyStartMs;
    }
    auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    SlotTime start = getNextSlotStartTime(now);
    int64_t waitMs = (start - now).count() / kUsPerMs;
    if (waitMs > 0) ThisThread::suspendableSleepForNs(waitMs * kNsPerMs, AlarmClockType::Boot);
    // Measured from the planned start, so waking late shortens the slot and does not push it into
    // the next client's. The early start is added back: a start 200 ms early plus 1200 ms ends
    // where the normal slot ends.
    return start + std::chrono::microseconds((mSlotLengthMs + mSlotEarlyStartMs) * kUsPerMs);
}

// Works out slots per cycle, slot length and this client's index from the current state. The order
// of the cases is their priority: a silent server first, then maintenance, then the rapid phase.
// The first and the last leave the slot length as it was.
void TimeSyncClient::updateRoundRobinVariables() {
    auto lock = TrackedLock(mMutex, "TimeSyncClient", "updateRoundRobinVariables");
    mAnalyzer.onTupleChanged(mCluster);
    const bool highResolution = highResolutionAudioSyncRequiredLocked();
    mReducedFrequencyDueToNoThroughput = false;
    const size_t clients = mClients.size();
    if (noRecentExchanges()) {
        mReducedFrequencyDueToNoThroughput = true;
        mSlotsPerCycle = kNoThroughputSlots;
    } else if (mRapidExchangeFinished) {
        // The analyser's demand for constant exchange outranks the override, and the override
        // outranks the high-resolution choice.
        if (mAnalyzer.alwaysOnTimeSyncRequired()) {
            OXAD_LOG(kLogStep, "TimeSyncClient:updateRoundRobinVariables:RRA forcing 1 slot per cycle");
            mSlotsPerCycle = 1;
        } else if (mMaintenanceSlotsPerCycleOverride >= 1) {
            mSlotsPerCycle = uint32_t(mMaintenanceSlotsPerCycleOverride);
        } else if (highResolution) {
            mSlotsPerCycle = mSplitbenchHandler.slotsPerCycleForHighResAudioSync(unsigned(clients));
        } else {
            // Four clients still get 15 slots, so each one exchanges for 1 s in 15 s. With 20
            // clients the cycle grows to 20 slots, and each keeps one of its own.
            mSlotsPerCycle = std::max<uint32_t>(uint32_t(clients), kMaintenanceMinSlots);
        }
        if (mSlotLengthMsOverride >= 1) {
            mSlotLengthMs = mSlotLengthMsOverride;
        } else if (highResolution) {
            mSlotLengthMs = mSplitbenchHandler.slotLengthForHighResAudioSync().count();
        } else {
            mSlotLengthMs = kMaintenanceSlotLengthMs;
        }
    } else {
        mSlotsPerCycle = mRapidExchangeSlotsPerCycleOverride >= 1 ? uint32_t(mRapidExchangeSlotsPerCycleOverride) : 1;
    }
    // With more clients than slots some share one: client 5 in a cycle of 4 slots gets slot 1.
    mSlotIndex = mClientIndex % mSlotsPerCycle;
    // With fewer clients than slots the last slot of the cycle belongs to nobody, so the first
    // client can start early without running into another one's slot.
    if (mSlotIndex == 0 && clients < mSlotsPerCycle) {
        mExtendFirstSlot = mShortReceiveTimeoutPending = true;
        mSlotEarlyStartMs = kEarlyStartMs;
    } else {
        mExtendFirstSlot = mShortReceiveTimeoutPending = false;
        mSlotEarlyStartMs = 0;
    }
    // Cleared under the same lock under which the members were read, so a change by run() after
    // this is not lost.
    mClusterMembershipChanged = false;
    OXAD_LOG(kLogStep,
             "TimeSyncClient:updateRoundRobinVariables:rapidExchangeFinished=%d, clients=%zu, slotsPerCycle=%zu, "
             "slotIndex=%zu, highResolutionAudioSyncRequired=%d, slotLengthMs=%d, reducedFrequencyDueToNoThroughput=%d",
             int(mRapidExchangeFinished), clients, size_t(mSlotsPerCycle), size_t(mSlotIndex), int(highResolution),
             int(mSlotLengthMs), int(mReducedFrequencyDueToNoThroughput));
}

// The caller must hold mMutex, since mCluster and mLocalDevice are read here without taking it.
// True needs the local device to play and at least two playing devices in the cluster.
bool TimeSyncClient::highResolutionAudioSyncRequiredLocked() const {
    if (!mCluster || !mLocalDevice) return false;
    auto plays = [](const std::shared_ptr<Device> &device) {
        // A device counts as playing unless None is among its channels, so one with no channels
        // assigned at all counts too.
        return device->assignedChannels().count(SpeakerChannel::None) == 0;
    };
    if (!plays(mLocalDevice)) return false;
    auto devices = mCluster->devices();
    return std::count_if(devices.begin(), devices.end(), plays) >= 2;
}

// Picks one pair of names by device type. A type that is not in the table, or an empty one for
// want of an OSInterface, keeps the general pair.
void TimeSyncClient::SplitbenchHandler::initSplitbenchs() {
    struct Names {
        const char *type;
        const char *slotLength;
        const char *cycleLength;
    };
    static const Names kNames[] = {
        {"Q7N4XK2PLM8RT3", "TUPLE_TIME_SYNC_SLOT_LENGTH_QUIMBEL_329253", "TUPLE_TIME_SYNC_CYCLE_LENGTH_QUIMBEL_329259"},
        {"R9D2WQ6HZT4KV1", "TUPLE_TIME_SYNC_SLOT_LENGTH_TORVASK_329254", "TUPLE_TIME_SYNC_CYCLE_LENGTH_TORVASK_329260"},
        {"M5T8PJ3QXW2NB6", "TUPLE_TIME_SYNC_SLOT_LENGTH_PELDO_329255", "TUPLE_TIME_SYNC_CYCLE_LENGTH_PELDO_329261"},
    };
    mSlotLengthObserver = std::make_shared<SimpleSplitbenchObserver>();
    mCycleLengthObserver = std::make_shared<SimpleSplitbenchObserver>();
    OSInterface *osi = Vp::mosi;
    const std::string type = osi ? osi->getDeviceTypeId() : std::string();
    std::string slotName = "TUPLE_TIME_SYNC_SLOT_LENGTH_328106";
    std::string cycleName = "TUPLE_TIME_SYNC_CYCLE_LENGTH_328109";
    for (const auto &names : kNames) {
        if (type != names.type) continue;
        slotName = names.slotLength;
        cycleName = names.cycleLength;
    }
    mSlotLengthObserver->init(slotName);
    mCycleLengthObserver->init(cycleName);
}

bool TimeSyncClient::SplitbenchHandler::getAndClearDidTreatmentsChange() {
    if (!mSlotLengthObserver || !mCycleLengthObserver) return false;
    // Both are read before they are combined. Asking inside the `||` would skip the second
    // observer when the first has changed, and its flag would cause another update at the next
    // slot.
    bool slot = mSlotLengthObserver->getAndClearDidTreatmentChange();
    bool cycle = mCycleLengthObserver->getAndClearDidTreatmentChange();
    return slot || cycle;
}

// The control treatment, an unknown one or a missing observer gives one slot per client. The other
// treatments fix the number, so with 2 slots and 4 clients two clients share each slot.
unsigned TimeSyncClient::SplitbenchHandler::slotsPerCycleForHighResAudioSync(unsigned clients) const {
    if (!mCycleLengthObserver) return clients;
    static const std::map<std::string, unsigned> kSlots = {
        {SplitbenchManager::kTreatment1, 2}, {SplitbenchManager::kTreatment2, 3}, {SplitbenchManager::kTreatment3, 4}};
    const std::string treatment = mCycleLengthObserver->treatment();
    if (treatment == SplitbenchManager::kControl) return clients;
    auto it = kSlots.find(treatment);
    if (it != kSlots.end()) return it->second;
    OXAD_LOG(kLogFailure, "TimeSyncClient:slotsPerCycleForHighResAudioSync:unrecognized treatment: %s", treatment.c_str());
    return clients;
}

// Falls back to one second in the same cases in which the slot count falls back to the number of
// clients.
std::chrono::milliseconds TimeSyncClient::SplitbenchHandler::slotLengthForHighResAudioSync() const {
    constexpr std::chrono::milliseconds kDefault(1000);
    if (!mSlotLengthObserver) return kDefault;
    static const std::map<std::string, std::chrono::milliseconds> kLengths = {
        {SplitbenchManager::kTreatment1, std::chrono::milliseconds(5000)},
        {SplitbenchManager::kTreatment2, std::chrono::milliseconds(10000)},
        {SplitbenchManager::kTreatment3, std::chrono::milliseconds(15000)}};
    const std::string treatment = mSlotLengthObserver->treatment();
    if (treatment == SplitbenchManager::kControl) return kDefault;
    auto it = kLengths.find(treatment);
    if (it != kLengths.end()) return it->second;
    OXAD_LOG(kLogFailure, "TimeSyncClient:slotLengthForHighResAudioSync:unrecognized treatment: %s", treatment.c_str());
    return kDefault;
}

// Compares two stamps of the local clock and not the present time, so the wait between two slots
// does not count as silence. An accepted reply is later than its own request, which makes the
// difference negative and the answer false.
bool TimeSyncClient::noRecentExchanges() const {
    if (mLastRequestTime == 0) return false;
    int64_t threshold = TimeSyncDebugConfig::noPacketExchangesThreshold().count();
    if (threshold <= 0) threshold = kDefaultNoExchangeSec;
    // Before the first reply the silence is counted from the start of the thread, so a server that
    // never answers is noticed too. With the default of 300 s, exactly 300 s is not yet enough.
    int64_t reference = mLastExchangeTime != 0 ? mLastExchangeTime : mThreadStartTime;
    return mLastRequestTime - reference > threshold * kNsPerSec;
}

bool TimeSyncClient::clusterMembershipChanged() const {
    auto lock = TrackedLock(mMutex, "TimeSyncClient", "clusterMembershipChanged");
    return mClusterMembershipChanged;
}

}  // namespace Oxad
