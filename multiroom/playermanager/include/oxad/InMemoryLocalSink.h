// An in-memory byte queue between a producer that hands over buffers and a
// reader that copies bytes out, blocking until they come. Buffers are not
// copied in: each comes with a callable that runs once the queue has
// consumed (or dropped) all of its bytes, so the producer knows when the
// memory may go.
#ifndef OXAD_INMEMORYLOCALSINK_H
#define OXAD_INMEMORYLOCALSINK_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "oxad/LocalSink.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT InMemoryLocalSink : public LocalSink {
public:
    explicit InMemoryLocalSink(const std::string &name);
    // Runs the callables of buffers still queued.
    ~InMemoryLocalSink() override;
    InMemoryLocalSink(const InMemoryLocalSink &) = delete;
    InMemoryLocalSink &operator=(const InMemoryLocalSink &) = delete;

    std::string uri() const override { return mName; }
    bool isSafeToStop() override { return true; }

    // Queues `length` bytes at `data` (not copied; they must stay valid
    // until `done` runs) and wakes readers; returns the length. After
    // close() or stop() nothing is queued: `done` runs at once and 0 is
    // returned, as for an empty buffer.
    int newData(const unsigned char *data, int length, const std::function<void()> &done) override;
    // Copies up to `size` bytes, waiting for more until `size` are read;
    // returns early with what it has once the sink is closed and empty,
    // at once when it is stopped. Returns the count.
    int readData(unsigned char *buffer, int size);
    // Waits until at least `bytes` are queued, or the sink is closed or
    // stopped; returns the bytes queued then.
    size_t waitForData(size_t bytes);
    // No more data will come; readers drain what is queued, then see 0.
    void close() override;
    // Abort: waiting and later reads return at once; queued buffers are
    // released.
    void stop();
    // Bytes queued.
    size_t size() const;
    bool closed() const;
    bool stopped() const;

private:
    struct Buffer {
        const unsigned char *data;
        size_t length;
        size_t consumed;
        std::function<void()> done;
    };
    using Lock = std::unique_lock<std::timed_mutex>;

    // Moves the consumed buffers' callables out, to be run unlocked.
    std::deque<std::function<void()>> takeFinished(Lock &lock, size_t copied);

    const std::string mName;
    mutable TrackedMutex mMutex;
    std::condition_variable_any mCondition;
    std::deque<Buffer> mBuffers;
    size_t mQueued = 0;
    bool mClosed = false;
    bool mStopped = false;
};

}  // namespace Oxad

#endif
