// An OS interface for tests and benchmarks of the engine: it records log
// lines and metrics, counts OS wake locks, keeps a local clock with a
// settable offset and skew, puts the settings directory under $PORT_ROOT,
// and gives real alarm timers on timerfd. Its boot-time clock can be moved
// forward to stand for a suspend, which brings boot-time alarms due; a test
// can also hold the boot-time and the common clock, so that deadlines on
// them pass only when it moves them, whatever the machine's speed. The
// Wi-Fi frequency, signal strength and device type are the test's to set.
#ifndef OXAD_TESTING_TESTOSINTERFACE_H
#define OXAD_TESTING_TESTOSINTERFACE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oxad/BootTimeClock.h"
#include "oxad/OSInterface.h"
#include "oxad/testing/RecordingLocalSink.h"

namespace Oxad {
namespace test {

class AlarmService;

// CLOCK_BOOTTIME plus an offset that only grows; or, while held, a reading
// that only the test moves.
class MovableBootClock : public BootTimeClock {
public:
    explicit MovableBootClock(std::shared_ptr<AlarmService> alarms);
    // Moves the clock forward, as a suspend of that length would, and
    // re-arms every boot-time alarm for its new real deadline.
    void advance(std::chrono::nanoseconds by);
    // Stops the clock where it stands: from now on it moves only by
    // advance(), and a boot-time alarm is due once it has been moved to it.
    void hold();
    // Lets it run again from where it stands.
    void release();
    bool held() const { return mHeld; }
    int64_t offsetNs() const { return mOffsetNs; }
    int64_t nowNs() const;
    // Where an alarm that the calling thread starts now counts from: the
    // reading the thread took last, when the clock has been moved since (a
    // sleep measured before a move and started after it counts from the
    // reading it was measured from), else the clock as it stands.
    int64_t alarmBaseNs() const;
    // The real CLOCK_BOOTTIME reading.
    static int64_t realNs();

protected:
    time_point read() override;
    void reportSupport() override {}

private:
    std::shared_ptr<AlarmService> mAlarms;
    mutable std::mutex mMutex;
    std::atomic<int64_t> mOffsetNs{0};
    std::atomic<bool> mHeld{false};
    std::atomic<int64_t> mHeldAtNs{0};
    // Counts the moves.
    std::atomic<uint64_t> mGeneration{0};
};

struct LogRecord {
    int level;
    std::string text;
};

struct PlaybackFailure {
    std::string messageId;
    std::string contentId;
    std::string clusterId;
    std::string reason;
    int code;
};

struct MetricRecord {
    enum Kind { Counter, Timer, Tavira } kind;
    std::string program;
    std::string source;
    std::string name;
    int64_t value;
    std::map<std::string, std::string> dimensions;
    metrics::TaviraIDs id;
};

class TestOSInterface : public OSInterface {
public:
    TestOSInterface();
    ~TestOSInterface() override;

