/*
 * Runs posted work items one after another on a thread of its own. Senders put items into a queue
 * or a list of delayed items under one mutex and wake the loop; a pass moves due items into the
 * queue, takes the whole queue as a batch and delivers it with the mutex released. Flushing and
 * quitting raise a request number and wait until a batch that read it is done. Quitting also
 * refuses new items, and drops delayed ones that are not yet due.
 */
#include "dreml/Looper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "dreml/Handler.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int32_t kIdleWaitMs = 1800000;  // 30 minutes
constexpr int64_t kNanosPerMilli = 1000000;

}  // namespace

// Shared by the looper and its thread, so it lives until both let go. The mutex guards the fields
// that change once the loop runs.
struct Looper::State {
    std::mutex mutex;
    std::condition_variable wake;     // the loop thread
    std::condition_variable flushed;  // callers of flush and quit
    std::deque<Item> queue;
    std::vector<DelayedMessage> delayed;
    int32_t waitTimeoutMs = kIdleWaitMs;
    std::thread::id threadId;
    bool quitRequested = false;
    bool closed = false;
    bool flushRequested = false;
    // Set when a delayed item is posted: the current wait was computed without it, so the loop
    // must make a pass to adjust it.
    bool delayedChanged = false;
    bool finished = false;
    // Flush requests are numbered: a caller waits until the batch that read
    // its number (or a later one) has been delivered.
    uint64_t flushRequestedNumber = 0;
    uint64_t flushDoneNumber = 0;
    std::shared_ptr<IClockInterface> clock;

    // With the mutex held. Due items join the back of the queue in the
    // order they were posted; the idle wait shrinks to the nearest due time.
    void checkDelayed() {
        waitTimeoutMs = kIdleWaitMs;
        const int64_t now = clock->now().count();
        std::vector<DelayedMessage> waiting;
        for (auto& entry : delayed) {
            if (entry.dueNanos <= now) {
                queue.push_back(std::move(entry.item));
                continue;
            }
            // The division rounds down, so one is added to avoid waking early: with 2500000 ns
            // left, `remaining` is 2 and the wait is 3 ms. The cast fits because `remaining` is
            // below the current timeout.
            const int64_t remaining = (entry.dueNanos - now) / kNanosPerMilli;
            if (remaining < waitTimeoutMs) {
                waitTimeoutMs = static_cast<int32_t>(remaining + 1);
            }
            waiting.push_back(std::move(entry));
        }
        delayed.swap(waiting);
        delayedChanged = false;
    }

    bool waitingWithNothingToDo() const { return !closed && !flushRequested && !delayedChanged && queue.empty(); }

    // Waits until the flush request numbered `number` is served (or the
    // loop has ended).
    void waitForFlush(std::unique_lock<std::mutex>& lock, uint64_t number) {
        // One batch can serve several requests: if 4 and 5 are both raised before it is taken, it
        // reads 5, and `>=` releases both callers.
        flushed.wait(lock, [&] { return flushDoneNumber >= number || finished; });
    }
};

