/*
 * Measures how far the common-clock estimate drifts when fewer round trips are used. A reference
 * synchronizer takes all round trips from preparation on; after a warm-up, copies of it are made
 * that take round trips in every 2nd to 6th time slot, and their common time is compared with the
 * reference in logs and metrics. The state goes from kIdle to kPrepared to kRunning, and a change
 * of devices, cluster or treatment sends it back to kIdle. Round trips drive all timing, as there
 * is no timer here. The methods take no lock, so calls must not overlap.
 */
#include "oxad/RoundRobinAnalyzer.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "oxad/BootTimeClock.h"
#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/SplitbenchManager.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/TimeSynchronizer.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {

constexpr int kLogFailure = 1;
constexpr int kLogStep = 3;
constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kUsPerSec = 1000000;
constexpr int64_t kUsPerMs = 1000;
constexpr int64_t kNsPerMin = 60 * kNsPerSec;
constexpr int64_t kEnableRecheckNs = 900 * kNsPerSec;
constexpr int32_t kReportingPeriodMin = 15;
constexpr size_t kMinEligibleDevices = 2;
constexpr uint32_t kTestPeriods[] = {2, 3, 4, 5, 6};
constexpr int kDefaultRapidExchangeMin = 5;
// Slot lengths whose end in µs (and the milliseconds of the slot grid) would
// not fit a signed 64-bit number: such a test runs as one endless slot.
constexpr int64_t kLongestDividedSlotS = std::numeric_limits<int64_t>::max() / kUsPerSec / 2;

const std::set<std::string> &eligibleTypes() {
    static const std::set<std::string> types = {"Q7N4XK2PLM8RT3", "R9D2WQ6HZT4KV1", "M5T8PJ3QXW2NB6", "V3K9RB7TQ2XL5",
                                                "W8F3NC5VJQ7ZH2"};
    return types;
}

// A null device counts as not eligible, so the function can be applied to a device list without a
// separate check.
bool isEligible(const std::shared_ptr<Device> &device) {
    return device && eligibleTypes().count(device->type()) != 0;
}

int64_t bootNowNs() { return BootTimeClock::now().time_since_epoch().count(); }

int64_t localNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentLocalTimeNs() : 0;
}

int64_t systemNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns false and leaves *treatment untouched while no manager is registered, which
// isTestEnabled() takes as "not known yet".
bool locatorTreatment(const std::string &experiment, std::string *treatment) {
    auto manager = Vp::get(Vp::mwlbm);
    if (!manager) return false;
    *treatment = manager->treatmentForSplitbench(experiment);
    return true;
}

// The next wall-clock multiple of `periodS` seconds after `nowUs`.
int64_t nextBoundaryUs(int64_t nowUs, int64_t periodS) {
    // Whole seconds are rounded up to the multiple and the fraction of nowUs is kept: at 125.4 s
    // with a period of 60 s, 125 % 60 is 5, so 55 s are added and the result is 180.4 s. Exactly
    // on a multiple, a full period is added.
    int64_t seconds = nowUs / kUsPerSec;
    return nowUs + (periodS - seconds % periodS) * kUsPerSec;
}

}  // namespace

const char RoundRobinAnalyzer::kRapidExchangeExperiment[] = "OXA_TIME_SYNC_RAPID_EXCHANGE_321141";
const char RoundRobinAnalyzer::kSlotLengthExperiment[] = "OXA_TIME_SYNC_SLOT_LENGTH_321148";

RoundRobinAnalyzer::RoundRobinAnalyzer() : RoundRobinAnalyzer(Sources()) {}

// Sources left empty get the system clock and the locator's manager. Starting the check time at
// now puts the first recheck from onNewRoundTrip() 15 minutes after construction.
RoundRobinAnalyzer::RoundRobinAnalyzer(Sources sources) : mSources(std::move(sources)), mLastEnableCheckTime(bootNowNs()) {
    if (!mSources.wallNowUs) mSources.wallNowUs = systemNowUs;
    if (!mSources.treatment) mSources.treatment = locatorTreatment;
}

bool RoundRobinAnalyzer::readTreatment(const std::string &experiment, std::string *treatment) const {
    return mSources.treatment(experiment, treatment);
}

int64_t RoundRobinAnalyzer::wallNowUs() const { return mSources.wallNowUs(); }

int RoundRobinAnalyzer::rapidExchangeLengthForTreatment(const std::string &treatment) {
    static const std::map<std::string, int> minutes = {{SplitbenchManager::kTreatment1, 15},
                                                       {SplitbenchManager::kTreatment2, 30},
                                                       {SplitbenchManager::kTreatment3, 60},
                                                       {SplitbenchManager::kTreatment4, 5}};
    auto it = minutes.find(treatment);
    return it == minutes.end() ? kDefaultRapidExchangeMin : it->second;
}

