// The bases of the front end's frame processors: a frame-to-frame
// processor that knows its feature type, the transforms that rewrite one
// feature type of each frame and declare their dimensions, and the
// generators that create one.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "ravix/primitives/feature_type.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/processing/processor.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

using FramePayloadPtr = boost::shared_ptr<FramePayload>;
using ContextPtr = std::shared_ptr<RecognitionContext>;

// With the context's metrics on and a metrics sink that takes frame-history
// events, a frame-history event for the frame at this stage (flag 1: it
// passes on; 0: it stops here) reaches that sink; otherwise nothing. The
// counter index tells the sub-units of one stage apart (0: the stage).
RAVIX_API void emitStageMetricsEvent(const ContextPtr& context, uint64_t frameIndex, int flag,
                                     const std::string& stage, int32_t counterIndex = 0);

// The context a processor holds when its builder gives none: the
// stand-alone default (one channel).
RAVIX_API ContextPtr contextOrDefault(ContextPtr context);

// "There is mismatch in channel count between recognition context and payload."
RAVIX_API void checkChannelCountMatchesContext(const RecognitionContext& context, const FramePayload& payload);

class RAVIX_API FeatureTypeBase {
 public:
  explicit FeatureTypeBase(const primitives::FeatureTypeT& type = primitives::FeatureTypeT()) : type_(type) {}
  virtual ~FeatureTypeBase();

  const primitives::FeatureTypeT& getFeatureType() const { return type_; }
  // Builders set the type after construction; the change hook follows.
  void setFeatureType(const primitives::FeatureTypeT& type) {
    type_ = type;
    onFeatureTypeChanged();
  }

 protected:
  virtual void onFeatureTypeChanged() {}

 private:
  primitives::FeatureTypeT type_;
};

class RAVIX_API FrontendProcessor : public Processor<FramePayloadPtr, FramePayloadPtr>, public FeatureTypeBase {
 public:
  FrontendProcessor(const std::string& name, ContextPtr context,
                    const primitives::FeatureTypeT& type = primitives::FeatureTypeT(), int instrumentation = 0);
  ~FrontendProcessor() override;

  // Hands the payload to every observer; with instrumentation on (here and
  // in the context) the time of the publish is kept.
  void publish(FramePayloadPtr payload) const override;
  int64_t lastPublishNs() const { return lastPublishNs_; }

 protected:
  virtual void processPayloadImpl(const FramePayloadPtr& payload) = 0;
  // The three end-of-session hooks, in this order.
  virtual void beforeSessionEnd() {}
  virtual void onSessionEnd() {}
  virtual void afterSessionEnd() {}

 private:
  void process(FramePayloadPtr payload) final { processPayloadImpl(payload); }
  void preSessionEnd() final { beforeSessionEnd(); }
  void processSessionEnd() final { onSessionEnd(); }
  void postSessionEnd() final { afterSessionEnd(); }

  int instrumentation_;
  mutable int64_t lastPublishNs_ = 0;
};

class RAVIX_API FeatureTransformProcessor : public FrontendProcessor {
 public:
  using FrontendProcessor::FrontendProcessor;

  virtual int32_t getInputDimension() const = 0;
  virtual int32_t getOutputDimension() const = 0;
  // Later and earlier frames the transform needs.
  virtual int32_t getRightContext() const { return 0; }
  virtual int32_t getLeftContext() const { return 0; }
  virtual void setWaitForCompleteFrame(bool) {}
  // Whether a frame is published only once its features are complete.
  virtual bool waitsForCompleteFrame() const { return true; }
  // The output dimension when `dimension` is the input dimension, else
  // std::logic_error "<name> input dimension mismatch, expected <d>, received <dimension>".
  virtual int32_t checkInputDimension(int32_t dimension) const;
};

class RAVIX_API FeatureGeneratorProcessor : public FrontendProcessor {
 public:
  using FrontendProcessor::FrontendProcessor;
  virtual int32_t getFeatureDimension() const = 0;
};

}  // namespace ravix
