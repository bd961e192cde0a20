#include "hearthbase/Looper.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <clientsdk/Threading.h>
#include <port/port_cpu_pause.h>

namespace smarthome {

using orlinClientSDK::qvxCommon::utils::threading::ConditionVariableWrapper;

namespace {
// Vectors, not deques: the ready queue and the batch trade places on every
// pass and keep their storage, so a post allocates nothing (a deque's
// blocks were allocated by the posting thread and freed by the loop thread,
// through the shared heap, every 64 entries).
using Queue = std::vector<std::unique_ptr<MessageOrRunnable>>;
using DelayedList = std::vector<std::unique_ptr<DelayedMessage>>;
// Entries of storage a batch keeps for the next pass (8 KiB).
constexpr std::size_t KEPT_CAPACITY = 1024;
// Looks a contended lock makes for the mutex to come free before it sleeps
// (a few microseconds).
constexpr int LOCK_SPINS = 100;

// Every post and every pass of the loop hold the mutex for a few dozen
// instructions. A thread that finds it held waits for it awake: asleep in
// the kernel it would cost the holder a system call to wake it and itself a
// wake-up on its core, many times what it waits for, and a burst of posts
// would crawl at the pace of those wake-ups.
std::unique_lock<std::mutex> lockState(std::mutex& mutex) {
    for (int i = 0; i < LOCK_SPINS; ++i) {
        if (mutex.try_lock()) {
            return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
        }
        port::cpuPause();
    }
    return std::unique_lock<std::mutex>(mutex);
}
}  // namespace

struct Looper::State {
    explicit State(std::shared_ptr<LooperClock> source) : clock(std::move(source)) {}

    std::chrono::steady_clock::time_point now() const {
        return clock ? clock->now() : std::chrono::steady_clock::now();
    }
    // The clock jumped: the loop re-reads the due times.
    void wake() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            delayedChanged = true;
        }
        condition.notifyOne();
    }

    const std::shared_ptr<LooperClock> clock;
    mutable std::mutex mutex;
    Queue ready;
    ConditionVariableWrapper condition;
    std::thread thread;
    DelayedList delayed;
    // No entry of `delayed` is due before this (it may be earlier than the
    // earliest one left after a removal).
    std::chrono::steady_clock::time_point nextDue = std::chrono::steady_clock::time_point::max();
    int32_t waitTimeoutMs = IDLE_WAIT_MS;
    std::thread::id loopThreadId;
    bool quitRequested = false;
    bool closed = false;
    bool flushRequested = false;
    bool delayedChanged = false;
    // The loop thread sleeps on the condition: only then does a post need
    // to wake it (the notification is a system call when someone waits).
    bool loopWaiting = false;
    std::promise<void> completion;
    std::shared_future<void> completionFuture;
    // Completed when the loop thread has left its loop: after it, nothing is
    // delivered to any Handler again.
    std::promise<void> finished;
    std::shared_future<void> finishedFuture{finished.get_future().share()};
    // The batch being delivered, from batchNext on; only the loop thread
    // touches them.
    Queue batch;
    std::size_t batchNext = 0;

    // Called with the lock held by a post: whether it must wake the loop
    // thread. Only the first post after the loop went to sleep does; the
    // ones that follow until it runs again would each make one more system
    // call for a thread already woken.
    bool takeWaiting() {
        const bool waiting = loopWaiting;
        loopWaiting = false;
        return waiting;
    }

    // Called with the lock held: arms the completion signal unless a flush
    // is already pending, whose signal the caller then shares.
    std::shared_future<void> requestFlush() {
        if (!flushRequested) {
            completion = std::promise<void>();
            completionFuture = completion.get_future().share();
            flushRequested = true;
        }
        return completionFuture;
    }

    // Called with the lock held: whether the loop thread sleeps with nothing
    // to deliver (nothing ready, no flush pending, no delayed entry due or
    // moved): all that was ready has been delivered.
    bool idle() const {
        return loopWaiting && ready.empty() && !flushRequested && !delayedChanged &&
               (nextDue == std::chrono::steady_clock::time_point::max() || now() < nextDue);
    }

    void checkDelayedMessages();
    void deliver();
    static void run(const std::shared_ptr<State>& state);
};

void Looper::State::checkDelayedMessages() {
    // Nothing delayed: no clock to read, on every pass, under the lock.
    if (nextDue == std::chrono::steady_clock::time_point::max()) {
        waitTimeoutMs = IDLE_WAIT_MS;
        delayedChanged = false;
        return;
    }
    const auto now = this->now();
    // The list is walked only when its earliest entry has come due, and
    // compacted in place: the due entries go to the ready queue in the
    // order they were sent.
    if (now >= nextDue) {
        auto earliest = std::chrono::steady_clock::time_point::max();
        size_t kept = 0;
        for (size_t i = 0; i < delayed.size(); ++i) {
            auto& item = delayed[i];
            if (item->due <= now) {
                ready.push_back(std::move(item->entry));
                item.reset();
                continue;
            }
            earliest = std::min(earliest, item->due);
            if (kept != i) {
                delayed[kept] = std::move(item);
            }
            ++kept;
        }
        delayed.resize(kept);
        nextDue = earliest;
    }
    waitTimeoutMs = IDLE_WAIT_MS;
    if (nextDue != std::chrono::steady_clock::time_point::max()) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(nextDue - now).count();
        if (remaining < waitTimeoutMs) {
            waitTimeoutMs = static_cast<int32_t>(remaining) + 1;
        }
    }
    delayedChanged = false;
}

