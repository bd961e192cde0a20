// The engine's push-based stream framework: senders hand each item to all
// their receivers in connection order, on the pushing thread; a receiver may
// listen to several senders and owns them (a chain lives from its end); a
// sender knows its receivers by plain pointer.
#ifndef QZF_STREAM_H
#define QZF_STREAM_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "oxad/Active.h"
#include "oxad/TrackedLock.h"

namespace base {

// Root of every receiver: a tag unique to the element's class, which names
// its stage in the audio accounting and lets graph building find an element
// of that class.
class EnableTypeId {
public:
    virtual ~EnableTypeId() = default;
    virtual const void *typeId() const = 0;
};

}  // namespace base

namespace qzf {

// Root of every sender: the id of the pipeline the element works for.
class EnableCid {
public:
    static constexpr int InvalidCid = std::numeric_limits<int32_t>::min();

    virtual ~EnableCid() = default;
    virtual int cid() const { return mCid.load(); }
    virtual void setCid(int cid) { mCid = cid; }

protected:
    mutable std::atomic<int> mCid{InvalidCid};
};

// Media time of an item, in microseconds.
using MediaTime = std::chrono::microseconds;
constexpr MediaTime kNoMediaTime{std::numeric_limits<int64_t>::min()};
using ProgressFunction = std::function<void(ProgressEvent, MediaTime)>;

// What the framework asks of an item type: its media time (progress and
// throttling) and where its payload sits (the audio accounting). Item types
// that carry neither keep these defaults.
template <typename T>
struct ItemTraits {
    static MediaTime mediaTime(const T &) { return kNoMediaTime; }
    static void tag(const T &, int, const void *) {}
};

template <typename T>
class Receiver;

template <typename T>
class Sender : public EnableCid {
public:
    using OutputType = T;
    using ReceiverPtr = std::shared_ptr<Receiver<T>>;

    Sender() = default;
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;
    // A sender must be left by its receivers before it goes.
    ~Sender() override {
        bool empty;
        {
            auto lock = Oxad::TrackedLock(mMutex, "Sender", "~Sender");
            empty = mReceivers.empty();
        }
        if (!empty) base::LogMessage(0, "check").stream() << __FILE__ << ":" << __LINE__ << " mReceivers.empty()";
    }

    // Hook run with the sender's lock held before a new receiver is added;
    // `eosSent` tells whether the end of stream has gone out already.
    virtual void onConnect(ReceiverPtr receiver, bool eosSent) {}
    // Hook run with the lock held after every delivery of an item.
    virtual void onPush(const T &item) {}

    // False (and nothing done) when the receiver is connected already.
    bool addReceiver(ReceiverPtr receiver) {
        {
            auto lock = Oxad::TrackedLock(mMutex, "Sender", "addReceiver");
            for (Receiver<T> *r : mReceivers) {
                if (r == receiver.get()) return false;
            }
            onConnect(receiver, mEosSent);
            mReceivers.push_back(receiver.get());
        }
        mReceiversChanged.notify_all();
        return true;
    }

    // Waits while the receiver is in the middle of a delivery, then leaves
    // it out of later ones. Must not be called from that delivery.
    void removeReceiver(Receiver<T> *receiver) {
        {
            auto lock = Oxad::TrackedLock(mMutex, "Sender", "removeReceiver");
            ++mRemovalsWaiting;
            mDeliveryProgress.wait(lock, [&] { return mPushingTo != receiver; });
            --mRemovalsWaiting;
            for (auto it = mReceivers.begin(); it != mReceivers.end(); ++it) {
                if (*it == receiver) {
                    mReceivers.erase(it);
                    break;
                }
            }
        }
        mReceiversChanged.notify_all();
    }

    // For good: waiting pushes return, later deliveries reach no receiver.
    void cancelPush() {
        {
            auto lock = Oxad::TrackedLock(mMutex, "Sender", "cancelPush");
            mCancelled = true;
        }
        mReceiversChanged.notify_all();
    }

    bool cancelled() const {
        auto lock = Oxad::TrackedLock(mMutex, "Sender", "cancelled");
        return mCancelled;
    }

    // Waits for a receiver (or cancellation), then delivers.
    void push(T item) {
        auto lock = Oxad::TrackedLock(mMutex, "Sender", "push");
        waitForReceiver(lock);
        deliverItem(lock, item);
    }
    void pushNonblocking(T item) {
        auto lock = Oxad::TrackedLock(mMutex, "Sender", "pushNonblocking");
        deliverItem(lock, item);
    }
    void pushEos() {
        auto lock = Oxad::TrackedLock(mMutex, "Sender", "pushEos");
        waitForReceiver(lock);
        deliverEos(lock);
    }
    void pushEosNonblocking() {
        auto lock = Oxad::TrackedLock(mMutex, "Sender", "pushEosNonblocking");
        deliverEos(lock);
    }
    void pushError(std::exception_ptr error) {
        auto lock = Oxad::TrackedLock(mMutex, "Sender", "pushError");
        waitForReceiver(lock);
        deliver(lock, [&](Receiver<T> *r) { r->onError(error); });
    }

