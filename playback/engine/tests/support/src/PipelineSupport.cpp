/*
 * Turns pipeline callbacks into a record that a test can query or wait on. The callbacks build a
 * Call and hand it to add, which stamps the thread, stores the call, wakes waiters and then runs
 * the hook; the two progress callbacks only raise a shared counter. One mutex guards the record
 * and the counter and another guards the hook, so a hook may read the record while it runs.
 * Queries return copies, so a test can inspect them while callbacks keep arriving.
 */
#include "lyrant/testing/PipelineSupport.h"

#include <algorithm>

#include "port/testing/eventually.h"

namespace lyrant {
namespace testing {

namespace {
RecordingPipelineOwner::Call made(RecordingPipelineOwner::Kind kind, std::shared_ptr<AudioTrack> track) {
    RecordingPipelineOwner::Call call;
    call.kind = kind;
    call.track = std::move(track);
    return call;
}
}  // namespace

void RecordingPipelineOwner::add(Call call) {
    // Taken here because add runs on the thread that made the callback, which lets a test check
    // where a callback came from.
    call.thread = std::this_thread::get_id();
    {
        // The scope releases mMutex before waiters are woken and the hook runs. A hook that calls
        // calls() would otherwise deadlock.
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.push_back(call);
    }
    mChanged.notify_all();
    // Under its own lock: once setHook returns, the old hook runs no more.
    std::lock_guard<std::mutex> hooked(mHookMutex);
    // The hook runs on the callback's own thread and can hold it up. Waiters have been woken
    // already, so a test may go on before the hook ends. A hook must not call setHook, which takes
    // the mutex held here.
    if (mHook) mHook(call);
}

void RecordingPipelineOwner::onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState,
                                                AudioTrack::State newState, uint32_t offsetMs) {
    Call call = made(Kind::State, std::move(track));
    call.from = oldState;
    call.to = newState;
    call.offsetMs = offsetMs;
    add(std::move(call));
}

// Both kinds of progress report share one count, and neither wakes waiters nor reaches the hook. A
// waitFor condition therefore should not depend on them.
void RecordingPipelineOwner::onProgressReportDelay(std::shared_ptr<AudioTrack>, uint32_t) {
    std::lock_guard<std::mutex> guard(mMutex);
    ++mProgressReports;
}

void RecordingPipelineOwner::onProgressReportInterval(std::shared_ptr<AudioTrack>, uint32_t) {
    std::lock_guard<std::mutex> guard(mMutex);
    ++mProgressReports;
}

void RecordingPipelineOwner::onTrackError(std::shared_ptr<AudioTrack> track, utils::LyrantError::MediaError error,
                                          const std::string &message, uint32_t offsetMs) {
    Call call = made(Kind::Error, std::move(track));
    call.error = static_cast<int>(error);
    call.message = message;
    call.offsetMs = offsetMs;
    add(std::move(call));
}

void RecordingPipelineOwner::onMetadata(std::shared_ptr<AudioTrack> track,
                                        const std::map<std::string, std::string> &metadata, uint32_t offsetMs) {
    Call call = made(Kind::Metadata, std::move(track));
    call.metadata = metadata;
    call.offsetMs = offsetMs;
    add(std::move(call));
}

void RecordingPipelineOwner::onFirstAudioRendered(std::shared_ptr<AudioTrack> track,
                                                  std::chrono::steady_clock::time_point) {
    // The rendering time is dropped; only the fact and order of the callback are kept.
    add(made(Kind::FirstAudio, std::move(track)));
}

void RecordingPipelineOwner::onFirstByteRead(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) {
    Call call = made(Kind::FirstByte, std::move(track));
    call.offsetMs = offsetMs;
    add(std::move(call));
}

void RecordingPipelineOwner::onBufferingComplete(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) {
    Call call = made(Kind::BufferingComplete, std::move(track));
    call.offsetMs = offsetMs;
    add(std::move(call));
}

// Blocks while a hook is running on another thread. An empty hook switches hooking off.
void RecordingPipelineOwner::setHook(Hook hook) {
    std::lock_guard<std::mutex> guard(mHookMutex);
    mHook = std::move(hook);
}

std::vector<RecordingPipelineOwner::Call> RecordingPipelineOwner::calls() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mCalls;
}

std::vector<RecordingPipelineOwner::Call> RecordingPipelineOwner::calls(Kind kind) const {
    std::vector<Call> picked;
    // Filters a snapshot, so the lock is not held during the loop and the order of arrival is
    // kept.
    for (const auto &c : calls()) {
        if (c.kind == kind) picked.push_back(c);
    }
    return picked;
}

// Lists the state each change led to, repeats included. The state before the first change does not
// appear.
std::vector<AudioTrack::State> RecordingPipelineOwner::entered() const {
    std::vector<AudioTrack::State> states;
    for (const auto &c : calls(Kind::State)) states.push_back(c.to);
    return states;
}

size_t RecordingPipelineOwner::progressReports() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mProgressReports;
}

bool RecordingPipelineOwner::waitFor(const std::function<bool(const std::vector<Call> &)> &condition,
                                     std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mMutex);
    // The condition runs with mMutex held, so it must use the list it is given; calling calls()
    // inside it would deadlock. It is tested once before any waiting, and on timeout the result is
    // its last value.
    return mChanged.wait_for(lock, port::testing::scaled(limit), [&] { return condition(mCalls); });
}

bool RecordingPipelineOwner::waitForState(AudioTrack::State state, size_t times,
                                          std::chrono::milliseconds limit) const {
    return waitFor(
        [&](const std::vector<Call> &all) {
            // Counts from the start of the record, not from the time of this call. If the state
            // has already been entered twice, times = 2 returns at once, and waiting for a fresh
            // entry needs times = 3.
            return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const Call &c) {
                       return c.kind == Kind::State && c.to == state;
                   })) >= times;
        },
        limit);
}

bool RecordingPipelineOwner::waitForKind(Kind kind, size_t times, std::chrono::milliseconds limit) const {
    return waitFor(
        [&](const std::vector<Call> &all) {
            // Counts over the whole record too, so earlier calls of this kind are included and
            // times = 0 is met at once.
            return static_cast<size_t>(
                       std::count_if(all.begin(), all.end(), [&](const Call &c) { return c.kind == kind; })) >= times;
        },
        limit);
}

}  // namespace testing
}  // namespace lyrant
