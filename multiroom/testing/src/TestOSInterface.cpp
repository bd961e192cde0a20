/*
 * Plays the operating system for the engine in tests: it records what the engine reports, answers
 * its questions from values a test has set, and offers clocks that can be moved, held and
 * released. Moves of the boot clock are passed on to the alarm service. Local time is steady time
 * with a skew and an offset, and common time follows from the latest published estimate. Recorded
 * lists are guarded by mMutex and handed out as copies. EngineRuntime puts the interface and the
 * managers into Vp, and on its way out waits for engine threads before letting the interface go.
 */
#include "oxad/testing/TestOSInterface.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AlarmService.h"
#include "oxad/SuspendSafeThread.h"
#include "oxad/SystemProperties.h"
#include "oxad/TimeSynchronizer.h"
#include "oxad/Timer.h"
#include "oxad/Vp.h"
#include "oxad/WakeLock.h"
#include "port/port_fs.h"
#include "port/port_path.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace test {
namespace {
constexpr size_t kLogBufferSize = 2048;
constexpr int kGroupMetricLevel = 3;
constexpr int64_t kNsPerSecond = 1000000000LL;
constexpr const char *kSettingsDirectory = "/data/oxad/";
// Long enough for a fetcher on a busy machine to finish its last chunk; a
// thread still running then is taken to be stuck.
constexpr std::chrono::milliseconds kEngineThreadsLimit{10000};

__attribute__((format(printf, 1, 0))) std::string formatted(const char *format, va_list args) {
    char buffer[kLogBufferSize];
    // vsnprintf cuts text that does not fit, so a message keeps at most 2047 characters; only a
    // negative result counts as failure.
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    return n < 0 ? std::string("Message conversion failed") : std::string(buffer);
}

// Bounded waits go through port/testing, so the time scale stretches them.
template <typename Pred>
bool pollFor(Pred pred, std::chrono::milliseconds limit) {
    return port::testing::eventually(pred, limit, std::chrono::milliseconds(1));
}
}  // namespace

MovableBootClock::MovableBootClock(std::shared_ptr<AlarmService> alarms) : mAlarms(std::move(alarms)) {}

int64_t MovableBootClock::realNs() {
    timespec ts{};
    // CLOCK_BOOTTIME goes on counting while the system is suspended, unlike CLOCK_MONOTONIC on
    // Linux.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

namespace {
// The last reading a thread took of a movable clock, with the clock's count
// of moves at that time.
struct LastReading {
    // Tells which clock the reading came from, as a thread may read more than one; a reading of
    // another clock is ignored.
    const MovableBootClock *clock = nullptr;
    int64_t valueNs = 0;
    uint64_t generation = 0;
};
thread_local LastReading tLastReading;
}  // namespace

// Takes no lock itself: read and alarmBaseNs call it with mMutex held, while the alarm service's
// callback calls it without.
int64_t MovableBootClock::nowNs() const { return mHeld ? mHeldAtNs.load() : realNs() + mOffsetNs.load(); }

// A reading, and an alarm's look at the clock, take the value and the count
// of moves together, under the lock a move holds. A move changes the value
// before the count: an alarm started between the two saw the moved value
// with the old count, counted from the moved clock a sleep measured before
// the move, and so woke a move late.
BootTimeClock::time_point MovableBootClock::read() {
    int64_t value = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        value = nowNs();
        tLastReading = LastReading{this, value, mGeneration};
    }
    return time_point(duration(value));
}

// Gives the time from which an alarm being set should count. If this thread read the clock at 100
// s and the clock then moved to 150 s, the answer is 100 s, so a 10 s sleep is due at 110 s,
// already past. After a fresh reading, or when the clock has not moved ahead, it is the present
// time. It must run on the thread that took the reading, since the last reading is kept per
// thread.
int64_t MovableBootClock::alarmBaseNs() const {
    std::lock_guard<std::mutex> lock(mMutex);
    const LastReading &last = tLastReading;
    if (last.clock == this && last.generation != mGeneration && last.valueNs < nowNs()) return last.valueNs;
    return nowNs();
}

