// One thread per dispatcher over a bounded queue; periodic work on osal
// timers, whose callbacks only queue the work's message.
#include "ujo_dispatcher.h"

#include "ujo_osal.h"

#include "port/port_watch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kFull = -3;
constexpr int kNoMemory = -4;
constexpr int kNull = -9;
constexpr int kInvalid = -11;

// After a message the thread watches the queue this long before it sleeps:
// a caller that posts again within it (the next request of a conversation,
// or the message its last one queued) costs no wake-up through the kernel.
constexpr std::chrono::microseconds kWatchWindow{50};
// Pauses between looks before the watch starts yielding the core.
constexpr int kWatchSpins = 200;

struct Message {
    ujoDispatcher_module_t module = nullptr;
    uint32_t event = 0;
    bool hasData = false;
    bool start = false;  // the module's start callback
    std::vector<unsigned char> data;
};

}  // namespace

struct ujoDispatcher_module_s {
    ujoDispatcher_t dispatcher = nullptr;
    ujoDispatcher_moduleDesc_t descriptor{};
    bool registered = true;
};

// Who sleeps on which condition is counted under the mutex, so a change
// wakes only those it concerns, and only when they sleep.
struct ujoDispatcher_s {
    std::mutex mutex;
    std::condition_variable work;   // the thread: a message or the stop
    std::condition_variable room;   // posters waiting for room in the queue
    std::condition_variable ended;  // joiners, and destroy waiting for them
    bool threadSleeping = false;
    int roomWaiters = 0;
    // Moves on with every message queued and with the stop; the thread
    // reads it without the lock while it watches.
    std::atomic<uint64_t> signals{0};
    std::deque<Message> queue;
    size_t depth = 0;
    std::list<ujoDispatcher_module_s> modules;
    std::string name;
    std::atomic<std::thread::id> threadId{};
    ujoThread_t thread = nullptr;
    bool stopping = false;
    bool hasEnded = false;
    int joiners = 0;
};

struct ujoDispatcher_work_s {
    ujoDispatcher_module_t module = nullptr;
    uint32_t event = 0;
    bool hasData = false;
    std::vector<unsigned char> data;
    uint32_t firstDelayMs = 0;
    uint32_t periodMs = 0;
    ujoTime_timer_t timer = nullptr;
};

namespace {

std::mutex gSystemMutex;
ujoDispatcher_t gSystem = nullptr;

void deliver(ujoDispatcher_t d, Message &m) {
    ujoDispatcher_module_t module = m.module;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!module->registered) return;
    }
    if (m.start) {
        if (module->descriptor.start) module->descriptor.start(d, module, module->descriptor.module_data);
        return;
    }
    module->descriptor.handler(module, m.event, m.hasData ? m.data.data() : nullptr,
                               static_cast<uint32_t>(m.data.size()));
}

// Waits, the lock held on return, for a message or the stop.
void waitForWork(ujoDispatcher_t d, std::unique_lock<std::mutex> &lock) {
    const auto hasWork = [&] { return d->stopping || !d->queue.empty(); };
    if (hasWork()) return;
    const uint64_t seen = d->signals.load(std::memory_order_relaxed);
    lock.unlock();
    port::watchBriefly([&] { return d->signals.load(std::memory_order_acquire) != seen; }, kWatchWindow, kWatchSpins);
    lock.lock();
    if (hasWork()) return;
    // A poster looks at threadSleeping under this mutex after it queued.
    d->threadSleeping = true;
    d->work.wait(lock, hasWork);
    d->threadSleeping = false;
}

