#include "dreml/Handler.h"

namespace devicefw {
namespace dreml {

Handler::Handler(MessageCallback callback) : Handler(std::move(callback), nullptr) {}

Handler::Handler(MessageCallback callback, std::shared_ptr<Looper::IClockInterface> clock)
        : mLooper(clock ? std::make_shared<Looper>(std::move(clock)) : std::make_shared<Looper>()),
          mCallback(std::move(callback)) {}

Handler::Handler(std::shared_ptr<Looper> looper, MessageCallback callback)
        : mLooper(std::move(looper)), mCallback(std::move(callback)) {}

Handler::~Handler() {
    quitSafely();
    mCallback = nullptr;
    mLooper.reset();
}

std::shared_ptr<Looper> Handler::getLooper() const {
    return mLooper;
}

bool Handler::hasMessages(int32_t what) {
    return !mQuitting && mLooper && mLooper->hasMessages(getMatcherForMsgsWithCodeWhat(what));
}

bool Handler::hasMessages(int32_t what, const void* obj) {
    return !mQuitting && mLooper && mLooper->hasMessages(getMatcherForMsgsWithCodeWhatAndObj(what, obj));
}

bool Handler::hasRunnables(int32_t id) {
    return !mQuitting && mLooper && mLooper->hasMessages(getMatcherForCallbacksWithID(id));
}

std::unique_ptr<Message> Handler::obtainMessage(int32_t what) {
    return std::make_unique<Message>(what);
}

std::unique_ptr<Message> Handler::obtainMessage(int32_t what, int32_t firstArg, int32_t secondArg) {
    auto message = obtainMessage(what);
    message->firstArg = firstArg;
    message->secondArg = secondArg;
    return message;
}

std::unique_ptr<Message> Handler::obtainMessage(int32_t what, int32_t firstArg, int32_t secondArg,
                                                std::shared_ptr<void> sharedObj) {
    auto message = obtainMessage(what, firstArg, secondArg);
    message->sharedObj = std::move(sharedObj);
    return message;
}

std::unique_ptr<Message> Handler::obtainMessage(int32_t what, std::shared_ptr<void> sharedObj) {
    auto message = obtainMessage(what);
    message->sharedObj = std::move(sharedObj);
    return message;
}

std::unique_ptr<Message> Handler::obtainMessage(int32_t what, int32_t firstArg, int32_t secondArg, void* obj) {
    auto message = obtainMessage(what, firstArg, secondArg);
    message->obj = obj;
    return message;
}

std::unique_ptr<Message> Handler::obtainMessage(int32_t what, void* obj) {
    auto message = obtainMessage(what);
    message->obj = obj;
    return message;
}

std::unique_ptr<Message> Handler::obtainMessage(int32_t what, void* obj, std::shared_ptr<void> sharedObj) {
    auto message = obtainMessage(what, obj);
    message->sharedObj = std::move(sharedObj);
    return message;
}

bool Handler::sendEmptyMessage(int32_t what) {
    return sendMessage(obtainMessage(what));
}

bool Handler::sendEmptyMessageDelayed(int32_t what, int64_t delayMs) {
    return sendMessageDelayed(obtainMessage(what), delayMs);
}

bool Handler::sendMessage(std::unique_ptr<Message> message) {
    return enqueue(std::make_unique<MessageOrRunnable>(std::move(message), this));
}

bool Handler::sendMessageAtFrontOfQueue(std::unique_ptr<Message> message) {
    if (mQuitting || !mLooper || !message) {
        return false;
    }
    return mLooper->sendMessageOrRunnableToFront(std::make_unique<MessageOrRunnable>(std::move(message), this));
}

bool Handler::sendMessageDelayed(std::unique_ptr<Message> message, int64_t delayMs) {
    return enqueueDelayed(std::make_unique<MessageOrRunnable>(std::move(message), this), delayMs);
}

bool Handler::post(Runnable runnable) {
    return enqueue(std::make_unique<MessageOrRunnable>(std::move(runnable), this));
}

bool Handler::post(Runnable runnable, int32_t id) {
    return enqueue(
        std::make_unique<MessageOrRunnable>(std::make_unique<RunnableWrapper>(std::move(runnable), id), this));
}

bool Handler::post(Runnable runnable, CancelPredicate cancelPredicate) {
    return enqueue(std::make_unique<MessageOrRunnable>(
        std::make_unique<RunnableWrapper>(std::move(runnable), std::move(cancelPredicate)), this));
}

bool Handler::postDelayed(Runnable runnable, int64_t delayMs) {
    return enqueueDelayed(std::make_unique<MessageOrRunnable>(std::move(runnable), this), delayMs);
}

bool Handler::postDelayed(Runnable runnable, int32_t id, int64_t delayMs) {
    return enqueueDelayed(
        std::make_unique<MessageOrRunnable>(std::make_unique<RunnableWrapper>(std::move(runnable), id), this),
        delayMs);
}

bool Handler::postDelayed(Runnable runnable, CancelPredicate cancelPredicate, int64_t delayMs) {
    return enqueueDelayed(std::make_unique<MessageOrRunnable>(
                              std::make_unique<RunnableWrapper>(std::move(runnable), std::move(cancelPredicate)), this),
                          delayMs);
}

void Handler::removeMessages(int32_t what) {
    if (!mQuitting && mLooper) {
        mLooper->remove(getMatcherForMsgsWithCodeWhat(what));
    }
}

void Handler::removeMessages(int32_t what, const void* obj) {
    if (!mQuitting && mLooper) {
        mLooper->remove(getMatcherForMsgsWithCodeWhatAndObj(what, obj));
    }
}

void Handler::removeCallbacks(int32_t id) {
    if (!mQuitting && mLooper) {
        mLooper->remove(getMatcherForCallbacksWithID(id));
    }
}

void Handler::removeCallbacks(std::shared_ptr<void> context) {
    if (!mQuitting && mLooper) {
        mLooper->remove(getMatcherForCallbacksWithCancelPredicate(std::move(context)));
    }
}

void Handler::removeCallbacksAndMessages() {
    if (!mQuitting) {
        removeCallbacksAndMessagesHelper();
    }
}

void Handler::processHandlerMessage(Item item) {
    if (!item) {
        return;
    }
    if (item->isMsg()) {
        if (mCallback) {
            mCallback(std::move(item->getMessage()));
        }
        return;
    }
    const Runnable runnable = item->getRunnable();
    if (runnable) {
        runnable();
    }
}

void Handler::quitSafely() {
    if (mQuitting.exchange(true)) {
        return;
    }
    removeCallbacksAndMessagesHelper();
    if (mLooper) {
        mLooper->flush();
    }
}

ItemPredicate Handler::getMatcherForMsgsWithCodeWhat(int32_t what) const {
    return [this, what](const Item& item) {
        return item && item->getHandler() == this && item->isMsg() && item->getMessage() &&
               item->getMessage()->what == what;
    };
}

ItemPredicate Handler::getMatcherForMsgsWithCodeWhatAndObj(int32_t what, const void* obj) const {
    return [this, what, obj](const Item& item) {
        return item && item->getHandler() == this && item->isMsg() && item->getMessage() &&
               item->getMessage()->what == what && item->getMessage()->sharedObj.get() == obj;
    };
}

ItemPredicate Handler::getMatcherForCallbacksWithID(int32_t id) const {
    return [this, id](const Item& item) {
        return item && item->getHandler() == this && !item->isMsg() && item->getRunnableWrapper() &&
               item->getRunnableWrapper()->isMatch(id);
    };
}

ItemPredicate Handler::getMatcherForCallbacksWithCancelPredicate(std::shared_ptr<void> context) const {
    return [this, context](const Item& item) {
        return item && item->getHandler() == this && !item->isMsg() && item->getRunnableWrapper() &&
               item->getRunnableWrapper()->getCancelPredicateEvaluation(context);
    };
}

ItemPredicate Handler::matchAllOfThisHandler() const {
    return [this](const Item& item) { return item && item->getHandler() == this; };
}

void Handler::removeCallbacksAndMessagesHelper() {
    if (mLooper) {
        mLooper->remove(matchAllOfThisHandler());
    }
}

bool Handler::enqueue(Item item) {
    if (mQuitting || !mLooper) {
        return false;
    }
    return mLooper->sendMessageOrRunnable(std::move(item));
}

bool Handler::enqueueDelayed(Item item, int64_t delayMs) {
    if (mQuitting || !mLooper) {
        return false;
    }
    return mLooper->sendDelayedMessageOrRunnable(std::move(item), delayMs);
}

}  // namespace dreml
}  // namespace devicefw
