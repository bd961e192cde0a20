/* The smart-home event loop: a Looper owns one thread and a queue; Handlers
 * bound to it post Messages and callables that its thread delivers, one at
 * a time, in queue order. */
#ifndef HEARTHBASE_LOOPER_H
#define HEARTHBASE_LOOPER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "hearthbase_export.h"

namespace smarthome {

class Handler;

struct HEARTHBASE_EXPORT Message {
    explicit Message(int32_t code) : what(code) {}

    int32_t what;
    int32_t firstArg = -1;
    int32_t secondArg = -1;
    void* obj = nullptr;  // not owned
    std::shared_ptr<void> payload;
};

// One queue entry: a Message or a callable, and the Handler it is for.
class HEARTHBASE_EXPORT MessageOrRunnable {
public:
    MessageOrRunnable(std::unique_ptr<Message> message, Handler* handler);
    MessageOrRunnable(std::function<void()> runnable, Handler* handler);
    virtual ~MessageOrRunnable();

    // Entries are posted on one thread and released on the loop thread; their
    // storage is recycled between threads instead of crossing the heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

    Handler* getHandler() const;
    std::unique_ptr<Message>& getMessage();
    const std::unique_ptr<Message>& getMessage() const;
    std::function<void()> getRunnable() const;
    // Moves the callable out, for the one delivery of the entry.
    std::function<void()> takeRunnable();
    bool isMsg() const;

private:
    // Delivers the callable where it is (see processHandlerMessage).
    friend class Handler;

    // Held in place: one allocation per queued entry.
    struct Contents {
        std::unique_ptr<Message> message;
        std::function<void()> runnable;
        Handler* handler = nullptr;
        bool isMsg = false;
    };
    Contents m_contents;
};

// An entry waiting for its due time.
struct HEARTHBASE_EXPORT DelayedMessage {
    std::unique_ptr<MessageOrRunnable> entry;
    std::chrono::steady_clock::time_point due;
};

using EntryMatcher = std::function<bool(const std::unique_ptr<MessageOrRunnable>&)>;

// The time a Looper schedules its delayed entries by. A Looper made without
// one uses the steady clock.
class HEARTHBASE_EXPORT LooperClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~LooperClock();
    virtual TimePoint now() const = 0;
    // Each Looper made on the clock hands it the way to wake its thread, for
    // a clock that can jump; the default ignores it.
    virtual void watch(std::function<void()> wake);
};

// A clock that stands still until it is moved (tests drive the time-outs of
// the code on a Looper with it). Moving it wakes every Looper made on it,
// which then delivers what has come due.
class HEARTHBASE_EXPORT ManualLooperClock : public LooperClock {
public:
    TimePoint now() const override;
    void watch(std::function<void()> wake) override;
    void advance(std::chrono::milliseconds step);

private:
    mutable std::mutex m_mutex;
    TimePoint m_now{std::chrono::hours(1)};
    std::vector<std::function<void()>> m_wakers;
};

class HEARTHBASE_EXPORT Looper : public std::enable_shared_from_this<Looper> {
public:
    // The longest the loop thread sleeps before it looks at its delayed
    // entries again (with none, it sleeps until woken).
    static constexpr int32_t IDLE_WAIT_MS = 1800000;

    Looper();
    // Delayed entries fall due by `clock` (the steady clock when empty).
    explicit Looper(std::shared_ptr<LooperClock> clock);
    virtual ~Looper();
    Looper(const Looper&) = delete;
    Looper& operator=(const Looper&) = delete;

    std::shared_ptr<Looper> get();

    bool sendMessageOrRunnable(std::unique_ptr<MessageOrRunnable> entry);
    bool sendMessageOrRunnableToFront(std::unique_ptr<MessageOrRunnable> entry);
    bool sendDelayedMessageOrRunnable(std::unique_ptr<MessageOrRunnable> entry, std::chrono::milliseconds delay);

    bool hasMessages(const EntryMatcher& matcher) const;
    bool hasAnyMessages() const;
    void remove(const EntryMatcher& matcher);
    // Removes the Message of `handler` with code `what` and that payload
    // sent last, looking from the newest entry back: for a payload sent in
    // one Message only, which is then found at once however many entries
    // wait before it. False when there is none.
    bool removeLatest(const Handler* handler, int32_t what, const void* payload);

    // Waits until the loop thread has delivered what is ready; returns at
    // once on the loop thread. On a closed Looper it waits until the loop
    // thread has delivered its last batch (at once when that is done).
    void flush();
    // Delivers what is ready, discards the rest and stops the loop thread.
    // On the loop thread itself it only asks the loop to stop.
    void quitSafely();

    // Whether the caller runs on this Looper's thread.
    bool isLoopThread() const;
    // Drops the entries matching from the batch being delivered; only the
    // loop thread may call it (a Handler destroyed inside a callback).
    void removeFromBatch(const EntryMatcher& matcher);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

class HEARTHBASE_EXPORT Handler {
public:
    using Callback = std::function<void(std::unique_ptr<Message>)>;

    explicit Handler(const Callback& callback);
    Handler(const std::shared_ptr<Looper>& looper, const Callback& callback);
    virtual ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    std::shared_ptr<Looper> getLooper() const;

    std::unique_ptr<Message> obtainMessage(int what) const;
    std::unique_ptr<Message> obtainMessage(int what, int firstArg, int secondArg) const;
    std::unique_ptr<Message> obtainMessage(int what, int firstArg, int secondArg,
                                           std::shared_ptr<void> payload) const;
    std::unique_ptr<Message> obtainMessage(int what, std::shared_ptr<void> payload) const;
    std::unique_ptr<Message> obtainMessage(int what, int firstArg, int secondArg, void* obj) const;
    std::unique_ptr<Message> obtainMessage(int what, void* obj) const;
    std::unique_ptr<Message> obtainMessage(int what, void* obj, std::shared_ptr<void> payload) const;

    bool sendMessage(std::unique_ptr<Message> message);
    bool sendEmptyMessage(int what);
    bool sendMessageDelayed(std::unique_ptr<Message> message, std::chrono::milliseconds delay);
    bool sendEmptyMessageDelayed(int what, std::chrono::milliseconds delay);
    bool sendMessageAtFrontOfQueue(std::unique_ptr<Message> message);
    bool post(std::function<void()> runnable);
    bool postDelayed(std::function<void()> runnable, std::chrono::milliseconds delay);

    void removeMessages(int what);
    // Removes this Handler's Messages with that code whose payload points to obj.
    void removeMessages(int what, void* obj);
    // The same for a payload sent in one Message only (see Looper::removeLatest).
    void removeLatestMessage(int what, const void* obj);
    void removeCallbacksAndMessages();
    bool hasMessages(int what) const;
    bool hasMessages(int what, void* obj) const;

    void quitSafely();

    EntryMatcher getMatcherForMsgsWithCodeWhat(int what) const;
    EntryMatcher getMatcherForMsgsWithCodeWhatAndObj(int what, void* obj) const;

    // Called by the Looper on its thread to deliver one entry.
    void processHandlerMessage(std::unique_ptr<MessageOrRunnable> entry);
    void removeCallbacksAndMessagesHelper();

private:
    bool quit() const { return m_quit.load(); }
    EntryMatcher getMatcherForAll() const;

    std::shared_ptr<Looper> m_looper;
    Callback m_callback;
    std::atomic<bool> m_quit{false};
    // Set by processHandlerMessage while the callback runs (loop thread
    // only): a destructor called from inside the callback marks it, so the
    // running callback outlives the Handler until it returns.
    bool* m_destroyedInCallback = nullptr;
};

}  // namespace smarthome

#endif
