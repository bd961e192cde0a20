/*
 * Deletes pipelines on a worker thread of its own, so that whoever lets go of one need not run its
 * destructor. Callers hand pipelines to reap, the worker takes them off the queue in order, and
 * drain waits a bounded time for the count of live ones to reach zero. One mutex and one condition
 * variable serve the queue, the count and the stop flag.
 */
#include "oxad/testing/PipelineReaper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Oxad {
namespace test {

struct PipelineReaper::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<AudioPipeline *> queue;
    size_t alive = 0;
    bool stopping = false;
    std::thread worker;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !queue.empty(); });
            // Reached with an empty queue only when stopping, so pipelines already queued are
            // still deleted first.
            if (queue.empty()) return;
            AudioPipeline *pipeline = queue.front();
            queue.pop_front();
            // The destructor runs unlocked, so other threads can queue pipelines meanwhile.
            lock.unlock();
            delete pipeline;
            lock.lock();
            // Counted down after the delete, so drain waits for finished destructors, not just an
            // empty queue.
            --alive;
            changed.notify_all();
        }
    }
};

PipelineReaper::PipelineReaper() : mState(std::make_shared<State>()) {
    State *state = mState.get();
    mState->worker = std::thread([state] { state->run(); });
}

PipelineReaper::~PipelineReaper() {
    drain();
    {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->stopping = true;
        mState->changed.notify_all();
    }
    // The worker holds a raw pointer to the state, so it must end before mState is released.
    mState->worker.join();
}

void PipelineReaper::drain() {
    std::unique_lock<std::mutex> lock(mState->mutex);
    mState->changed.wait_for(lock, kDrainLimit, [this] { return mState->alive == 0; });
}

void PipelineReaper::counted() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    ++mState->alive;
}

void PipelineReaper::reap(const std::weak_ptr<State> &weak, AudioPipeline *pipeline) {
    if (std::shared_ptr<State> state = weak.lock()) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->stopping) {
            state->queue.push_back(pipeline);
            state->changed.notify_all();
            return;
        }
    }
    // With the reaper gone or stopping no worker will take it, so the calling thread deletes it.
    delete pipeline;
}

}  // namespace test
}  // namespace Oxad
