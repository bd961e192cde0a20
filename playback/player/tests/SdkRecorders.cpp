/*
 * Turns calls from the SDK into records that tests can query and wait for. The power manager and
 * the observer format calls as colon-separated strings and append them to the EventLog given to
 * their constructors, so sharing one log gives a single order across both. Log lines, metric
 * events and tags go into lists of their own. Each list is guarded by a mutex and read through a
 * copy, so searches and waits work on snapshots while other threads may go on adding.
 */
#include "SdkRecorders.h"

#include <algorithm>

#include "port/testing/eventually.h"

namespace lyrantplayer {
namespace testing {

namespace logger = sdk::utils::logger;

void EventLog::add(const std::string &event) {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mEvents.push_back(event);
    }
    mChanged.notify_all();
}

std::vector<std::string> EventLog::events() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mEvents;
}

// Compares only the first prefix.size() characters; an event shorter than the prefix cannot match,
// and an empty prefix matches everything. The prefix "started:1" also finds "started:12@0", so end
// it with "@" to pin down the id.
std::vector<std::string> EventLog::matching(const std::string &prefix) const {
    std::vector<std::string> found;
    for (const auto &e : events()) {
        if (e.compare(0, prefix.size(), prefix) == 0) found.push_back(e);
    }
    return found;
}

// The condition counts afresh under the lock that events() takes, so it must not be called with
// mMutex held. More events than asked for also satisfy it.
bool EventLog::waitFor(const std::string &prefix, size_t atLeast, std::chrono::milliseconds limit) const {
    return port::testing::eventually([&] { return count(prefix) >= atLeast; }, limit);
}

void EventLog::clear() {
    std::lock_guard<std::mutex> guard(mMutex);
    mEvents.clear();
}

std::string EventLog::dump() const {
    std::string text;
    for (const auto &e : events()) text += e + "\n";
    return text;
}

class SdkLogRecorder::Sink : public logger::Logger {
public:
    Sink() : Logger(Level::DEBUG9) {}
    // Copies text into a std::string, so the line outlives the caller's buffer; text must not be
    // null. The time and the other string are dropped.
    void emit(Level level, std::chrono::system_clock::time_point, const char *, const char *text) override {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back({level, text});
    }
    std::mutex mutex;
    std::vector<SdkLine> lines;
};

SdkLogRecorder::SdkLogRecorder() : mSink(std::make_shared<Sink>()) {
    logger::LoggerSinkManager::instance().initialize(mSink);
}

// Installs a fresh PlatformLogSink; whatever sink was in place before the recorder is not brought
// back.
SdkLogRecorder::~SdkLogRecorder() {
    logger::LoggerSinkManager::instance().initialize(std::make_shared<logger::PlatformLogSink>("test"));
}

std::vector<SdkLine> SdkLogRecorder::lines() const {
    std::lock_guard<std::mutex> guard(mSink->mutex);
    return mSink->lines;
}

// A line matches when it contains each needle somewhere, in any order. An empty list of needles
// matches every line.
std::vector<SdkLine> SdkLogRecorder::find(const std::vector<std::string> &needles) const {
    std::vector<SdkLine> found;
    for (const auto &line : lines()) {
        if (std::all_of(needles.begin(), needles.end(),
                        [&](const std::string &n) { return line.text.find(n) != std::string::npos; })) {
            found.push_back(line);
        }
    }
    return found;
}

bool SdkLogRecorder::waitFor(const std::vector<std::string> &needles, size_t atLeast) const {
    return port::testing::eventually([&] { return count(needles) >= atLeast; }, std::chrono::seconds(30));
}

void SdkLogRecorder::clear() {
    std::lock_guard<std::mutex> guard(mSink->mutex);
    mSink->lines.clear();
}

void RecordingMetricRecorder::recordMetric(std::shared_ptr<sdk::utils::metrics::MetricEvent> event) {
    std::lock_guard<std::mutex> guard(mMutex);
    mEvents.push_back(std::move(event));
}

