/*
 * Builds confidence features that describe a whole utterance, through four factories. Each
 * factory's make picks an extractor type, its feature name and its arguments, while the maker
 * passed in creates the extractor and sets the return type. The extractors defined here take their
 * input in visit and append to the feature vector in extractFeatures, so events must be delivered
 * before extraction. Two of the factories share one embedding extractor, which adds as many
 * features as its dimension instead of a single one.
 */
#include "ravix/confidence/utt_featex.h"

#include <stdexcept>

#include "featex_accessors.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/confidence/featex_allocation.h"
#include "ravix/confidence/featex_templates.h"
#include "ravix/results/result_endpoint_events.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

constexpr int kWarnLevel = 3;

// The statistic is computed during the visit, so only a number is kept and the event need not
// outlive the call. A later event replaces the value, and without an event the feature is the
// transform applied to 0.
template <double (UttConfidenceMetaDataEvent::*calc)(const UttConfidenceMetaDataEvent::Statistic&) const>
class UttLevelConfidenceStatFeatex : public ConfidenceFeatureExtractor {
 public:
  UttLevelConfidenceStatFeatex(const char* name, StatisticFunction statistic, FeatureTransform transform)
      : mName(name), mStatistic(std::move(statistic)), mTransform(transform) {}
  std::string name() const override { return mName; }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<UttConfidenceMetaDataEvent>(); }
  void visit(const UttConfidenceMetaDataEvent& e) override { mValue = (e.*calc)(mStatistic); }
  void extractFeatures(std::vector<double>& features) override {
    features.push_back(applyFeatureTransform(mTransform, mValue));
  }

 private:
  // Held as a bare pointer, so the text must outlive the extractor. The factories here pass string
  // literals, which do.
  const char* mName;
  StatisticFunction mStatistic;
  FeatureTransform mTransform;
  double mValue = 0;
};

// Copies an embedding vector into the features, one per dimension. Either of two event kinds can
// supply it: the metadata event is accepted only while no embedding is held, whereas each frame
// event replaces the current one, so the last frame wins.
class AcousticEmbeddingFeatureExtractor : public ConfidenceFeatureExtractor {
 public:
  // The dimension is kept signed to match Kaldi's Dim(), with which it is compared during
  // extraction.
  AcousticEmbeddingFeatureExtractor(std::string name, uint32_t dimension)
      : mName(std::move(name)), mDimension(static_cast<int32_t>(dimension)) {}
  std::string name() const override { return mName; }
  int32_t dimension() const override { return mDimension; }
  FeatexEventKinds consumedEvents() const override {
    return featexEventsOf<AcousticEmbeddingMetaDataEvent, DirectednessFrameFeatureEvent>();
  }

  void visit(const AcousticEmbeddingMetaDataEvent& e) override {
    // The guard looks at the pointer and not at the event kind, so a metadata event that follows a
    // frame event with an embedding throws as well.
    if (mEmbedding) {
      throw std::runtime_error(
          "Acoustic embedding event should only appear once per utterance, and therefore should be null when visit "
          "method is called.");
    }
    mEmbedding = e.embedding();
    // A null left in place would later look as if no event had come, and extraction would turn it
    // into zeros.
    if (!mEmbedding) throw std::runtime_error("Data vector pointer should not be null after retrieving from element.");
  }
  void visit(const DirectednessFrameFeatureEvent& e) override { mEmbedding = e.embedding; }

  void extractFeatures(std::vector<double>& features) override {
    if (!mEmbedding) {
      util::logMessage(kWarnLevel,
                       "Acoustic embedding feature extractor never received a metadata event. This often happens "
                       "because the dnn_vad_config provided does not define an output tag for the acoustic "
                       "embedding, or a non-dnn vad model is used.");
      // Zeros keep the feature count equal to dimension(), so whatever is appended after this
      // extractor stays at its expected position.
      features.insert(features.end(), static_cast<size_t>(mDimension), 0.0);
      return;
    }
    const auto& embedding = *mEmbedding;
    // The size is checked before anything is appended, so a 64-value embedding against a dimension
    // of 128 throws and leaves the feature vector as it was.
    if (embedding.Dim() != mDimension) {
      throw std::runtime_error("Specified feature dimension of " + std::to_string(mDimension) +
                               " does not match actual vector dimension of " + std::to_string(embedding.Dim()) +
                               ".");
    }
    for (int32_t i = 0; i < embedding.Dim(); ++i) features.push_back(embedding(i));
  }

 private:
  std::string mName;
  int32_t mDimension;
  boost::shared_ptr<kaldi::Vector<float>> mEmbedding;
};

// The calc argument comes first because callers name it explicitly, while Maker is deduced from
// the function argument. The same order is used in the two helpers below.
template <double (UttConfidenceMetaDataEvent::*calc)(const UttConfidenceMetaDataEvent::Statistic&) const,
          typename Maker>
typename Maker::Made makeUttStat(const Maker& maker, const char* name, const StatisticFunction& statistic,
                                 FeatureTransform transform) {
  return maker.template make<UttLevelConfidenceStatFeatex<calc>>(name, statistic, transform);
}

