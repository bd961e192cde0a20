// What the player library hands to the SDK, kept for the tests: log lines,
// metric events, power-resource calls and observer callbacks.
#ifndef LYRANTPLAYER_TESTS_SDK_RECORDERS_H
#define LYRANTPLAYER_TESTS_SDK_RECORDERS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Logger.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/Power.h"
#include "clientsdk/core/Media.h"

namespace lyrantplayer {
namespace testing {

namespace sdk = orlinClientSDK::qvxCommon;

// One ordered record of what several recorders saw (power calls and
// observer callbacks interleave in it).
class EventLog {
public:
    // May be called from several threads; the order of the record is the order in which they get
    // the lock.
    void add(const std::string &event);
    // A copy of the whole record, which later add() or clear() calls do not change.
    std::vector<std::string> events() const;
    // The events starting with `prefix`.
    std::vector<std::string> matching(const std::string &prefix) const;
    // Copies the matching events just to count them, so the cost grows with the length of the log.
    size_t count(const std::string &prefix) const { return matching(prefix).size(); }
    // Looks at the whole log, not just at what arrives after the call. To wait for a second
    // "paused" event, pass atLeast = 2 or call clear() before triggering it.
    bool waitFor(const std::string &prefix, size_t atLeast = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Empties the log for everyone who shares it, so the events of the other recorders go too.
    void clear();
    std::string dump() const;

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<std::string> mEvents;
};

// One emitted log line, with its level kept apart from the text, so needles match against the text
// alone.
struct SdkLine {
    sdk::utils::logger::Level level;
    std::string text;  // "source:event:pairs:message"
};

// Installed as the process's SDK log sink while it lives.
class SdkLogRecorder {
public:
    // Lines emitted before construction are not captured, so create the recorder before the code
    // under test starts logging.
    SdkLogRecorder();
    ~SdkLogRecorder();
    std::vector<SdkLine> lines() const;
    // Lines containing every needle.
    std::vector<SdkLine> find(const std::vector<std::string> &needles) const;
    size_t count(const std::vector<std::string> &needles) const { return find(needles).size(); }
    // The limit is fixed at 30 seconds. Lines already recorded count towards atLeast.
    bool waitFor(const std::vector<std::string> &needles, size_t atLeast = 1) const;
    void clear();

private:
    // Only declared here; the logger subclass and its mutex are defined in the .cpp file.
    class Sink;
    // Shared with the SDK's sink manager, which logs into it while the tests read. Its lines may
    // be touched only with the sink's own mutex held.
    std::shared_ptr<Sink> mSink;
};

// Keeps the submitted metric events in order of arrival. The pointers are stored, not copies of
// the events, so a test sees the same objects the player submitted.
class RecordingMetricRecorder : public sdk::utils::metrics::MetricRecorderInterface {
public:
    void recordMetric(std::shared_ptr<sdk::utils::metrics::MetricEvent> event) override;
    std::vector<std::shared_ptr<sdk::utils::metrics::MetricEvent>> events() const;
    // Matches the whole activity name, unlike the prefix search of EventLog. Each stored event is
    // dereferenced, so none may be null.
    std::vector<std::shared_ptr<sdk::utils::metrics::MetricEvent>> named(const std::string &activity) const;

private:
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<sdk::utils::metrics::MetricEvent>> mEvents;
};

// Records "create:<name>:<refcounted>:<level>", "acquire:<timeout>",
// "release" and "close" into the log.
class RecordingPowerManager : public sdk::sdkInterfaces::PowerResourceManagerInterface {
public:
    // The log must not be null, as the recording calls use it unchecked. With refuseCreate set,
    // each create() returns null, which lets a test drive the player's failure path.
    explicit RecordingPowerManager(std::shared_ptr<EventLog> log, bool refuseCreate = false)
        : mLog(std::move(log)), mRefuseCreate(refuseCreate) {}
    // The calls that name a resource by string leave nothing in the log; only the calls below that
    // work with a PowerResourceId are recorded.
    void acquirePowerResource(const std::string &, PowerResourceLevel) override {}
    void releasePowerResource(const std::string &) override {}
    // Answers false whatever has been acquired, because no state is kept between calls.
    bool isPowerResourceAcquired(const std::string &) override { return false; }
    std::chrono::milliseconds getTimeSinceLastResumeMS() override { return {}; }
    std::chrono::milliseconds getTimeSinceLastPartialMS(const std::string &, std::bitset<6> &,
                                                        std::bitset<6>) override {
        return {};
    }
    std::shared_ptr<PowerResourceId> create(const std::string &resourceId, bool isRefCounted,
                                            PowerResourceLevel level) override;
    bool acquire(const std::shared_ptr<PowerResourceId> &id, std::chrono::milliseconds timeout) override;
    bool release(const std::shared_ptr<PowerResourceId> &id) override;
    bool close(const std::shared_ptr<PowerResourceId> &id) override;

private:
    std::shared_ptr<EventLog> mLog;
    // Set only by the constructor, so one manager either refuses every create() or none.
    bool mRefuseCreate;
};

// Records each callback as "<name>:<id>" (with "@<offset>" for states,
// seeks as "seeked:<id>:<from>-><to>") into the log; tags are kept whole.
class RecordingObserver : public sdk::utils::mediaPlayer::MediaPlayerObserverInterface {
public:
    using State = sdk::utils::mediaPlayer::MediaPlayerState;
    // The log must not be null. Pass the power manager's log as well to see how callbacks and
    // power calls interleave.
    explicit RecordingObserver(std::shared_ptr<EventLog> log) : mLog(std::move(log)) {}

