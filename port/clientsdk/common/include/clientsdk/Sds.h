/* Primitives of the shared data stream: a memory block, and a mutex and a
 * condition variable that live inside that block and work between the
 * processes that map it.
 *
 * Each primitive is one 32-bit futex word, so the block keeps the same
 * layout on every host; both are placed in the block by default
 * construction (the creating process) and used as found by the others.
 *
 * A process that dies while holding a PThreadMutex leaves it locked: the
 * processes sharing the block then wait for ever on it, as with a
 * non-robust platform mutex, so a holder must not be killed while it holds
 * the lock. A process that dies while waiting on either primitive leaves
 * nothing behind; the others keep working. */
#ifndef CLIENTSDK_SDS_H
#define CLIENTSDK_SDS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvx_core {
namespace sds {

// A block of memory owned by its creator (the stream never frees it).
class CLIENTSDK_EXPORT Buffer {
public:
    Buffer(size_t size, uint8_t* data) : m_size(size), m_data(data) {}
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    uint8_t* m_data;
};

class CLIENTSDK_EXPORT PThreadMutex {
public:
    using native_handle_type = PThreadMutex*;

    PThreadMutex();
    ~PThreadMutex() = default;
    PThreadMutex(const PThreadMutex&) = delete;
    PThreadMutex& operator=(const PThreadMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    native_handle_type native_handle() { return this; }

private:
    friend class PThreadConditionVariable;  // waits release and retake the word
    // 0 free, 1 locked, 2 locked with (possible) sleepers.
    std::atomic<uint32_t> m_state;
};

class CLIENTSDK_EXPORT PThreadConditionVariable {
public:
    using native_handle_type = PThreadConditionVariable*;

    PThreadConditionVariable();
    ~PThreadConditionVariable() = default;
    PThreadConditionVariable(const PThreadConditionVariable&) = delete;
    PThreadConditionVariable& operator=(const PThreadConditionVariable&) = delete;

    // Waits for a notification (spurious wake-ups possible).
    void wait(std::unique_lock<PThreadMutex>& lock);
    // The sequence is read before the predicate, so a notification between
    // the look and the sleep is never missed, even one sent without the
    // mutex.
    template <typename Predicate>
    void wait(std::unique_lock<PThreadMutex>& lock, Predicate predicate) {
        for (;;) {
            const uint32_t before = snapshot();
            if (predicate()) return;
            sleepFrom(before, *lock.mutex(), nullptr);
        }
    }
    // Where the notifications stand; a wait from it returns at once once
    // one more has come.
    uint32_t snapshot() const;
    void notify_one();
    void notify_all();
    native_handle_type native_handle() { return this; }

    // Waits until notified or `deadline` (system clock) passes, with `mutex`
    // held by the caller; the mutex is held again on return. 0 when woken,
    // ETIMEDOUT at the deadline, EINVAL for a null argument or a bad
    // deadline.
    // With `snapshot`, a notification since it ends the wait at once.
    static int timedWait(native_handle_type cv, PThreadMutex::native_handle_type mutex, const struct timespec* deadline,
                         const uint32_t* snapshot = nullptr);
    // Waits with no mutex, for a waiter that reads the shared state
    // lock-free after the snapshot and a notifier that publishes it before
    // notifying: until a notification since `snapshot` or `deadline`
    // (system clock; null: none). 0 when woken, ETIMEDOUT, or EINVAL.
    int waitChange(uint32_t snapshot, const struct timespec* deadline);

private:
    static constexpr uint32_t kWaiters = 1;
    static constexpr uint32_t kStep = 2;
    // Unlocks, sleeps while no notification came since `snapshot` (until
    // `deadline`, system clock, when given) and locks again; 0 or the
    // sleep's errno.
    int sleepFrom(uint32_t snapshot, PThreadMutex& mutex, const struct timespec* deadline);

    // A sequence number in steps of 2, bumped by every notification, with
    // bit 0 set while somebody may sleep on it: a notification with
    // nobody asleep stays out of the kernel.
    std::atomic<uint32_t> m_sequence;
};

static_assert(sizeof(PThreadMutex) == 4, "the stream's header keeps a 4-byte mutex");
static_assert(sizeof(PThreadConditionVariable) == 4, "the stream's header keeps a 4-byte condition variable");

// The primitives the inter-process stream is built on.
struct InterProcessSDSTraits {
    using Buffer = sds::Buffer;
    using Mutex = PThreadMutex;
    using ConditionVariable = PThreadConditionVariable;
};

}  // namespace sds
}  // namespace qvx_core

namespace qvxCommon {
namespace utils {
namespace sds {

// Something a reader waits on, triggered when the stream has news.
class CLIENTSDK_EXPORT NotificationHandle {
public:
    explicit NotificationHandle(std::function<void()> onTrigger = {}) : m_onTrigger(std::move(onTrigger)) {}
    virtual ~NotificationHandle() = default;
    virtual void trigger();
    // Triggers every non-empty handle of the list.
    static void triggerAll(const std::vector<std::shared_ptr<NotificationHandle>>& handles);

private:
    std::function<void()> m_onTrigger;
};

}  // namespace sds
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
