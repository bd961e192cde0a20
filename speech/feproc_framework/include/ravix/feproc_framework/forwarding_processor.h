// Processors that pass events on downstream, and the form that also takes
// payloads of one kind arriving in-band inside events.
#pragma once

#include <boost/any.hpp>
#include <typeinfo>
#include <utility>

#include "ravix/processing/processor.h"

namespace ravix {

template <typename In, typename Out, typename... Extra>
class ForwardingProcessor;

// Every event goes to the event handling, which forwards it downstream.
template <typename In, typename Out>
class ForwardingProcessor<In, Out> : public Processor<In, Out> {
 public:
  using Processor<In, Out>::Processor;

  void receiveEvent(boost::any event) override {
    interruptionPoint();
    this->processEvent(std::move(event));
  }
};

// An event holding exactly an Extra (not a type derived from it) is handed
// to receiveForwarded; any other event is forwarded downstream.
template <typename In, typename Out, typename Extra>
class ForwardingProcessor<In, Out, Extra> : public ForwardingProcessor<In, Out> {
 public:
  using ForwardingProcessor<In, Out>::ForwardingProcessor;

  void receiveEvent(boost::any event) override {
    if (event.type() != typeid(Extra)) {
      ForwardingProcessor<In, Out>::receiveEvent(std::move(event));
      return;
    }
    interruptionPoint();
    receiveForwarded(boost::any_cast<Extra>(event));
  }
  virtual void receiveForwarded(Extra payload) = 0;
};

}  // namespace ravix
