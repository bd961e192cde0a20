#include "hearthbase/Looper.h"

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <clientsdk/Threading.h>

namespace smarthome {

using orlinClientSDK::qvxCommon::utils::threading::ConditionVariableWrapper;

namespace {
using Queue = std::deque<std::unique_ptr<MessageOrRunnable>>;
using DelayedList = std::vector<std::unique_ptr<DelayedMessage>>;
}  // namespace

struct Looper::State {
    mutable std::mutex mutex;
    Queue ready;
    ConditionVariableWrapper condition;
    std::thread thread;
    DelayedList delayed;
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
    // The batch being delivered; only the loop thread touches it.
    Queue batch;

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

    void checkDelayedMessages();
    void deliver();
    static void run(const std::shared_ptr<State>& state);
};

void Looper::State::checkDelayedMessages() {
    waitTimeoutMs = IDLE_WAIT_MS;
    const auto now = std::chrono::steady_clock::now();
    DelayedList waiting;
    for (auto& item : delayed) {
        if (item->due <= now) {
            ready.push_back(std::move(item->entry));
            continue;
        }
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(item->due - now).count();
        if (remaining < waitTimeoutMs) {
            waitTimeoutMs = static_cast<int32_t>(remaining) + 1;
        }
        waiting.push_back(std::move(item));
    }
    delayed.swap(waiting);
    delayedChanged = false;
}

void Looper::State::deliver() {
    while (!batch.empty()) {
        std::unique_ptr<MessageOrRunnable> entry = std::move(batch.front());
        batch.pop_front();
        Handler* target = entry->getHandler();
        if (target != nullptr) {
            target->processHandlerMessage(std::move(entry));
        }
    }
}

void Looper::State::run(const std::shared_ptr<State>& state) {
    bool quit = false;
    while (!quit) {
        bool flush = false;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            const auto timeout = std::chrono::milliseconds(state->waitTimeoutMs);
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

Looper::Looper() : m_state(std::make_shared<State>()) {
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
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->closed) {
            return false;
        }
        m_state->ready.push_back(std::move(entry));
        wake = m_state->loopWaiting;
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
        m_state->ready.push_front(std::move(entry));
        wake = m_state->loopWaiting;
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
        item->due = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(delay);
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
    Queue removed;
    DelayedList removedDelayed;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        Queue kept;
        for (auto& entry : m_state->ready) {
            (matcher(entry) ? removed : kept).push_back(std::move(entry));
        }
        m_state->ready.swap(kept);
        DelayedList keptDelayed;
        for (auto& item : m_state->delayed) {
            (matcher(item->entry) ? removedDelayed : keptDelayed).push_back(std::move(item));
        }
        m_state->delayed.swap(keptDelayed);
    }
    // Destroyed here, outside the lock: a payload's destructor may post again.
}

void Looper::removeFromBatch(const EntryMatcher& matcher) {
    if (!isLoopThread()) {
        return;
    }
    Queue kept;
    Queue removed;
    for (auto& entry : m_state->batch) {
        (matcher(entry) ? removed : kept).push_back(std::move(entry));
    }
    m_state->batch.swap(kept);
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