void Looper::State::deliver() {
    // A delivery may drop later entries of the batch (removeFromBatch), so
    // the size is read again every time.
    for (batchNext = 0; batchNext < batch.size();) {
        std::unique_ptr<MessageOrRunnable> entry = std::move(batch[batchNext++]);
        Handler* target = entry->getHandler();
        if (target != nullptr) {
            target->processHandlerMessage(std::move(entry));
        }
    }
    batch.clear();
    batchNext = 0;
    // A burst's storage is not kept for ever.
    if (batch.capacity() > KEPT_CAPACITY) {
        Queue().swap(batch);
    }
}

void Looper::State::run(const std::shared_ptr<State>& state) {
    bool quit = false;
    while (!quit) {
        bool flush = false;
        {
            std::unique_lock<std::mutex> lock = lockState(state->mutex);
            // With nothing delayed the thread sleeps until a post wakes it:
            // a timed sleep arms a kernel timer and disarms it on every
            // wake-up, on the way of every post to an idle loop.
            const bool nothingDelayed = state->nextDue == std::chrono::steady_clock::time_point::max();
            const std::chrono::nanoseconds timeout = nothingDelayed
                    ? std::chrono::nanoseconds::max()
                    : std::chrono::nanoseconds(std::chrono::milliseconds(state->waitTimeoutMs));
            state->loopWaiting = true;
            state->condition.waitForInner(lock, timeout, [&state] {
                return state->closed || state->flushRequested || !state->ready.empty() || state->delayedChanged;
            });
            state->loopWaiting = false;
            state->checkDelayedMessages();
            state->batch.swap(state->ready);
            quit = state->quitRequested;
            flush = state->flushRequested;
        }
        state->deliver();
        if (quit) {
            Queue dropped;
            DelayedList droppedDelayed;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                dropped.swap(state->ready);
                droppedDelayed.swap(state->delayed);
            }
            // Payload destructors run outside the lock: they may use the Looper.
        }
        if (flush) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->flushRequested = false;
            state->completion.set_value();
        }
    }
    state->finished.set_value();
}

LooperClock::~LooperClock() = default;

void LooperClock::watch(std::function<void()> /*wake*/) {}

LooperClock::TimePoint ManualLooperClock::now() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
}

void ManualLooperClock::watch(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakers.push_back(std::move(wake));
}

void ManualLooperClock::advance(std::chrono::milliseconds step) {
    std::vector<std::function<void()>> wakers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += step;
        wakers = m_wakers;
    }
    // Outside the clock's lock: a Looper reads the clock under its own.
    for (const auto& wake : wakers) {
        wake();
    }
}

Looper::Looper() : Looper(nullptr) {}

Looper::Looper(std::shared_ptr<LooperClock> clock) : m_state(std::make_shared<State>(std::move(clock))) {
    if (m_state->clock) {
        std::weak_ptr<State> weak = m_state;
        m_state->clock->watch([weak] {
            if (auto state = weak.lock()) {
                state->wake();
            }
        });
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // The thread keeps the state alive, so a Looper released on its own
    // thread can let the loop finish after the destructor has returned.
    m_state->thread = std::thread(&State::run, m_state);
    m_state->loopThreadId = m_state->thread.get_id();
}

Looper::~Looper() {
    quitSafely();
    if (isLoopThread()) {
        m_state->thread.detach();
        return;
    }
    if (m_state->thread.joinable()) {
        m_state->thread.join();
    }
}

std::shared_ptr<Looper> Looper::get() {
    return shared_from_this();
}

bool Looper::isLoopThread() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return std::this_thread::get_id() == m_state->loopThreadId;
}

bool Looper::sendMessageOrRunnable(std::unique_ptr<MessageOrRunnable> entry) {
    bool wake = false;
    {
        const std::unique_lock<std::mutex> lock = lockState(m_state->mutex);
        if (m_state->closed) {
            return false;
        }
        m_state->ready.push_back(std::move(entry));
        wake = m_state->takeWaiting();
    }
    if (wake) {
        m_state->condition.notifyOne();
    }
    return true;
}

bool Looper::sendMessageOrRunnableToFront(std::unique_ptr<MessageOrRunnable> entry) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->closed) {
            return false;
        }
        m_state->ready.insert(m_state->ready.begin(), std::move(entry));
        wake = m_state->takeWaiting();
    }
    if (wake) {
        m_state->condition.notifyOne();
    }
    return true;
}