void MovableBootClock::advance(std::chrono::nanoseconds by) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A held clock stands still but can still be stepped; a running one is shifted through its
        // offset.
        if (mHeld) {
            mHeldAtNs += by.count();
        } else {
            mOffsetNs += by.count();
        }
        // Raised under the same lock as the change of value, so that a reading never pairs the new
        // value with the old count.
        ++mGeneration;
    }
    // Called once the mutex is free, because alarmBaseNs, one of the functions the alarm service
    // was given, takes it.
    if (mAlarms) mAlarms->bootClockMoved();
}

void MovableBootClock::hold() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A second hold changes nothing, so the clock stays at the time of the first.
        if (mHeld) return;
        // The value is set before the flag, since nowNs may run without the lock and turns to this
        // value once it sees the flag. The count of moves stays as it is, because holding does not
        // make the time jump.
        mHeldAtNs = realNs() + mOffsetNs.load();
        mHeld = true;
    }
    if (mAlarms) mAlarms->bootClockMoved();
}

void MovableBootClock::release() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mHeld) return;
        // Picks the offset that lets the clock run on from where it was held: held at 500 with the
        // real clock at 480, the offset becomes 20 and the next reading starts from 500. The time
        // spent held is thereby left out.
        mOffsetNs = mHeldAtNs.load() - realNs();
        mHeld = false;
    }
    if (mAlarms) mAlarms->bootClockMoved();
}

TestOSInterface::TestOSInterface()
    : mAlarms(std::make_shared<AlarmService>()), mBootClock(std::make_shared<MovableBootClock>(mAlarms)) {
    // The clock owns a share of the alarm service, which keeps these functions. A shared pointer
    // in them would close a circle and neither would be freed. Once the clock is gone they fall
    // back to the real time.
    std::weak_ptr<MovableBootClock> clock = mBootClock;
    mAlarms->setBootClock(
        [clock] {
            auto c = clock.lock();
            return c ? c->nowNs() : MovableBootClock::realNs();
        },
        [clock] {
            auto c = clock.lock();
            return c && c->held();
        },
        [clock] {
            auto c = clock.lock();
            return c ? c->alarmBaseNs() : MovableBootClock::realNs();
        });
}

TestOSInterface::~TestOSInterface() { mAlarms->stop(); }

void TestOSInterface::log(LogLevel level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    // Formatting is done before this point, so the lock covers just the append.
    std::lock_guard<std::mutex> lock(mMutex);
    mLogs.push_back(LogRecord{level, text});
}

void TestOSInterface::logGroupMetric(const std::string &group, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mMutex);
    // Group metrics land in the same list as log lines, as "group:text" at a fixed level, so the
    // log searches find them too.
    mLogs.push_back(LogRecord{kGroupMetricLevel, group + ":" + text});
}

void TestOSInterface::recordCounterMetric(const std::string &program, const std::string &source,
                                          const std::string &name, int count,
                                          const std::map<std::string, std::string> &dimensions,
                                          const metrics::TaviraIDs &id) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMetrics.push_back(MetricRecord{MetricRecord::Counter, program, source, name, count, dimensions, id});
}

void TestOSInterface::recordTimerMetric(const std::string &program, const std::string &source,
                                        const std::string &name, int64_t value,
                                        const std::map<std::string, std::string> &dimensions,
                                        const metrics::TaviraIDs &id) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMetrics.push_back(MetricRecord{MetricRecord::Timer, program, source, name, value, dimensions, id});
}

void TestOSInterface::recordTaviraMetric(const metrics::TaviraIDs &id, const std::string &name, int64_t value,
                                         const std::map<std::string, std::string> &dimensions) {
    std::lock_guard<std::mutex> lock(mMutex);
    // This kind of metric comes without a program or source, so both are left empty.
    mMetrics.push_back(MetricRecord{MetricRecord::Tavira, "", "", name, value, dimensions, id});
}