    // --- OSInterface ---
    void log(LogLevel level, const char *format, ...) override __attribute__((format(printf, 3, 4)));
    // Kept among the log lines as "<group>:<text>" at level 3.
    void logGroupMetric(const std::string &group, const char *format, ...) override
        __attribute__((format(printf, 3, 4)));
    void recordCounterMetric(const std::string &program, const std::string &source, const std::string &name,
                             int count, const std::map<std::string, std::string> &dimensions,
                             const metrics::TaviraIDs &id) override;
    void recordTimerMetric(const std::string &program, const std::string &source, const std::string &name,
                           int64_t value, const std::map<std::string, std::string> &dimensions,
                           const metrics::TaviraIDs &id) override;
    void recordTaviraMetric(const metrics::TaviraIDs &id, const std::string &name, int64_t value,
                            const std::map<std::string, std::string> &dimensions) override;
    void acquireWakeLock(const std::string &name) override;
    void releaseWakeLock(const std::string &name) override;
    std::shared_ptr<OSAlarmTimer> alarmTimer(AlarmClockType type) override;
    bool supportsNetworkEventWake() override { return mNetworkEventWake; }
    bool isFeatureEnabled(Feature feature) override;
    std::string getWritableSettingsDirectory() override;
    int getDeviceIdleTime() override { return mDeviceIdleSeconds; }
    int getWifiFrequency() override { return mWifiFrequency; }
    float getRSSI() override { return mRssi; }
    std::string getDeviceTypeId() override;
    SplitbenchInfo getSplitbenchInfo() override;
    long long currentLocalTimeNs() override;
    long long currentCommonTimeNs() override;
    // Conversions through the estimate last published, as the device's
    // common clock does; the identity before any publication.
    long long localTimeFromCommonTimeNs(long long commonNs) override;
    void onNewSkewAndDriftAt(long long time, double skew, double drift) override;
    void timeSynchronized(bool synchronized) override;
    // Tuning overrides from the system properties under $PORT_ROOT, as the
    // device adapter reads them.
    bool isDropoutForced() override;
    int getMaxPlaybackPausedSecOverride() override;
    int getServerSwapIdleThresholdSecOverride() override;
    int mediaStackModeOverride() override;
    bool shouldUseDemuxedDataSource() override;
    bool shouldReuseFetcherForSeek() override;
    bool isRoundRobinAnalysisEnabled() override;
    std::string timeSyncDebugParams() override;
    std::string smoothMovePartner() override;
    int getTimeSyncRapidExchangeSlotsPerCycleOverride() override;
    int getTimeSyncMaintenanceSlotsPerCycleOverride() override;
    int getTimeSyncSlotLengthMsOverride() override;
    int getTimeSyncRapidExchangeThresholdOverride() override;
    long long commonTimeFromLocalTimeNs(long long localNs) override;
    // The local player: a recording sink per stream while sinks are
    // offered (see offerLocalSinks), none otherwise.
    std::shared_ptr<LocalSink> audioSink(const DownloadAudioInfo &info, const std::string &localUrl) override;
    std::list<Output::Encoding> supportedAudioEncodings(ClientId client) override;
    int cacheEntryMsToBufferOverride() override { return mCacheEntryMsOverride; }
    int getHybridPipelineMode() override { return mHybridPipelineMode; }
    // The platform's default, counted.
    OutputAudioFormat getBestOutputAudioFormat() override;
    bool isPlayerPlaying(const std::string &contentId) override;
    // Kept as "<messageId>,<contentId>,<playing>,<type>".
    void setPlaylistType(const std::string &messageId, const std::string &contentId, bool playing,
                         const std::string &playlistType) override;
    bool highBitrateFlacSupported() override { return mHighBitrateFlac; }
    // Kept as "<messageId>,<contentId>,<clusterId>".
    void onFirstByteRead(const std::string &messageId, const std::string &contentId,
                         const std::string &clusterId) override;
    void onStreamMetadataExtracted(const std::string &messageId, const std::string &contentId,
                                   const std::map<std::string, std::string> &metadata) override;
    // Kept in order: "lumora=1", "lumora=0" and "activeClient=<id>".
    void setLumoraMappingActive(bool active) override;
    void onActiveClientIdChanged(ClientId id) override;
    std::vector<std::string> playerModeChanges() const;

    // --- what a test sets ---
    void setHybridPipelineMode(int mode) { mHybridPipelineMode = mode; }
    // The content the local player reports as playing.
    void setPlayerPlaying(const std::string &contentId);
    int bestOutputFormatQueries() const { return mBestOutputFormatQueries; }
    std::vector<std::string> playlistTypes() const;
    std::vector<std::string> firstBytesRead() const;
    std::vector<std::map<std::string, std::string>> streamMetadata() const;
    void offerLocalSinks(bool offer) { mOfferLocalSinks = offer; }
    // The sinks handed out, in order.
    std::vector<std::shared_ptr<RecordingLocalSink>> localSinks() const;
    void setSupportedAudioEncodings(const std::list<Output::Encoding> &encodings);
    void setCacheEntryMsOverride(int ms) { mCacheEntryMsOverride = ms; }
    void setHighBitrateFlacSupported(bool supported) { mHighBitrateFlac = supported; }
    void setAlarmTimersAvailable(bool available) { mAlarmsAvailable = available; }
    void setNetworkEventWake(bool supported) { mNetworkEventWake = supported; }
    void setFeature(Feature feature, bool on);
    void onPlaybackFailed(const std::string &messageId, const std::string &contentId, const std::string &clusterId,
                          const std::string &reason, int code, int flags) override;
    void setDeviceIdleSeconds(int seconds) { mDeviceIdleSeconds = seconds; }
    void setSplitbenchInfo(const SplitbenchInfo &info);
    // Called with every published estimate, as a device adapter hands it
    // on to the common clock of other processes.
    void setPublishHook(std::function<void(long long time, double skew, double drift)> hook);
    // Local clock = steady reading * (1 + skew) + offset.
    void setLocalClock(int64_t offsetNs, double skew);
    // The monotonic-clock reading at which the running local clock shows
    // `localNs`.
    long long steadyFromLocalTimeNs(long long localNs) const;
    // Stops the boot-time and the local (so the common) clock where they
    // stand; deadlines on them then pass only when the test moves them.
    void holdClocks();
    // Moves both clocks forward, held or running.
    void moveClocks(std::chrono::nanoseconds by);
    // Lets both run again from where they stand.
    void releaseClocks();
    bool clocksHeld() const { return mLocalHeld; }
    void setWifiFrequency(int megahertz) { mWifiFrequency = megahertz; }
    void setRssi(float dbm) { mRssi = dbm; }
    void setDeviceTypeId(const std::string &type);

