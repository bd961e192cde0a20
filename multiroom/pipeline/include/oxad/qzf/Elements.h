// The framework's own elements: the throttle (paces a stream by media
// time), the history (keeps recent items and replays them to receivers that
// connect late) and the generic transform; each with the recipe that
// `operator|` builds it from.
#ifndef QZF_ELEMENTS_H
#define QZF_ELEMENTS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>

#include "oxad/EngineConstants.h"
#include "oxad/qzf/Filter.h"

namespace qzf {

// A sleep that another thread can cut short; an interrupt that comes first
// makes the next sleep return at once.
class OXA_EXPORT ActiveSleeper {
public:
    void sleep(std::chrono::seconds duration);
    void interrupt();

private:
    std::atomic<bool> mInterrupted{false};
    Oxad::TrackedMutex mMutex;
    std::condition_variable_any mCondition;
};

template <typename T>
class ThrottleImpl : public AsyncFilter<T, T> {
public:
    ThrottleImpl(typename AsyncFilter<T, T>::Pacing pacing, ProgressFunction progress)
        : AsyncFilter<T, T>(std::move(pacing), std::move(progress), "QZF Throttle") {
        this->mActive.enable(true, true, true);
    }
    ~ThrottleImpl() override { this->disconnectAll(); }
    const void *typeId() const override { return elementTypeId(); }
    static const void *elementTypeId() { return &Oxad::constants::kKindThrottle; }

protected:
    void process(T item) override {
        this->mLastMediaTime = ItemTraits<T>::mediaTime(item);
        this->push(std::move(item));
    }
    void eos() override { this->pushEos(); }
};

// Builds a throttle; any throttle already behind the sender is reused.
template <typename T>
struct Throttle {
    using Element = ThrottleImpl<T>;
    typename AsyncFilter<T, T>::Pacing pacing;
    ProgressFunction progress;

    static const void *elementTypeId() { return Element::elementTypeId(); }
    static bool reusable() { return true; }
    bool matches(const Element &) const { return true; }
    std::shared_ptr<Element> make() const { return std::make_shared<Element>(pacing, progress); }
};

// Keeps the items its predicate accepts and replays them, oldest first, to
// every receiver that connects, followed by the end of stream when that has
// gone out already. The predicate alone decides what is kept and for how
// long: trimming drops everything before the first item it accepts.
template <typename T>
class HistoryImpl : public SyncFilter<T, T> {
public:
    // (item, keepTrimming) -> keep. While trimming, the predicate may clear
    // keepTrimming to stop the cleanup after the stream has ended.
    using Predicate = std::function<bool(const T &item, bool *keepTrimming)>;

    explicit HistoryImpl(Predicate predicate) : mPredicate(std::move(predicate)), mActive("HistoryCleanup") {}
    ~HistoryImpl() override {
        this->disconnectAll();
        mSleeper.interrupt();
        mActive.join();
    }
    const void *typeId() const override { return elementTypeId(); }
    static const void *elementTypeId() { return &Oxad::constants::kKindHistory; }

    size_t kept() const {
        auto lock = Oxad::TrackedLock(mMutex, "History", "kept");
        return mHistory.size();
    }

protected:
    // The history never blocks its upstream, even without receivers.
    void process(T item) override { this->pushNonblocking(std::move(item)); }

    void eos() override {
        trimIfNeeded();
        this->pushEosNonblocking();
        mActive.push(2, [this] { cleanup(); });
        mActive.enable(true, true, true);
    }

    void onPush(const T &item) override {
        trimIfNeeded();
        bool scratch = true;
        if (!mPredicate || !mPredicate(item, &scratch)) return;
        auto lock = Oxad::TrackedLock(mMutex, "History", "onPush");
        mHistory.push_back(item);
    }

    void onConnect(typename Sender<T>::ReceiverPtr receiver, bool eosSent) override {
        {
            auto lock = Oxad::TrackedLock(mMutex, "History", "onConnect");
            for (const T &item : mHistory) receiver->onData(item);
        }
        if (eosSent) receiver->onEos();
    }

private:
    bool trimIfNeeded() {
        auto lock = Oxad::TrackedLock(mMutex, "History", "trimIfNeeded");
        bool keepTrimming = true;
        auto first = mHistory.begin();
        while (first != mHistory.end() && !(mPredicate && mPredicate(*first, &keepTrimming))) ++first;
        mHistory.erase(mHistory.begin(), first);
        return keepTrimming;
    }

    void cleanup() {
        const bool keepTrimming = trimIfNeeded();
        if (keepTrimming && kept() > 0) {
            mSleeper.sleep(std::chrono::seconds(1));
            return;
        }
        mActive.enable(true, false, false);
    }

    Predicate mPredicate;
    std::list<T> mHistory;
    mutable Oxad::TrackedMutex mMutex;
    ActiveSleeper mSleeper;
    Active mActive;
};

// Builds a history; a history already behind the sender is reused (there
// is at most one per sender).
template <typename T>
struct History {
    using Element = HistoryImpl<T>;
    typename Element::Predicate predicate;

    static const void *elementTypeId() { return Element::elementTypeId(); }
    static bool reusable() { return true; }
    bool matches(const Element &) const { return true; }
    std::shared_ptr<Element> make() const { return std::make_shared<Element>(predicate); }
};

}  // namespace qzf

namespace strevo {

// A filter that maps each item to one output item, or hands it to an emit
// function together with a function that pushes any number of outputs.
template <typename In, typename Out>
class TransformImpl : public qzf::SyncFilter<In, Out> {
public:
    using Map = std::function<Out(In)>;
    using Emit = std::function<void(In, std::function<void(Out)>)>;

    explicit TransformImpl(Map map) : mMap(std::move(map)) {}
    explicit TransformImpl(Emit emit) : mEmit(std::move(emit)) {}
    ~TransformImpl() override { this->disconnectAll(); }
    const void *typeId() const override { return &kTypeTag; }

protected:
    void process(In item) override {
        if (mMap) {
            this->push(mMap(std::move(item)));
        } else if (mEmit) {
            mEmit(std::move(item), [this](Out out) { this->push(std::move(out)); });
        }
    }
    void eos() override { this->pushEos(); }

private:
    static constexpr char kTypeTag = 0;
    Map mMap;
    Emit mEmit;
};

}  // namespace strevo

#endif