void TestOSInterface::acquireWakeLock(const std::string &name) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Two counts are kept by name: this one falls again on release and tells what is held now, the
    // other only grows and tells how often the lock was taken.
    ++mOsWakeLocks[name];
    ++mOsWakeLockAcquisitions[name];
}

void TestOSInterface::releaseWakeLock(const std::string &name) {
    std::lock_guard<std::mutex> lock(mMutex);
    --mOsWakeLocks[name];
}

std::shared_ptr<OSAlarmTimer> TestOSInterface::alarmTimer(AlarmClockType type) {
    // A null timer lets a test see how the engine copes when the system offers no alarms.
    if (!mAlarmsAvailable) return nullptr;
    auto timer = std::make_shared<AlarmTimer>(mAlarms, type, this);
    mAlarms->add(timer->fd(), timer);
    return timer;
}

bool TestOSInterface::isFeatureEnabled(Feature feature) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mFeatures.find(int(feature));
    // A feature that was never set counts as off.
    return it != mFeatures.end() && it->second;
}

void TestOSInterface::setFeature(Feature feature, bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFeatures[int(feature)] = on;
}

std::string TestOSInterface::getWritableSettingsDirectory() {
    const std::string directory = port::path(kSettingsDirectory);
    port::makeFolders(directory);
    return directory;
}

SplitbenchInfo TestOSInterface::getSplitbenchInfo() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSplitbenchInfo;
}

void TestOSInterface::setSplitbenchInfo(const SplitbenchInfo &info) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSplitbenchInfo = info;
}

// The skew is a fraction, so 0.000001 makes local time gain one microsecond per second. It applies
// to the whole steady time, not just from now on, so changing it also makes the clock jump.
void TestOSInterface::setLocalClock(int64_t offsetNs, double skew) {
    mLocalOffsetNs = offsetNs;
    mLocalSkew = skew;
}

void TestOSInterface::holdClocks() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Holding twice keeps the first held time, as on the boot clock.
        if (!mLocalHeld) {
            mLocalHeldAtNs = runningLocalTimeNs();
            mLocalHeld = true;
        }
    }
    // The boot clock has its own mutex and wakes the alarm service, so it is called after mMutex
    // is released.
    mBootClock->hold();
}

void TestOSInterface::moveClocks(std::chrono::nanoseconds by) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mLocalHeld) {
            mLocalHeldAtNs += by.count();
        } else {
            mLocalOffsetNs += by.count();
        }
    }
    // Both clocks move by the same amount, so the distance between them is kept.
    mBootClock->advance(by);
}

void TestOSInterface::releaseClocks() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mLocalHeld) {
            // The running time already contains the old offset, so the difference is added, not
            // assigned: with an offset of 10, held at 700 and running at 650, the offset becomes
            // 60 and local time goes on from 700. The skew needs no change.
            mLocalOffsetNs += mLocalHeldAtNs.load() - runningLocalTimeNs();
            mLocalHeld = false;
        }
    }
    mBootClock->release();
}

void TestOSInterface::setDeviceTypeId(const std::string &type) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDeviceTypeId = type;
}

std::string TestOSInterface::getDeviceTypeId() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeviceTypeId;
}

long long TestOSInterface::currentLocalTimeNs() { return mLocalHeld ? mLocalHeldAtNs.load() : runningLocalTimeNs(); }

long long TestOSInterface::runningLocalTimeNs() const {
    const auto steady = std::chrono::steady_clock::now().time_since_epoch();
    const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(steady).count());
    // The skew stretches the time since the steady clock's epoch: at 1000 s and a skew of
    // 0.000001, local time is 1 ms ahead before the offset is added.
    return (long long)(ns * (1.0 + mLocalSkew.load())) + mLocalOffsetNs.load();
}

long long TestOSInterface::steadyFromLocalTimeNs(long long localNs) const {
    // Undoes runningLocalTimeNs in reverse order, taking off the offset before dividing by the
    // rate. It takes no account of a hold.
    return (long long)(double(localNs - mLocalOffsetNs.load()) / (1.0 + mLocalSkew.load()));
}

