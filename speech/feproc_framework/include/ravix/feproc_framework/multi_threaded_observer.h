// A multi-observer whose inputs are served by worker threads: it records
// which thread completed each input's set-up, so that a thread can learn
// every input it serves.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/feproc_framework/multi_observer.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix_export.h"

namespace ravix {

// A thread id in hexadecimal; "{Not-any-thread}" for none (0).
RAVIX_API std::string threadIdText(pthread_t thread);

template <typename T>
class MultiThreadedObserver : public MultiObserver<T> {
 public:
  using MultiObserver<T>::MultiObserver;

  // Throws std::runtime_error when the input was already set up.
  void setupComplete(int input) override {
    const pthread_t self = pthread_self();
    {
      std::lock_guard<std::mutex> lock(mThreadsMutex);
      const auto known = mThreadOfInput.find(input);
      if (known != mThreadOfInput.end()) {
        throw std::runtime_error("setupComplete already invoked on subunit " + std::to_string(input) + " from thread " +
                                 threadIdText(known->second) + " (current thread is " + threadIdText(self) + ")");
      }
      mThreadOfInput[input] = self;
      mInputsOfThread[self].push_back(input);
    }
    this->setupHook(input);
  }

  void signalShutdown(int input) override {
    const pthread_t self = pthread_self();
    const pthread_t owner = threadOf(input);
    if (owner != self) {
      util::logMessage(util::LOG_WARN, "Subunit " + std::to_string(input) + " is mapped to another thread " +
                                           threadIdText(owner) + " for signalShutdown (current thread is " +
                                           threadIdText(self) + ")");
    }
    this->shutdownHook(input);
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    const size_t erased = mThreadOfInput.erase(input);
    RAVIX_ASSERT(erased == 1);
    std::vector<int>& subs = mInputsOfThread[owner];
    const auto i = std::find(subs.begin(), subs.end(), input);
    RAVIX_ASSERT(i != subs.end());
    subs.erase(i);
    if (subs.empty()) mInputsOfThread.erase(owner);
  }

  // The thread that set the input up; 0 when none.
  pthread_t threadOf(int input) const {
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    const auto known = mThreadOfInput.find(input);
    return known == mThreadOfInput.end() ? pthread_t() : known->second;
  }
  // The inputs the calling thread set up, in the order it did.
  std::vector<int> inputsOfCurrentThread() const {
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    const auto known = mInputsOfThread.find(pthread_self());
    return known == mInputsOfThread.end() ? std::vector<int>() : known->second;
  }

 private:
  mutable std::mutex mThreadsMutex;
  std::map<int, pthread_t> mThreadOfInput;
  std::map<pthread_t, std::vector<int>> mInputsOfThread;
};

}  // namespace ravix
