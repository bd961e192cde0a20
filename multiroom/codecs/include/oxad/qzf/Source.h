// The base of the stream framework's sources: a sender whose worker thread
// runs the derived source's read() over and over, paced by a throttle
// policy on the media position of the last item sent. An exception out of
// read() goes downstream as a stream error and stops the reading.
#ifndef QZF_SOURCE_H
#define QZF_SOURCE_H

#include <exception>
#include <functional>
#include <string>

#include "oxad/Active.h"
#include "oxad/qzf/Stream.h"

namespace qzf {

// From the media position of the last item sent, how long to wait before
// the next read; nothing to wait when not positive.
using ThrottlePolicy = std::function<MediaTime(MediaTime)>;

template <typename T>
class Source : public Sender<T>, public base::EnableTypeId {
public:
    // Queues the read step; it runs once the worker's lists are enabled
    // (enable(true, true, true)), and stops with enable(true, false, false).
    Source(const ThrottlePolicy &policy, const std::string &name) : mThrottlePolicy(policy), mActive(name) {
        if (mThrottlePolicy) {
            mActive.setSleepProvider([this] {
                return mPosition == kNoMediaTime ? int64_t(0) : mThrottlePolicy(mPosition).count();
            });
        }
        mActive.push(2, [this] { readStep(); });
    }
    // The derived source stops its own work first; the worker is joined here.
    ~Source() override { mActive.join(); }

    void enable(bool commands, bool steps, bool repeatedSteps) { mActive.enable(commands, steps, repeatedSteps); }

protected:
    // One step of production, on the worker.
    virtual void read() = 0;

    // Records the item's position, then pushes it (waiting for a receiver).
    void send(const T &item) {
        mPosition = ItemTraits<T>::mediaTime(item);
        this->push(item);
    }

    // Ends the worker (to be called by the derived destructor before its
    // members go); idempotent.
    void joinWorker() { mActive.join(); }

private:
    void readStep() {
        try {
            read();
        } catch (...) {
            this->pushError(std::current_exception());
            mActive.enable(true, false, false);
        }
    }

    ThrottlePolicy mThrottlePolicy;
    MediaTime mPosition = kNoMediaTime;
    Active mActive;
};

}  // namespace qzf

#endif
