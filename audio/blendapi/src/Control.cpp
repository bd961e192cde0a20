// The control channel of a stream queue: commands and the mixer's status,
// io state, stream format, the first-frame time and the client's event
// thread.
#include "blendapi/DataTrans.h"

#include "Layout.h"
#include "Log.h"
#include "QueueLock.h"
#include "port/futex.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace mixer {

using namespace layout;

namespace {
// Pause between two looks of SetCmdSynchronously at the command slot; multiplied by
// kMaxSyncCmdPolls it bounds the wait for a reply.
constexpr std::chrono::milliseconds kSyncCmdPoll{16};
// How often a wait for an io state looks again without being told.
constexpr uint32_t kIoStateRecheckMs = 1;

// Strict, seconds first: equal times are not earlier, so waitIoState treats a recheck that falls
// exactly on the deadline as its last wait.
bool earlier(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
}  // namespace

// Reads and clears the slot under one lock, so a command is handed out once; the cleared slot also
// tells SetCmdSynchronously that its command was taken. IO_CMD_NONE is the answer for an empty
// slot, a detached queue and a failed lock alike.
tInOutCmd DataTrans::GetCmd() {
    if (!attached()) return IO_CMD_NONE;
    QueueLock lock(queue_, "GetCmd", lockWait_);
    if (!lock.held()) return IO_CMD_NONE;
    const auto cmd = static_cast<tInOutCmd>(load32(queue_, kCmd));
    store32(queue_, kCmd, IO_CMD_NONE);
    return cmd;
}

void DataTrans::SetCmd(tInOutCmd cmd) {
    if (!attached()) {
        BLEND_W("W Mixer_DataTrans:SetCmd:No handle:");
        return;
    }
    {
        QueueLock lock(queue_, "SetCmd", lockWait_);
        if (!lock.held()) return;
        const int32_t pending = static_cast<int32_t>(load32(queue_, kCmd));
        // There is a single slot: a command not yet taken is overwritten, and this warning is its
        // only trace.
        if (pending != IO_CMD_NONE) BLEND_W("W Mixer_DataTrans:SetCmd:erasing cmd %d:", pending);
        store32(queue_, kCmd, static_cast<uint32_t>(cmd));
    }
    BLEND_I("I Mixer_DataTrans:SetCmd:New cmd %d:", static_cast<int>(cmd));
}

int32_t DataTrans::SetCmdSynchronously(tInOutCmd cmd) {
    if (!attached()) return kNoStatus;
    SetCmd(cmd);
    // Bounded: a mixer that died or never answers must not hold the caller.
    for (int poll = 0; poll < kMaxSyncCmdPolls; ++poll) {
        pollPause_(kSyncCmdPoll);
        QueueLock lock(queue_, "SetCmdSynchronously", lockWait_);
        if (!lock.held()) return kNoStatus;
        int32_t taken = kNoStatus;
        // While the slot still holds the command, a status code would belong to something earlier
        // and is left alone. Taking the code resets it, so that the next command does not mistake
        // it for its own reply.
        if (static_cast<int32_t>(load32(queue_, kCmd)) != cmd) {
            taken = static_cast<int32_t>(load32(queue_, kStatusCode));
            store32(queue_, kStatusCode, static_cast<uint32_t>(kNoStatus));
        }
        const bool hungUp = load8(queue_, kHangUp) != 0;
        lock.release();
        // Tested before the hang-up, so a reply given just before the mixer left still reaches the
        // caller.
        if (taken != kNoStatus) return taken;
        if (hungUp) return kNoStatus;
    }
    BLEND_W("W Mixer_DataTrans:SetCmdSynchronously:no reply to cmd %d:", static_cast<int>(cmd));
    return kNoStatus;
}

int32_t DataTrans::lockedGet32(uint32_t offset, int32_t detached) {
    if (!attached()) return detached;
    QueueLock lock(queue_);
    return static_cast<int32_t>(load32(queue_, offset));
}

void DataTrans::lockedSet32(uint32_t offset, int32_t value) {
    if (!attached()) return;
    QueueLock lock(queue_);
    store32(queue_, offset, static_cast<uint32_t>(value));
}

// Reading uses the code up: a second call gives kNoStatus until a new one is set.
// SetCmdSynchronously draws on the same word, so whichever looks first gets the reply.
int32_t DataTrans::GetStatusCode() {
    if (!attached()) return kNoStatus;
    QueueLock lock(queue_);
    const int32_t value = static_cast<int32_t>(load32(queue_, kStatusCode));
    store32(queue_, kStatusCode, static_cast<uint32_t>(kNoStatus));
    return value;
}

void DataTrans::SetStatusCode(int32_t value) { lockedSet32(kStatusCode, value); }

int32_t DataTrans::GetRate() {
    if (!attached()) {
        BLEND_W("W Mixer_DataTrans:GetRate:No handle:");
        return -1;
    }
    // The value is also -1 on an attached queue whose rate was not set yet, because the creating
    // Init stores -1 there; the channel count and sample size work alike.
    const int32_t v = lockedGet32(kRate, -1);
    BLEND_D("D Mixer_DataTrans:GetRate:%d:", v);
    return v;
}

int32_t DataTrans::GetNumCh() {
    if (!attached()) {
        BLEND_W("W Mixer_DataTrans:GetNumCh:No handle:");
        return -1;
    }
    const int32_t v = lockedGet32(kNumCh, -1);
    BLEND_D("D Mixer_DataTrans:GetNumCh:%d:", v);
    return v;
}

int32_t DataTrans::GetSampleSize() {
    if (!attached()) {
        BLEND_W("W Mixer_DataTrans:GetSampleSize:No handle:");
        return -1;
    }
    const int32_t v = lockedGet32(kSampleSize, -1);
    BLEND_D("D Mixer_DataTrans:GetSampleSize:%d:", v);
    return v;
}

void DataTrans::SetRate(int32_t value) { lockedSet32(kRate, value); }
void DataTrans::SetNumCh(int32_t value) { lockedSet32(kNumCh, value); }
void DataTrans::SetSampleSize(int32_t value) { lockedSet32(kSampleSize, value); }
void DataTrans::SetIoState(tInOutState state) {
    if (!attached()) return;
    QueueLock lock(queue_);
    store32(queue_, kIoState, static_cast<uint32_t>(state));
    // Stored and announced under the mutex, so a waiter in waitIoState either reads the new state
    // or is already asleep and gets woken.
    port::futex::notifyAll(queueWord(queue_, kCondSpaceAvail));
}

// The mixer announces a new io state on the space condition, the one a
// writer already sleeps on (a flush frees the whole queue), so the wait
// ends when the state is set. A mixer that sets it without a word is
// looked at again every few moments, up to the limit.
bool DataTrans::waitIoState(tInOutState expected, uint32_t timeoutMs) {
    int32_t actual = IO_STATE_DETACHED;
    struct timespec deadline {};
    // The deadline is absolute and taken once, so wake-ups meant for a writer do not stretch the
    // limit.
    if (attached() && port::futex::realtimeAfterMs(timeoutMs, &deadline)) {
        QueueLock lock(queue_);
        for (;;) {
            actual = static_cast<int32_t>(load32(queue_, kIoState));
            if (actual == expected) return true;
            struct timespec recheck {};
            if (!port::futex::realtimeAfterMs(kIoStateRecheckMs, &recheck)) break;
            // With a 5 ms limit the wait looks again about every 1 ms; once now plus 1 ms reaches
            // the deadline, it sleeps to the deadline itself.
            const bool last = !earlier(recheck, deadline);
            const int rc = port::futex::wait(queueWord(queue_, kCondSpaceAvail), queueWord(queue_, kMutex),
                                             last ? &deadline : &recheck);
            // A timeout of a short recheck is just a reason to look again; only the timeout of the
            // last wait counts.
            if (rc == EINVAL || (last && rc == ETIMEDOUT)) break;
        }
        actual = static_cast<int32_t>(load32(queue_, kIoState));
        if (actual == expected) return true;
    }
    BLEND_W("W Mixer_DataTrans:waitIoState:timeout:%ums", timeoutMs);
    BLEND_W("W Mixer_DataTrans:waitIoState:expect state=%d:actual state=%d", static_cast<int>(expected),
            static_cast<int>(actual));
    return false;
}

void DataTrans::SetFirstAudioFrameRenderTimestamp(uint64_t value) {
    if (!attached()) return;
    QueueLock lock(queue_);
    // Store the time before raising kAsyncFirstAudioFrame: the event thread reads this word when
    // it sees the flag.
    store64(queue_, kFirstFrameTimestamp, value);
}

uint64_t DataTrans::GetFirstAudioFrameRenderTimestamp() {
    if (!attached()) {
        BLEND_W("W Mixer_DataTrans:GetFirstAudioFrameRenderTimestamp:No handle:");
        return 0;
    }
    uint64_t value;
    {
        QueueLock lock(queue_);
        value = load64(queue_, kFirstFrameTimestamp);
    }
    BLEND_D("D Mixer_DataTrans:GetFirstAudioFrameRenderTimestamp:%lld:", static_cast<long long>(value));
    return value;
}

void DataTrans::SetAsyncEventFlag(uint32_t flags) {
    if (!attached()) return;
    QueueLock lock(queue_);
    // Flags are merged: the same flag raised twice before the event thread looks gives one
    // callback.
    store32(queue_, kAsyncFlags, load32(queue_, kAsyncFlags) | flags);
    port::futex::notifyAll(queueWord(queue_, kCondAsyncEvent));
}

int DataTrans::SetupAsyncCallbacks(const tMixerAsyncCallbacks *callbacks) {
    if (!callbacks) {
        BLEND_E("E Mixer_DataTrans:SetupAsyncCallbacks:NULL arg:");
        return -1;
    }
    if (!attached() || asyncThread_.joinable()) return -1;
    // Copied before the thread starts, since AsyncThread takes its own copy from this member as it
    // begins.
    callbacks_ = *callbacks;
    uint8_t *q = queue_;
    try {
        asyncThread_ = std::thread([this, q] { AsyncThread(q); });
    } catch (const std::system_error &) {
        BLEND_E("E Mixer_DataTrans:SetupAsyncCallbacks:Failed to start async thread:");
        return -1;
    }
    store32(queue_, kAsyncThread, 1);
    return 0;
}

void DataTrans::AsyncThread(uint8_t *q) {
    if (!q) {
        BLEND_E("E Mixer_DataTrans:AsyncThread:No environment:");
        return;
    }
    BLEND_I("I Mixer_DataTrans:AsyncThread:Started:");
    const tMixerAsyncCallbacks cb = callbacks_;
    for (;;) {
        uint32_t flags;
        {
            QueueLock lock(q);
            // An error from the wait ends the thread without calling onStop.
            int rc = 0;
            while (load32(q, kAsyncFlags) == 0 && rc == 0) rc = port::futex::wait(queueWord(q, kCondAsyncEvent), queueWord(q, kMutex));
            if (rc != 0) {
                BLEND_E("E Mixer_DataTrans:AsyncThread:retcode=%d:", rc);
                break;
            }
            flags = load32(q, kAsyncFlags);
            // Cleared in the same locked step as the read, so a flag raised while callbacks run is
            // kept for the next round. The callbacks run after the lock is gone and may thus call
            // methods that take it.
            store32(q, kAsyncFlags, 0);
        }
        // Stop wins over whatever came with it: flags 0x03 call onStop but not onEventBit1.
        if (flags & kAsyncStop) {
            if (cb.onStop) cb.onStop(cb.userData);
            break;
        }
        if ((flags & kAsyncEventBit1) && cb.onEventBit1) cb.onEventBit1(cb.userData);
        if ((flags & kAsyncEventBit2) && cb.onEventBit2) cb.onEventBit2(cb.userData);
        if ((flags & kAsyncEventBit3) && cb.onEventBit3) cb.onEventBit3(cb.userData);
        if ((flags & kAsyncFirstAudioFrame) && cb.onFirstAudioFrame)
            cb.onFirstAudioFrame(cb.userData, load64(q, kFirstFrameTimestamp));
        if ((flags & kAsyncEventBit5) && cb.onEventBit5) cb.onEventBit5(cb.userData);
    }
    BLEND_I("I Mixer_DataTrans:AsyncThread:Stopped:");
}

// Raise kAsyncStop first, or the join has nothing to wait for, and do not hold the queue mutex:
// the thread needs it to read its flags.
void DataTrans::joinEventThread() {
    if (!asyncThread_.joinable()) return;
    // Stopped from one of its own callbacks: it ends by itself once the
    // callback returns.
    if (asyncThread_.get_id() == std::this_thread::get_id())
        asyncThread_.detach();
    else
        asyncThread_.join();
    // Callers unmap the queue after this call, so the header can still be written here.
    if (queue_) store32(queue_, kAsyncThread, 0);
}

// Called from another thread, it returns when the last callback has finished; called from a
// callback, it returns while that one still runs.
void DataTrans::StopAsyncCallbacks() {
    if (!attached() || !asyncThread_.joinable()) return;
    SetAsyncEventFlag(kAsyncStop);
    joinEventThread();
}

// Low power mode keeps no state: either value is accepted and the query stays false.
bool DataTrans::SetLowPowerMode(bool) { return true; }
bool DataTrans::IsLowPowerMode() const { return false; }

}  // namespace mixer
