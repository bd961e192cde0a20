/* The framework's message loop: a Looper owns one thread and a queue of
 * work that Handlers post from any thread, at the back, at the front or
 * after a delay on the looper's clock. The loop delivers the whole queue as
 * one batch outside its lock, so work may post more work (it lands in the
 * next batch). Quit and destroy a looper from another thread than its own.
 *
 * The framework's namespace "dreml" lives inside "devicefw": the C library
 * declares a global function dreml (math.h), which a global namespace of
 * that name cannot sit beside. */
#ifndef DREML_LOOPER_H
#define DREML_LOOPER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

class Handler;

struct DREMLUTIL_EXPORT Message {
    explicit Message(int32_t kind) : what(kind) {}
    int32_t what;
    int32_t firstArg = -1;
    int32_t secondArg = -1;
    void* obj = nullptr;  // not owned
    std::shared_ptr<void> sharedObj;
};

using Runnable = std::function<void()>;
using CancelPredicate = std::function<bool(std::shared_ptr<void>)>;

class DREMLUTIL_EXPORT RunnableWrapper {
public:
    explicit RunnableWrapper(Runnable runnable);
    RunnableWrapper(Runnable runnable, int32_t id);
    RunnableWrapper(Runnable runnable, CancelPredicate cancelPredicate);

    // Only a runnable posted with an id matches one.
    bool isMatch(int32_t id) const { return hasId && this->id == id; }
    // False without a predicate.
    bool getCancelPredicateEvaluation(std::shared_ptr<void> context) const;

    Runnable runnable;
    bool hasId = false;
    int32_t id = -1;
    CancelPredicate cancelPredicate;
};

class DREMLUTIL_EXPORT MessageOrRunnable {
public:
    MessageOrRunnable(std::unique_ptr<Message> message, Handler* handler);
    MessageOrRunnable(Runnable runnable, Handler* handler);
    MessageOrRunnable(std::unique_ptr<RunnableWrapper> wrapper, Handler* handler);
    virtual ~MessageOrRunnable() = default;

    Handler* getHandler() const { return mHandler; }
    bool isMsg() const { return mIsMessage; }
    std::unique_ptr<Message>& getMessage() { return mMessage; }
    std::unique_ptr<RunnableWrapper>& getRunnableWrapper() { return mWrapper; }
    Runnable getRunnable() const { return mWrapper ? mWrapper->runnable : Runnable(); }

private:
    std::unique_ptr<Message> mMessage;
    std::unique_ptr<RunnableWrapper> mWrapper;
    Handler* mHandler;  // not owned
    bool mIsMessage;
};

using Item = std::unique_ptr<MessageOrRunnable>;
using ItemPredicate = std::function<bool(const Item&)>;

struct DREMLUTIL_EXPORT DelayedMessage {
    Item item;
    int64_t dueNanos;  // on the looper's clock
};

class DREMLUTIL_EXPORT Looper : public std::enable_shared_from_this<Looper> {
public:
    class DREMLUTIL_EXPORT IClockInterface {
    public:
        virtual ~IClockInterface() = default;
        // Monotonic.
        virtual std::chrono::nanoseconds now() = 0;
    };
    class DREMLUTIL_EXPORT SteadyClock : public IClockInterface {
    public:
        std::chrono::nanoseconds now() override;
    };
    // Time that moves only when its owner moves it (simulations, tests);
    // delayed work falls due at the looper's next check, a flush for one.
    class DREMLUTIL_EXPORT ManualClock : public IClockInterface {
    public:
        explicit ManualClock(std::chrono::nanoseconds start = std::chrono::seconds(1)) : mNanos(start.count()) {}
        std::chrono::nanoseconds now() override { return std::chrono::nanoseconds(mNanos.load()); }
        void advanceMs(int64_t ms) { mNanos += ms * 1000000; }

    private:
        std::atomic<int64_t> mNanos;
    };

    // Both start the loop thread; a thread that cannot start raises
    // std::system_error "thread constructor failed".
    Looper();
    explicit Looper(std::shared_ptr<IClockInterface> clock);
    Looper(const Looper&) = delete;
    Looper& operator=(const Looper&) = delete;
    virtual ~Looper();

    // Empty when the looper is not held by a shared pointer.
    std::shared_ptr<Looper> get();

    // Each is false (and the item destroyed) once the looper is closed.
    bool sendMessageOrRunnable(Item item);
    bool sendMessageOrRunnableToFront(Item item);
    // In milliseconds; 0 is the back of the queue, a negative delay is due
    // at the next check.
    bool sendDelayedMessageOrRunnable(Item item, int64_t delayMs);

    bool hasMessages(const ItemPredicate& predicate);
    bool hasAnyMessages();
    void remove(const ItemPredicate& predicate);

    // Waits until the batch after this call has been delivered; at once on
    // the loop thread or when closed.
    void flush();
    // Stops accepting work, lets one more batch through and discards the
    // rest; returns once that batch has been delivered.
    void quitSafely();
    std::thread::id getThreadId() const;

    // The loop body and its two steps.
    void runner();
    void checkDelayedMessages();
    void sendMsgsToHandler(std::deque<Item>& batch);

    struct State;

private:
    std::shared_ptr<State> mState;
    std::thread mThread;
};

}  // namespace dreml
}  // namespace devicefw

#endif
