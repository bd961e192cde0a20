// The utterance-level and directedness confidence features: statistics of
// the utterance summary, of the one-best's arcs and of the token
// confidences, the decoder's utterance costs, and acoustic embeddings.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <utility>

#include "ravix/confidence/confidence_featex.h"
#include "ravix_export.h"

namespace ravix {

// Holds one set of settings for kinds of quite different sorts, from counts to an embedding. The
// constructor stores the statistic and the dimension for any kind and does not relate them to it.
class RAVIX_API UttLevelEventFeatureExtractorFactory : public ConfidenceFeatexFactory {
 public:
  enum class Kind {
    UTT_ENERGY,
    UTT_ARCS_EXPLORED,
    UTT_NODES_EXPLORED,
    UTT_NODES_PRUNED,
    UTT_FRAME_COUNT,
    UTT_POSTERIOR,
    UTT_WORD_COUNT,
    UTT_NBEST_MAX_DEPTH,
    DEVICE_DIRECTED_ACOUSTIC_EMBEDDING
  };
  // MlpEstimator refuses a network whose input width differs from the dimension() of the factory's
  // extractor, so where this number sets the width, it has to change together with the network.
  UttLevelEventFeatureExtractorFactory(FeatureTransform transform, StatisticFunction statistic, Kind kind,
                                       uint32_t dimension)
      : mTransform(transform), mStatistic(std::move(statistic)), mKind(kind), mDimension(dimension) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  FeatureTransform mTransform;
  StatisticFunction mStatistic;
  Kind mKind;
  uint32_t mDimension;
};

// Statistics over every confusion-network arc offered, sub-unit 0.
class RAVIX_API UttLevelTokenFeatureExtractorFactory : public ConfidenceFeatexFactory {
 public:
  enum class Kind { UTT_DECODER_COST, UTT_RESCORING_COST, UTT_SUBWORD_COUNT };
  UttLevelTokenFeatureExtractorFactory(FeatureTransform transform, StatisticFunction statistic, Kind kind)
      : mTransform(transform), mStatistic(std::move(statistic)), mKind(kind) {}
  // The result is shared and independent of any arena; createIn() ties the extractor to the arena
  // it is given instead.
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  FeatureTransform mTransform;
  // A FeatexStatistic can say that the statistic streams. EventStatisticsFeatex then keeps an
  // accumulator instead of a list that grows by one double for every arc of the utterance.
  FeatexStatistic mStatistic;
  Kind mKind;
};

// The chosen sub-unit's utterance cost from the decoder's score event.
class RAVIX_API UttLevelDecoderFeatureExtractorFactory : public ConfidenceFeatexFactory {
 public:
  enum class Kind { UTT_ACOUSTIC_COST, UTT_GRAPH_COST };
  // Takes no statistic, since the cost is read as one value rather than gathered over many events.
  UttLevelDecoderFeatureExtractorFactory(FeatureTransform transform, Kind kind, int32_t subunitIndex)
      : mTransform(transform), mKind(kind), mSubunitIndex(subunitIndex) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  FeatureTransform mTransform;
  Kind mKind;
  int32_t mSubunitIndex;
};

// Has neither transform nor statistic to configure; the dimension is its whole state.
class RAVIX_API FrameAcousticEmbeddingFeatureExtractorFactory : public ConfidenceFeatexFactory {
 public:
  // Explicit, so that a bare number is not silently taken for a factory.
  explicit FrameAcousticEmbeddingFeatureExtractorFactory(uint32_t dimension) : mDimension(dimension) {}
  boost::shared_ptr<ConfidenceFeatureExtractor> create() const override;
  ConfidenceFeatureExtractor* createIn(FeatexArena& arena) const override;

 private:
  template <typename Maker>
  typename Maker::Made make(const Maker& maker) const;

  uint32_t mDimension;
};

}  // namespace ravix
