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

template <double (UttConfidenceMetaDataEvent::*calc)(const UttConfidenceMetaDataEvent::Statistic&) const>
class UttLevelConfidenceStatFeatex : public ConfidenceFeatureExtractor {
 public:
  UttLevelConfidenceStatFeatex(std::string name, StatisticFunction statistic, FeatureTransform transform)
      : mName(std::move(name)), mStatistic(std::move(statistic)), mTransform(transform) {}
  std::string name() const override { return mName; }
  FeatexEventKinds consumedEvents() const override { return featexEventsOf<UttConfidenceMetaDataEvent>(); }
  void visit(const UttConfidenceMetaDataEvent& e) override { mValue = (e.*calc)(mStatistic); }
  void extractFeatures(std::vector<double>& features) override {
    features.push_back(applyFeatureTransform(mTransform, mValue));
  }

 private:
  std::string mName;
  StatisticFunction mStatistic;
  FeatureTransform mTransform;
  double mValue = 0;
};

class AcousticEmbeddingFeatureExtractor : public ConfidenceFeatureExtractor {
 public:
  AcousticEmbeddingFeatureExtractor(std::string name, uint32_t dimension)
      : mName(std::move(name)), mDimension(static_cast<int32_t>(dimension)) {}
  std::string name() const override { return mName; }
  int32_t dimension() const override { return mDimension; }
  FeatexEventKinds consumedEvents() const override {
    return featexEventsOf<AcousticEmbeddingMetaDataEvent, DirectednessFrameFeatureEvent>();
  }

  void visit(const AcousticEmbeddingMetaDataEvent& e) override {
    if (mEmbedding) {
      throw std::runtime_error(
          "Acoustic embedding event should only appear once per utterance, and therefore should be null when visit "
          "method is called.");
    }
    mEmbedding = e.embedding();
    if (!mEmbedding) throw std::runtime_error("Data vector pointer should not be null after retrieving from element.");
  }
  void visit(const DirectednessFrameFeatureEvent& e) override { mEmbedding = e.embedding; }

  void extractFeatures(std::vector<double>& features) override {
    if (!mEmbedding) {
      util::logMessage(kWarnLevel,
                       "Acoustic embedding feature extractor never received a metadata event. This often happens "
                       "because the dnn_vad_config provided does not define an output tag for the acoustic "
                       "embedding, or a non-dnn vad model is used.");
      features.insert(features.end(), static_cast<size_t>(mDimension), 0.0);
      return;
    }
    const auto& embedding = *mEmbedding;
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

template <double (UttConfidenceMetaDataEvent::*calc)(const UttConfidenceMetaDataEvent::Statistic&) const>
boost::shared_ptr<ConfidenceFeatureExtractor> makeUttStat(const char* name, const StatisticFunction& statistic,
                                                           FeatureTransform transform) {
  return makeFeatex<UttLevelConfidenceStatFeatex<calc>>(name, statistic, transform);
}

template <typename Event, double (*accessor)(const Event&)>
boost::shared_ptr<ConfidenceFeatureExtractor> makeSingle(const char* name, FeatureTransform transform,
                                                          bool useSubunitIndex = false, int32_t subunitIndex = 0) {
  return makeFeatex<MetaDataSingleEventFeatex<Event, accessor>>(name, transform, useSubunitIndex,
                                                                         subunitIndex);
}

template <double (*accessor)(const ConfusionNetworkArcEvent&)>
boost::shared_ptr<ConfidenceFeatureExtractor> makeArcStatistics(const char* name, const StatisticFunction& statistic,
                                                                 FeatureTransform transform) {
  return makeFeatex<MetaDataEventStatisticsFeatex<ConfusionNetworkArcEvent, accessor>>(name, statistic,
                                                                                                transform, false, 0);
}

}  // namespace

boost::shared_ptr<ConfidenceFeatureExtractor> UttLevelEventFeatureExtractorFactory::create() const {
  using Utt = UttConfidenceMetaDataEvent;
  switch (mKind) {
    case Kind::UTT_ENERGY:
      return makeUttStat<&Utt::calcEnergyStatistics>("UttEnergy", mStatistic, mTransform);
    case Kind::UTT_ARCS_EXPLORED:
      return makeUttStat<&Utt::calcLinksAddedStatistics>("UttArcsExplored", mStatistic, mTransform);
    case Kind::UTT_NODES_EXPLORED:
      return makeUttStat<&Utt::calcNodesConsideredStatistics>("UttNodesExplored", mStatistic, mTransform);
    case Kind::UTT_NODES_PRUNED:
      return makeUttStat<&Utt::calcNodesPrunedStatistics>("UttNodesPruned", mStatistic, mTransform);
    case Kind::UTT_FRAME_COUNT:
      return makeSingle<Utt, featex_access::uttFrameCount>("UttFrameCount", mTransform);
    case Kind::UTT_POSTERIOR:
      return makeSingle<Utt, featex_access::uttPosterior>("UttPosterior", FeatureTransform::RAW);
    case Kind::UTT_WORD_COUNT:
      return makeSingle<Utt, featex_access::uttWordCount>("UttWordCount", mTransform);
    case Kind::UTT_NBEST_MAX_DEPTH:
      return makeSingle<Utt, featex_access::uttNbestMaxDepth>("UttNbestMaxDepth", mTransform);
    case Kind::DEVICE_DIRECTED_ACOUSTIC_EMBEDDING:
      break;
  }
  return makeFeatex<AcousticEmbeddingFeatureExtractor>("DeviceDirectedAcousticEmbedding", mDimension);
}

boost::shared_ptr<ConfidenceFeatureExtractor> UttLevelTokenFeatureExtractorFactory::create() const {
  switch (mKind) {
    case Kind::UTT_DECODER_COST:
      return makeArcStatistics<featex_access::decoderCost>("UttDecoderCost", mStatistic, mTransform);
    case Kind::UTT_RESCORING_COST:
      return makeArcStatistics<featex_access::rescoringCost>("UttRescoringCost", mStatistic, mTransform);
    case Kind::UTT_SUBWORD_COUNT:
      break;
  }
  return makeArcStatistics<featex_access::subwordCount>("UttSubwordCount", mStatistic, mTransform);
}

boost::shared_ptr<ConfidenceFeatureExtractor> UttLevelDecoderFeatureExtractorFactory::create() const {
  if (mKind == Kind::UTT_ACOUSTIC_COST) {
    return makeSingle<UtteranceDecoderScoreEvent, featex_access::acousticCost>("UttAcousticCost", mTransform, true,
                                                                               mSubunitIndex);
  }
  return makeSingle<UtteranceDecoderScoreEvent, featex_access::graphCost>("UttGraphCost", mTransform, true,
                                                                          mSubunitIndex);
}

boost::shared_ptr<ConfidenceFeatureExtractor> FrameAcousticEmbeddingFeatureExtractorFactory::create() const {
  return makeFeatex<AcousticEmbeddingFeatureExtractor>("FrameAcousticEmbedding", mDimension);
}

}  // namespace ravix