std::chrono::seconds RoundRobinAnalyzer::slotLengthForTreatment(const std::string &treatment) {
    static const std::map<std::string, int64_t> seconds = {{SplitbenchManager::kTreatment1, 1},
                                                           {SplitbenchManager::kTreatment2, 5},
                                                           {SplitbenchManager::kTreatment3, 10},
                                                           {SplitbenchManager::kTreatment4, 15}};
    auto it = seconds.find(treatment);
    // A treatment outside the table gets the largest value, which the slot calculations treat as
    // one endless slot. Slot 0 then never ends, and all test synchronizers take the same round
    // trips as the reference.
    return std::chrono::seconds(it == seconds.end() ? std::numeric_limits<int64_t>::max() : it->second);
}

// More than a query: it updates mTestEnabled, which gates onNewRoundTrip(), and the time of the
// last check. The test needs an eligible client and at least two eligible devices in the cluster;
// the server's type is not looked at by itself.
bool RoundRobinAnalyzer::isTestEnabled() {
    std::string treatment;
    if (!readTreatment(kSlotLengthExperiment, &treatment)) {
        // Returning before mLastEnableCheckTime moves means that, once the recheck is due, each
        // further round trip in kIdle asks again instead of waiting another 15 minutes.
        mTestEnabled = false;
        return false;
    }
    if (TimeSyncDebugConfig::disableSplitbench()) return false;
    mLastEnableCheckTime = bootNowNs();
    mTestEnabled = false;
    if (!isEligible(mClient) || !mCluster) return false;
    auto devices = mCluster->devices();
    size_t eligible = size_t(std::count_if(devices.begin(), devices.end(), isEligible));
    if (eligible < kMinEligibleDevices) return false;
    mTestEnabled = treatment != SplitbenchManager::kControl && treatment != SplitbenchManager::kUnavailable;
    return mTestEnabled;
}

void RoundRobinAnalyzer::prepareTest() {
    // isTestEnabled() stands first so that its updates happen even when a later condition stops
    // the preparation. Requiring kIdle keeps a prepared or running test from being restarted here.
    if (!isTestEnabled() || !mCluster || !mClient || !mServer || mState != kIdle) return;
    readTreatment(kRapidExchangeExperiment, &mRapidExchangeTreatment);
    readTreatment(kSlotLengthExperiment, &mSlotLengthTreatment);
    mRapidExchangeLengthMin = rapidExchangeLengthForTreatment(mRapidExchangeTreatment);
    // The warm-up is counted in boot time, so wall-clock changes do not affect it. For 15 minutes,
    // 15 * 60,000,000,000 ns are added.
    mStartTestTime = bootNowNs() + mRapidExchangeLengthMin * kNsPerMin;
    mSlotLengthS = slotLengthForTreatment(mSlotLengthTreatment).count();
    mReportingPeriodMin = kReportingPeriodMin;
    // The limit is tested before multiplying, because the endless length times 1,000,000 would
    // overflow. This first end is simply now plus the length; nextSlotEndUs() puts later ones on a
    // wall-clock grid.
    mSlotEndTime = mSlotLengthS > kLongestDividedSlotS ? std::numeric_limits<int64_t>::max()
                                                        : wallNowUs() + mSlotLengthS * kUsPerSec;
    mState = kPrepared;
    mReferenceSynchronizer = std::make_shared<TimeSynchronizer>(mClient, mServer);
    mReferenceSynchronizer->enableSkewAndDriftLogging(false);
    OXAD_LOG(kLogStep, "RoundRobinAnalyzer:prepareTest:preparing, rapidExch:(%s, %d), slotLength:(%s, %d)",
             mRapidExchangeTreatment.c_str(), int(mRapidExchangeLengthMin), mSlotLengthTreatment.c_str(),
             int32_t(mSlotLengthS));
}

void RoundRobinAnalyzer::onSynchronizerChanged(std::shared_ptr<TimeSynchronizer>, std::shared_ptr<Device> client,
                                               std::shared_ptr<Device> server) {
    OXAD_LOG(kLogStep,
             "RoundRobinAnalyzer:onSynchronizerChanged:change mState/mServer/mClient. prepareTest should only prepare "
             "the test when the splitbench treatment is initialized.");
    // prepareTest() does nothing outside kIdle, so the state is reset first. The synchronizer
    // passed in is not used: the reference is built from the two devices.
    mState = kIdle;
    mClient = std::move(client);
    mServer = std::move(server);
    prepareTest();
}

