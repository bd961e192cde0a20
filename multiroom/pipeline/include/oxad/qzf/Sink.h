// The terminal element of the stream framework: a receiver whose items are
// queued and handed to `process` one at a time on a worker of its own,
// optionally paced by the media position of the item processed last.
#ifndef QZF_SINK_H
#define QZF_SINK_H

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "oxad/qzf/Stream.h"

namespace qzf {

class SinkBase {
public:
    virtual ~SinkBase() = default;
    virtual void play(std::chrono::microseconds position, std::chrono::nanoseconds at) = 0;
    virtual void pause(std::chrono::nanoseconds at) = 0;
};

template <typename T>
class Sink : public SinkBase, public Receiver<T>, public EnableCid {
public:
    using ErrorCallback = std::function<void(std::exception_ptr)>;
    using EosCallback = std::function<void()>;
    // Position of the item processed last -> how long to wait before the
    // next one.
    using Latency = std::function<MediaTime(MediaTime)>;

    // The worker starts with only its error queue enabled: the concrete sink
    // enables the others when it is ready.
    Sink(bool withRecurringTask, const ErrorCallback &onError, const ProgressFunction &onProgress,
         const EosCallback &onEos, const Latency &latency, const std::string &name)
        : mOnError(onError), mOnProgress(onProgress), mOnEos(onEos), mLatency(latency), mActive(name) {
        if (mLatency) {
            mActive.setSleepProvider([this] {
                const MediaTime last = mLastPosition;
                return last == kNoMediaTime ? int64_t(0) : mLatency(last).count();
            });
        }
        if (withRecurringTask) mActive.push(2, [this] { underrun(); });
    }
    ~Sink() override { stop(); }

    // While the sink has no id of its own it takes its first sender's.
    int cid() const override {
        int id = mCid.load();
        if (id != InvalidCid) return id;
        if (auto upstream = this->firstSender()) {
            id = upstream->cid();
            mCid.store(id);
        }
        return id;
    }

    void onData(T item) final {
        reportProgress(kOnData, item);
        mActive.push(1, [this, item] {
            runGuarded([&] {
                ItemTraits<T>::tag(item, cid(), this->typeId());
                mLastPosition = ItemTraits<T>::mediaTime(item);
                reportProgress(kProcessing, item);
                process(item);
            });
        });
    }
    void onEos() final {
        mActive.push(1, [this] {
            runGuarded([&] {
                eos();
                if (mOnEos) mOnEos();
            });
        });
    }
    // Handled ahead of waiting items; a pacing wait is cut short.
    void onError(std::exception_ptr error) final {
        mActive.push(0, [this, error] { handleError(error); });
        mActive.interrupt();
    }

    // Leaves every sender and ends the worker: no `process` runs afterwards.
    // Every concrete sink calls it first in its destructor.
    void stop() {
        this->leaveSenders();
        mActive.join();
    }

    void reportProgress(ProgressEvent event, const T &item) {
        if (mOnProgress) mOnProgress(event, ItemTraits<T>::mediaTime(item));
    }

protected:
    virtual void process(T item) = 0;
    virtual void eos() = 0;
    virtual void underrun() = 0;

    Active &worker() { return mActive; }

private:
    template <typename F>
    void runGuarded(const F &work) {
        try {
            work();
        } catch (...) {
            handleError(std::current_exception());
        }
    }

    // Without an error callback the error ends the worker's thread.
    void handleError(std::exception_ptr error) {
        if (!mOnError) std::rethrow_exception(error);
        ErrorCallback callback = mOnError;
        std::thread([callback, error] { callback(error); }).detach();
    }

    ErrorCallback mOnError;
    ProgressFunction mOnProgress;
    EosCallback mOnEos;
    Latency mLatency;
    std::atomic<MediaTime> mLastPosition{kNoMediaTime};
    Active mActive;
};

}  // namespace qzf

#endif
