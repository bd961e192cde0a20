/*
 * Scores recognition results and posts the scores as metadata events. For each result, process
 * clears the per-result state, posts an utterance event, annotates the n-best hypotheses and the
 * confusion network where present, and then publishes the payload. A score comes from replaying
 * stored events through a fresh feature extractor and giving the features to an estimator. The
 * steps share currentIds, the event and feature buffers and the row cache, so a processor can work
 * on only one result at a time.
 */
#include "ravix/results/confidence_annotator.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <unordered_set>

#include "ravix/decoder/lattice_search_statistics.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/signalprocessing/energy_aggregation_strategies.h"
#include "ravix/system/json_files.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/metrics_timeline_scope.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char* kTimelineScope = "confidence_estimation";
constexpr int kFeatureRecordVersion = 1;
// A score the annotator did not compute, in the events' plain numbers.
constexpr double kAbsentScore = std::numeric_limits<double>::quiet_NaN();

double presentOrAbsent(const boost::optional<float>& score) { return score ? *score : kAbsentScore; }

bool isEpsilon(const ResultToken& token) { return token.tokenId == 0; }

// How many of the events carry a frame's energies and how many a frame's
// search counts.
class FrameEventCounter : public MetaDataElementVisitor {
 public:
  using MetaDataElementVisitor::visit;
  void visit(const PerFrameEnergy&) override { ++energies; }
  void visit(const PerFrameProcessEmittingData&) override { ++emitting; }

  size_t energies = 0;
  size_t emitting = 0;
};

// What a result's utterance event lists, gathered from the result's events.
class ResultEventGatherer : public MetaDataElementVisitor {
 public:
  explicit ResultEventGatherer(boost::shared_ptr<const EnergyAggregationStrategy> aggregation)
      : mAggregation(std::move(aggregation)) {}

  using MetaDataElementVisitor::visit;
  void visit(const PerFrameEnergy& e) override { energies.push_back(mAggregation->aggregate(e.energies)); }
  // One value goes into each of the five lists, so the same index means the same frame event in
  // all of them.
  void visit(const PerFrameProcessEmittingData& e) override {
    nodesAdded.push_back(static_cast<double>(e.nodesAdded));
    nodesPruned.push_back(static_cast<double>(e.nodesPruned));
    nodesConsidered.push_back(static_cast<double>(e.nodesConsidered));
    linksAdded.push_back(static_cast<double>(e.linksAdded));
    arcsConsidered.push_back(static_cast<double>(e.arcsConsidered));
  }
  void visit(const NbestHypothesisGenerationEvent& e) override {
    posterior = e.hypothesisPosterior();
    for (const uint64_t arc : e.arcIds()) arcIds.push_back(static_cast<double>(arc));
  }

  // Room for exactly the values the events hold: a result's frames are many.
  void reserve(const MetaDataStore::Events& events) {
    FrameEventCounter counted;
    for (const MetaDataElement* e : events) e->accept(counted);
    energies.reserve(counted.energies);
    for (auto* values : {&nodesAdded, &nodesPruned, &nodesConsidered, &linksAdded, &arcsConsidered})
      values->reserve(counted.emitting);
  }

  std::vector<double> energies, nodesAdded, nodesPruned, nodesConsidered, linksAdded, arcsConsidered, arcIds;
  double posterior = 0.0;

 private:
  boost::shared_ptr<const EnergyAggregationStrategy> mAggregation;
};

// A list with no values counts as the single value 0.
std::vector<double> orZero(std::vector<double> values) {
  if (values.empty()) values.push_back(0.0);
  return values;
}

// The events of the arcs of epsilon tokens and of their confidences.
MetaDataStore::Events withoutEpsilonTokens(const MetaDataStore::Events& events) {
  // Two passes are needed: token ids are read from the arc events, while other arc-level events
  // are matched by arc id alone, so the outcome does not depend on which comes first in the list.
  // Events that belong to no arc are kept, and the order is preserved.
  std::unordered_set<uint64_t> epsilonArcs;
  for (const MetaDataElement* e : events) {
    const auto* arc = dynamic_cast<const ConfusionNetworkArcEvent*>(e);
    if (arc != nullptr && arc->tokenId() == 0) epsilonArcs.insert(arc->arcId());
  }
  if (epsilonArcs.empty()) return events;
  MetaDataStore::Events kept;
  for (const MetaDataElement* e : events) {
    const auto* arcLevel = dynamic_cast<const ArcLevelMetaDataEvent*>(e);
    if (arcLevel == nullptr || epsilonArcs.count(arcLevel->arcId()) == 0) kept.push_back(e);
  }
  return kept;
}

