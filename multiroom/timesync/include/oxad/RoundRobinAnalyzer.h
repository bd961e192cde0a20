// A field measurement carried by the time-sync client: in a bonded cluster of
// eligible speakers, under the slot-length experiment, a reference
// synchroniser learns from every round trip while five copies of it learn
// only in every 2nd to 6th test slot; their distance from the reference says
// how much accuracy a round-robin schedule costs. While a test is prepared or
// running the client keeps one slot per cycle so the reference sees every
// exchange. Runs on the client thread, except clear().
#ifndef OXAD_ROUNDROBINANALYZER_H
#define OXAD_ROUNDROBINANALYZER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oxaengine_export.h"

namespace Oxad {

class Device;
class DeviceCluster;
class TimeSynchronizer;

class OXA_EXPORT RoundRobinAnalyzer {
public:
    struct Synchronizer {
        uint32_t period;
        std::shared_ptr<TimeSynchronizer> synchronizer;
    };

    // Where the analyzer reads the wall clock (µs since the epoch) and the
    // experiments' treatments (false: no experiment manager). The defaults
    // read the system clock and the locator's experiment manager.
    struct Sources {
        std::function<int64_t()> wallNowUs;
        std::function<bool(const std::string &experiment, std::string *treatment)> treatment;
    };

    static const char kRapidExchangeExperiment[];
    static const char kSlotLengthExperiment[];

    RoundRobinAnalyzer();
    explicit RoundRobinAnalyzer(Sources sources);

    bool isTestEnabled();
    void prepareTest();
    void startTest();
    void recordMetrics();

    void onSynchronizerChanged(std::shared_ptr<TimeSynchronizer> synchronizer, std::shared_ptr<Device> client,
                               std::shared_ptr<Device> server);
    void onTupleChanged(std::shared_ptr<DeviceCluster> cluster);
    void onNewRoundTrip(double time1S, double time2S, double time3S);
    bool alwaysOnTimeSyncRequired() const { return mState != kIdle; }
    void clear();

    static int rapidExchangeLengthForTreatment(const std::string &treatment);
    static std::chrono::seconds slotLengthForTreatment(const std::string &treatment);

    // For diagnostics and tests.
    int32_t state() const { return mState; }
    uint32_t slotCounter() const { return mSlotCounter; }
    const std::string &testSessionId() const { return mTestSessionId; }
    std::shared_ptr<TimeSynchronizer> referenceSynchronizer() const { return mReferenceSynchronizer; }
    const std::vector<Synchronizer> &testSynchronizers() const { return mTestSynchronizers; }

    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kPrepared = 1;
    static constexpr int32_t kRunning = 2;

private:
    bool readTreatment(const std::string &experiment, std::string *treatment) const;
    int64_t wallNowUs() const;
    int64_t nextSlotEndUs(int64_t nowUs) const;
    void dropSynchronizers();

    Sources mSources;
    bool mTestEnabled = false;
    int32_t mState = kIdle;
    std::shared_ptr<TimeSynchronizer> mReferenceSynchronizer;
    std::vector<Synchronizer> mTestSynchronizers;
    std::shared_ptr<DeviceCluster> mCluster;
    std::shared_ptr<Device> mClient;
    std::shared_ptr<Device> mServer;
    uint32_t mSlotCounter = 0;
    std::string mTestSessionId;
    int64_t mTestStartTime = 0;
    int64_t mNextMinuteTime = 0;
    int64_t mNextReportTime = 0;
    uint32_t mMetricsCount = 0;
    std::string mRapidExchangeTreatment;
    int32_t mRapidExchangeLengthMin = 0;
    int64_t mStartTestTime = 0;
    std::string mSlotLengthTreatment;
    int64_t mSlotLengthS = 0;
    int64_t mSlotEndTime = 0;
    int64_t mLastEnableCheckTime;
    int32_t mReportingPeriodMin = 2147483647;
};

}  // namespace Oxad

#endif
