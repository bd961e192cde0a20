// What the end-to-end decoder knows of the utterance so far when it runs a
// directedness evaluation, filed under the evaluated frame's index.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace kaldi {
template <typename Real>
class Vector;
}  // namespace kaldi

namespace ravix {

struct RAVIX_API DirectednessFrameFeatureEvent
    : public stdutil::PortaTypedCastable<MetaDataElement, DirectednessFrameFeatureEvent> {
  using EmbeddingPtr = boost::shared_ptr<kaldi::Vector<float>>;
  DirectednessFrameFeatureEvent(uint64_t frame, double onebestPosterior, int32_t subwordCount, int32_t nbestDepth,
                                int64_t decodedFrames, EmbeddingPtr acousticEmbedding)
      : frameIndex(frame),
        trellisOnebestPosterior(onebestPosterior),
        onebestSubwordCount(subwordCount),
        trellisNbestDepth(nbestDepth),
        decodeFrameCount(decodedFrames),
        embedding(std::move(acousticEmbedding)) {}
  ~DirectednessFrameFeatureEvent() override;
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  double trellisOnebestPosteriorAsDouble() const { return trellisOnebestPosterior; }
  double onebestSubwordCountAsDouble() const { return onebestSubwordCount; }
  double trellisNbestDepthAsDouble() const { return trellisNbestDepth; }
  double decodeFrameCountAsDouble() const { return static_cast<double>(decodeFrameCount); }

  uint64_t frameIndex;
  double trellisOnebestPosterior;  // softmax over the negated hypothesis costs, of the best
  int32_t onebestSubwordCount;
  int32_t trellisNbestDepth;
  int64_t decodeFrameCount;  // frames decoded in the utterance
  EmbeddingPtr embedding;    // may be null
};

}  // namespace ravix