// How many tokens ahead their arc events are fetched, and how much of each.
constexpr size_t kArcsReadAhead = 2;
constexpr size_t kCacheLine = 64;
// Rounds up to whole lines: an event of 100 bytes would need (100 + 63) / 64 = 2.
constexpr size_t kArcLines = (sizeof(ConfusionNetworkArcEvent) + kCacheLine - 1) / kCacheLine;

void prefetchArc(const ResultToken& token) {
  const char* const arc = reinterpret_cast<const char*>(token.arcEvent.get());
  if (arc == nullptr) return;
  for (size_t line = 0; line < kArcLines; ++line) __builtin_prefetch(arc + line * kCacheLine);
}

// Rounds halves away from zero and clamps negatives, so 12.5 becomes 13 and -3.2 becomes 0;
// without the clamp the cast would turn a negative frame into a huge one.
uint64_t roundedFrame(float frame) { return static_cast<uint64_t>(std::max(0L, std::lround(frame))); }

}  // namespace

ConfidenceAnnotatorProcessor::ConfidenceAnnotatorProcessor(std::shared_ptr<RecognitionContext> context,
                                                           std::shared_ptr<const MetaDataStore> store,
                                                           boost::shared_ptr<ConfidenceEstimator> hypothesis,
                                                           boost::shared_ptr<ConfidenceEstimator> token,
                                                           bool annotateCnet, HypothesisEstimationMode mode)
    : ConfidenceAnnotatorProcessor(std::move(context), std::move(store), std::move(hypothesis), std::move(token),
                                   annotateCnet, mode, ConfidenceAnnotatorExtras{}) {}

ConfidenceAnnotatorProcessor::ConfidenceAnnotatorProcessor(std::shared_ptr<RecognitionContext> context,
                                                           std::shared_ptr<const MetaDataStore> store,
                                                           boost::shared_ptr<ConfidenceEstimator> hypothesis,
                                                           boost::shared_ptr<ConfidenceEstimator> token,
                                                           bool annotateCnet, HypothesisEstimationMode mode,
                                                           ConfidenceAnnotatorExtras extras)
    : Processor(kName, std::move(context)),
      metaDataStore(std::move(store)),
      hypothesisFeatex(std::move(hypothesis)),
      tokenFeatex(std::move(token)),
      directednessEstimator(std::move(extras.directednessEstimator)),
      directednessBinning(std::move(extras.directednessBinning)),
      annotateConfusionNetwork(annotateCnet),
      estimationMode(mode),
      stableBinning(std::move(extras.stableMapping)),
      v2Binning(std::move(extras.v2Mapping)),
      directednessStableBinning(std::move(extras.directednessStableMapping)) {
  // The parameters have been moved from by now, so the members are checked. The directedness
  // estimator and the mappings may be empty and are tested where they are used.
  RAVIX_ASSERT(context_);
  RAVIX_ASSERT(metaDataStore);
  RAVIX_ASSERT(hypothesisFeatex);
  RAVIX_ASSERT(tokenFeatex);
  // A dense_hash_map must be given its empty key before anything is inserted, and that key can
  // then never be stored, which is why arcFeatureRow treats unassigned arcs apart.
  arcFeatureCache.set_empty_key(ResultToken::kUnassignedArcId);
}

