/*
 * Sums stage backlogs, keeps the highest head backlog and waits for the stages front to back.
 * mutex_ guards just the maximum, not processors_.
 */
#include "ravix/core/pipeline.h"

namespace ravix {

int Pipeline::getBacklogMsec() const {
  int total = 0;
  for (const auto& processor : processors_) total += processor->getBacklogMsec();
  return total;
}

void Pipeline::updateMaxAudioBacklog() {
  if (processors_.empty()) return;
  // The head is asked before the lock is taken, so mutex_ is not held during the processor's call.
  const int head = processors_.front()->getBacklogMsec();
  std::lock_guard<std::mutex> lock(mutex_);
  if (head > maxAudioBacklogMsec_) maxAudioBacklogMsec_ = head;
}

int Pipeline::getMaxAudioBacklogMsec() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxAudioBacklogMsec_;
}

void Pipeline::resetMaxAudioBacklog() {
  std::lock_guard<std::mutex> lock(mutex_);
  maxAudioBacklogMsec_ = 0;
}

void Pipeline::waitUntilIdle() const {
  for (const auto& processor : processors_) processor->waitUntilIdle();
}

}  // namespace ravix
