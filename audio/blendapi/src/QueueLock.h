// The mutex of a stream queue held for one operation. The ring and command
// operations take it within a second (their queue end's lock wait), so a
// dead peer holding it cannot stop a caller for longer; the plain accessors
// and the event thread take it without a limit.
#ifndef BLENDAPI_QUEUELOCK_H
#define BLENDAPI_QUEUELOCK_H

#include "Layout.h"
#include "blendapi/DataTrans.h"
#include "Log.h"
#include "port/futex.h"

#include <chrono>
#include <cstring>

namespace mixer {

constexpr std::chrono::milliseconds kLockLimit{1000};

inline port::futex::Word &queueWord(uint8_t *q, uint32_t offset) { return port::futex::wordAt(q + offset); }

class QueueLock {
public:
    // Timed, naming `op` in the failure line.
    QueueLock(uint8_t *queue, const char *op, const DataTrans::LockWait &wait) : queue_(queue) {
        const int rc = wait(queueWord(queue_, layout::kMutex), kLockLimit);
        held_ = rc == 0;
        if (!held_) BLEND_W("W Mixer_DataTrans:%s():pthread_mutex_timedlock:error: %s", op, strerror(rc));
    }
    // Untimed.
    explicit QueueLock(uint8_t *queue) : queue_(queue), held_(true) {
        port::futex::lock(queueWord(queue_, layout::kMutex));
    }
    ~QueueLock() { release(); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

    bool held() const { return held_; }
    void release() {
        if (held_) port::futex::unlock(queueWord(queue_, layout::kMutex));
        held_ = false;
    }

private:
    uint8_t *queue_;
    bool held_ = false;
};

}  // namespace mixer

#endif
