// Joins the streams of several inputs, possibly fed on several threads:
// the k-th payload of every input lands in the k-th group ("datawave"),
// and every complete group is published, in input order, on the thread
// that set up the last input. Events and session ends of the last input
// alone go on; the other inputs' copies of them are dropped.
#pragma once

#include <boost/optional.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ravix/feproc_framework/multi_threaded_observer.h"
#include "ravix/processing/processor.h"
#include "ravix/util/logging.h"

namespace ravix {

template <typename T>
class MultiJoiner : public MultiThreadedObserver<T>, public ProcessorPublisher<std::vector<T>> {
 public:
  using WaitLimit = boost::optional<std::chrono::milliseconds>;

  // Without a wait limit the publishing thread waits for a group as long
  // as it takes.
  explicit MultiJoiner(size_t inputs, WaitLimit waitLimit = boost::none)
      : MultiThreadedObserver<T>(inputs), mInputCount(inputs), mWaitLimit(waitLimit) {}

  void receive(int input, T payload) override {
    std::unique_lock<std::mutex> lock(mMutex);
    auto wave = mDatawaves.begin();
    while (wave != mDatawaves.end() && wave->count(input) != 0) ++wave;
    if (wave == mDatawaves.end()) wave = mDatawaves.insert(mDatawaves.end(), Datawave());
    (*wave)[input] = std::move(payload);
    util::logMessage(util::LOG_DEBUG, "Inserted payload from subunit " + std::to_string(input) + " into datawave");
    if (oldestComplete()) mCondition.notify_all();
    if (!util::sameThread(pthread_self(), mOutputThread) || mOutputThread == pthread_t()) return;
    for (int own : this->inputsOfCurrentThread()) {
      if (mDatawaves.front().count(own) == 0) return;
    }
    waitForOldest(lock);
    std::vector<T> group;
    group.reserve(mInputCount);
    for (auto& entry : mDatawaves.front()) group.push_back(std::move(entry.second));
    mDatawaves.pop_front();
    lock.unlock();
    for (const auto& observer : this->observers()) {
      observer->receive(group);
      interruptionPoint();
    }
  }

  void receiveEvent(int input, boost::any event) override {
    if (isLast(input)) this->publishEvent(std::move(event));
  }
  void receiveSessionEnd(int input) override {
    if (isLast(input)) this->publishSessionEnd();
  }

  // Groups not yet published.
  size_t pendingGroups() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDatawaves.size();
  }

 protected:
  void setupHook(int input) override {
    if (!isLast(input)) return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mOutputThread = pthread_self();
    }
    this->setUpObservers();
  }
  void shutdownHook(int input) override {
    if (!isLast(input)) return;
    this->shutDownObservers();
    std::lock_guard<std::mutex> lock(mMutex);
    mOutputThread = pthread_t();
  }

 private:
  using Datawave = std::map<int, T>;

  bool isLast(int input) const { return static_cast<size_t>(input) + 1 == mInputCount; }
  // Mutex held.
  bool oldestComplete() const { return !mDatawaves.empty() && mDatawaves.front().size() == mInputCount; }

  void waitForOldest(std::unique_lock<std::mutex>& lock) {
    if (!mWaitLimit) {
      mCondition.wait(lock, [this] { return oldestComplete(); });
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + *mWaitLimit;
    if (mCondition.wait_until(lock, deadline, [this] { return oldestComplete(); })) return;
    throw std::runtime_error("Thread " + threadIdText(mOutputThread) + " timed out after " +
                             std::to_string(mWaitLimit->count()) + "ms waiting for payloads");
  }

  const size_t mInputCount;
  const WaitLimit mWaitLimit;
  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  pthread_t mOutputThread = pthread_t();
  std::list<Datawave> mDatawaves;
};

}  // namespace ravix
