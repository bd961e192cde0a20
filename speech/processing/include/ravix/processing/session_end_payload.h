// The payload that utterance detection sends down a pipeline as an event
// when a session ends; it may carry final scores for the encoder.
#pragma once

#include <boost/thread/mutex.hpp>

#include "ravix_export.h"

namespace ravix {

class RAVIX_API SessionEndPayload {
 public:
  explicit SessionEndPayload(bool carriesFinalScores = false) : carriesFinalScores_(carriesFinalScores) {}
  bool carriesFinalScores() const {
    boost::mutex::scoped_lock lock(mutex_);
    return carriesFinalScores_;
  }
  void setCarriesFinalScores(bool on) {
    boost::mutex::scoped_lock lock(mutex_);
    carriesFinalScores_ = on;
  }

 private:
  mutable boost::mutex mutex_;
  bool carriesFinalScores_;
};

}  // namespace ravix
