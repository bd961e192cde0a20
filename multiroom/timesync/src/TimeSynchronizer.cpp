#include "oxad/TimeSynchronizer.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "oxad/BootTimeClock.h"
#include "oxad/Device.h"
#include "oxad/Log.h"
#include "SaturatingCast.h"

namespace Oxad {
namespace {

constexpr int kLogPoints = 14;
constexpr int kLogNoRoundTrips = 2;
constexpr int kLogEstimate = 3;
constexpr double kDefaultCheckInterval = 60.0;
constexpr double kDefaultExpiration = 3600.0;
constexpr double kDriftChangePpm = 0.01;
constexpr double kNsPerSec = 1e9;
constexpr double kPpm = 1e6;
constexpr double kNoDistance = 1e99;

using Point = TimeSynchronizer::Point;

double cross(const Point &o, const Point &a, const Point &b) {
    return (a.time - o.time) * (b.offset - o.offset) - (a.offset - o.offset) * (b.time - o.time);
}

double squaredDistanceToSegment(const Point &c, const Point &a, const Point &b) {
    double dx = b.time - a.time;
    double dy = b.offset - a.offset;
    double lengthSq = dx * dx + dy * dy;
    double u = lengthSq > 0 ? ((c.time - a.time) * dx + (c.offset - a.offset) * dy) / lengthSq : 0.0;
    u = std::min(1.0, std::max(0.0, u));
    double px = a.time + u * dx - c.time;
    double py = a.offset + u * dy - c.offset;
    return px * px + py * py;
}

double slopePpm(const Point &newer, const Point &older) {
    return (older.offset - newer.offset) * kPpm / (older.time - newer.time);
}

// Removes or clips the points older than `cutoff` at the back of `hull`.
void trimHull(std::deque<Point> &hull, double cutoff, const char *reason) {
    while (hull.size() >= 2 && hull.back().time < cutoff) {
        OXAD_LOG(kLogPoints, "TimeSynchronizer:trimOldPoints:reason=%s", reason);
        const Point &s = hull[hull.size() - 2];
        Point &back = hull.back();
        if (s.time < cutoff) {
            hull.pop_back();
            continue;
        }
        back.offset += (cutoff - back.time) / (s.time - back.time) * (s.offset - back.offset);
        back.time = cutoff;
        break;
    }
}

std::string hullText(const std::deque<Point> &hull) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(9);
    for (auto it = hull.rbegin(); it != hull.rend(); ++it) {
        if (it != hull.rbegin()) out << ",";
        out << "(" << it->time << "," << it->offset << ")";
    }
    return out.str();
}

}  // namespace

TimeSynchronizer::TimeSynchronizer(const std::shared_ptr<Device> &localDevice,
                                   const std::shared_ptr<Device> &serverDevice)
    : mServerLoggableId(serverDevice->loggableId()),
      mDriftOffsetPpm(localDevice->timeSyncDriftOffset() - serverDevice->timeSyncDriftOffset()),
      mDriftTolerancePpm(localDevice->timeSyncDriftTolerance() + serverDevice->timeSyncDriftTolerance()),
      mCheckInterval(kDefaultCheckInterval),
      mExpirationTime(kDefaultExpiration) {}

void TimeSynchronizer::newRoundtrip(double localSendSec, double serverSec, double localReceiveSec) {
    ++mRoundTrips;
    mLastLocalSendTime = localSendSec;
    mLastServerTime = serverSec;
    addTopPoint({localSendSec, serverSec - localSendSec});
    addBottomPoint({localReceiveSec, serverSec - localReceiveSec});
}

void TimeSynchronizer::addTopPoint(const Point &p) {
    OXAD_LOG(kLogPoints, "TimeSynchronizer:newTopPoint:point=(%f,%f)", p.time, p.offset);
    while (mTopHull.size() >= 2 && cross(mTopHull[1], mTopHull[0], p) <= 0) mTopHull.pop_front();
    mTopHull.push_front(p);
    mEstimateValid = false;
    if (p.time > mNextTrimTime) {
        mNextTrimTime = p.time + mCheckInterval;
        trimOldPoints();
    }
}

void TimeSynchronizer::addBottomPoint(const Point &p) {
    OXAD_LOG(kLogPoints, "TimeSynchronizer:newBotPoint:point=(%f,%f)", p.time, p.offset);
    while (mBottomHull.size() >= 2 && cross(mBottomHull[1], mBottomHull[0], p) >= 0) mBottomHull.pop_front();
    mBottomHull.push_front(p);
    mEstimateValid = false;
}

void TimeSynchronizer::trimOldPoints() {
    double cutoff = mTopHull.front().time - mExpirationTime;
    trimHull(mTopHull, cutoff, "trimmingTopPoints");
    trimHull(mBottomHull, cutoff, "trimmingBottomPoints");
}

void TimeSynchronizer::computeEstimates() {
    if (mTopHull.size() < 2 || mBottomHull.size() < 2) {
        mEstimateValid = false;
        return;
    }
    if (mEstimateValid) return;
    logHullsIfDue();

    double dA = kNoDistance;
    size_t iA = 0, jA = 0;
    for (size_t i = 0; i < mTopHull.size(); ++i) {
        for (size_t j = 0; j + 1 < mBottomHull.size(); ++j) {
            double d = squaredDistanceToSegment(mTopHull[i], mBottomHull[j], mBottomHull[j + 1]);
            if (d < dA) {
                dA = d;
                iA = i;
                jA = j;
            }
        }
    }
    double dB = kNoDistance;
    size_t wB = 0, jB = 0;
    for (size_t w = 0; w < mBottomHull.size(); ++w) {
        for (size_t j = 0; j + 1 < mTopHull.size(); ++j) {
            double d = squaredDistanceToSegment(mBottomHull[w], mTopHull[j], mTopHull[j + 1]);
            if (d < dB) {
                dB = d;
                wB = w;
                jB = j;
            }
        }
    }
    if (dB < dA) {
        mEstimateTime = (mTopHull[jB].time + mBottomHull[wB].time) / 2;
        mEstimateOffset = (mTopHull[jB].offset + mBottomHull[wB].offset) / 2;
        mDriftEstimatePpm = slopePpm(mTopHull[jB], mTopHull[jB + 1]);
    } else {
        mEstimateTime = (mTopHull[iA].time + mBottomHull[jA].time) / 2;
        mEstimateOffset = (mTopHull[iA].offset + mBottomHull[jA].offset) / 2;
        mDriftEstimatePpm = slopePpm(mBottomHull[jA], mBottomHull[jA + 1]);
    }
    mEstimateValid = true;
    checkForChange();
}

