// Fixed-size message queues and memory pools.
#include "clock.h"

#include "ujo_osal.h"

#include <cstring>
#include <deque>
#include <new>
#include <set>
#include <vector>

// Senders and receivers share one mutex and one condition variable; each message is held as its
// own copy of messageSize bytes.
struct ujoMq_s {
    std::mutex mutex;
    std::condition_variable cv;
    size_t messageSize = 0;
    size_t capacity = 0;
    std::deque<std::vector<unsigned char>> messages;
};

// Every item index is either in the free list or in the set of items handed out, never in both.
struct ujoMp_s {
    std::mutex mutex;
    size_t itemSize = 0;
    std::vector<unsigned char> storage;
    std::vector<size_t> free;  // item indexes
    std::set<size_t> out;
};

extern "C" int ujoMq_create(void *, size_t buffer_size, size_t message_size, ujoMq_t *queue) {
    if (!queue) return UJO_OSAL_NULL;
    if (message_size == 0 || buffer_size < message_size) return UJO_OSAL_INVALID;
    auto *q = new (std::nothrow) ujoMq_s();
    if (!q) return UJO_OSAL_NO_MEMORY;
    q->messageSize = message_size;
    // Rounds down: a 100-byte buffer with 32-byte messages gives a capacity of 3.
    q->capacity = buffer_size / message_size;
    *queue = q;
    return UJO_OSAL_OK;
}

extern "C" int ujoMq_put(ujoMq_t queue, const void *message, uint32_t timeout_ms) {
    if (!queue || !message) return UJO_OSAL_NULL;
    // Taken before the lock, so time spent getting the mutex counts against the timeout. A timeout
    // of 0 still succeeds when there is room, since the condition is tested before the deadline.
    const uint64_t deadline = ujo_osal::deadlineAfterMs(timeout_ms);
    std::unique_lock<std::mutex> lock(queue->mutex);
    if (!ujo_osal::waitUntil(lock, queue->cv, deadline,
                             [&] { return queue->messages.size() < queue->capacity; }))
        return UJO_OSAL_TIMEOUT;
    const auto *bytes = static_cast<const unsigned char *>(message);
    queue->messages.emplace_back(bytes, bytes + queue->messageSize);
    // Wakes all waiters because blocked senders and receivers share the condition variable, and
    // waking just one could pick the wrong kind.
    queue->cv.notify_all();
    return UJO_OSAL_OK;
}

namespace {

// The caller must hold the queue's lock and have seen that a message is there; front on an empty
// deque is undefined. The receiver's buffer must have room for a whole message.
int take(ujoMq_t queue, std::unique_lock<std::mutex> &, void *message) {
    std::memcpy(message, queue->messages.front().data(), queue->messageSize);
    queue->messages.pop_front();
    queue->cv.notify_all();
    return UJO_OSAL_OK;
}

}  // namespace

extern "C" int ujoMq_get(ujoMq_t queue, void *message) {
    if (!queue || !message) return UJO_OSAL_NULL;
    std::unique_lock<std::mutex> lock(queue->mutex);
    queue->cv.wait(lock, [&] { return !queue->messages.empty(); });
    return take(queue, lock, message);
}

extern "C" int ujoMq_getTimeout(ujoMq_t queue, void *message, uint32_t timeout_ms) {
    if (!queue || !message) return UJO_OSAL_NULL;
    const uint64_t deadline = ujo_osal::deadlineAfterMs(timeout_ms);
    std::unique_lock<std::mutex> lock(queue->mutex);
    if (!ujo_osal::waitUntil(lock, queue->cv, deadline, [&] { return !queue->messages.empty(); }))
        return UJO_OSAL_TIMEOUT;
    return take(queue, lock, message);
}

// No thread may still be using or waiting on the queue, as its mutex and condition variable go
// with it.
extern "C" int ujoMq_delete(ujoMq_t queue) {
    if (!queue) return UJO_OSAL_NULL;
    delete queue;
    return UJO_OSAL_OK;
}

extern "C" ujoMp_t ujoMp_init(size_t item_size, size_t item_count) {
    // The division tests that the product fits in size_t before it is used as the storage size.
    if (item_size == 0 || item_count == 0 || item_count > SIZE_MAX / item_size) return nullptr;
    auto *pool = new (std::nothrow) ujoMp_s();
    if (!pool) return nullptr;
    pool->itemSize = item_size;
    pool->storage.assign(item_size * item_count, 0);
    // Pushed from the highest index down, so that taking from the back hands out item 0 first.
    for (size_t i = item_count; i > 0; --i) pool->free.push_back(i - 1);
    return pool;
}

extern "C" void *ujoMp_alloc(ujoMp_t pool) {
    if (!pool) return nullptr;
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (pool->free.empty()) return nullptr;
    const size_t index = pool->free.back();
    pool->free.pop_back();
    pool->out.insert(index);
    // The storage is sized once at creation, so item addresses hold until the pool is destroyed.
    return pool->storage.data() + index * pool->itemSize;
}

extern "C" int ujoMp_free(ujoMp_t pool, void *item) {
    if (!pool || !item) return UJO_OSAL_NULL;
    std::lock_guard<std::mutex> lock(pool->mutex);
    auto *p = static_cast<unsigned char *>(item);
    unsigned char *base = pool->storage.data();
    if (p < base || p >= base + pool->storage.size()) return UJO_OSAL_INVALID;
    const size_t offset = static_cast<size_t>(p - base);
    // Only the start of an item is accepted: with 16-byte items, offset 32 is item 2, while offset
    // 40 is refused.
    if (offset % pool->itemSize != 0) return UJO_OSAL_INVALID;
    const size_t index = offset / pool->itemSize;
    // Erasing finds nothing when the item is already free, so a second free is refused and the
    // index is not listed twice.
    if (!pool->out.erase(index)) return UJO_OSAL_INVALID;
    pool->free.push_back(index);
    return UJO_OSAL_OK;
}

extern "C" int ujoMp_destroy(ujoMp_t pool) {
    if (!pool) return UJO_OSAL_NULL;
    {
        // The inner scope unlocks the mutex before the pool that contains it is deleted.
        std::lock_guard<std::mutex> lock(pool->mutex);
        if (!pool->out.empty()) return UJO_OSAL_FAIL;
    }
    delete pool;
    return UJO_OSAL_OK;
}

extern "C" size_t ujoMp_available(ujoMp_t pool) {
    if (!pool) return 0;
    std::lock_guard<std::mutex> lock(pool->mutex);
    return pool->free.size();
}