void ConfidenceAnnotatorProcessor::process(LargeVocabResultPayloadPtr payload) {
  // Set before anything else, because event lookups, posted events and feature records take their
  // ids from here.
  currentIds = CurrentIds{payload->utteranceIndex, payload->resultIndex};
  // The cache, the unassigned row and the row counter must be reset together: cached row numbers
  // point into rows that this result is about to overwrite.
  arcFeatureCache.clear_no_resize();
  unassignedArcRow = kNoRow;
  featureRowsUsed = 0;
  MetricsTimelineScope timeline(context_, payload->resultType != ASR_PREVIEW, payload->utteranceIndex,
                                payload->resultIndex, kTimelineScope);
  emitUtteranceEvent(*payload);
  if (payload->nbest) {
    // Stages replace what they change; earlier holders keep their list. Held
    // by nothing but the payload, it is annotated where it is: a
    // hypothesis's score reads the store, not the list.
    if (payload->nbest.use_count() == 1) {
      annotateHypotheses(*payload->nbest);
    } else {
      auto nbest = boost::make_shared<std::vector<Hypothesis>>(*payload->nbest);
      annotateHypotheses(*nbest);
      payload->nbest = nbest;
    }
  }
  if (annotateConfusionNetwork && payload->confusionNetwork) {
    // Held by nothing but the payload, the bins are annotated where they
    // are: every score is computed before the first is written.
    if (payload->confusionNetwork.use_count() == 1) {
      annotateConfusionNetworkTokens(*payload->confusionNetwork);
    } else {
      auto bins = boost::make_shared<std::vector<std::vector<ResultToken>>>(*payload->confusionNetwork);
      annotateConfusionNetworkTokens(*bins);
      payload->confusionNetwork = bins;
    }
  }
  timeline.end();
  publish(payload);
}

// The estimator's features of the events, in the order given, from an
// extractor made for this unit alone.
void ConfidenceAnnotatorProcessor::extract(const ConfidenceEstimator& estimator, const MetaDataStore::Events& events,
                                           std::vector<double>& features) {
  const auto extractor = estimator.createFeatureExtractor();
  for (const MetaDataElement* e : events) e->accept(*extractor);
  features.clear();
  // Rows and buffers are kept from unit to unit: only a new one takes room.
  if (features.capacity() == 0) features.reserve(static_cast<size_t>(std::max(extractor->dimension(), 0)));
  extractor->extractFeatures(features);
}

void ConfidenceAnnotatorProcessor::emitUtteranceEvent(const LargeVocabResultPayload& payload) {
  ResultEventGatherer gathered(ChannelAggregationStrategyConfig::create(context_->getChannelTypeList()));
  MetaDataStore::Events& events = unitEvents;
  metaDataStore->hypothesisEvents(currentIds.resultIndex, 0, events);
  // The generation event is looked for only at the front of the list. If it is missing or belongs
  // to another utterance nothing is gathered, and orZero turns each list into a single 0, with a
  // posterior of 0.
  const auto* generation =
      events.empty() ? nullptr : dynamic_cast<const NbestHypothesisGenerationEvent*>(events.front());
  // A generation event of an earlier utterance's result of the same index
  // says nothing of this one.
  if (generation != nullptr && generation->utteranceIndex() == low32(currentIds.utteranceIndex)) {
    gathered.reserve(events);
    for (const MetaDataElement* e : events) e->accept(gathered);
  }
  // Makes a half-open frame range; min keeps the unsigned subtraction from wrapping. With last
  // frame 99 and 60 audio frames it is 40 to 100; with 150 audio frames the start is 0.
  const uint64_t end = payload.lastFrameIndex + 1;
  const uint64_t start = end - std::min(payload.numAudioFramesCurrentUtterance, end);
  const uint64_t depth = payload.nbest ? payload.nbest->size() : 0;
  postMetaDataEvent(*context_, boost::make_shared<UttConfidenceMetaDataEvent>(
                                   start, end, low32(currentIds.utteranceIndex), low32(currentIds.resultIndex),
                                   orZero(std::move(gathered.energies)), orZero(std::move(gathered.nodesAdded)),
                                   orZero(std::move(gathered.nodesPruned)),
                                   orZero(std::move(gathered.nodesConsidered)),
                                   orZero(std::move(gathered.linksAdded)),
                                   orZero(std::move(gathered.arcsConsidered)), orZero(std::move(gathered.arcIds)),
                                   depth, gathered.posterior));
}

void ConfidenceAnnotatorProcessor::annotateHypotheses(std::vector<Hypothesis>& nbest) {
  hypothesisConfidences.start(nbest.size());
  for (size_t i = 0; i < nbest.size(); ++i) annotateHypothesis(nbest[i], static_cast<int32_t>(i));
}