void TimeSynchronizer::checkForChange() {
    if (!mSkewAndDriftLogging || mTopHull.size() < 2 || !mEstimateValid) return;
    bool changed = std::fabs(mEstimateTime - mPrevEstimateTime) > DBL_EPSILON ||
                   std::fabs(mEstimateOffset - mPrevEstimateOffset) > DBL_EPSILON ||
                   std::fabs(mDriftEstimatePpm - mPrevDriftPpm) > kDriftChangePpm;
    mSkewOrDriftChanged = changed;
    if (changed) {
        OXAD_LOG(kLogEstimate,
                 "TimeSyncClient:clientThread:reason=skewOrDriftChange,server=%s,time=%.6f,skewX=%.6f,skewY=%.6f,"
                 "drift=%.6f,reportedDrift=%.6f,numExchanges=%u",
                 mServerLoggableId.c_str(), mTopHull.front().time, mEstimateTime, mEstimateOffset,
                 mDriftEstimatePpm, reportedDrift(), unsigned(mRoundTrips));
    }
    mPrevDriftPpm = mDriftEstimatePpm;
    mPrevEstimateTime = mEstimateTime;
    mPrevEstimateOffset = mEstimateOffset;
}

void TimeSynchronizer::logHullsIfDue() {
    if (mNextHullLogTime == 0) return;
    int64_t now = BootTimeClock::now().time_since_epoch().count();
    if (now < mNextHullLogTime) return;
    OXAD_LOG(kLogEstimate, "TimeSynchronizer:convexHulls:which=top,points=[%s]", hullText(mTopHull).c_str());
    OXAD_LOG(kLogEstimate, "TimeSynchronizer:convexHulls:which=bot,points=[%s]", hullText(mBottomHull).c_str());
    mNextHullLogTime = now + mHullLogInterval * int64_t(kNsPerSec);
}

void TimeSynchronizer::hullLogInterval(int64_t seconds) {
    mHullLogInterval = seconds;
    if (seconds < 0) return;
    mNextHullLogTime = BootTimeClock::now().time_since_epoch().count() + seconds * int64_t(kNsPerSec);
}

double TimeSynchronizer::reportedDrift() const {
    if (std::fabs(mDriftEstimatePpm - mDriftOffsetPpm) > mDriftTolerancePpm) return mDriftOffsetPpm;
    return mDriftEstimatePpm;
}

double TimeSynchronizer::skewAtTimeSec(double t) {
    computeEstimates();
    if (!mEstimateValid) return DBL_MAX;
    return mEstimateOffset + (t - mEstimateTime) * mDriftEstimatePpm / kPpm;
}

double TimeSynchronizer::driftPPM() {
    computeEstimates();
    return mEstimateValid ? reportedDrift() : DBL_MAX;
}

double TimeSynchronizer::driftEstimatePPM() {
    computeEstimates();
    return mEstimateValid ? mDriftEstimatePpm : DBL_MAX;
}

int64_t TimeSynchronizer::commonTimeFromLocalTimeNs(int64_t localNs) {
    if (mRoundTrips == 0) {
        OXAD_LOG(kLogNoRoundTrips, "TimeSynchronizer:commonTimeFromLocalTimeNs:no round trips");
        return 0;
    }
    computeEstimates();
    if (!mEstimateValid) return 0;
    double skewNs = skewAtTimeSec(mLastLocalSendTime) * kNsPerSec;
    int64_t baseNs = saturatingInt64(mLastServerTime * kNsPerSec);
    return commonTimeFromLocalTimeNs(localNs, baseNs, skewNs, driftPPM());
}

int64_t TimeSynchronizer::commonTimeFromLocalTimeNs(int64_t localNs, int64_t baseNs, double skewNs, double driftPpm) {
    return baseNs + saturatingInt64((double(localNs) + skewNs - double(baseNs)) / (1.0 - driftPpm * 1e-6));
}

int64_t TimeSynchronizer::localTimeFromCommonTimeNs(int64_t commonNs, int64_t baseNs, double skewNs, double driftPpm) {
    return commonNs - saturatingInt64(skewNs) - saturatingInt64(double(commonNs - baseNs) * driftPpm * 1e-6);
}

void TimeSynchronizer::clear() {
    mTopHull.clear();
    mBottomHull.clear();
    mRoundTrips = 0;
    mEstimateTime = 0;
    mEstimateOffset = 0;
    mDriftEstimatePpm = 0;
    mEstimateValid = false;
    mCheckInterval = kDefaultCheckInterval;
    mExpirationTime = kDefaultExpiration;
    mNextTrimTime = 0;
    mPrevDriftPpm = 0;
    mPrevEstimateTime = 0;
    mPrevEstimateOffset = 0;
    mLastTimeSyncServerTimestamp.store(0);
    mLastLocalSendTime = 0;
    mLastServerTime = 0;
}

}  // namespace Oxad
