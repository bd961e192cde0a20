// Estimates how the time-sync server's clock (the common clock) relates to
// the local clock from exchange round trips, by the two-hull bound method:
// every round trip bounds the offset (server minus local time) from above at
// its send time and from below at its receive time; the upper bounds form a
// lower convex hull, the lower bounds an upper convex hull, and the estimate
// is the line where the two hulls come closest. Pure computation, no lock:
// one thread feeds it, only lastTimeSyncServerTimestamp() is shared.
#ifndef OXAD_TIMESYNCHRONIZER_H
#define OXAD_TIMESYNCHRONIZER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "oxaengine_export.h"

namespace Oxad {

class Device;

class OXA_EXPORT TimeSynchronizer {
public:
    struct Point {
        double time;    // local time, seconds
        double offset;  // server minus local time, seconds
    };

    // The local device first, the server second.
    TimeSynchronizer(const std::shared_ptr<Device> &localDevice, const std::shared_ptr<Device> &serverDevice);
    // A copy carries the whole state: hulls, estimate and counters.
    TimeSynchronizer(const TimeSynchronizer &) = default;
    TimeSynchronizer &operator=(const TimeSynchronizer &) = default;

    // One exchange: local send time, server time, local receive time (s).
    void newRoundtrip(double localSendSec, double serverSec, double localReceiveSec);

    // Each returns DBL_MAX while there is no estimate.
    double skewAtTimeSec(double t);
    // The measured drift, or the expected pair drift when the measurement
    // lies outside the tolerated band.
    double driftPPM();
    double driftEstimatePPM();

    bool skewOrDriftChanged() const { return mSkewOrDriftChanged; }
    void enableSkewAndDriftLogging(bool enable) { mSkewAndDriftLogging = enable; }

    // Common time of a local time from the own estimate; 0 (logged) before
    // any round trip, 0 while the hulls give no estimate yet.
    int64_t commonTimeFromLocalTimeNs(int64_t localNs);
    static int64_t commonTimeFromLocalTimeNs(int64_t localNs, int64_t baseNs, double skewNs, double driftPpm);
    static int64_t localTimeFromCommonTimeNs(int64_t commonNs, int64_t baseNs, double skewNs, double driftPpm);

    // Logs both hulls every `seconds`, starting `seconds` from now; a
    // negative interval leaves the schedule unchanged.
    void hullLogInterval(int64_t seconds);

    std::string serverLoggableId() const { return mServerLoggableId; }
    int totalRoundTrips() const { return mRoundTrips; }
    int64_t lastTimeSyncServerTimestamp() const { return mLastTimeSyncServerTimestamp.load(); }
    void lastTimeSyncServerTimestamp(int64_t ns) { mLastTimeSyncServerTimestamp.store(ns); }
    double expirationTime() const { return mExpirationTime; }
    void expirationTime(double seconds) { mExpirationTime = seconds; }
    double checkInterval() const { return mCheckInterval; }
    void checkInterval(double seconds) { mCheckInterval = seconds; }

    // Forgets every round trip and the estimate; keeps the server id, the
    // expected drift, the hull-log schedule and the logging switches.
    void clear();

    // The hulls, newest point first (for diagnostics and tests).
    const std::deque<Point> &topHull() const { return mTopHull; }
    const std::deque<Point> &bottomHull() const { return mBottomHull; }

private:
    void addTopPoint(const Point &p);
    void addBottomPoint(const Point &p);
    void trimOldPoints();
    void computeEstimates();
    void checkForChange();
    void logHullsIfDue();
    double reportedDrift() const;

    std::string mServerLoggableId;
    double mDriftOffsetPpm;
    double mDriftTolerancePpm;
    std::deque<Point> mTopHull;
    std::deque<Point> mBottomHull;
    int mRoundTrips = 0;
    double mEstimateTime = 0;
    double mEstimateOffset = 0;
    double mDriftEstimatePpm = 0;
    bool mEstimateValid = false;
    double mCheckInterval;
    double mExpirationTime;
    double mNextTrimTime = 0;
    double mPrevDriftPpm = 0;
    double mPrevEstimateTime = 0;
    double mPrevEstimateOffset = 0;
    // Read by other threads; copying a synchroniser copies its value.
    struct SharedTimestamp {
        std::atomic<int64_t> value{0};
        SharedTimestamp() = default;
        SharedTimestamp(const SharedTimestamp &other) : value(other.value.load()) {}
        SharedTimestamp &operator=(const SharedTimestamp &other) {
            value.store(other.value.load());
            return *this;
        }
        int64_t load() const { return value.load(); }
        void store(int64_t ns) { value.store(ns); }
    };
    SharedTimestamp mLastTimeSyncServerTimestamp;
    double mLastLocalSendTime = 0;
    double mLastServerTime = 0;
    int64_t mNextHullLogTime = 0;
    int64_t mHullLogInterval = 0;
    bool mSkewAndDriftLogging = true;
    bool mSkewOrDriftChanged = false;
};

}  // namespace Oxad

#endif