// Order matters here: the mappings read the confidence already narrowed to float, and directedness
// must be set before the event that reports it. The event's frames run from the first token's
// start to the last token's end, or 0 to 0 without tokens.
void ConfidenceAnnotatorProcessor::annotateHypothesis(Hypothesis& hypothesis, int32_t nbestIndex) {
  hypothesis.confidence = static_cast<float>(estimateHypothesis(nbestIndex));
  // An empty mapping leaves its field as it was; a field without a value is posted as NaN.
  if (stableBinning) hypothesis.confidenceStable = stableBinning(hypothesis.confidence);
  if (v2Binning) hypothesis.confidenceV2 = v2Binning(hypothesis.confidence);
  if (directednessEstimator) estimateDirectedness(hypothesis, nbestIndex);
  const uint64_t start = hypothesis.tokens.empty() ? 0 : roundedFrame(hypothesis.tokens.front().startFrame);
  const uint64_t end = hypothesis.tokens.empty() ? 0 : roundedFrame(hypothesis.tokens.back().endFrame);
  postMetaDataEvent(*context_, hypothesisConfidences.make(
                                   start, end, currentIds.utteranceIndex, currentIds.resultIndex, nbestIndex,
                                   hypothesis.confidence, presentOrAbsent(hypothesis.confidenceStable),
                                   presentOrAbsent(hypothesis.confidenceV2),
                                   presentOrAbsent(hypothesis.directedness)));
}

double ConfidenceAnnotatorProcessor::estimateHypothesis(int32_t nbestIndex) {
  metaDataStore->hypothesisEvents(currentIds.resultIndex, nbestIndex, unitEvents);
  // Only this mode filters here. The other token mode keeps epsilon events, and its difference
  // from utterance features lies in the extractors the estimator was built with.
  if (estimationMode == HypothesisEstimationMode::TOKEN_FEATURES_WITHOUT_EPSILONS)
    unitEvents = withoutEpsilonTokens(unitEvents);
  std::vector<double>& features = unitFeatures;
  extract(*hypothesisFeatex, unitEvents, features);
  const double confidence = hypothesisFeatex->estimate(features);
  writeFeatures("UtteranceConfidenceFeatures", "nbestIndex", static_cast<uint64_t>(nbestIndex), &confidence,
                features);
  return confidence;
}

void ConfidenceAnnotatorProcessor::estimateDirectedness(Hypothesis& hypothesis, int32_t nbestIndex) {
  // Fetched again because estimateHypothesis may have removed epsilon events from the shared
  // buffer, and directedness is scored on the full list.
  metaDataStore->hypothesisEvents(currentIds.resultIndex, nbestIndex, unitEvents);
  std::vector<double>& features = unitFeatures;
  extract(*directednessEstimator, unitEvents, features);
  const double directedness = directednessEstimator->estimate(features);
  writeFeatures("UtteranceDirectednessFeatures", "nbestIndex", static_cast<uint64_t>(nbestIndex), &directedness,
                features);
  // Narrowed before binning, since the bin thresholds are floats too: a score equal to a
  // configured threshold still matches it.
  const auto score = static_cast<float>(directedness);
  hypothesis.directedness = score;
  if (directednessStableBinning) hypothesis.directednessStable = directednessStableBinning(score);
  if (directednessBinning) binDirectedness(hypothesis, score);
}

void ConfidenceAnnotatorProcessor::binDirectedness(Hypothesis& hypothesis, float score) const {
  DirectednessBinning found;
  found.totalBins = static_cast<int32_t>(directednessBinning->bins.size());
  for (const DirectednessBin& bin : directednessBinning->bins)
    if (bin.lowerThreshold <= score && score <= bin.upperThreshold) found.bins.push_back(bin);
  // No match, as with a gap between bins or a NaN score, is only logged; the hypothesis still gets
  // a binning with an empty list.
  if (found.bins.empty()) {
    std::ostringstream text;
    text << "Score: " << score << " was found in zero bins.";
    util::logMessage(util::LOG_WARN, text.str());
  }
  hypothesis.directednessBinning = std::move(found);
}