void threadMain(void *raw) {
    auto *d = static_cast<ujoDispatcher_t>(raw);
    d->threadId.store(std::this_thread::get_id());
    for (;;) {
        Message m;
        {
            std::unique_lock<std::mutex> lock(d->mutex);
            waitForWork(d, lock);
            if (d->stopping) break;
            m = std::move(d->queue.front());
            d->queue.pop_front();
            if (d->roomWaiters) d->room.notify_all();
        }
        deliver(d, m);
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queue.clear();
    d->hasEnded = true;
    d->ended.notify_all();
}

bool onThread(ujoDispatcher_t d) { return std::this_thread::get_id() == d->threadId.load(); }

int enqueue(ujoDispatcher_module_t module, Message m, bool wait) {
    ujoDispatcher_t d = module->dispatcher;
    std::unique_lock<std::mutex> lock(d->mutex);
    if (!module->registered || d->stopping) return kInvalid;
    if (d->queue.size() >= d->depth) {
        if (!wait || onThread(d)) return kFull;
        ++d->roomWaiters;
        d->room.wait(lock, [&] { return d->stopping || d->queue.size() < d->depth; });
        --d->roomWaiters;
        if (d->stopping || !module->registered) return kInvalid;
    }
    d->queue.push_back(std::move(m));
    d->signals.fetch_add(1, std::memory_order_release);
    if (d->threadSleeping) d->work.notify_one();
    return kOk;
}

int postCopy(ujoDispatcher_module_t module, uint32_t event, const void *data, uint32_t length, bool wait) {
    if (!module) return kNull;
    if (length && !data) return kNull;
    Message m;
    m.module = module;
    m.event = event;
    if (data) {
        m.hasData = true;
        const auto *bytes = static_cast<const unsigned char *>(data);
        try {
            m.data.assign(bytes, bytes + length);
        } catch (const std::bad_alloc &) {
            return kNoMemory;
        }
    }
    return enqueue(module, std::move(m), wait);
}

void workFired(void *raw) {
    auto *work = static_cast<ujoDispatcher_work_t>(raw);
    // The timer thread must never block on a full queue: a tick that finds
    // no room is dropped, the next one comes a period later.
    postCopy(work->module, work->event, work->hasData ? work->data.data() : nullptr,
             static_cast<uint32_t>(work->data.size()), false);
    if (work->periodMs) ujoTime_timerStart(work->timer, work->periodMs);
}

int waitEnded(ujoDispatcher_t d) {
    std::unique_lock<std::mutex> lock(d->mutex);
    ++d->joiners;
    d->ended.wait(lock, [&] { return d->hasEnded; });
    --d->joiners;
    d->ended.notify_all();
    return kOk;
}

}  // namespace

extern "C" int ujoDispatcher_init(void) { return kOk; }
extern "C" int ujoDispatcher_deinit(void) { return kOk; }

extern "C" int ujoDispatcher_create(ujoDispatcher_t *out, const char *name, uint32_t queue_length,
                                    uint32_t stack_size, uint32_t priority) {
    if (!out) return kNull;
    if (queue_length == 0) return kInvalid;
    auto *d = new (std::nothrow) ujoDispatcher_s();
    if (!d) return kNoMemory;
    d->depth = queue_length;
    if (name) d->name = name;
    if (ujoThread_new(threadMain, d, d->name.c_str(), 0, stack_size, priority, &d->thread) != 0) {
        delete d;
        return kNoMemory;
    }
    *out = d;
    return kOk;
}

extern "C" int ujoDispatcher_setSystemDispatcher(ujoDispatcher_t dispatcher) {
    if (!dispatcher) return kNull;
    std::lock_guard<std::mutex> lock(gSystemMutex);
    gSystem = dispatcher;
    return kOk;
}

extern "C" ujoDispatcher_t ujoDispatcher_getSystemDispatcher(void) {
    std::lock_guard<std::mutex> lock(gSystemMutex);
    return gSystem;
}

extern "C" int ujoDispatcher_registerModule(ujoDispatcher_t dispatcher, const ujoDispatcher_moduleDesc_t *descriptor,
                                            ujoDispatcher_module_t *out) {
    if (!dispatcher || !descriptor || !out) return kNull;
    if (!descriptor->handler) return kInvalid;
    if (strnlen(descriptor->name, UJO_DISPATCHER_NAME_LEN) == UJO_DISPATCHER_NAME_LEN) return kInvalid;
    ujoDispatcher_module_t module;
    {
        std::lock_guard<std::mutex> lock(dispatcher->mutex);
        if (dispatcher->stopping) return kInvalid;
        dispatcher->modules.emplace_back();
        module = &dispatcher->modules.back();
        module->dispatcher = dispatcher;
        module->descriptor = *descriptor;
    }
    Message start;
    start.module = module;
    start.start = true;
    const int rc = enqueue(module, std::move(start), true);
    if (rc != kOk) {
        std::lock_guard<std::mutex> lock(dispatcher->mutex);
        module->registered = false;
        return rc;
    }
    *out = module;
    return kOk;
}