std::vector<std::shared_ptr<sdk::utils::metrics::MetricEvent>> RecordingMetricRecorder::events() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mEvents;
}

std::vector<std::shared_ptr<sdk::utils::metrics::MetricEvent>> RecordingMetricRecorder::named(
    const std::string &activity) const {
    std::vector<std::shared_ptr<sdk::utils::metrics::MetricEvent>> found;
    for (const auto &e : events()) {
        if (e->getActivityName() == activity) found.push_back(e);
    }
    return found;
}

std::shared_ptr<RecordingPowerManager::PowerResourceId> RecordingPowerManager::create(const std::string &resourceId,
                                                                                      bool isRefCounted,
                                                                                      PowerResourceLevel level) {
    // Logged before the refusal check, so a refused create still leaves its line.
    mLog->add("create:" + resourceId + ":" + (isRefCounted ? "1" : "0") + ":" +
              std::to_string(static_cast<int>(level)));
    if (mRefuseCreate) return nullptr;
    return std::make_shared<PowerResourceId>(resourceId);
}

bool RecordingPowerManager::acquire(const std::shared_ptr<PowerResourceId> &id, std::chrono::milliseconds timeout) {
    // Gives for example "acquire:player:500", with the timeout in milliseconds, or "null" in place
    // of a missing id. The call reports success in both cases.
    mLog->add("acquire:" + (id ? id->getResourceId() : std::string("null")) + ":" + std::to_string(timeout.count()));
    return true;
}

bool RecordingPowerManager::release(const std::shared_ptr<PowerResourceId> &id) {
    mLog->add("release:" + (id ? id->getResourceId() : std::string("null")));
    return true;
}

bool RecordingPowerManager::close(const std::shared_ptr<PowerResourceId> &id) {
    mLog->add("close:" + (id ? id->getResourceId() : std::string("null")));
    return true;
}

void RecordingObserver::add(const std::string &name, SourceId id, const State &state) {
    record(name + ":" + std::to_string(id) + "@" + std::to_string(state.offset.count()));
}

void RecordingObserver::record(const std::string &event) {
    std::function<void(const std::string &)> hook;
    {
        // The hook is copied under the lock but run after it is released, so a hook may itself
        // call setHook() or tags() without deadlocking on mMutex.
        std::lock_guard<std::mutex> guard(mMutex);
        hook = mHook;
    }
    // The event goes into the log first, so the hook already finds it there.
    mLog->add(event);
    if (hook) hook(event);
}

void RecordingObserver::onPlaybackError(SourceId id, const sdk::utils::mediaPlayer::ErrorType &type,
                                        std::string error, const State &) {
    // The error text comes last because it may contain colons of its own.
    record("error:" + std::to_string(id) + ":" + std::to_string(static_cast<int>(type)) + ":" + error);
}

void RecordingObserver::onSeeked(SourceId id, const State &from, const State &to) {
    record("seeked:" + std::to_string(id) + ":" + std::to_string(from.offset.count()) + "->" +
           std::to_string(to.offset.count()));
}

void RecordingObserver::onTags(SourceId id, std::unique_ptr<const VectorOfTags> tags, const State &) {
    {
        // Tags are stored before the event is logged, so a test that has waited for "tags:<id>"
        // finds them in tags(). The lock must end before record(), which takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> guard(mMutex);
        mTags.push_back(*tags);
    }
    record("tags:" + std::to_string(id));
}

void RecordingObserver::onFirstAudioRendered(SourceId id, std::chrono::steady_clock::time_point) {
    record("firstAudio:" + std::to_string(id));
}

std::vector<RecordingObserver::VectorOfTags> RecordingObserver::tags() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mTags;
}

// An empty function removes the hook. A callback that has already copied the old hook still runs
// it.
void RecordingObserver::setHook(std::function<void(const std::string &)> hook) {
    std::lock_guard<std::mutex> guard(mMutex);
    mHook = std::move(hook);
}

}  // namespace testing
}  // namespace lyrantplayer