bool Looper::sendDelayedMessageOrRunnable(std::unique_ptr<MessageOrRunnable> entry,
                                          std::chrono::milliseconds delay) {
    if (delay.count() == 0) {
        return sendMessageOrRunnable(std::move(entry));
    }
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->closed) {
            return false;
        }
        auto item = std::make_unique<DelayedMessage>();
        item->entry = std::move(entry);
        item->due = m_state->now() + std::chrono::duration_cast<std::chrono::nanoseconds>(delay);
        m_state->nextDue = std::min(m_state->nextDue, item->due);
        m_state->delayed.push_back(std::move(item));
        m_state->delayedChanged = true;
    }
    m_state->condition.notifyOne();
    return true;
}

bool Looper::hasMessages(const EntryMatcher& matcher) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->closed) {
        return false;
    }
    for (const auto& entry : m_state->ready) {
        if (matcher(entry)) {
            return true;
        }
    }
    for (const auto& item : m_state->delayed) {
        if (matcher(item->entry)) {
            return true;
        }
    }
    return false;
}

bool Looper::hasAnyMessages() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return !m_state->closed && (!m_state->ready.empty() || !m_state->delayed.empty());
}

void Looper::remove(const EntryMatcher& matcher) {
    std::vector<std::unique_ptr<MessageOrRunnable>> removed;
    {
        // In place: the entries kept stay where they are.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto& ready = m_state->ready;
        for (auto& entry : ready) {
            if (matcher(entry)) {
                removed.push_back(std::move(entry));
            }
        }
        ready.erase(std::remove(ready.begin(), ready.end(), nullptr), ready.end());
        auto& delayed = m_state->delayed;
        for (auto& item : delayed) {
            if (matcher(item->entry)) {
                removed.push_back(std::move(item->entry));
                item.reset();
            }
        }
        delayed.erase(std::remove(delayed.begin(), delayed.end(), nullptr), delayed.end());
    }
    // Destroyed here, outside the lock: a payload's destructor may post again.
}

namespace {
bool isMessageOf(const MessageOrRunnable& entry, const Handler* handler, int32_t what, const void* payload) {
    return entry.getHandler() == handler && entry.isMsg() && entry.getMessage() &&
           entry.getMessage()->what == what && entry.getMessage()->payload.get() == payload;
}
}  // namespace

bool Looper::removeLatest(const Handler* handler, int32_t what, const void* payload) {
    std::unique_ptr<MessageOrRunnable> removed;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto& delayed = m_state->delayed;
        for (std::size_t i = delayed.size(); i-- > 0 && !removed;) {
            if (isMessageOf(*delayed[i]->entry, handler, what, payload)) {
                removed = std::move(delayed[i]->entry);
                delayed.erase(delayed.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        auto& ready = m_state->ready;
        for (std::size_t i = ready.size(); i-- > 0 && !removed;) {
            if (isMessageOf(*ready[i], handler, what, payload)) {
                removed = std::move(ready[i]);
                ready.erase(ready.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    // Destroyed here, outside the lock: a payload's destructor may post again.
    return removed != nullptr;
}

void Looper::removeFromBatch(const EntryMatcher& matcher) {
    if (!isLoopThread()) {
        return;
    }
    // Only the entries not yet delivered; the kept ones close up in order.
    Queue removed;
    Queue& batch = m_state->batch;
    std::size_t kept = m_state->batchNext;
    for (std::size_t i = m_state->batchNext; i < batch.size(); ++i) {
        if (matcher(batch[i])) {
            removed.push_back(std::move(batch[i]));
        } else {
            batch[kept++] = std::move(batch[i]);
        }
    }
    batch.resize(kept);
}

void Looper::flush() {
    std::shared_future<void> done;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (std::this_thread::get_id() == m_state->loopThreadId) {
            return;
        }
        // A closed Looper may still be delivering its last batch: a Handler
        // torn down now must not return while an entry of its is in there.
        if (m_state->closed) {
            done = m_state->finishedFuture;
        } else if (m_state->idle()) {
            // Done already: waking the loop thread only to hear that back
            // would cost two wake-ups.
            return;
        } else {
            done = m_state->requestFlush();
        }
    }
    m_state->condition.notifyOne();
    done.wait();
}

void Looper::quitSafely() {
    std::shared_future<void> done;
    bool onLoopThread = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->closed) {
            return;
        }
        m_state->quitRequested = true;
        m_state->closed = true;
        m_state->requestFlush();
        // Waits for the loop's end, not the flush signal: a flush armed
        // before the quit is completed by a pass that has not yet seen it.
        done = m_state->finishedFuture;
        onLoopThread = std::this_thread::get_id() == m_state->loopThreadId;
    }
    m_state->condition.notifyOne();
    // The loop thread cannot wait for itself; the loop stops after this pass.
    if (!onLoopThread) {
        done.wait();
    }
}

}  // namespace smarthome
