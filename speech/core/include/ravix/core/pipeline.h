// The recognition pipeline object: the processors of one recognition in
// pipeline order, and the maximum audio backlog seen at the head. The
// pipeline builders fill it; this is the part the engine's infrastructure
// relies on.
#pragma once

#include <boost/shared_ptr.hpp>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "ravix/processing/processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API Pipeline {
 public:
  using Processors = std::deque<boost::shared_ptr<ProcessorBase>>;

  Pipeline() = default;
  explicit Pipeline(Processors processors) : processors_(std::move(processors)) {}

  const Processors& getProcessors() const { return processors_; }
  // Connects the processor as observer of the last one (which must publish
  // what it observes: "Failed dynamic cast to ProcessorPublisher type:
  // <name>", nothing changed), then stores it at the end.
  template <typename P>
  void appendProcessor(const boost::shared_ptr<P>& processor) {
    using In = typename P::observed_type;
    if (!processors_.empty()) {
      const auto& last = processors_.back();
      auto publisher = boost::dynamic_pointer_cast<ProcessorPublisher<In>>(last);
      if (!publisher) throw std::runtime_error("Failed dynamic cast to ProcessorPublisher type: " + last->getName());
      publisher->addObserver(processor);
    }
    processors_.push_back(processor);
  }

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