long long TestOSInterface::currentCommonTimeNs() { return commonTimeFromLocalTimeNs(currentLocalTimeNs()); }

long long TestOSInterface::commonTimeFromLocalTimeNs(long long localNs) {
    // Checked before the lock, so until a first estimate is published local time is returned as
    // common time without touching mMutex.
    if (!mHasEstimates) return localNs;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEstimates.empty()) return localNs;
    // Only the newest estimate is used for converting; the earlier ones stay in the list for
    // publishedEstimates.
    const Estimate &e = mEstimates.back();
    return TimeSynchronizer::commonTimeFromLocalTimeNs(localNs, e.time, e.skew, e.drift);
}

long long TestOSInterface::localTimeFromCommonTimeNs(long long commonNs) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEstimates.empty()) return commonNs;
    const Estimate &e = mEstimates.back();
    return TimeSynchronizer::localTimeFromCommonTimeNs(commonNs, e.time, e.skew, e.drift);
}

void TestOSInterface::onNewSkewAndDriftAt(long long time, double skew, double drift) {
    std::function<void(long long, double, double)> hook;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEstimates.push_back(Estimate{time, skew, drift});
        mHasEstimates = true;
        // Copied under the lock and called after it, so the hook may itself ask this object for
        // the time, and finds the new estimate already in place.
        hook = mPublishHook;
    }
    if (hook) hook(time, skew, drift);
}

void TestOSInterface::setPublishHook(std::function<void(long long time, double skew, double drift)> hook) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPublishHook = std::move(hook);
}

void TestOSInterface::timeSynchronized(bool synchronized) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Repeated reports are kept as well, so a test can check their number and order.
    mSynchronizedReports.push_back(synchronized);
}

std::vector<TestOSInterface::Estimate> TestOSInterface::publishedEstimates() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEstimates;
}

std::vector<bool> TestOSInterface::timeSynchronizedReports() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSynchronizedReports;
}

bool TestOSInterface::isDropoutForced() { return oxa::SystemProperties::isDropoutForced(); }
int TestOSInterface::getMaxPlaybackPausedSecOverride() { return oxa::SystemProperties::getMaxPlaybackPausedSecOverride(); }
int TestOSInterface::getServerSwapIdleThresholdSecOverride() {
    return oxa::SystemProperties::getServerSwapIdleThresholdSecOverride();
}
int TestOSInterface::mediaStackModeOverride() { return oxa::SystemProperties::mediaStackModeOverride(); }
bool TestOSInterface::shouldUseDemuxedDataSource() { return oxa::SystemProperties::shouldUseDemuxedDataSource(); }
bool TestOSInterface::shouldReuseFetcherForSeek() { return oxa::SystemProperties::shouldReuseFetcherForSeek(); }
bool TestOSInterface::isRoundRobinAnalysisEnabled() { return oxa::SystemProperties::isRoundRobinAnalysisEnabled(); }
std::string TestOSInterface::timeSyncDebugParams() { return oxa::SystemProperties::timeSyncDebugParams(); }
std::string TestOSInterface::smoothMovePartner() { return oxa::SystemProperties::smoothMovePartner(); }
int TestOSInterface::getTimeSyncRapidExchangeSlotsPerCycleOverride() {
    // The four round-robin overrides share one property reader and differ in the index alone, 0 to
    // 3, so the index must match the method.
    return oxa::SystemProperties::getTimeSyncRoundRobinParam(0);
}
int TestOSInterface::getTimeSyncMaintenanceSlotsPerCycleOverride() {
    return oxa::SystemProperties::getTimeSyncRoundRobinParam(1);
}
int TestOSInterface::getTimeSyncSlotLengthMsOverride() { return oxa::SystemProperties::getTimeSyncRoundRobinParam(2); }
int TestOSInterface::getTimeSyncRapidExchangeThresholdOverride() {
    return oxa::SystemProperties::getTimeSyncRoundRobinParam(3);
}

std::vector<LogRecord> TestOSInterface::logs() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLogs;
}

