// Queues, semaphores and threads.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "blemesh_osal.h"
#include "clock.h"

namespace {

using blemesh::osal::ClockWaiter;

// Implements queues, semaphores and threads as heap objects hung on the caller's handle; a null
// impl makes calls fail, or a queue count as empty. Each queue and semaphore has its own mutex. A
// timed semaphore wait goes to the real clock or, under virtual time, registers a waiter that the
// clock calls whenever it moves, and then checks the count and its deadline again. Destroying an
// object takes no lock, so callers must have finished using it first.
struct Queue {
    std::mutex mutex;
    std::deque<void *> items;
};

Queue *queueOf(blemeshOsal_queue_t *queue) { return queue ? static_cast<Queue *>(queue->impl) : nullptr; }

struct Semaphore {
    std::mutex mutex;
    std::condition_variable signal;
    uint32_t count = 0;
};

// One timed wait on virtual time.
struct VirtualWait : ClockWaiter {
    VirtualWait(Semaphore *semaphore, uint64_t deadlineNs) : s(semaphore), deadline(deadlineNs) {}
    bool ranOut(uint64_t timeNs) const { return timeNs >= deadline; }
    bool clockMoved(uint64_t timeNs) override {
        // The waiter holds this mutex from its deadline check until it sleeps, so taking it here
        // stops the notification from falling between the two and being lost. All sleepers are
        // woken because the condition variable is shared with waits that have other deadlines.
        std::lock_guard<std::mutex> lock(s->mutex);
        s->signal.notify_all();
        return !ranOut(timeNs);
    }
    Semaphore *s;
    const uint64_t deadline;
};

Semaphore *semaphoreOf(blemeshOsal_semaphore_t *semaphore) {
    return semaphore ? static_cast<Semaphore *>(semaphore->impl) : nullptr;
}

// Keeps a wait told about virtual clock moves while it waits. Declared
// before the lock, so the lock is released before the registration ends
// (the clock takes the registry first, then each semaphore).
class WaiterRegistration {
public:
    explicit WaiterRegistration(ClockWaiter *waiter) : waiter_(waiter) { blemesh::osal::addWaiter(waiter_); }
    ~WaiterRegistration() { blemesh::osal::removeWaiter(waiter_); }
    WaiterRegistration(const WaiterRegistration &) = delete;
    WaiterRegistration &operator=(const WaiterRegistration &) = delete;

private:
    ClockWaiter *waiter_;
};

int waitVirtual(Semaphore *s, uint32_t ms) {
    // The widening to 64 bits comes before the multiplication: 5000 ms is 5,000,000,000 ns, which
    // no longer fits in 32 bits.
    VirtualWait wait(s, blemesh::osal::nowNs() + uint64_t(ms) * 1000000u);
    WaiterRegistration registration(&wait);
    std::unique_lock<std::mutex> lock(s->mutex);
    // The count is looked at before the deadline, so a post that is already there wins even when
    // the time has run out. With ms 0 and no count the wait times out without sleeping.
    while (s->count == 0) {
        if (wait.ranOut(blemesh::osal::nowNs())) return BLEMESH_OSAL_TIMEOUT;
        s->signal.wait(lock);
    }
    --s->count;
    return BLEMESH_OSAL_OK;
}

int waitReal(Semaphore *s, uint32_t ms) {
    std::unique_lock<std::mutex> lock(s->mutex);
    // Testing the count again after each wake covers spurious wakes and the notify_all sent by
    // virtual clock moves.
    auto available = [s] { return s->count > 0; };
    if (ms == BLEMESH_OSAL_WAIT_FOREVER) {
        s->signal.wait(lock, available);
    } else if (!s->signal.wait_for(lock, std::chrono::milliseconds(ms), available)) {
        return BLEMESH_OSAL_TIMEOUT;
    }
    --s->count;
    return BLEMESH_OSAL_OK;
}

}  // namespace

