// The result stage that scores a result: every n-best hypothesis gets a
// confidence (and, when configured, its stable and second-version values, a
// device-directedness score and its bins), and every confusion-network
// token a confidence. Features come from the meta-data events that earlier
// stages filed in the recognition's store; estimators turn them into
// scores. The stage posts what it computed as meta-data events.
#pragma once

#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>
#include <sparsehash/dense_hash_map>
#include <vector>

#include "ravix/confidence/confidence_estimator.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/results/meta_data_store.h"
#include "ravix/results/result_tokens.h"
#include "ravix_export.h"

namespace ravix {

// Maps a raw score to its stable or second-version value. The owner of the
// score-mapping tables binds them (and the interpolation setting) into it;
// an empty mapper means no mapping is configured.
using ConfidenceScoreMapper = boost::function<float(float)>;

// Which features give a hypothesis its confidence.
enum class HypothesisEstimationMode : int32_t {
  // The hypothesis' events through the utterance-level extractors.
  UTTERANCE_FEATURES = 0,
  // As the next, but the epsilon tokens' events are left out.
  TOKEN_FEATURES_WITHOUT_EPSILONS = 1,
  TOKEN_FEATURES_WITH_EPSILONS = 2,
};

// What the annotator may add beyond the confidences.
struct RAVIX_API ConfidenceAnnotatorExtras {
  boost::shared_ptr<ConfidenceEstimator> directednessEstimator;
  boost::optional<DirectednessBinning> directednessBinning;
  ConfidenceScoreMapper stableMapping;
  ConfidenceScoreMapper v2Mapping;
  ConfidenceScoreMapper directednessStableMapping;
};

class RAVIX_API ConfidenceAnnotatorProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "ConfidenceAnnotator";

  // Both estimators are required ("assertion \"hypothesisFeatex\" failed",
  // likewise "tokenFeatex"), and so is the store.
  ConfidenceAnnotatorProcessor(std::shared_ptr<RecognitionContext> context,
                               std::shared_ptr<const MetaDataStore> metaDataStore,
                               boost::shared_ptr<ConfidenceEstimator> hypothesisFeatex,
                               boost::shared_ptr<ConfidenceEstimator> tokenFeatex, bool annotateConfusionNetwork,
                               HypothesisEstimationMode estimationMode);
  ConfidenceAnnotatorProcessor(std::shared_ptr<RecognitionContext> context,
                               std::shared_ptr<const MetaDataStore> metaDataStore,
                               boost::shared_ptr<ConfidenceEstimator> hypothesisFeatex,
                               boost::shared_ptr<ConfidenceEstimator> tokenFeatex, bool annotateConfusionNetwork,
                               HypothesisEstimationMode estimationMode, ConfidenceAnnotatorExtras extras);

  // Feature records ("UtteranceConfidenceFeatures", "ArcConfidenceFeatures",
  // "UtteranceDirectednessFeatures") go to this stream, one JSON record per
  // line; null writes none.
  void setFeatureSerializer(boost::shared_ptr<std::ostream> out) { featureSerializer = std::move(out); }

 protected:
  // Annotates the payload in place and publishes it; a failed engine
  // assertion throws and the payload is not published.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  struct CurrentIds {
    uint64_t utteranceIndex = 0;
    uint64_t resultIndex = 0;
  };
  // The estimator's features of the events, in the order given, in
  // `features` (what it held replaced).
  static void extract(const ConfidenceEstimator& estimator, const MetaDataStore::Events& events,
                      std::vector<double>& features);

  void emitUtteranceEvent(const LargeVocabResultPayload& payload);
  void annotateHypotheses(std::vector<Hypothesis>& nbest);
  void annotateHypothesis(Hypothesis& hypothesis, int32_t nbestIndex);
  double estimateHypothesis(int32_t nbestIndex);
  void estimateDirectedness(Hypothesis& hypothesis, int32_t nbestIndex);
  void binDirectedness(Hypothesis& hypothesis, float score) const;
  void annotateConfusionNetworkTokens(std::vector<std::vector<ResultToken>>& bins);
  // The arc's row of token features in featureRows, made when the result
  // has none yet.
  size_t arcFeatureRow(uint64_t arcId);
  void writeFeatures(const char* record, const char* indexKey, uint64_t index, const double* confidence,
                     const std::vector<double>& features) const;

  std::shared_ptr<const MetaDataStore> metaDataStore;
  boost::shared_ptr<ConfidenceEstimator> hypothesisFeatex;
  boost::shared_ptr<ConfidenceEstimator> tokenFeatex;
  boost::shared_ptr<ConfidenceEstimator> directednessEstimator;
  boost::optional<DirectednessBinning> directednessBinning;
  // An open-addressing table, cleared without giving its room back: a
  // result has hundreds of arcs.
  google::dense_hash_map<uint64_t, size_t> arcFeatureCache;
  static constexpr size_t kNoRow = static_cast<size_t>(-1);
  size_t unassignedArcRow = kNoRow;
  std::vector<std::vector<double>> featureRows;
  size_t featureRowsUsed = 0;
  // One unit's events and, for a hypothesis, features, their room kept.
  MetaDataStore::Events unitEvents;
  std::vector<double> unitFeatures;
  // A result's tokens, their feature rows and the vectors estimated, their
  // room kept from result to result.
  struct TokenScratch {
    std::vector<ResultToken*> tokens;
    std::vector<size_t> rows;
    ConfidenceEstimator::FeatureVectors features;
  } scratch;
  // The confidence events of one result's tokens or hypotheses, made one
  // after another in one block and posted as pointers into it that share
  // its count. The block is kept: once the store dropped the last of them,
  // the next result's events are made in it again, without taking room.
  template <typename Event>
  class EventBlock {
   public:
    // Room for `count` events in a block nothing else holds.
    void start(size_t count) {
      if (!mEvents || mEvents.use_count() != 1) mEvents = boost::make_shared<std::vector<Event>>();
      mEvents->clear();
      mEvents->reserve(count);
    }
    template <typename... Args>
    boost::shared_ptr<const MetaDataElement> make(Args&&... args) {
      // A full block is left to the events posted from it.
      if (!mEvents || mEvents->size() == mEvents->capacity()) {
        const size_t room = mEvents ? 2 * mEvents->capacity() : 1;
        mEvents = boost::make_shared<std::vector<Event>>();
        mEvents->reserve(room);
      }
      mEvents->emplace_back(std::forward<Args>(args)...);
      return boost::shared_ptr<const MetaDataElement>(mEvents, &mEvents->back());
    }

   private:
    boost::shared_ptr<std::vector<Event>> mEvents;
  };
  EventBlock<TokenConfidenceEvent> tokenConfidences;
  EventBlock<HypothesisConfidenceEvent> hypothesisConfidences;
  CurrentIds currentIds;
  boost::shared_ptr<std::ostream> featureSerializer;
  bool annotateConfusionNetwork;
  HypothesisEstimationMode estimationMode;
  ConfidenceScoreMapper stableBinning;
  ConfidenceScoreMapper v2Binning;
  ConfidenceScoreMapper directednessStableBinning;
};

}  // namespace ravix
