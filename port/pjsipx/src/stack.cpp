/*
 * Runs libre's event loop on one thread and feeds it closures from other threads through a queue
 * guarded by mutex_. enqueue() adds work and wakes the loop through libre's message queue;
 * onMessage() then calls drain(), which runs the jobs in order. run() waits on doneCv_ for its
 * job, while post() returns at once. start() must have succeeded before either can queue anything,
 * and stop() closes the queue before it ends the loop.
 */
#include "stack.h"

#include "re_incl.h"
#include "util.h"

namespace pjsipx {

namespace {
constexpr int kWakeMessage = 1;
constexpr int kStopMessage = 2;
}  // namespace

Stack::~Stack() {
    if (thread_.joinable()) stop();
}

void Stack::start() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (started_) return;
    startFailed_ = false;
    thread_ = std::thread([this] { loop(); });
    // The wait releases mutex_, which loop() needs to report its result.
    startedCv_.wait(lock, [this] { return started_ || startFailed_; });
    if (startFailed_) {
        lock.unlock();
        thread_.join();
        throwError(PJ_EUNKNOWN, "libCreate", "the event loop could not be started");
    }
}

void Stack::loop() {
    int err = libre_init();
    mqueue *mq = nullptr;
    if (!err) err = mqueue_alloc(&mq, onMessage, this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (err) {
            startFailed_ = true;
            startedCv_.notify_all();
            if (mq) mem_deref(mq);
            libre_close();
            return;
        }
        mq_ = mq;
        threadId_ = std::this_thread::get_id();
        started_ = true;
        accepting_ = true;
        startedCv_.notify_all();
    }
    re_main(nullptr);
    // Work queued while the loop was ending still runs, so no waiter hangs.
    drain();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mq_ = nullptr;
    }
    mem_deref(mq);
    libre_close();
}

void Stack::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) return;
        // Cleared under the lock that enqueue() takes, so nothing can queue behind the stop
        // message; onMessage() drains earlier work before it cancels the loop.
        accepting_ = false;
        if (mq_) mqueue_push(mq_, kStopMessage, nullptr);
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    signalled_ = false;
    threadId_ = std::thread::id();
}

bool Stack::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepting_;
}

bool Stack::onStackThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_ && std::this_thread::get_id() == threadId_;
}

bool Stack::enqueue(std::function<void()> work, Job *waited) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_ || !mq_) return false;
    queue_.emplace_back(std::move(work), waited);
    // One wake-up message at a time: the handler drains the whole queue.
    if (!signalled_) {
        signalled_ = true;
        mqueue_push(mq_, kWakeMessage, nullptr);
    }
    return true;
}

void Stack::run(const std::function<void()> &job) {
    // Queuing from the stack thread would wait for a job that this very thread has to run.
    if (onStackThread()) {
        job();
        return;
    }
    Job waited;
    if (!enqueue(job, &waited)) throwError(PJ_EINVALIDOP, "stack", "the library is not running");
    std::unique_lock<std::mutex> lock(mutex_);
    // The queue holds a pointer to `waited` on this call's stack, so the wait must last until
    // drain() has set done.
    doneCv_.wait(lock, [&] { return waited.done; });
    if (waited.error) std::rethrow_exception(waited.error);
}

void Stack::post(std::function<void()> job) { enqueue(std::move(job), nullptr); }

void Stack::drain() {
    for (;;) {
        std::pair<std::function<void()>, Job *> item;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                // Cleared under the same lock that saw the queue empty; the next enqueue()
                // therefore sends a fresh wake-up.
                signalled_ = false;
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        std::exception_ptr error;
        // The job runs without the lock, so it may itself call post() or run().
        try {
            item.first();
        } catch (...) {
            error = std::current_exception();
        }
        if (item.second) {
            std::lock_guard<std::mutex> lock(mutex_);
            item.second->error = error;
            item.second->done = true;
            doneCv_.notify_all();
        }
        // A posted job's exception has no one to go to; it is dropped.
    }
}

void Stack::onMessage(int id, void *data, void *arg) {
    auto *self = static_cast<Stack *>(arg);
    self->drain();
    if (id == kStopMessage) re_cancel();
}

}  // namespace pjsipx
