// A processor that fans everything it receives out to a list of
// sub-processors: payloads (between two hooks), events, set-up, tear-down
// and session ends. What the sub-processors' chains publish reaches this
// processor's own observers only through whatever those chains are wired
// to; the fan-out itself publishes nothing.
#pragma once

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/feproc_framework/forwarding_processor.h"

namespace ravix {

template <typename In, typename Out, typename Extra>
class MultiProcessor : public ForwardingProcessor<In, Out, Extra> {
 public:
  using SubProcessorPtr = boost::shared_ptr<ProcessorObserver<In>>;

  MultiProcessor(const std::string& name, std::shared_ptr<RecognitionContext> context,
                 std::vector<SubProcessorPtr> subProcessors)
      : ForwardingProcessor<In, Out, Extra>(name, std::move(context)), mSubProcessors(std::move(subProcessors)) {}

  // Set-up in list order.
  void setupComplete() override {
    for (const auto& sub : mSubProcessors) sub->setupComplete();
  }
  // Tear-down in reverse order; every sub-processor is torn down even when
  // one fails, and the first failure is rethrown afterwards.
  void signalShutdown() override {
    std::exception_ptr first;
    for (auto sub = mSubProcessors.rbegin(); sub != mSubProcessors.rend(); ++sub) {
      try {
        (*sub)->signalShutdown();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  }
  void receiveSessionEnd() override {
    interruptionPoint();
    for (const auto& sub : mSubProcessors) sub->receiveSessionEnd();
  }

  const std::vector<SubProcessorPtr>& subProcessors() const { return mSubProcessors; }

 protected:
  virtual void beforePayload(const In& payload) {}
  virtual void afterPayload(const In& payload) {}

  void process(In payload) override {
    beforePayload(payload);
    for (const auto& sub : mSubProcessors) sub->receive(payload);
    afterPayload(payload);
  }
  // Each sub-processor gets its own copy of the event.
  void processEvent(boost::any event) override { eventToAll(event); }
  void eventToAll(const boost::any& event) const {
    for (const auto& sub : mSubProcessors) sub->receiveEvent(event);
  }

 private:
  std::vector<SubProcessorPtr> mSubProcessors;
};

}  // namespace ravix