    // Like the other one-line callbacks, this goes through add(): source 3 at offset 1500 gives
    // "firstByte:3@1500".
    void onFirstByteRead(SourceId id, const State &state) override { add("firstByte", id, state); }
    void onPlaybackStarted(SourceId id, const State &state) override { add("started", id, state); }
    void onPlaybackFinished(SourceId id, const State &state) override { add("finished", id, state); }
    void onPlaybackError(SourceId id, const sdk::utils::mediaPlayer::ErrorType &type, std::string error,
                         const State &state) override;
    void onPlaybackPaused(SourceId id, const State &state) override { add("paused", id, state); }
    void onPlaybackResumed(SourceId id, const State &state) override { add("resumed", id, state); }
    void onPlaybackStopped(SourceId id, const State &state) override { add("stopped", id, state); }
    void onBufferUnderrun(SourceId id, const State &state) override { add("underrun", id, state); }
    void onBufferRefilled(SourceId id, const State &state) override { add("refilled", id, state); }
    void onBufferingComplete(SourceId id, const State &state) override { add("bufferingComplete", id, state); }
    void onSeeked(SourceId id, const State &from, const State &to) override;
    void onTags(SourceId id, std::unique_ptr<const VectorOfTags> tags, const State &state) override;
    void onFirstAudioRendered(SourceId id, std::chrono::steady_clock::time_point) override;

    // A copy of the tag lists in order of arrival. They carry no source id; that is only in the
    // matching "tags:<id>" events.
    std::vector<VectorOfTags> tags() const;
    // Run inside every later callback (on the caller's thread).
    void setHook(std::function<void(const std::string &)> hook);

private:
    void add(const std::string &name, SourceId id, const State &state);
    // The one way into the log for all callbacks, and the place where the hook runs.
    void record(const std::string &event);
    std::shared_ptr<EventLog> mLog;
    // Guards mTags and mHook only; the log has a lock of its own.
    mutable std::mutex mMutex;
    std::vector<VectorOfTags> mTags;
    std::function<void(const std::string &)> mHook;
};

}  // namespace testing
}  // namespace lyrantplayer

#endif
