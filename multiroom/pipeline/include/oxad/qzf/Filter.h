// Filters of the stream framework: a receiver and a sender in one element.
// A synchronous filter works on the pushing thread; an asynchronous one on a
// worker of its own, optionally paced by the media time of its output.
#ifndef QZF_FILTER_H
#define QZF_FILTER_H

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "oxad/qzf/Stream.h"

namespace qzf {

// What synchronous and asynchronous filters share.
template <typename In, typename Out>
class FilterBase : public Receiver<In>, public Sender<Out> {
public:
    // A filter that has no pipeline id of its own takes the one of its
    // first upstream sender, and keeps it.
    int cid() const override {
        int id = this->mCid.load();
        if (id != EnableCid::InvalidCid) return id;
        if (auto upstream = this->firstSender()) {
            id = upstream->cid();
            this->mCid.store(id);
        }
        return id;
    }

    void setProgress(ProgressFunction progress) { mProgress = std::move(progress); }

protected:
    // The element's work, on the filter's processing thread.
    virtual void process(In item) = 0;
    virtual void eos() = 0;

    // Teardown, first in the destructor of every filter: pushes stop, and the
    // filter leaves every upstream sender.
    void disconnectAll() {
        this->cancelPush();
        this->leaveSenders();
    }

    template <typename Item>
    void reportProgress(ProgressEvent event, const Item &item) {
        if (mProgress) mProgress(event, ItemTraits<Item>::mediaTime(item));
    }

    void onPush(const Out &item) override { reportProgress(kPush, item); }

    // The item's payload is tagged with this stage and processed; what it
    // throws goes downstream as a stream error.
    void processTagged(In item) {
        try {
            ItemTraits<In>::tag(item, this->cid(), this->typeId());
            reportProgress(kProcessing, item);
            process(std::move(item));
        } catch (...) {
            this->pushError(std::current_exception());
        }
    }

    ProgressFunction mProgress;
};

template <typename In, typename Out>
class SyncFilter : public FilterBase<In, Out> {
public:
    void onData(In item) override {
        this->reportProgress(kOnData, item);
        this->processTagged(std::move(item));
    }
    void onEos() override {
        try {
            this->eos();
        } catch (...) {
            this->pushError(std::current_exception());
        }
    }
    void onError(std::exception_ptr error) override { this->pushError(error); }
};

template <typename In, typename Out>
class AsyncFilter : public FilterBase<In, Out> {
public:
    using Pacing = std::function<MediaTime(MediaTime)>;

    AsyncFilter(Pacing pacing, ProgressFunction progress, const std::string &name)
        : mPacing(std::move(pacing)), mActive(name) {
        this->mProgress = std::move(progress);
        if (mPacing) {
            mActive.setSleepProvider([this] {
                const MediaTime last = mLastMediaTime;
                return last == kNoMediaTime ? int64_t(0) : mPacing(last).count();
            });
        }
    }

    void onData(In item) override {
        this->reportProgress(kOnData, item);
        mActive.push(1, [this, keep = alive(), item] {
            std::shared_ptr<Receiver<In>> self;
            if (held(keep, &self)) this->processTagged(item);
        });
    }
    void onEos() override {
        mActive.push(1, [this, keep = alive()] {
            std::shared_ptr<Receiver<In>> self;
            if (!held(keep, &self)) return;
            try {
                this->eos();
            } catch (...) {
                this->pushError(std::current_exception());
            }
        });
    }
    // Overtakes queued items and cuts a pacing wait short.
    void onError(std::exception_ptr error) override {
        mActive.push(0, [this, keep = alive(), error] {
            std::shared_ptr<Receiver<In>> self;
            if (held(keep, &self)) this->pushError(error);
        });
        mActive.interrupt();
    }

protected:
    // The filter is held while its worker runs a function for it: a chain
    // let go during that function ends after it, not inside it (where the
    // filter's own push still holds its lock). A filter no shared pointer
    // owns is not held.
    std::weak_ptr<Receiver<In>> alive() { return this->weak_from_this(); }
    // False once the filter is going; true, unheld, for one never owned.
    static bool held(const std::weak_ptr<Receiver<In>> &keep, std::shared_ptr<Receiver<In>> *self) {
        *self = keep.lock();
        if (*self) return true;
        const std::weak_ptr<Receiver<In>> never;
        return !keep.owner_before(never) && !never.owner_before(keep);
    }

    // Teardown of an asynchronous filter: as a filter's, then the worker
    // ends (queued items are dropped).
    void disconnectAll() {
        FilterBase<In, Out>::disconnectAll();
        mActive.join();
    }

    Pacing mPacing;
    // Media time of the item pushed last; read by the pacing function.
    std::atomic<MediaTime> mLastMediaTime{kNoMediaTime};
    Active mActive;
};

}  // namespace qzf

#endif
