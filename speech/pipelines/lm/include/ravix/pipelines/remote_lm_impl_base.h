// The client side of a language-model server: one TCP session at a time,
// opened for a recognition, asked for transitions and final weights.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

namespace remote_lm {

class RAVIX_API RemoteLmImplBase {
 public:
  virtual ~RemoteLmImplBase() = default;

  // Connects and opens a session for the context's recognition; returns
  // its id.
  virtual int64_t startSession(const RecognitionContext& context) = 0;
  virtual void terminateSession(int64_t sessionId) = 0;
  // (weight, next state) of `word` from `state`.
  virtual std::pair<float, int32_t> getTransition(int32_t state, const std::string& word) = 0;
  virtual float getFinal(int32_t state) = 0;
  // The start state of the current session, -1 before the first one.
  virtual int32_t getStartState() const = 0;
};

}  // namespace remote_lm
}  // namespace ravix