void RoundRobinAnalyzer::onTupleChanged(std::shared_ptr<DeviceCluster> cluster) {
    if (cluster == mCluster) {
        // An unchanged cluster leaves a prepared or running test alone, but gives an idle analyzer
        // another chance, since the treatment or the member list may have changed.
        if (mState == kIdle) prepareTest();
        return;
    }
    mCluster = std::move(cluster);
    if (!mCluster && mState != kIdle) {
        OXAD_LOG(kLogStep, "RoundRobinAnalyzer:onTupleChanged:not in tuple, stopping test");
        mState = kIdle;
        dropSynchronizers();
        return;
    }
    OXAD_LOG(kLogStep, "RoundRobinAnalyzer:onTupleChanged:joined tuple, checking whether to prepare test");
    // A test belongs to one cluster, whose id goes into its metrics, so moving to another one
    // starts over with a new warm-up.
    mState = kIdle;
    prepareTest();
}

void RoundRobinAnalyzer::onNewRoundTrip(double time1S, double time2S, double time3S) {
    // While idle, the conditions are looked at again every 15 minutes of boot time at most from
    // here, and only when a round trip arrives.
    if (mState == kIdle && bootNowNs() >= mLastEnableCheckTime + kEnableRecheckNs) prepareTest();
    if (!mTestEnabled || !mReferenceSynchronizer) return;
    // The reference is fed before the state is examined, so the copies made by startTest() already
    // contain this round trip. The return after startTest() then keeps them from receiving it
    // twice.
    mReferenceSynchronizer->newRoundtrip(time1S, time2S, time3S);
    if (mState == kPrepared) {
        if (bootNowNs() > mStartTestTime) startTest();
        return;
    }
    if (mState != kRunning) return;
    for (auto &test : mTestSynchronizers) {
        // Slot 0 feeds all test synchronizers; slot 4 feeds periods 2 and 4, slot 6 feeds 2, 3 and
        // 6, and slot 7 none.
        if (mSlotCounter % test.period == 0) test.synchronizer->newRoundtrip(time1S, time2S, time3S);
    }
    int64_t now = wallNowUs();
    // The round trip that finds the slot over still counted for the old slot. The counter moves by
    // one however much time has passed, so a long pause without round trips is one step.
    if (now > mSlotEndTime) {
        mSlotCounter += 1;
        mSlotEndTime = nextSlotEndUs(now);
    }
    if (mNextMinuteTime < now || now >= mNextReportTime) recordMetrics();
}

int64_t RoundRobinAnalyzer::nextSlotEndUs(int64_t nowUs) const {
    if (mSlotLengthS > kLongestDividedSlotS) return std::numeric_limits<int64_t>::max();
    int64_t slotMs = mSlotLengthS * 1000;
    // Rounds up to a multiple of the slot length in wall-clock milliseconds. With 5 s slots and
    // now at 12,300,000 µs, 12,300 % 5,000 is 2,300, so 2,700 ms are added and the slot ends at
    // 15,000,000 µs.
    return nowUs + (slotMs - (nowUs / kUsPerMs) % slotMs) * kUsPerMs;
}

void RoundRobinAnalyzer::startTest() {
    mTestSynchronizers.clear();
    for (uint32_t period : kTestPeriods) {
        // Copying carries over hulls and estimate, so the tests start level with the reference and
        // later differences come from the round trips they skip.
        auto copy = std::make_shared<TimeSynchronizer>(*mReferenceSynchronizer);
        copy->enableSkewAndDriftLogging(false);
        mTestSynchronizers.push_back({period, copy});
    }
    mTestSessionId = CommonUtil::newUUID();
    // Elapsed test time is taken from the boot clock, while the minute and report marks below
    // follow the wall clock.
    mTestStartTime = bootNowNs();
    mSlotCounter = 0;
    mMetricsCount = 0;
    mState = kRunning;
    int64_t now = wallNowUs();
    mNextMinuteTime = nextBoundaryUs(now, 60);
    mNextReportTime = nextBoundaryUs(now, int64_t(mReportingPeriodMin) * 60);
    OXAD_LOG(kLogStep,
             "RoundRobinAnalyzer:startTest:rapidExchangeLength:%d, slotLength:%d, tupleId:%s, serverType:%s, "
             "testSessionId:%s",
             int(mRapidExchangeLengthMin), int32_t(mSlotLengthS), mCluster ? mCluster->clusterId().c_str() : "",
             mServer ? mServer->type().c_str() : "", mTestSessionId.c_str());
}