bool TestOSInterface::logged(const std::string &needle, int level) const {
    // Searches a copy, so the engine can go on logging meanwhile. A negative level matches records
    // of any level.
    for (const LogRecord &record : logs()) {
        if (record.text.find(needle) != std::string::npos && (level < 0 || record.level == level)) return true;
    }
    return false;
}

size_t TestOSInterface::countLogged(const std::string &needle) const {
    size_t n = 0;
    // Counts matching records, not occurrences: a record that holds the text twice adds one.
    for (const LogRecord &record : logs()) n += record.text.find(needle) != std::string::npos;
    return n;
}

bool TestOSInterface::waitForLog(const std::string &needle, std::chrono::milliseconds limit) const {
    // Looks through the whole log each time, so a line written before the call satisfies the wait
    // at once. Call clearLogs first to wait for a new one.
    return pollFor([&] { return logged(needle); }, limit);
}

std::string TestOSInterface::dumpLogs() const {
    std::string out;
    for (const LogRecord &record : logs()) out += std::to_string(record.level) + " " + record.text + "\n";
    return out;
}

void TestOSInterface::clearLogs() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLogs.clear();
}

void TestOSInterface::onPlaybackFailed(const std::string &messageId, const std::string &contentId,
                                       const std::string &clusterId, const std::string &reason, int code, int) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPlaybackFailures.push_back({messageId, contentId, clusterId, reason, code});
}

std::vector<PlaybackFailure> TestOSInterface::playbackFailures() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPlaybackFailures;
}

std::vector<MetricRecord> TestOSInterface::metrics() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMetrics;
}

void TestOSInterface::clearMetrics() {
    std::lock_guard<std::mutex> lock(mMutex);
    mMetrics.clear();
}

std::vector<MetricRecord> TestOSInterface::metricsNamed(const std::string &name) const {
    std::vector<MetricRecord> out;
    for (const MetricRecord &record : metrics()) {
        if (record.name == name) out.push_back(record);
    }
    return out;
}

bool TestOSInterface::waitForMetric(const std::string &name, std::chrono::milliseconds limit) const {
    // As with waitForLog, a metric recorded earlier is enough; clearMetrics makes the wait look
    // for new ones.
    return pollFor([&] { return !metricsNamed(name).empty(); }, limit);
}

int TestOSInterface::osWakeLockHeld(const std::string &name) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mOsWakeLocks.find(name);
    // A name that was never locked reads as 0, and looking it up does not add it to the map.
    return it == mOsWakeLocks.end() ? 0 : it->second;
}

int TestOSInterface::osWakeLockAcquisitions(const std::string &name) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mOsWakeLockAcquisitions.find(name);
    return it == mOsWakeLockAcquisitions.end() ? 0 : it->second;
}

EngineRuntime::EngineRuntime(bool runTimers) : mOs(new TestOSInterface()) {
    // The clock and the OS interface are put in place before the managers are made and the timers
    // run.
    Vp::set<BootTimeClock>(Vp::mbootTimeClock, mOs->bootClockPtr());
    // A raw pointer; mOs remains the owner, which is why the destructor has to clear it.
    Vp::mosi = mOs.get();
    Vp::set(Vp::mtm, std::make_shared<TimerManager>());
    Vp::set(Vp::mwlkm, std::make_shared<WakeLockManager>());
    if (runTimers) Vp::get(Vp::mtm)->run();
}

EngineRuntime::~EngineRuntime() {
    // The timers and wake locks are stopped while Vp still holds them, before clearAll.
    if (auto timers = Vp::get(Vp::mtm)) timers->stop();
    if (auto wakeLocks = Vp::get(Vp::mwlkm)) wakeLocks->stop();
    Vp::clearAll();
    // A fetcher whose own thread held it last ends on that thread, after its
    // pipeline (and the test) let go of it, and logs meanwhile: the OS
    // interface stays until every engine thread is done. One that does not
    // end (stuck in a teardown) keeps it for good: it is left allocated.
    if (!SuspendSafeThread::waitForThreadsToEnd(port::testing::scaled(kEngineThreadsLimit))) {
        std::fprintf(stderr, "EngineRuntime: an engine thread still runs; its OS interface is kept\n");
        static std::mutex keptMutex;
        // Allocated and never deleted, so that static destruction at exit does not free an
        // interface a stuck thread may still use.
        static std::vector<std::unique_ptr<TestOSInterface>> *kept = new std::vector<std::unique_ptr<TestOSInterface>>;
        std::lock_guard<std::mutex> lock(keptMutex);
        kept->push_back(std::move(mOs));
    }
    Vp::mosi = nullptr;
}

