/* Posts messages and runnables to a Looper and receives them on its thread:
 * messages through the message callback, runnables by running them. Every
 * operation is refused (false) once the handler quits; quitting removes the
 * handler's pending work and waits for the batch in flight, so no item
 * reaches a destroyed handler. */
#ifndef DREML_HANDLER_H
#define DREML_HANDLER_H

#include <atomic>
#include <functional>
#include <memory>

#include "dreml/Looper.h"
#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

using MessageCallback = std::function<void(std::unique_ptr<Message>)>;

class DREMLUTIL_EXPORT Handler {
public:
    // With a looper of its own (the default clock, or the given one).
    explicit Handler(MessageCallback callback);
    Handler(MessageCallback callback, std::shared_ptr<Looper::IClockInterface> clock);
    Handler(std::shared_ptr<Looper> looper, MessageCallback callback);
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    virtual ~Handler();

    virtual std::shared_ptr<Looper> getLooper() const;
    virtual bool hasMessages(int32_t what);
    // Matches a message whose shared object has the address `obj`.
    virtual bool hasMessages(int32_t what, const void* obj);
    virtual bool hasRunnables(int32_t id);
    virtual std::unique_ptr<Message> obtainMessage(int32_t what);
    virtual std::unique_ptr<Message> obtainMessage(int32_t what, int32_t firstArg, int32_t secondArg);
    virtual std::unique_ptr<Message> obtainMessage(int32_t what, int32_t firstArg, int32_t secondArg,
                                                   std::shared_ptr<void> sharedObj);
    virtual std::unique_ptr<Message> obtainMessage(int32_t what, std::shared_ptr<void> sharedObj);
    virtual std::unique_ptr<Message> obtainMessage(int32_t what, int32_t firstArg, int32_t secondArg, void* obj);
    virtual std::unique_ptr<Message> obtainMessage(int32_t what, void* obj);
    virtual std::unique_ptr<Message> obtainMessage(int32_t what, void* obj, std::shared_ptr<void> sharedObj);
    virtual bool sendEmptyMessage(int32_t what);
    virtual bool sendEmptyMessageDelayed(int32_t what, int64_t delayMs);
    virtual bool sendMessage(std::unique_ptr<Message> message);
    virtual bool sendMessageAtFrontOfQueue(std::unique_ptr<Message> message);
    virtual bool sendMessageDelayed(std::unique_ptr<Message> message, int64_t delayMs);
    virtual bool post(Runnable runnable);
    virtual bool post(Runnable runnable, int32_t id);
    virtual bool post(Runnable runnable, CancelPredicate cancelPredicate);
    virtual bool postDelayed(Runnable runnable, int64_t delayMs);
    virtual bool postDelayed(Runnable runnable, int32_t id, int64_t delayMs);
    virtual bool postDelayed(Runnable runnable, CancelPredicate cancelPredicate, int64_t delayMs);
    virtual void removeMessages(int32_t what);
    virtual void removeMessages(int32_t what, const void* obj);
    virtual void removeCallbacks(int32_t id);
    // Runnables whose cancel predicate holds for the context.
    virtual void removeCallbacks(std::shared_ptr<void> context);
    virtual void removeCallbacksAndMessages();
    // On the loop thread: one item.
    virtual void processHandlerMessage(Item item);
    virtual void quitSafely();

    ItemPredicate getMatcherForMsgsWithCodeWhat(int32_t what) const;
    ItemPredicate getMatcherForMsgsWithCodeWhatAndObj(int32_t what, const void* obj) const;
    ItemPredicate getMatcherForCallbacksWithID(int32_t id) const;
    ItemPredicate getMatcherForCallbacksWithCancelPredicate(std::shared_ptr<void> context) const;

private:
    ItemPredicate matchAllOfThisHandler() const;
    void removeCallbacksAndMessagesHelper();
    bool enqueue(Item item);
    bool enqueueDelayed(Item item, int64_t delayMs);

    std::shared_ptr<Looper> mLooper;
    MessageCallback mCallback;
    std::atomic<bool> mQuitting{false};
};

// Posts `work` to run on the handler's looper for `owner`, unless the owner
// is gone by then; with an id when `id` is not negative.
template <typename Owner>
bool postForOwner(Handler& handler, std::weak_ptr<Owner> owner, std::function<void(Owner&)> work, int32_t id = -1,
                  int64_t delayMs = 0) {
    Runnable runnable = [owner, work] {
        if (auto alive = owner.lock()) work(*alive);
    };
    return id < 0 ? handler.postDelayed(std::move(runnable), delayMs)
                  : handler.postDelayed(std::move(runnable), id, delayMs);
}

}  // namespace dreml
}  // namespace devicefw

#endif