    size_t receiverCount() const {
        auto lock = Oxad::TrackedLock(mMutex, "Sender", "receiverCount");
        return mReceivers.size();
    }

    // The first connected receiver of class Element that the recipe accepts.
    template <typename Element, typename Spec>
    std::shared_ptr<Element> find(const Spec &spec) {
        auto lock = Oxad::TrackedLock(mMutex, "Sender", "find");
        for (Receiver<T> *r : mReceivers) {
            std::shared_ptr<Receiver<T>> receiver = r->weak_from_this().lock();
            if (!receiver || receiver->typeId() != Spec::elementTypeId()) continue;
            std::shared_ptr<Element> element = std::dynamic_pointer_cast<Element>(receiver);
            if (element && spec.matches(*element)) return element;
        }
        return nullptr;
    }

private:
    using Lock = std::unique_lock<std::timed_mutex>;

    void waitForReceiver(Lock &lock) {
        mReceiversChanged.wait(lock, [this] { return mCancelled || !mReceivers.empty(); });
    }

    void deliverItem(Lock &lock, const T &item) {
        const T copy = item;
        deliver(lock, [&](Receiver<T> *r) { r->onData(T(copy)); });
        onPush(copy);
    }

    void deliverEos(Lock &lock) {
        mEosSent = true;
        deliver(lock, [](Receiver<T> *r) { r->onEos(); });
    }

    // Hands the call to every receiver in order with the lock released;
    // the receiver being called cannot be removed meanwhile.
    template <typename Call>
    void deliver(Lock &lock, const Call &call) {
        for (auto it = mReceivers.begin(); it != mReceivers.end() && !mCancelled; ++it) {
            Receiver<T> *receiver = *it;
            mPushingTo = receiver;
            const bool waiting = mRemovalsWaiting > 0;
            lock.unlock();
            if (waiting) mDeliveryProgress.notify_all();
            try {
                call(receiver);
            } catch (...) {
                lock.lock();
                mPushingTo = nullptr;
                lock.unlock();
                mDeliveryProgress.notify_all();
                lock.lock();
                throw;
            }
            lock.lock();
        }
        mPushingTo = nullptr;
        // Only a removal waits for the delivery to move on.
        if (mRemovalsWaiting > 0) mDeliveryProgress.notify_all();
    }

    std::list<Receiver<T> *> mReceivers;
    bool mCancelled = false;
    bool mEosSent = false;
    Receiver<T> *mPushingTo = nullptr;
    int mRemovalsWaiting = 0;
    mutable Oxad::TrackedMutex mMutex;
    std::condition_variable_any mReceiversChanged;
    std::condition_variable_any mDeliveryProgress;
};

template <typename T>
class Receiver : public base::EnableTypeId, public std::enable_shared_from_this<Receiver<T>> {
public:
    using InputType = T;
    using SenderPtr = std::shared_ptr<Sender<T>>;

    virtual void onData(T item) = 0;
    virtual void onEos() = 0;
    virtual void onError(std::exception_ptr error) = 0;

    // Keeps an upstream sender alive; graph building records it here.
    void addSender(SenderPtr sender) {
        std::lock_guard<std::mutex> lock(mSendersMutex);
        mSenders.push_back(std::move(sender));
    }
    std::vector<SenderPtr> senders() const {
        std::lock_guard<std::mutex> lock(mSendersMutex);
        return mSenders;
    }
    SenderPtr firstSender() const {
        std::lock_guard<std::mutex> lock(mSendersMutex);
        return mSenders.empty() ? nullptr : mSenders.front();
    }

protected:
    // Leaves every upstream sender (they stay owned until destruction).
    void leaveSenders() {
        for (const SenderPtr &sender : senders()) sender->removeReceiver(this);
    }

private:
    mutable std::mutex mSendersMutex;
    std::vector<SenderPtr> mSenders;
};

// Connects receiver behind sender: the sender delivers to it, and it owns
// the sender. Connecting twice connects once.
template <typename S, typename R>
std::shared_ptr<R> connect(const std::shared_ptr<S> &sender, const std::shared_ptr<R> &receiver) {
    using T = typename R::InputType;
    std::shared_ptr<Sender<T>> from = sender;
    if (from->addReceiver(receiver)) receiver->addSender(from);
    return receiver;
}

// The element behind `upstream` that the recipe describes: an equivalent one
// already connected, or a new one built from the recipe and connected.
template <typename Up, typename Spec>
std::shared_ptr<typename Spec::Element> operator|(const std::shared_ptr<Up> &upstream, const Spec &spec) {
    using T = typename Up::OutputType;
    std::shared_ptr<Sender<T>> from = upstream;
    if (Spec::reusable()) {
        if (auto existing = from->template find<typename Spec::Element>(spec)) return existing;
    }
    return connect(upstream, spec.make());
}

}  // namespace qzf

#endif
