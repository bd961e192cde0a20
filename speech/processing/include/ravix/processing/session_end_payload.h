// The payload that utterance detection sends down a pipeline as an event
// when a session ends; it may carry final scores for the encoder. A scorer
// whose network lags its input asks for them through the request map and
// waits, under the payload's mutex, until a later stage has filled in the
// frame index at which the session ended.
#pragma once

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

class RAVIX_API SessionEndPayload {
 public:
  using RequestMap = std::map<std::string, std::vector<bool>>;

  explicit SessionEndPayload(bool carriesFinalScores = false) : carriesFinalScores_(carriesFinalScores) {}
  bool carriesFinalScores() const {
    boost::mutex::scoped_lock lock(mutex_);
    return carriesFinalScores_;
  }
  void setCarriesFinalScores(bool on) {
    boost::mutex::scoped_lock lock(mutex_);
    carriesFinalScores_ = on;
  }

  RequestMap& requests() { return requests_; }
  const RequestMap& requests() const { return requests_; }

  void setSessionEndFrameIndex(int64_t index) {
    {
      boost::mutex::scoped_lock lock(mutex_);
      sessionEndFrameIndex_ = index;
      frameIndexKnown_ = true;
    }
    frameIndexSet_.notify_all();
  }
  // False when the index is still unknown at the deadline.
  bool waitForSessionEndFrameIndex(std::chrono::system_clock::time_point deadline) const {
    boost::mutex::scoped_lock lock(mutex_);
    while (!frameIndexKnown_) {
      const auto left = deadline - std::chrono::system_clock::now();
      if (left <= std::chrono::system_clock::duration::zero()) return false;
      frameIndexSet_.timed_wait(lock, boost::posix_time::microseconds(
                                          std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1));
    }
    return true;
  }
  int64_t sessionEndFrameIndex() const {
    boost::mutex::scoped_lock lock(mutex_);
    return sessionEndFrameIndex_;
  }

  std::vector<std::vector<float>>& finalScores() { return finalScores_; }

 private:
  mutable boost::mutex mutex_;
  mutable boost::condition_variable frameIndexSet_;
  bool carriesFinalScores_;
  bool frameIndexKnown_ = false;
  int64_t sessionEndFrameIndex_ = -1;
  RequestMap requests_;
  std::vector<std::vector<float>> finalScores_;
};

}  // namespace ravix
