// A processor whose work is an inner pipeline: payloads go to the inner
// chain's first processor, and what its last processor publishes comes out
// of this one.
#pragma once

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/core/pipeline.h"
#include "ravix/processing/processor.h"
#include "ravix/util/located_error.h"

namespace ravix {

// Wraps the inner chain so that callers see one processor. Payloads, events, setup and shutdown
// enter at the first inner processor and reach the outer observers through the relay on the last
// one. The session end differs: the relay ignores it, and the inherited receiveSessionEnd()
// publishes it after the inner chain has finished, so outer observers get it once.
template <typename In, typename Out>
class PipelineProcessor : public Processor<In, Out> {
 public:
  PipelineProcessor(const std::string& name, typename Processor<In, Out>::ContextPtr context,
                    boost::shared_ptr<Pipeline> pipeline)
      : Processor<In, Out>(name, std::move(context)), pipeline_(std::move(pipeline)) {
    // Must come before back(), which is undefined on an empty container.
    RAVIX_ASSERT(!pipeline_->getProcessors().empty());
    auto relay = boost::make_shared<PublishOnlyObserver<Out>>(static_cast<ProcessorPublisher<Out>*>(this));
    const auto& last = pipeline_->getProcessors().back();
    auto publisher = boost::dynamic_pointer_cast<ProcessorPublisher<Out>>(last);
    if (!publisher) throw std::runtime_error("Failed dynamic cast to ProcessorPublisher type: " + last->getName());
    publisher->addObserver(relay);
  }

  void setupComplete() override { firstProcessor()->setupComplete(); }
  void signalShutdown() override { firstProcessor()->signalShutdown(); }
  int backlogCount() override {
    int total = 0;
    for (const auto& processor : pipeline_->getProcessors()) total += processor->backlogCount();
    return total;
  }
  void waitUntilIdle() override { pipeline_->waitUntilIdle(); }

  // The cast runs on each call, not in the constructor, so a first processor of the wrong payload
  // type passes construction and throws std::logic_error at the first signal sent through it.
  boost::shared_ptr<ProcessorObserver<In>> firstProcessor() const {
    const auto& first = pipeline_->getProcessors().front();
    auto observer = boost::dynamic_pointer_cast<ProcessorObserver<In>>(first);
    if (!observer) throw std::logic_error("The first processor, " + first->getName() + ", has an unexpected type.");
    return observer;
  }

 protected:
  void process(In payload) override { firstProcessor()->receive(std::move(payload)); }
  void processEvent(boost::any event) override { firstProcessor()->receiveEvent(std::move(event)); }
  void processSessionEnd() override { firstProcessor()->receiveSessionEnd(); }

 private:
  boost::shared_ptr<Pipeline> pipeline_;
};

}  // namespace ravix