std::shared_ptr<LocalSink> TestOSInterface::audioSink(const DownloadAudioInfo &, const std::string &localUrl) {
    if (!mOfferLocalSinks) return nullptr;
    auto sink = std::make_shared<RecordingLocalSink>(localUrl);
    std::lock_guard<std::mutex> lock(mMutex);
    // Keeping a share here lets a test examine the recording after the engine has dropped the
    // sink.
    mLocalSinks.push_back(sink);
    return sink;
}

OutputAudioFormat TestOSInterface::getBestOutputAudioFormat() {
    // Counts the queries and leaves the answer to the base class.
    ++mBestOutputFormatQueries;
    return OSInterface::getBestOutputAudioFormat();
}

bool TestOSInterface::isPlayerPlaying(const std::string &contentId) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The empty id is ruled out, since it would otherwise match when the stored id is empty too.
    // Setting an empty id thus means nothing is playing.
    return !contentId.empty() && mPlayerPlaying == contentId;
}

void TestOSInterface::setPlayerPlaying(const std::string &contentId) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPlayerPlaying = contentId;
}

void TestOSInterface::setPlaylistType(const std::string &messageId, const std::string &contentId, bool playing,
                                      const std::string &playlistType) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Kept as one line, such as "m1,c1,1,type", so a test can compare a whole call with one
    // string.
    mPlaylistTypes.push_back(messageId + "," + contentId + "," + (playing ? "1" : "0") + "," + playlistType);
}

std::vector<std::string> TestOSInterface::playlistTypes() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPlaylistTypes;
}

void TestOSInterface::onFirstByteRead(const std::string &messageId, const std::string &contentId,
                                      const std::string &clusterId) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFirstBytes.push_back(messageId + "," + contentId + "," + clusterId);
}

void TestOSInterface::onStreamMetadataExtracted(const std::string &, const std::string &,
                                                const std::map<std::string, std::string> &metadata) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The two ids are dropped; just the metadata is kept, one entry per call.
    mStreamMetadata.push_back(metadata);
}

void TestOSInterface::setLumoraMappingActive(bool active) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Mapping and active-client changes share one list, so their order relative to each other can
    // be checked.
    mPlayerModeChanges.push_back(active ? "lumora=1" : "lumora=0");
}

void TestOSInterface::onActiveClientIdChanged(ClientId id) {
    std::lock_guard<std::mutex> lock(mMutex);
    mPlayerModeChanges.push_back("activeClient=" + std::to_string(int(id)));
}

std::vector<std::string> TestOSInterface::playerModeChanges() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPlayerModeChanges;
}

std::vector<std::string> TestOSInterface::firstBytesRead() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFirstBytes;
}

std::vector<std::map<std::string, std::string>> TestOSInterface::streamMetadata() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStreamMetadata;
}

std::vector<std::shared_ptr<RecordingLocalSink>> TestOSInterface::localSinks() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLocalSinks;
}

std::list<Output::Encoding> TestOSInterface::supportedAudioEncodings(ClientId client) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A separate flag marks the list as set, so a test can also offer an empty list; without
        // it the base class answers.
        if (mEncodingsSet) return mEncodings;
    }
    return OSInterface::supportedAudioEncodings(client);
}

void TestOSInterface::setSupportedAudioEncodings(const std::list<Output::Encoding> &encodings) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEncodings = encodings;
    mEncodingsSet = true;
}

}  // namespace test
}  // namespace Oxad