extern "C" {

int blemeshOsal_queueInit(blemeshOsal_queue_t *queue) {
    if (!queue) return BLEMESH_OSAL_FAIL;
    // The old impl is overwritten unread, so the handle must not hold a live queue.
    queue->impl = new (std::nothrow) Queue();
    return queue->impl ? BLEMESH_OSAL_OK : BLEMESH_OSAL_FAIL;
}

int blemeshOsal_queueDeinit(blemeshOsal_queue_t *queue) {
    Queue *q = queueOf(queue);
    if (!q) return BLEMESH_OSAL_FAIL;
    // Frees the queue but not what the stored pointers refer to; pop the items first if they need
    // freeing.
    delete q;
    queue->impl = nullptr;
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_queuePush(blemeshOsal_queue_t *queue, void *item) {
    Queue *q = queueOf(queue);
    if (!q) return BLEMESH_OSAL_FAIL;
    std::lock_guard<std::mutex> lock(q->mutex);
    q->items.push_back(item);
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_queuePop(blemeshOsal_queue_t *queue, void **item) {
    Queue *q = queueOf(queue);
    if (!q || !item) return BLEMESH_OSAL_FAIL;
    std::lock_guard<std::mutex> lock(q->mutex);
    if (q->items.empty()) return BLEMESH_OSAL_FAIL;
    *item = q->items.front();
    q->items.pop_front();
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_queueSize(blemeshOsal_queue_t *queue, uint32_t *count) {
    Queue *q = queueOf(queue);
    if (!q || !count) return BLEMESH_OSAL_FAIL;
    std::lock_guard<std::mutex> lock(q->mutex);
    *count = uint32_t(q->items.size());
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_queueIsEmpty(blemeshOsal_queue_t *queue) {
    Queue *q = queueOf(queue);
    if (!q) return 1;
    std::lock_guard<std::mutex> lock(q->mutex);
    return q->items.empty() ? 1 : 0;
}

int blemeshOsal_semaphoreCreate(blemeshOsal_semaphore_t *semaphore, uint32_t initial) {
    if (!semaphore) return BLEMESH_OSAL_FAIL;
    auto *s = new (std::nothrow) Semaphore();
    if (!s) return BLEMESH_OSAL_FAIL;
    s->count = initial;
    semaphore->impl = s;
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_semaphorePost(blemeshOsal_semaphore_t *semaphore) {
    Semaphore *s = semaphoreOf(semaphore);
    if (!s) return BLEMESH_OSAL_FAIL;
    std::lock_guard<std::mutex> lock(s->mutex);
    // Posts accumulate: three posts with nobody waiting let three later waits through at once.
    ++s->count;
    s->signal.notify_one();
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_semaphoreTimedWait(blemeshOsal_semaphore_t *semaphore, uint32_t ms) {
    Semaphore *s = semaphoreOf(semaphore);
    if (!s) return BLEMESH_OSAL_FAIL;
    // An endless wait has no deadline to follow, so it takes the real path even under virtual time
    // and is not counted among the virtual waiters.
    if (ms != BLEMESH_OSAL_WAIT_FOREVER && blemesh::osal::virtualTime()) return waitVirtual(s, ms);
    return waitReal(s, ms);
}

int blemeshOsal_semaphoreDelete(blemeshOsal_semaphore_t *semaphore) {
    Semaphore *s = semaphoreOf(semaphore);
    if (!s) return BLEMESH_OSAL_FAIL;
    delete s;
    semaphore->impl = nullptr;
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_threadCreate(blemeshOsal_thread_t *thread, blemeshOsal_threadEntry_t entry, void *argument) {
    if (!thread || !entry) return BLEMESH_OSAL_FAIL;
    // Both the allocation and the thread start can throw, and an exception must not leave through
    // the C interface.
    try {
        // The entry's return value is dropped; join reports only that the thread ended.
        thread->impl = new std::thread([entry, argument] { entry(argument); });
    } catch (...) {
        thread->impl = nullptr;
        return BLEMESH_OSAL_FAIL;
    }
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_threadJoin(blemeshOsal_thread_t *thread) {
    if (!thread || !thread->impl) return BLEMESH_OSAL_FAIL;
    auto *t = static_cast<std::thread *>(thread->impl);
    // A thread that joined itself would wait for its own end.
    if (t->get_id() == std::this_thread::get_id()) return BLEMESH_OSAL_FAIL;
    t->join();
    delete t;
    // Clearing the handle makes a second join fail instead of touching the deleted thread.
    thread->impl = nullptr;
    return BLEMESH_OSAL_OK;
}

}  // extern "C"