void RoundRobinAnalyzer::recordMetrics() {
    if (mState != kRunning) {
        OXAD_LOG(kLogFailure, "RoundRobinAnalyzer:recordMetrics:test not started");
        return;
    }
    mMetricsCount += 1;
    const std::string tupleId = mCluster ? mCluster->clusterId() : std::string();
    const std::string serverType = mServer ? mServer->type() : std::string();
    const int64_t testSeconds = (bootNowNs() - mTestStartTime) / kNsPerSec;
    // The local time is sampled once and used for all synchronizers; separate readings would add
    // the time between the calls to the deltas.
    const int64_t local = localNowNs();
    const int64_t referenceUs = mReferenceSynchronizer->commonTimeFromLocalTimeNs(local) / 1000;
    std::map<std::string, std::string> metadata = {
        {"timeSinceSessionStartS", std::to_string(testSeconds)},
        {"testSessionId", mTestSessionId},
        {"tupleId", tupleId},
        {"remoteDeviceType", serverType},
        {"totalExchangesRef", std::to_string(mReferenceSynchronizer->totalRoundTrips())},
        {"rapidExchangeLengthMin", std::to_string(mRapidExchangeLengthMin)},
        {"slotLengthS", std::to_string(mSlotLengthS)},
        {"commonTimeNs", std::to_string(referenceUs)},
        {"systemClockTimeSinceEpochUS", std::to_string(wallNowUs())},
    };
    std::string comparison = std::to_string(referenceUs);
    std::string exchanges = std::to_string(mReferenceSynchronizer->totalRoundTrips());
    const int64_t now = wallNowUs();
    // Decided once before the loop, so that one report covers all the test periods even if the
    // mark passes meanwhile.
    const bool report = mNextReportTime < now;
    OSInterface *osi = Vp::mosi;
    for (auto &test : mTestSynchronizers) {
        // Both sides are cut to microseconds before subtracting: 5,000,250,000 ns against a
        // reference of 5,000,000,000 ns gives 250. A synchronizer without an estimate returns 0,
        // which makes the delta minus the whole reference time.
        int64_t delta = test.synchronizer->commonTimeFromLocalTimeNs(local) / 1000 - referenceUs;
        // The map is shared by the whole loop, and the keys that depend on the test are
        // overwritten on each pass before the metric is recorded.
        metadata["deltaUs"] = std::to_string(delta);
        metadata["totalExchangesTest"] = std::to_string(test.synchronizer->totalRoundTrips());
        metadata["MTest"] = std::to_string(test.period);
        comparison += "," + std::to_string(delta);
        exchanges += "," + std::to_string(test.synchronizer->totalRoundTrips());
        if (report && osi) {
            osi->recordCounterMetric("oxad", "TimeSynchronization", "LPMTupleComparison", 1, metadata,
                                     metrics::TaviraIDs("", ""));
        }
    }
    // The log line has its own one-minute schedule, apart from the 15-minute metric, so a call may
    // do one, the other or both.
    if (wallNowUs() >= mNextMinuteTime) {
        OXAD_LOG(kLogStep,
                 "RoundRobinAnalyzer:recordMetrics:commonTimeAndDeltaUs:%s, exchanges:%s, tupleId:%s, serverType:%s, "
                 "sessionId:%s, testS:%d, rapidExchMin:%d, slotLengthS:%d",
                 comparison.c_str(), exchanges.c_str(), tupleId.c_str(), serverType.c_str(), mTestSessionId.c_str(),
                 int(testSeconds), int(mRapidExchangeLengthMin), int32_t(mSlotLengthS));
        mNextMinuteTime = nextBoundaryUs(wallNowUs(), 60);
    }
    if (report) mNextReportTime = nextBoundaryUs(wallNowUs(), int64_t(mReportingPeriodMin) * 60);
    std::string rapid, slot;
    readTreatment(kRapidExchangeExperiment, &rapid);
    readTreatment(kSlotLengthExperiment, &slot);
    // Treatments are compared here, at the pace of the log and report marks rather than for each
    // round trip. This comes last because prepareTest() may replace the reference synchronizer
    // used above.
    if (rapid != mRapidExchangeTreatment || slot != mSlotLengthTreatment) {
        mState = kIdle;
        mRapidExchangeTreatment = rapid;
        mSlotLengthTreatment = slot;
        prepareTest();
    }
}

void RoundRobinAnalyzer::dropSynchronizers() {
    mReferenceSynchronizer.reset();
    mTestSynchronizers.clear();
}

// Treatments and the last check time are kept. Until the devices and the cluster have been
// supplied again, prepareTest() declines, and onNewRoundTrip() stops at the missing reference
// synchronizer.
void RoundRobinAnalyzer::clear() {
    mState = kIdle;
    dropSynchronizers();
    mCluster.reset();
    mClient.reset();
    mServer.reset();
}

}  // namespace Oxad
