#include "oxad/LatencyRecorders.h"

#include <algorithm>
#include <limits>

#include "oxad/CommonUtil.h"
#include "oxad/EngineConstants.h"
#include "oxad/Log.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/WakeLock.h"

namespace Oxad {
namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr int kLogLevel = 3;
constexpr int64_t kNoPts = std::numeric_limits<int64_t>::min();
const char *const kEventNames[] = {"onData", "processing", "push"};

struct LowPowerFacts {
    std::string descriptor;
    int64_t full = -1;
    int64_t partial = -1;
};

// False when the platform has no low-power mode or does not know the times.
bool lowPowerFacts(LowPowerFacts *facts) {
    OSInterface *osi = Vp::mosi;
    if (!osi) return false;
    facts->descriptor = osi->lowPowerModeDescriptor();
    if (facts->descriptor.empty()) return false;
    facts->full = osi->timeSinceFullLowPowerMode();
    facts->partial = osi->timeSincePartialLowPowerMode();
    return facts->full >= 0 && facts->partial >= 0;
}

std::map<std::string, std::string> playbackDimensions(const LowPowerFacts &facts, ClientId clientId,
                                                      const std::shared_ptr<DeviceCluster> &cluster) {
    std::shared_ptr<WakeLockManager> wakeLocks = Vp::get(Vp::mwlkm);
    return {{"TimeSinceFullLPM", std::to_string(facts.full)},
            {"TimeSincePartialLPM", std::to_string(facts.partial)},
            {"LPMDescriptor", facts.descriptor},
            {constants::kClientIdKey, CommonUtil::toString(clientId)},
            {"ClusterSize", std::to_string(cluster ? cluster->devices().size() : 0)},
            {"ClusterType", cluster ? CommonUtil::toString(cluster->clusterType()) : std::string("unknown")},
            {"IsTimedWakeActive", wakeLocks && wakeLocks->isTimedWakeActive() ? "1" : "0"}};
}

BootTimeClock::time_point lowPowerExit(BootTimeClock::time_point now, const LowPowerFacts &facts) {
    return now - std::chrono::nanoseconds(std::min(facts.full, facts.partial) * kNsPerMs);
}

int64_t wholeMs(BootTimeClock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }
}  // namespace

void WakeUpLatencyRecorder::onReceiverForwardMessageReceived() {
    OSInterface *osi = Vp::mosi;
    LowPowerFacts facts;
    if (osi) {
        facts.full = osi->timeSinceFullLowPowerMode();
        facts.partial = osi->timeSincePartialLowPowerMode();
    }
    const auto now = BootTimeClock::now();
    auto lock = TrackedLock(mMutex, "WakeUpLatencyRecorder", "onReceiverForwardMessageReceived");
    if (mFirstForwardMessageTime < lowPowerExit(now, facts)) mFirstForwardMessageTime = now;
    mLastForwardMessageTime = now;
}

void WakeUpLatencyRecorder::onTransmitterPlaybackInitiationRequested(BootTimeClock::time_point, ClientId clientId,
                                                                     std::shared_ptr<DeviceCluster> cluster) {
    LowPowerFacts facts;
    if (!lowPowerFacts(&facts)) return;
    Vp::mosi->recordCounterMetric("oxad", "LowPowerMode", "TransmitterPlaybackInitiation", 1,
                                  playbackDimensions(facts, clientId, cluster), metrics::kEmptyTaviraMetricId);
}

void WakeUpLatencyRecorder::onReceiverPlaybackInitiationRequested(BootTimeClock::time_point, ClientId clientId,
                                                                  std::shared_ptr<DeviceCluster> cluster) {
    LowPowerFacts facts;
    if (!lowPowerFacts(&facts)) return;
    const auto now = BootTimeClock::now();
    const auto exit = lowPowerExit(now, facts);
    std::map<std::string, std::string> dimensions = playbackDimensions(facts, clientId, cluster);
    {
        auto lock = TrackedLock(mMutex, "WakeUpLatencyRecorder", "onReceiverPlaybackInitiationRequested");
        dimensions["TimeSinceForwardMessage"] = std::to_string(
            exit < mFirstForwardMessageTime ? wholeMs(now - mFirstForwardMessageTime) : kNoForwardMessage);
        dimensions["TimeSinceLastForwardMessage"] =
            std::to_string(mLastForwardMessageTime != BootTimeClock::time_point() ? wholeMs(now - mLastForwardMessageTime)
                                                                                  : kNoForwardMessage);
    }
    Vp::mosi->recordCounterMetric("oxad", "LowPowerMode", "ReceiverPlaybackInitiation", 1, dimensions,
                                  metrics::kEmptyTaviraMetricId);
}

RoundTripLogger::RoundTripLogger() : mEnabled(TimeSyncDebugConfig::isRoundTripLoggingEnabled()) {}

RoundTripLogger::~RoundTripLogger() { dump(); }

std::string RoundTripLogger::encode(long long value) {
    std::string out;
    for (int i = 0; i < kDigits; ++i) {
        out += char(32 + value % kBase);
        value /= kBase;
    }
    return out;
}