namespace {

void deliver(std::deque<Item>& batch) {
    while (!batch.empty()) {
        Item item = std::move(batch.front());
        batch.pop_front();
        // The raw handler pointer must still be valid when its item is delivered. An item without
        // a handler is just destroyed.
        Handler* handler = item->getHandler();
        if (handler != nullptr) {
            handler->processHandlerMessage(std::move(item));
        }
    }
}

// The loop: runs on the looper's thread with its own share of the state,
// so a looper released on its own thread leaves the loop nothing dangling.
void loop(const std::shared_ptr<Looper::State>& state) {
    for (;;) {
        std::deque<Item> batch;
        bool quit = false;
        bool flushing = false;
        uint64_t flushNumber = 0;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            // Fixed once per pass, so a wakeup with nothing to do does not extend the wait.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(state->waitTimeoutMs);
            while (state->waitingWithNothingToDo()) {
                if (state->wake.wait_until(lock, deadline) == std::cv_status::timeout) {
                    break;
                }
            }
            // Must come before the swap, so that items now due go out in this batch.
            state->checkDelayed();
            batch.swap(state->queue);
            // Read under the same lock as the swap, so the number covers just the requests made
            // before this batch was taken. Items that handlers post during delivery go into a
            // later one.
            quit = state->quitRequested;
            flushing = state->flushRequested;
            flushNumber = state->flushRequestedNumber;
        }
        deliver(batch);
        if (quit) {
            // Leftovers are moved out and destroyed without the lock, since what they hold may
            // call back into the looper, whose mutex is not recursive. This happens before
            // `finished` is set, so a waiting quitter returns after they are gone.
            std::deque<Item> dropped;
            std::vector<DelayedMessage> droppedDelayed;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                dropped.swap(state->queue);
                droppedDelayed.swap(state->delayed);
            }
            while (!droppedDelayed.empty()) {
                droppedDelayed.pop_back();
            }
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (flushing) {
                // A newer request may have arrived during delivery: if 4 was read and 5 is now
                // pending, the flag stays set and the next pass serves 5 without waiting.
                if (state->flushRequestedNumber == flushNumber) {
                    state->flushRequested = false;
                }
                state->flushDoneNumber = flushNumber;
            }
            state->finished = quit;
        }
        if (flushing || quit) {
            state->flushed.notify_all();
        }
        if (quit) {
            return;
        }
    }
}

}  // namespace

RunnableWrapper::RunnableWrapper(Runnable work) : runnable(std::move(work)) {}

RunnableWrapper::RunnableWrapper(Runnable work, int32_t identifier)
        : runnable(std::move(work)), hasId(true), id(identifier) {}

RunnableWrapper::RunnableWrapper(Runnable work, CancelPredicate predicate)
        : runnable(std::move(work)), cancelPredicate(std::move(predicate)) {}

bool RunnableWrapper::getCancelPredicateEvaluation(std::shared_ptr<void> context) const {
    return cancelPredicate ? cancelPredicate(std::move(context)) : false;
}

MessageOrRunnable::MessageOrRunnable(std::unique_ptr<Message> message, Handler* handler)
        : mMessage(std::move(message)), mHandler(handler), mIsMessage(true) {}

MessageOrRunnable::MessageOrRunnable(Runnable runnable, Handler* handler)
        : mWrapper(std::make_unique<RunnableWrapper>(std::move(runnable))), mHandler(handler), mIsMessage(false) {}

MessageOrRunnable::MessageOrRunnable(std::unique_ptr<RunnableWrapper> wrapper, Handler* handler)
        : mWrapper(std::move(wrapper)), mHandler(handler), mIsMessage(false) {}

std::chrono::nanoseconds Looper::SteadyClock::now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

Looper::Looper() : Looper(std::make_shared<SteadyClock>()) {}

Looper::Looper(std::shared_ptr<IClockInterface> clock) : mState(std::make_shared<State>()) {
    mState->clock = clock ? std::move(clock) : std::make_shared<SteadyClock>();
    // Holds the loop at its first lock until `threadId` is stored, so flush and quitSafely can
    // recognise calls made from the loop's own thread.
    std::lock_guard<std::mutex> lock(mState->mutex);
    try {
        mThread = std::thread(loop, mState);
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), "thread constructor failed");
    }
    mState->threadId = mThread.get_id();
}

Looper::~Looper() {
    quitSafely();
    if (!mThread.joinable()) {
        return;
    }
    if (std::this_thread::get_id() == mThread.get_id()) {
        // Released by its own work: the loop ends after this batch with its
        // own share of the state.
        mThread.detach();
        return;
    }
    mThread.join();
}

std::shared_ptr<Looper> Looper::get() {
    // Gives null, where shared_from_this would throw, if no shared pointer owns the looper.
    return weak_from_this().lock();
}

bool Looper::sendMessageOrRunnable(Item item) {
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        if (mState->closed || !item) {
            return false;  // the item goes outside the lock
        }
        mState->queue.push_back(std::move(item));
    }
    mState->wake.notify_one();
    return true;
}

