// The recognition pipeline object: the processors of one recognition in
// pipeline order, and the maximum audio backlog seen at the head. The
// pipeline builders fill it; this is the part the engine's infrastructure
// relies on.
#pragma once

#include <boost/shared_ptr.hpp>
#include <deque>
#include <mutex>

#include "ravix/processing/processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API Pipeline {
 public:
  using Processors = std::deque<boost::shared_ptr<ProcessorBase>>;

  Pipeline() = default;
  explicit Pipeline(Processors processors) : processors_(std::move(processors)) {}

  const Processors& getProcessors() const { return processors_; }
  void appendProcessor(const boost::shared_ptr<ProcessorBase>& processor) { processors_.push_back(processor); }

  // Sum of the processors' backlogs, in pipeline order.
  int getBacklogMsec() const;
  // Raises the maximum audio backlog to the head processor's backlog.
  void updateMaxAudioBacklog();
  int getMaxAudioBacklogMsec() const;
  void resetMaxAudioBacklog();
  // Returns once every threaded stage has worked off its queue.
  void waitUntilIdle() const;

 private:
  Processors processors_;
  int maxAudioBacklogMsec_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace ravix