void RoundTripLogger::onNewRoundTrip(long long t1, long long t2, long long t3) {
    if (!mEnabled) return;
    append("~");
    append(encode(t1));
    append(encode(t2));
    append(encode(t3));
}

void RoundTripLogger::append(const std::string &text) {
    if (mBuffer.size() + text.size() > kMaxBuffer) dump();
    mBuffer += text;
}

void RoundTripLogger::dump() {
    if (mBuffer.empty()) return;
    OXAD_LOG(kLogInfo, "TimeSyncRoundTripLogger:RT:%s", mBuffer.c_str());
    mBuffer.clear();
}

Progress::Progress(const std::string &id) : name(id) {
    for (auto &p : pts) p = 0;
    for (auto &t : tally) t = 0;
}

void Progress::update(qzf::ProgressEvent event, std::chrono::microseconds value) {
    if (event < 0 || event > 2) return;
    pts[event].exchange(value.count());
    ++tally[event];
}

ProgressLogger::ProgressLogger(std::function<std::chrono::microseconds()> clock) : mClock(std::move(clock)) {
    if (std::shared_ptr<TimerManager> timers = Vp::get(Vp::mtm)) mTimer = timers->newSteadyTimer(TimerType::LowPrio);
}

ProgressLogger::~ProgressLogger() {
    {
        std::lock_guard<std::mutex> lock(mPacingMutex);
        mStarted = false;
        ++mRound;
    }
    // Unlocked: a dump running now takes the pacing lock before it ends.
    if (mTimer) mTimer->invalidate();
}

ProgressLogger::Callback ProgressLogger::onProgress(const std::string &name, unsigned long long a,
                                                    unsigned long long b) {
    const std::string id = name + ":" + std::to_string(a) + ":" + std::to_string(b);
    base::LogMessage(kLogLevel, "ProgressLogger").stream() << "Registering ID: " << id;
    std::lock_guard<std::mutex> lock(mProgressesMutex);
    mProgresses.emplace_back(id);
    Progress *progress = &mProgresses.back();
    return [progress](qzf::ProgressEvent event, std::chrono::microseconds value) { progress->update(event, value); };
}

void ProgressLogger::start() {
    std::lock_guard<std::mutex> lock(mPacingMutex);
    if (mStarted) return;
    mStarted = true;
    armLocked();
}

void ProgressLogger::pause() {
    std::lock_guard<std::mutex> lock(mPacingMutex);
    mStarted = false;
    ++mRound;
    if (mTimer) mTimer->cancel();
}

void ProgressLogger::armLocked() {
    if (!mTimer) return;
    int64_t intervalUs = 0;
    {
        std::lock_guard<std::mutex> lock(mProgressesMutex);
        intervalUs = mNextInterval;
    }
    const uint64_t round = ++mRound;
    mTimer->expiresAt(BootTimeClock::now() + std::chrono::microseconds(intervalUs));
    mTimer->asyncWait([this, round](TimerCallbackCode code) { onTimer(code, round); });
}

void ProgressLogger::onTimer(TimerCallbackCode code, uint64_t round) {
    if (code != TimerCallbackCode::Expired) return;
    std::lock_guard<std::mutex> lock(mPacingMutex);
    if (!mStarted || round != mRound) return;
    dumpLogs();
    armLocked();
}

std::string ProgressLogger::serializeProgress(const Progress &progress, qzf::ProgressEvent event,
                                              std::chrono::microseconds now) {
    const uint32_t tally = progress.tally[event];
    const int64_t pts = progress.pts[event];
    std::string out;
    if (pts != kNoPts) {
        const int64_t toEvent = pts - now.count();
        out += "pts=" + std::to_string(pts / 1000) + "ms / tte=" + std::to_string(toEvent / 1000) + "ms / ";
        if (tally != 0) mNextInterval = std::min(mNextInterval, toEvent / 2);
    }
    return out + "tally=" + std::to_string(tally);
}

void ProgressLogger::dumpLogs() {
    const std::chrono::microseconds now = mClock();
    std::lock_guard<std::mutex> lock(mProgressesMutex);
    mNextInterval = mMaxInterval;
    for (const Progress &progress : mProgresses) {
        base::LogMessage(kLogLevel, "ProgressLogger").stream()
            << progress.name << ": { " << kEventNames[0] << "(" << serializeProgress(progress, qzf::kOnData, now)
            << "), " << kEventNames[1] << "(" << serializeProgress(progress, qzf::kProcessing, now) << "), "
            << kEventNames[2] << "(" << serializeProgress(progress, qzf::kPush, now) << ") }";
    }
    mNextInterval = std::max(mMinInterval, std::min(mNextInterval, mMaxInterval));
}

void reportControlPlaneStall(const std::string &command) {
    OSInterface *osi = Vp::mosi;
    if (!osi) return;
    osi->log(kLogError, "%s", ("ControlPlaneManager:watchdogExpired:blocking command=" + command).c_str());
    osi->recordCounterMetric("oxad", "ControlPlane", "ControlPlaneProcessingStalled", 1, {},
                             metrics::kControlPlaneStalledId);
}

}  // namespace Oxad