extern "C" int ujoDispatcher_deregisterModule(ujoDispatcher_module_t module) {
    if (!module) return kNull;
    std::lock_guard<std::mutex> lock(module->dispatcher->mutex);
    module->registered = false;
    return kOk;
}

extern "C" void *ujoDispatcher_moduleData(ujoDispatcher_module_t module) {
    return module ? module->descriptor.module_data : nullptr;
}

extern "C" const char *ujoDispatcher_moduleName(ujoDispatcher_module_t module) {
    return module ? module->descriptor.name : nullptr;
}

extern "C" int ujoDispatcher_post(ujoDispatcher_module_t module, uint32_t event, const void *data, uint32_t length) {
    return postCopy(module, event, data, length, true);
}

extern "C" int ujoDispatcher_postTry(ujoDispatcher_module_t module, uint32_t event, const void *data,
                                     uint32_t length) {
    return postCopy(module, event, data, length, false);
}

extern "C" int ujoDispatcher_createWork(ujoDispatcher_work_t *out, ujoDispatcher_module_t module, uint32_t event,
                                        const void *data, uint32_t length) {
    if (!out || !module) return kNull;
    if (length && !data) return kNull;
    auto *work = new (std::nothrow) ujoDispatcher_work_s();
    if (!work) return kNoMemory;
    work->module = module;
    work->event = event;
    if (data) {
        work->hasData = true;
        const auto *bytes = static_cast<const unsigned char *>(data);
        work->data.assign(bytes, bytes + length);
    }
    if (ujoTime_timerNew(&work->timer, 0, 0, workFired, work) != 0) {
        delete work;
        return kNoMemory;
    }
    *out = work;
    return kOk;
}

extern "C" int ujoDispatcher_setPeriod(ujoDispatcher_work_t work, uint32_t first_delay_ms, uint32_t period_ms) {
    if (!work) return kNull;
    work->firstDelayMs = first_delay_ms;
    work->periodMs = period_ms;
    return kOk;
}

extern "C" int ujoDispatcher_postEx(ujoDispatcher_t dispatcher, ujoDispatcher_work_t work) {
    if (!dispatcher || !work) return kNull;
    if (work->module->dispatcher != dispatcher) return kInvalid;
    return ujoTime_timerStart(work->timer, work->firstDelayMs);
}

extern "C" int ujoDispatcher_cancel(ujoDispatcher_work_t work) {
    if (!work) return kNull;
    ujoTime_timerDelete(work->timer);
    delete work;
    return kOk;
}

extern "C" int ujoDispatcher_stop(ujoDispatcher_t dispatcher) {
    if (!dispatcher) return kNull;
    std::lock_guard<std::mutex> lock(dispatcher->mutex);
    dispatcher->stopping = true;
    dispatcher->signals.fetch_add(1, std::memory_order_release);
    dispatcher->work.notify_all();
    dispatcher->room.notify_all();
    return kOk;
}

extern "C" int ujoDispatcher_join(ujoDispatcher_t dispatcher) {
    if (!dispatcher) return kNull;
    if (onThread(dispatcher)) return kInvalid;
    return waitEnded(dispatcher);
}

extern "C" int ujoDispatcher_destroy(ujoDispatcher_t dispatcher) {
    if (!dispatcher) return kNull;
    if (onThread(dispatcher)) return kInvalid;
    ujoDispatcher_stop(dispatcher);
    waitEnded(dispatcher);
    {
        std::unique_lock<std::mutex> lock(dispatcher->mutex);
        dispatcher->ended.wait(lock, [&] { return dispatcher->joiners == 0; });
    }
    ujoThread_join(dispatcher->thread);
    ujoThread_delete(dispatcher->thread);
    {
        std::lock_guard<std::mutex> lock(gSystemMutex);
        if (gSystem == dispatcher) gSystem = nullptr;
    }
    delete dispatcher;
    return kOk;
}
