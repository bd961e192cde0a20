// A queue of items handled one by one on a worker thread of its own, in
// first-in first-out order, with callbacks to its owner when the queue
// becomes non-empty and when it empties (the owners hold a wake lock
// between the two).
#ifndef OXAD_WORKQUEUE_H
#define OXAD_WORKQUEUE_H

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Oxad {

template <typename Owner, typename Item>
class WorkQueue {
public:
    using Handler = void (Owner::*)(const Item &);
    using Callback = void (Owner::*)();

    WorkQueue(Owner *owner, Handler handler, Callback onFinish, Callback onEmpty, Callback onNotEmpty)
        : mOwner(owner), mHandler(handler), mOnFinish(onFinish), mOnEmpty(onEmpty), mOnNotEmpty(onNotEmpty) {}

    // Destroying a queue whose thread runs without a finish request is a
    // programming error that would leave the thread running on freed memory.
    ~WorkQueue() {
        if (mThread.joinable() && !mFinishRequested) {
            std::fputs("WorkQueue::~WorkQueue(): Finish not requested.\n", stderr);
            std::abort();
        }
        if (mThread.joinable()) mThread.join();
    }
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    void start() {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStarted) throw std::logic_error("WorkQueue::start(): Already started.");
        mStarted = true;
        if (!mItems.empty()) call(mOnNotEmpty);
        mThread = std::thread(&WorkQueue::run, this);
    }

    // Dropped once finishing was requested.
    void enqueue(Item item) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mFinishRequested) return;
            mItems.push_back(std::move(item));
            if (mItems.size() == 1 && mStarted) call(mOnNotEmpty);
        }
        mCondition.notify_one();
    }

    void requestFinish(bool discardPending) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mStarted) throw std::logic_error("WorkQueue::requestFinish(): Not started.");
            if (mFinishRequested) throw std::logic_error("WorkQueue::requestFinish(): Finish already requested.");
            if (discardPending) mItems.clear();
            mFinishRequested = true;
        }
        mCondition.notify_one();
    }

    void waitFinish() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mFinishRequested) throw std::logic_error("WorkQueue::waitFinish(): Finish not requested.");
        }
        if (mThread.joinable()) mThread.join();
    }

    std::thread &thread() { return mThread; }

private:
    void call(Callback callback) {
        if (callback) (mOwner->*callback)();
    }

    void run() {
        pthread_setname_np(pthread_self(), "WorkQueue");
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mCondition.wait(lock, [this] { return !mItems.empty() || mFinishRequested; });
            if (mItems.empty()) break;
            Item item = std::move(mItems.front());
            mItems.pop_front();
            lock.unlock();
            (mOwner->*mHandler)(item);
            lock.lock();
            if (mItems.empty()) call(mOnEmpty);
        }
        lock.unlock();
        call(mOnFinish);
    }

    Owner *mOwner;
    Handler mHandler;
    Callback mOnFinish;
    Callback mOnEmpty;
    Callback mOnNotEmpty;
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::deque<Item> mItems;
    bool mStarted = false;
    bool mFinishRequested = false;
    std::thread mThread;
};

}  // namespace Oxad

#endif
