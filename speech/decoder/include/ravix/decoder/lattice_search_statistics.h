// The per-frame statistics of the lattice search's two passes, published
// as frame meta-data by the lattice decoder.
#pragma once

#include <cstdint>

#include "ravix/results/decoder_frame_events.h"
#include "ravix_export.h"

namespace ravix {

// The search counts one frame's emitting pass. The search itself knows no
// sub-unit; the lattice decoder posts a copy under its own sub-unit.
struct RAVIX_API PerFrameProcessEmittingData : public DecoderFrameMetaDataEvent {
  explicit PerFrameProcessEmittingData(uint64_t frame, int32_t subunit = 0) : DecoderFrameMetaDataEvent(frame, subunit) {}
  PerFrameProcessEmittingData(const PerFrameProcessEmittingData& counts, int32_t subunit, uint32_t sessionEndFrames)
      : DecoderFrameMetaDataEvent(counts.frameIndex(), subunit),
        sourceTokens(counts.sourceTokens),
        arcsConsidered(counts.arcsConsidered),
        linksAdded(counts.linksAdded),
        nodesConsidered(counts.nodesConsidered),
        nodesPruned(counts.nodesPruned),
        nodesAdded(counts.nodesAdded),
        lmLookups(counts.lmLookups),
        sessionEndFrameCount(sessionEndFrames) {}
  ~PerFrameProcessEmittingData() override;
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  bool finalPush() const { return sessionEndFrameCount != 0; }

  int64_t sourceTokens = 0;
  int64_t arcsConsidered = 0;
  int64_t linksAdded = 0;
  int64_t nodesConsidered = 0;
  int64_t nodesPruned = 0;
  int64_t nodesAdded = 0;
  int64_t lmLookups = 0;
  uint32_t sessionEndFrameCount = 0;
};

// The search counts of one frame's non-emitting pass, posted likewise.
struct RAVIX_API PerFrameProcessNonemittingData : public DecoderFrameMetaDataEvent {
  explicit PerFrameProcessNonemittingData(uint64_t frame, int32_t subunit = 0)
      : DecoderFrameMetaDataEvent(frame, subunit) {}
  PerFrameProcessNonemittingData(const PerFrameProcessNonemittingData& counts, int32_t subunit,
                                 uint32_t sessionEndFrames)
      : DecoderFrameMetaDataEvent(counts.frameIndex(), subunit),
        nodesQueued(counts.nodesQueued),
        arcsConsidered(counts.arcsConsidered),
        linksAdded(counts.linksAdded),
        nodesConsidered(counts.nodesConsidered),
        nodesAdded(counts.nodesAdded),
        lmLookups(counts.lmLookups),
        sessionEndFrameCount(sessionEndFrames) {}
  ~PerFrameProcessNonemittingData() override;
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  bool finalPush() const { return sessionEndFrameCount != 0; }

  int64_t nodesQueued = 0;
  int64_t arcsConsidered = 0;
  int64_t linksAdded = 0;
  int64_t nodesConsidered = 0;
  int64_t nodesAdded = 0;
  int64_t lmLookups = 0;
  uint32_t sessionEndFrameCount = 0;
};

}  // namespace ravix
