// Meta-data elements: what the engine's stages hand to a recognition's
// meta-stream sink, each dispatched to its own visit operation of a
// visitor (default visits do nothing). Element kinds join the visitor as
// the stages that make them are built.
#pragma once

#include "ravix_export.h"

namespace ravix {

struct FeatureOutOfBoundsEvent;

class RAVIX_API MetaDataElementVisitor {
 public:
  virtual ~MetaDataElementVisitor();
  virtual void visit(const FeatureOutOfBoundsEvent&) {}
};

class RAVIX_API FrameLevelMetaDataEvent {
 public:
  virtual ~FrameLevelMetaDataEvent();
  virtual void accept(MetaDataElementVisitor& visitor) const = 0;
};

}  // namespace ravix
