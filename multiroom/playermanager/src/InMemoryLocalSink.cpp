/*
 * Moves bytes from queued buffers to a blocking reader and runs a buffer's callable once its bytes
 * are consumed or dropped. One mutex guards the queue, the byte count and the two flags; newData,
 * close and stop change them under it, then wake the waiters. Callables are moved out under the
 * lock but run after it is released.
 */
#include "oxad/InMemoryLocalSink.h"

#include <algorithm>
#include <cstring>

#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kClass = "InMemoryLocalSink";

// Call this without mMutex held: a callable may then call back into the sink, for example newData
// to queue the next buffer, without deadlocking on the non-recursive mutex.
void runAll(std::deque<std::function<void()>> &callables) {
    for (std::function<void()> &fn : callables) {
        if (fn) fn();
    }
}
}  // namespace

InMemoryLocalSink::InMemoryLocalSink(const std::string &name) : mName(name) {}

InMemoryLocalSink::~InMemoryLocalSink() {
    std::deque<std::function<void()>> done;
    for (Buffer &b : mBuffers) done.push_back(std::move(b.done));
    mBuffers.clear();
    runAll(done);
}

int InMemoryLocalSink::newData(const unsigned char *data, int length, const std::function<void()> &done) {
    {
        auto lock = TrackedLock(mMutex, kClass, "newData");
        if (!mClosed && !mStopped && data && length > 0) {
            mBuffers.push_back(Buffer{data, size_t(length), 0, done});
            mQueued += size_t(length);
            lock.unlock();
            mCondition.notify_all();
            return length;
        }
    }
    if (done) done();
    return 0;
}

// The unnamed Lock parameter shows that the caller must hold mMutex. With buffers of 5, 3 and 8
// bytes, reading 7 takes mQueued from 16 to 9 and leaves consumed at 5 and 2, so only the first
// buffer is popped and its callable returned.
std::deque<std::function<void()>> InMemoryLocalSink::takeFinished(Lock &, size_t copied) {
    std::deque<std::function<void()>> done;
    mQueued -= copied;
    while (!mBuffers.empty() && mBuffers.front().consumed == mBuffers.front().length) {
        done.push_back(std::move(mBuffers.front().done));
        mBuffers.pop_front();
    }
    return done;
}

int InMemoryLocalSink::readData(unsigned char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    size_t copied = 0;
    const size_t wanted = size_t(size);
    while (copied < wanted) {
        std::deque<std::function<void()>> done;
        {
            auto lock = TrackedLock(mMutex, kClass, "readData");
            mCondition.wait(lock, [this] { return mStopped || mClosed || mQueued > 0; });
            // mClosed alone does not end the loop, so a closed sink is drained first. After the
            // wait, an empty queue here means closed or stopped, and the bytes copied in earlier
            // rounds are still returned.
            if (mStopped || mQueued == 0) break;
            size_t now = 0;
            for (Buffer &b : mBuffers) {
                if (copied + now == wanted) break;
                const size_t n = std::min(b.length - b.consumed, wanted - copied - now);
                std::memcpy(buffer + copied + now, b.data + b.consumed, n);
                b.consumed += n;
                now += n;
            }
            copied += now;
            done = takeFinished(lock, now);
        }
        runAll(done);
    }
    return int(copied);
}

size_t InMemoryLocalSink::waitForData(size_t bytes) {
    auto lock = TrackedLock(mMutex, kClass, "waitForData");
    mCondition.wait(lock, [&] { return mStopped || mClosed || mQueued >= bytes; });
    return mQueued;
}

void InMemoryLocalSink::close() {
    {
        auto lock = TrackedLock(mMutex, kClass, "close");
        if (mClosed) return;
        mClosed = true;
    }
    OXAD_LOG(kLogInfo, "InMemoryLocalSink:close:uri=%s closing.", mName.c_str());
    mCondition.notify_all();
}

void InMemoryLocalSink::stop() {
    std::deque<std::function<void()>> done;
    {
        auto lock = TrackedLock(mMutex, kClass, "stop");
        if (mStopped) return;
        mStopped = true;
        // Moving the callables out and clearing the queue under one lock means a buffer is
        // released either by a reader or here, not by both.
        for (Buffer &b : mBuffers) done.push_back(std::move(b.done));
        mBuffers.clear();
        mQueued = 0;
    }
    OXAD_LOG(kLogInfo, "InMemoryLocalSink:stop:uri=%s stopping.", mName.c_str());
    mCondition.notify_all();
    runAll(done);
}

size_t InMemoryLocalSink::size() const {
    auto lock = TrackedLock(mMutex, kClass, "size");
    return mQueued;
}

bool InMemoryLocalSink::closed() const {
    auto lock = TrackedLock(mMutex, kClass, "closed");
    return mClosed;
}

bool InMemoryLocalSink::stopped() const {
    auto lock = TrackedLock(mMutex, kClass, "stopped");
    return mStopped;
}

}  // namespace Oxad
