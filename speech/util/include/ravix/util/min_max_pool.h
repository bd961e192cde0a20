// A pool of expensive objects: a minimum kept ready, built on background
// threads, at most a maximum kept idle. Every operation holds the pool's
// mutex for its whole length, waits and creations on the calling thread
// included; background creations only read the creation arguments.
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ravix {
namespace util {

template <typename T>
class MinMaxPoolBase {
 public:
  virtual ~MinMaxPoolBase() = default;
  // Keeps the object when fewer than the maximum are idle; otherwise it
  // stays with the caller.
  virtual void putSync(std::unique_ptr<T>&& object) = 0;
  // The most recently idled object, or one built on the calling thread.
  virtual std::unique_ptr<T> takeSync() = 0;
  // Collects finished creations first, then as putSync.
  virtual void put(std::unique_ptr<T>&& object) = 0;
  // An idle object, else the oldest pending creation's, else a new one;
  // then creations start until the minimum is ready or under way. A failed
  // background creation surfaces here (or wherever it is collected).
  virtual std::unique_ptr<T> take() = 0;
  virtual size_t idleCount() = 0;
  virtual size_t pendingCount() = 0;
  // Waits for every pending creation, keeping what fits below the maximum.
  virtual void collectPending() = 0;
  // Leaves the object with the caller and asks for one replacement.
  virtual void discard(std::unique_ptr<T>&& object) = 0;
  // One background creation when idle plus pending is below the maximum.
  virtual void replenish() = 0;
};

// `Args` is a tuple: objects are made as T(std::get<I>(args)...).
template <typename T, typename Args>
class MinMaxPool : public MinMaxPoolBase<T> {
 public:
  MinMaxPool(unsigned minSize, unsigned maxSize, Args args) : mMinSize(minSize), mMaxSize(maxSize), mArgs(std::move(args)) {
    if (mMaxSize < mMinSize) {
      throw std::logic_error("Cannot create MinMaxPool with minimum size '" + std::to_string(mMinSize) +
                             "' and maximum size '" + std::to_string(mMaxSize) + "'");
    }
    mIdle.reserve(mMaxSize);
    std::lock_guard<std::mutex> lock(mMutex);
    startUntilMinimum();
    while (!mPending.empty()) {
      std::future<std::unique_ptr<T>> next = std::move(mPending.front());
      mPending.pop_front();
      keep(next.get());
    }
  }

  // Waits for every creation under way before the arguments go.
  ~MinMaxPool() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mPending.clear();
    mIdle.clear();
  }

  MinMaxPool(const MinMaxPool&) = delete;
  MinMaxPool& operator=(const MinMaxPool&) = delete;

  void putSync(std::unique_ptr<T>&& object) override {
    std::lock_guard<std::mutex> lock(mMutex);
    keepOrLeave(std::move(object));
  }

  std::unique_ptr<T> takeSync() override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mIdle.empty()) return popIdle();
    return makeObject();
  }

  void put(std::unique_ptr<T>&& object) override {
    std::lock_guard<std::mutex> lock(mMutex);
    collectReady();
    keepOrLeave(std::move(object));
  }

  std::unique_ptr<T> take() override {
    std::lock_guard<std::mutex> lock(mMutex);
    collectReady();
    std::unique_ptr<T> object;
    if (!mIdle.empty()) {
      object = popIdle();
    } else if (!mPending.empty()) {
      std::future<std::unique_ptr<T>> oldest = std::move(mPending.front());
      mPending.pop_front();
      object = oldest.get();
    } else {
      object = makeObject();
    }
    startUntilMinimum();
    return object;
  }

  size_t idleCount() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIdle.size();
  }

  size_t pendingCount() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPending.size();
  }

  void collectPending() override {
    std::lock_guard<std::mutex> lock(mMutex);
    while (!mPending.empty()) {
      // Removed first, so a failed creation is reported once; a future left
      // unread still waits for its thread and destroys its object.
      std::future<std::unique_ptr<T>> next = std::move(mPending.front());
      mPending.pop_front();
      if (mIdle.size() < mMaxSize) keep(next.get());
    }
  }

  void discard(std::unique_ptr<T>&&) override { replenish(); }

  void replenish() override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mIdle.size() + mPending.size() < mMaxSize) mPending.push_back(asyncMakeObject());
  }

 private:
  std::unique_ptr<T> makeObject() const {
    return std::apply([](const auto&... a) { return std::unique_ptr<T>(new T(a...)); }, mArgs);
  }

  std::future<std::unique_ptr<T>> asyncMakeObject() const {
    return std::async(std::launch::async, [this]() { return makeObject(); });
  }

  void startUntilMinimum() {
    while (mIdle.size() + mPending.size() < mMinSize) mPending.push_back(asyncMakeObject());
  }

  std::unique_ptr<T> popIdle() {
    std::unique_ptr<T> object = std::move(mIdle.back());
    mIdle.pop_back();
    return object;
  }

  void keep(std::unique_ptr<T> object) {
    if (mIdle.size() < mMaxSize) mIdle.push_back(std::move(object));
  }

  void keepOrLeave(std::unique_ptr<T>&& object) {
    if (mIdle.size() < mMaxSize) mIdle.push_back(std::move(object));
  }

  void collectReady() {
    for (auto it = mPending.begin(); it != mPending.end();) {
      if (it->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ++it;
        continue;
      }
      std::future<std::unique_ptr<T>> ready = std::move(*it);
      it = mPending.erase(it);
      keep(ready.get());
    }
  }

  unsigned mMinSize;
  unsigned mMaxSize;
  std::vector<std::unique_ptr<T>> mIdle;
  Args mArgs;
  std::mutex mMutex;
  std::list<std::future<std::unique_ptr<T>>> mPending;
};

}  // namespace util
}  // namespace ravix