// Works in three steps: find a feature row for each non-epsilon token, score the rows in one
// batch, then write the scores back in the same token order. The token pointers stay valid because
// the bins are not resized meanwhile. Epsilon tokens keep the confidence they had and get no
// event.
void ConfidenceAnnotatorProcessor::annotateConfusionNetworkTokens(std::vector<std::vector<ResultToken>>& bins) {
  std::vector<ResultToken*>& tokenList = scratch.tokens;
  std::vector<size_t>& rows = scratch.rows;
  tokenList.clear();
  rows.clear();
  size_t epsilonOffset = 0;
  for (auto& bin : bins)
    for (ResultToken& token : bin) tokenList.push_back(&token);
  for (size_t i = 0; i < tokenList.size(); ++i) {
    // The next tokens' arcs are read from memory while this one is scored:
    // a result's arcs are many and far apart.
    if (i + kArcsReadAhead < tokenList.size()) prefetchArc(*tokenList[i + kArcsReadAhead]);
    const ResultToken& token = *tokenList[i];
    if (isEpsilon(token)) {
      ++epsilonOffset;
      continue;
    }
    // Indexes are stored, not references, because a later call can grow featureRows. Tokens with
    // the same arc id push the same row again, so rows still has one entry per non-epsilon token.
    rows.push_back(arcFeatureRow(token.arcId));
  }
  if (rows.empty()) return;
  // Taken once every row is made: making one may move the others.
  ConfidenceEstimator::FeatureVectors& features = scratch.features;
  features.clear();
  for (const size_t row : rows) features.push_back(std::cref(featureRows[row]));
  const std::vector<double> tokenConfidenceScores = tokenFeatex->estimateBatch(features);
  // The loop below advances score without a bounds check, so it relies on one score per
  // non-epsilon token: for tokens A, epsilon, B there must be two scores, the second for B.
  RAVIX_ASSERT(tokenConfidenceScores.size() == (tokenList.size() - epsilonOffset));
  auto score = tokenConfidenceScores.begin();
  tokenConfidences.start(tokenConfidenceScores.size());
  for (ResultToken* token : tokenList) {
    if (isEpsilon(*token)) continue;
    token->confidence = static_cast<float>(*score++);
    postMetaDataEvent(*context_, tokenConfidences.make(
                                     roundedFrame(token->startFrame), roundedFrame(token->endFrame),
                                     currentIds.utteranceIndex, currentIds.resultIndex, token->arcId,
                                     token->confidence, kAbsentScore, kAbsentScore));
  }
}

// Returns the index of the row with this arc's features, extracting them on the first request
// within a result. Later tokens with the same arc reuse the row, so store lookup, extraction and
// feature record happen once per arc.
size_t ConfidenceAnnotatorProcessor::arcFeatureRow(uint64_t arcId) {
  // The table's empty key cannot be looked up: tokens without an arc share
  // a row of their own.
  const bool unassigned = arcId == ResultToken::kUnassignedArcId;
  if (unassigned && unassignedArcRow != kNoRow) return unassignedArcRow;
  if (!unassigned) {
    const auto cached = arcFeatureCache.find(arcId);
    if (cached != arcFeatureCache.end()) return cached->second;
  }
  // The rows of earlier results are overwritten, their room kept.
  const size_t row = featureRowsUsed++;
  if (row == featureRows.size()) featureRows.emplace_back();
  metaDataStore->arcEvents(currentIds.utteranceIndex, arcId, unitEvents);
  extract(*tokenFeatex, unitEvents, featureRows[row]);
  // No confidence yet: arcs are scored later as a batch, so the record leaves the field out.
  writeFeatures("ArcConfidenceFeatures", "arcId", arcId, nullptr, featureRows[row]);
  if (unassigned) {
    unassignedArcRow = row;
  } else {
    // Entered only after extraction has succeeded, so an exception leaves no entry for a
    // half-filled row.
    arcFeatureCache.insert({arcId, row});
  }
  return row;
}

// Does nothing without a serializer, so the JSON is built only when records are wanted. indexKey
// names the field that holds index, which is an n-best position or an arc id.
void ConfidenceAnnotatorProcessor::writeFeatures(const char* record, const char* indexKey, uint64_t index,
                                                 const double* confidence,
                                                 const std::vector<double>& features) const {
  if (!featureSerializer) return;
  auto json = Json::newObject();
  Json::writeObjectType(*json, record, kFeatureRecordVersion);
  json->addUInt64("utteranceId", currentIds.utteranceIndex);
  json->addUInt64("resultIndex", currentIds.resultIndex);
  json->addUInt64(indexKey, index);
  if (confidence != nullptr) json->addDouble("confidence", *confidence);
  const auto values = json->addArray("features");
  for (const double value : features) values->appendDouble(value);
  writeJsonRecord(featureSerializer, json);
}

}  // namespace ravix
