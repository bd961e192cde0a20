// Two pass-through frame stages: the acoustic-event feature switched on or
// off per frame by the client's "AcousticEventDetectionEnabled" property,
// and the start of every frame's history.
#pragma once

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API AedFeatureTogglerProcessor : public FrontendProcessor {
 public:
  AedFeatureTogglerProcessor(ContextPtr context, const primitives::FeatureTypeT& toggled);
  const primitives::FeatureTypeT& toggledType() const { return toggled_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  primitives::FeatureTypeT toggled_;
};

class RAVIX_API FrameHistoryStarter : public Processor<FramePayloadPtr, FramePayloadPtr> {
 public:
  explicit FrameHistoryStarter(ContextPtr context);

 protected:
  void process(FramePayloadPtr payload) override;
};

}  // namespace ravix