    // --- what a test reads ---
    std::vector<LogRecord> logs() const;
    bool logged(const std::string &needle, int level = -1) const;
    size_t countLogged(const std::string &needle) const;
    bool waitForLog(const std::string &needle, std::chrono::milliseconds limit = std::chrono::seconds(3)) const;
    std::string dumpLogs() const;
    void clearLogs();
    std::vector<MetricRecord> metrics() const;
    std::vector<PlaybackFailure> playbackFailures() const;
    void clearMetrics();
    std::vector<MetricRecord> metricsNamed(const std::string &name) const;
    bool waitForMetric(const std::string &name, std::chrono::milliseconds limit = std::chrono::seconds(3)) const;
    // Outstanding acquisitions of an OS wake lock, and how many there were.
    int osWakeLockHeld(const std::string &name) const;
    int osWakeLockAcquisitions(const std::string &name) const;
    // Every estimate published, and every synchronised report, in order.
    struct Estimate {
        long long time;
        double skew;
        double drift;
    };
    std::vector<Estimate> publishedEstimates() const;
    std::vector<bool> timeSynchronizedReports() const;

    MovableBootClock &bootClock() { return *mBootClock; }
    std::shared_ptr<MovableBootClock> bootClockPtr() { return mBootClock; }

private:
    long long runningLocalTimeNs() const;

    mutable std::mutex mMutex;
    std::vector<LogRecord> mLogs;
    std::vector<MetricRecord> mMetrics;
    std::vector<PlaybackFailure> mPlaybackFailures;
    std::map<std::string, int> mOsWakeLocks;
    std::map<std::string, int> mOsWakeLockAcquisitions;
    std::map<int, bool> mFeatures;
    SplitbenchInfo mSplitbenchInfo;
    std::vector<Estimate> mEstimates;
    std::function<void(long long, double, double)> mPublishHook;
    std::vector<bool> mSynchronizedReports;
    std::atomic<bool> mAlarmsAvailable{true};
    std::atomic<bool> mNetworkEventWake{false};
    std::atomic<int> mDeviceIdleSeconds{0};
    std::atomic<int64_t> mLocalOffsetNs{0};
    std::atomic<double> mLocalSkew{0.0};
    std::atomic<bool> mHasEstimates{false};
    std::atomic<bool> mLocalHeld{false};
    std::atomic<int64_t> mLocalHeldAtNs{0};
    std::atomic<int> mWifiFrequency{0};
    std::atomic<float> mRssi{0.0f};
    std::string mDeviceTypeId;
    std::shared_ptr<AlarmService> mAlarms;
    std::shared_ptr<MovableBootClock> mBootClock;
    std::atomic<bool> mOfferLocalSinks{false};
    std::vector<std::shared_ptr<RecordingLocalSink>> mLocalSinks;
    bool mEncodingsSet = false;
    std::list<Output::Encoding> mEncodings;
    std::atomic<int> mCacheEntryMsOverride{-1};
    std::atomic<bool> mHighBitrateFlac{false};
    std::atomic<int> mHybridPipelineMode{0};
    std::atomic<int> mBestOutputFormatQueries{0};
    std::string mPlayerPlaying;
    std::vector<std::string> mPlaylistTypes;
    std::vector<std::string> mFirstBytes;
    std::vector<std::map<std::string, std::string>> mStreamMetadata;
    std::vector<std::string> mPlayerModeChanges;
};

// Registers an OS interface and its boot clock in the locator, with a
// wake-lock manager and a running timer manager, the way the engine object
// fills the slots; empties them again when it goes.
class EngineRuntime {
public:
    explicit EngineRuntime(bool runTimers = true);
    ~EngineRuntime();
    EngineRuntime(const EngineRuntime &) = delete;
    EngineRuntime &operator=(const EngineRuntime &) = delete;

    TestOSInterface &os() { return *mOs; }

private:
    std::unique_ptr<TestOSInterface> mOs;
};

}  // namespace test
}  // namespace Oxad

#endif
