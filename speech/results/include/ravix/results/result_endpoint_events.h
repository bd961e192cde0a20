// The events of a result's start: the utterance's frames over which its
// result is built, and the utterance's acoustic embedding. Both are
// utterance-level events of one result, posted by the utterance detection
// and by the second stage's acceptor of first-stage results.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <utility>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/results/meta_data_events.h"
#include "ravix_export.h"

namespace ravix {

// Result building starts for the utterance over frames [first, end).
struct RAVIX_API ResultEndpointMetaDataEvent : public UttLevelMetaDataEvent {
 public:
  ResultEndpointMetaDataEvent(uint64_t utterance, uint64_t result, uint64_t first, uint64_t end, int32_t kind)
      : UttLevelMetaDataEvent(first, end, utterance, result), resultType_(kind) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  int32_t subunitIndex() const override { return 0; }
  int32_t resultType() const { return resultType_; }  // 1 speculative, 2 finished

 private:
  int32_t resultType_;
};

struct RAVIX_API AcousticEmbeddingMetaDataEvent : public UttLevelMetaDataEvent {
 public:
  using EmbeddingPtr = boost::shared_ptr<kaldi::Vector<float>>;
  AcousticEmbeddingMetaDataEvent(uint64_t utterance, uint64_t result, uint64_t first, uint64_t end, EmbeddingPtr v)
      : UttLevelMetaDataEvent(first, end, utterance, result), embedding_(std::move(v)) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  int32_t subunitIndex() const override { return 0; }
  const EmbeddingPtr& embedding() const { return embedding_; }

 private:
  EmbeddingPtr embedding_;
};

}  // namespace ravix
