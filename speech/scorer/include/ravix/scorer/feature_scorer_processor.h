// The base of every scorer processor: it takes one frame payload per
// feature frame, attaches the frame's score shelf and passes the payload
// on. A frame payload arriving as an event is the pipeline's flush signal:
// the processor publishes the frames it holds before passing it on.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "ravix/primitives/channel_type.h"
#include "ravix/processing/processor.h"
#include "ravix/scorer/scorer.h"
#include "ravix_export.h"

namespace ravix {

class FramePayload;
class RecognitionContext;
class SessionEndPayload;

// The posterior types of the score contract.
enum RavixPosteriorType : int32_t { DECODING_SCORES = 0, TIME_ALIGNMENT_SCORES = 1, ATTENTION_EMBEDDING = 2 };

class RAVIX_API FeatureScorerProcessorAbc
    : public Processor<boost::shared_ptr<FramePayload>, boost::shared_ptr<FramePayload>> {
 public:
  using PayloadPtr = boost::shared_ptr<FramePayload>;

  // The context must not be empty.
  FeatureScorerProcessorAbc(const std::string& name, std::shared_ptr<RecognitionContext> context,
                            bool instrumentation);
  ~FeatureScorerProcessorAbc() override;

  void receive(PayloadPtr payload) override;
  void publish(PayloadPtr payload) const override;
  virtual boost::shared_ptr<ScorerAbc> getScorer() = 0;
  virtual boost::shared_ptr<FinalScoresProvider> getFinalScoresProvider() { return {}; }
  int64_t lastPublishNs() const { return lastPublishNs_; }

 protected:
  void process(PayloadPtr payload) override = 0;
  // The processor's flush: frames still held are scored and published.
  virtual void onSessionEnd() {}
  virtual void onSessionEndPayload(const boost::shared_ptr<SessionEndPayload>& sessionEnd);
  virtual void onFlushFrameEvent(const PayloadPtr& payload);
  void processEvent(boost::any event) override;
  void processSessionEnd() override { onSessionEnd(); }

 private:
  bool instrumentationOn() const;

  bool instrumentation_;
  mutable int64_t lastPublishNs_ = 0;
};

// Copies the scorer's current features into the payload's scored-feature
// array of the channel.
RAVIX_API void recordScoredFeatures(FramePayload& payload, const FeatureRowView& features, int32_t channel);

}  // namespace ravix