// The defaults suit the utterance-level kinds, which leave the subunit arguments out. The decoder
// factory passes true together with its own index.
template <typename Event, double (*accessor)(const Event&), typename Maker>
typename Maker::Made makeSingleUtt(const Maker& maker, const char* name, FeatureTransform transform,
                                   bool useSubunitIndex = false, int32_t subunitIndex = 0) {
  return maker.template make<MetaDataSingleEventFeatex<Event, accessor>>(name, transform, useSubunitIndex,
                                                                         subunitIndex);
}

template <double (*accessor)(const ConfusionNetworkArcEvent&), typename Maker>
typename Maker::Made makeArcStatistics(const Maker& maker, const char* name, const FeatexStatistic& statistic,
                                       FeatureTransform transform) {
  return maker.template make<MetaDataEventStatisticsFeatex<ConfusionNetworkArcEvent, accessor>>(name, statistic,
                                                                                                transform, false, 0);
}

}  // namespace

RAVIX_FEATEX_MADE_BOTH_WAYS(UttLevelEventFeatureExtractorFactory)

template <typename Maker>
typename Maker::Made UttLevelEventFeatureExtractorFactory::make(const Maker& maker) const {
  using Utt = UttConfidenceMetaDataEvent;
  // Only the kinds built with makeUttStat use mStatistic; for the others it has no effect. The
  // embedding kind leaves the switch for the return at the end, where mDimension is used instead
  // of a transform.
  switch (mKind) {
    case Kind::UTT_ENERGY:
      return makeUttStat<&Utt::calcEnergyStatistics>(maker, "UttEnergy", mStatistic, mTransform);
    case Kind::UTT_ARCS_EXPLORED:
      return makeUttStat<&Utt::calcLinksAddedStatistics>(maker, "UttArcsExplored", mStatistic, mTransform);
    case Kind::UTT_NODES_EXPLORED:
      return makeUttStat<&Utt::calcNodesConsideredStatistics>(maker, "UttNodesExplored", mStatistic, mTransform);
    case Kind::UTT_NODES_PRUNED:
      return makeUttStat<&Utt::calcNodesPrunedStatistics>(maker, "UttNodesPruned", mStatistic, mTransform);
    case Kind::UTT_FRAME_COUNT:
      return makeSingleUtt<Utt, featex_access::uttFrameCount>(maker, "UttFrameCount", mTransform);
    case Kind::UTT_POSTERIOR:
      // RAW is fixed here, so the factory's mTransform has no effect on the posterior.
      return makeSingleUtt<Utt, featex_access::uttPosterior>(maker, "UttPosterior", FeatureTransform::RAW);
    case Kind::UTT_WORD_COUNT:
      return makeSingleUtt<Utt, featex_access::uttWordCount>(maker, "UttWordCount", mTransform);
    case Kind::UTT_NBEST_MAX_DEPTH:
      return makeSingleUtt<Utt, featex_access::uttNbestMaxDepth>(maker, "UttNbestMaxDepth", mTransform);
    case Kind::DEVICE_DIRECTED_ACOUSTIC_EMBEDDING:
      break;
  }
  return maker.template make<AcousticEmbeddingFeatureExtractor>("DeviceDirectedAcousticEmbedding", mDimension);
}

RAVIX_FEATEX_MADE_BOTH_WAYS(UttLevelTokenFeatureExtractorFactory)

template <typename Maker>
typename Maker::Made UttLevelTokenFeatureExtractorFactory::make(const Maker& maker) const {
  // The subword count is handled after the switch, so that return also takes in a value that
  // matches no case.
  switch (mKind) {
    case Kind::UTT_DECODER_COST:
      return makeArcStatistics<featex_access::decoderCost>(maker, "UttDecoderCost", mStatistic, mTransform);
    case Kind::UTT_RESCORING_COST:
      return makeArcStatistics<featex_access::rescoringCost>(maker, "UttRescoringCost", mStatistic, mTransform);
    case Kind::UTT_SUBWORD_COUNT:
      break;
  }
  return makeArcStatistics<featex_access::subwordCount>(maker, "UttSubwordCount", mStatistic, mTransform);
}

RAVIX_FEATEX_MADE_BOTH_WAYS(UttLevelDecoderFeatureExtractorFactory)

template <typename Maker>
typename Maker::Made UttLevelDecoderFeatureExtractorFactory::make(const Maker& maker) const {
  // Every kind other than the acoustic cost gets the graph cost, so a kind added to the enum needs
  // its own branch here.
  if (mKind == Kind::UTT_ACOUSTIC_COST) {
    return makeSingleUtt<UtteranceDecoderScoreEvent, featex_access::acousticCost>(maker, "UttAcousticCost", mTransform,
                                                                                  true, mSubunitIndex);
  }
  return makeSingleUtt<UtteranceDecoderScoreEvent, featex_access::graphCost>(maker, "UttGraphCost", mTransform, true,
                                                                             mSubunitIndex);
}

RAVIX_FEATEX_MADE_BOTH_WAYS(FrameAcousticEmbeddingFeatureExtractorFactory)

template <typename Maker>
typename Maker::Made FrameAcousticEmbeddingFeatureExtractorFactory::make(const Maker& maker) const {
  // This is the same extractor class as the device-directed embedding kind above, so it accepts
  // the same two event kinds and differs only in its name and the factory's dimension.
  return maker.template make<AcousticEmbeddingFeatureExtractor>("FrameAcousticEmbedding", mDimension);
}

}  // namespace ravix
