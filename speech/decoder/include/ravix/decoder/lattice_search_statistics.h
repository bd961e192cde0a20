// The per-frame statistics of the lattice search's two passes, published
// as frame meta-data by the lattice decoder.
#pragma once

#include <cstdint>

#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

// Meta-data of one frame of one subunit; the lattice decoder fills in the
// subunit and the session-end frame count.
struct RAVIX_API FrameAndSubunitLevelMetaDataEvent : public FrameLevelMetaDataEvent {
  explicit FrameAndSubunitLevelMetaDataEvent(int64_t frame) : frameIndex(frame) {}
  ~FrameAndSubunitLevelMetaDataEvent() override;
  // The visitor has no entry for the search statistics yet.
  void accept(MetaDataElementVisitor&) const override {}

  int64_t frameIndex;
  int32_t subunitIndex = 0;
  int32_t sessionEndFrameCount = 0;
};

struct RAVIX_API PerFrameProcessEmittingData : public FrameAndSubunitLevelMetaDataEvent {
  using FrameAndSubunitLevelMetaDataEvent::FrameAndSubunitLevelMetaDataEvent;
  int64_t sourceTokens = 0;
  int64_t arcsConsidered = 0;
  int64_t linksAdded = 0;
  int64_t nodesConsidered = 0;
  int64_t nodesPruned = 0;
  int64_t nodesAdded = 0;
  int64_t lmLookups = 0;
};

struct RAVIX_API PerFrameProcessNonemittingData : public FrameAndSubunitLevelMetaDataEvent {
  using FrameAndSubunitLevelMetaDataEvent::FrameAndSubunitLevelMetaDataEvent;
  int64_t nodesQueued = 0;
  int64_t arcsConsidered = 0;
  int64_t linksAdded = 0;
  int64_t nodesConsidered = 0;
  int64_t nodesAdded = 0;
  int64_t lmLookups = 0;
};

}  // namespace ravix