// Overtakes queued items but not the batch already taken. Of several items queued this way, the
// last one posted runs first.
bool Looper::sendMessageOrRunnableToFront(Item item) {
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        if (mState->closed || !item) {
            return false;
        }
        mState->queue.push_front(std::move(item));
    }
    mState->wake.notify_one();
    return true;
}

bool Looper::sendDelayedMessageOrRunnable(Item item, int64_t delayMs) {
    if (delayMs == 0) {
        return sendMessageOrRunnable(std::move(item));
    }
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        if (mState->closed || !item) {
            return false;
        }
        // A delay of 250 ms at clock value 1000000000 gives 1250000000. A negative delay is due at
        // once and joins the back of the queue on the next pass.
        const int64_t due = mState->clock->now().count() + delayMs * kNanosPerMilli;
        mState->delayed.push_back(DelayedMessage{std::move(item), due});
        mState->delayedChanged = true;
    }
    mState->wake.notify_one();
    return true;
}

// The predicate runs with the mutex held, so it must not call the looper. Items in the batch being
// delivered are not seen.
bool Looper::hasMessages(const ItemPredicate& predicate) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (mState->closed) {
        return false;
    }
    for (const auto& item : mState->queue) {
        if (predicate(item)) {
            return true;
        }
    }
    for (const auto& entry : mState->delayed) {
        if (predicate(entry.item)) {
            return true;
        }
    }
    return false;
}

bool Looper::hasAnyMessages() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return !mState->closed && (!mState->queue.empty() || !mState->delayed.empty());
}

// Does not reach items in the batch being delivered; those that stay keep their order. The
// predicate runs under the mutex here too.
void Looper::remove(const ItemPredicate& predicate) {
    // Destroyed outside the lock: what they hold may post again.
    std::vector<Item> removed;
    std::lock_guard<std::mutex> lock(mState->mutex);  // released before `removed` goes
    std::deque<Item> kept;
    for (auto& item : mState->queue) {
        if (predicate(item)) {
            removed.push_back(std::move(item));
        } else {
            kept.push_back(std::move(item));
        }
    }
    mState->queue.swap(kept);
    std::vector<DelayedMessage> keptDelayed;
    for (auto& entry : mState->delayed) {
        if (predicate(entry.item)) {
            removed.push_back(std::move(entry.item));
        } else {
            keptDelayed.push_back(std::move(entry));
        }
    }
    mState->delayed.swap(keptDelayed);
}

void Looper::flush() {
    std::unique_lock<std::mutex> lock(mState->mutex);
    // On the loop's own thread the wait could not end, because the pass it waits for cannot start.
    if (mState->closed || std::this_thread::get_id() == mState->threadId) {
        return;
    }
    const uint64_t number = ++mState->flushRequestedNumber;
    mState->flushRequested = true;
    mState->wake.notify_one();
    mState->waitForFlush(lock, number);
}

// Called on the loop's thread, it returns while the current pass still runs; that pass had read no
// quit request, so one more pass delivers what is queued. A second caller returns at once, even if
// the loop is still finishing.
void Looper::quitSafely() {
    std::unique_lock<std::mutex> lock(mState->mutex);
    if (mState->closed) {
        return;
    }
    mState->quitRequested = true;
    mState->closed = true;
    const uint64_t number = ++mState->flushRequestedNumber;
    mState->flushRequested = true;
    mState->wake.notify_one();
    if (std::this_thread::get_id() == mState->threadId) {
        return;  // the loop cannot wait for itself
    }
    mState->waitForFlush(lock, number);
}

std::thread::id Looper::getThreadId() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->threadId;
}

void Looper::runner() {
    loop(mState);
}

void Looper::checkDelayedMessages() {
    mState->checkDelayed();
}

void Looper::sendMsgsToHandler(std::deque<Item>& batch) {
    deliver(batch);
}

}  // namespace dreml
}  // namespace devicefw
