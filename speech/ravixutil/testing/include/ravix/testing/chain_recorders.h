// Ends of a processor chain for tests: what a processor published, and the
// metrics and meta-data events its recognition context received.
#pragma once

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>
#include <vector>

#include "ravix/processing/processor.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace test_support {

template <typename Payload>
class PublishedRecorder : public ProcessorObserver<Payload> {
 public:
  std::vector<Payload> received;

 protected:
  void process(Payload payload) override { received.push_back(payload); }
  void processEvent(boost::any) override {}
};

class MetricsRecorder : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override { events.push_back(event); }
  std::vector<boost::shared_ptr<const MetricsEvent>> events;
};

class MetaDataRecorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override { elements.push_back(element); }
  std::vector<boost::shared_ptr<const MetaDataElement>> elements;
};

}  // namespace test_support
}  // namespace ravix
