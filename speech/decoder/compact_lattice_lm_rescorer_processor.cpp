// The lattice rescoring stage of the result chain: two lattice objects
// alternate as a rescorer's input and output, and the lattice a result
// arrived with is never written to.
#include "ravix/decoder/compact_lattice_lm_rescorer_processor.h"

#include <boost/make_shared.hpp>

#include <exception>
#include <list>
#include <utility>

#include "ravix/decoder/compact_lattice_lm_rescorer_factory.h"
#include "ravix/decoder/travelogue.h"
#include "ravix/decoder/travelogue_events.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/lattice_dump.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr uint64_t kMicrosecondsPerMillisecond = 1000;

using Metrics = std::list<std::pair<std::string, IntMetricValue>>;

// The travelogues of the result's second-pass paths, for the recognition's
// meta-data stream.
boost::shared_ptr<SecondPassTravelogueFactory> makeTravelogues(const std::shared_ptr<RecognitionContext>& context,
                                                               const std::shared_ptr<const fst::SymbolTable>& symbols,
                                                               int32_t subunitIndex) {
  if (!context) RAVIX_THROW_AT("No Metadata Sink!");
  if (!symbols) RAVIX_THROW_AT("No (G-output) symbol table!");
  const boost::shared_ptr<const fst::SymbolTable> words(symbols.get(), [symbols](const void*) {});
  return boost::make_shared<SecondPassTravelogueFactory>(subunitIndex, context->getMetadataRedactor(), words);
}

// Emits what the travelogues collected; failures are logged, not thrown.
void finishTravelogues(RecognitionContext& context, SecondPassTravelogueFactory& travelogues) {
  try {
    context.add(boost::make_shared<const UtteranceSecondPassTravelogueEvent>(travelogues.subunitIndex(),
                                                                             travelogues.finishedTravelogues()));
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_WARN,
                     std::string("Exception during ") + "SecondPassTravelogueFactory::finished" + ": " + e.what());
  } catch (...) {
    util::logMessage(util::LOG_WARN, std::string("Exception during ") + "SecondPassTravelogueFactory::finished" + "!");
  }
}

}  // namespace

boost::shared_ptr<kaldi::CompactLattice> makeEmptyLattice() { return boost::make_shared<kaldi::CompactLattice>(); }

std::pair<std::string, int> makeSubunitName(const std::string& name, int32_t subunitIndex, int value) {
  return {name + "_subunit" + std::to_string(subunitIndex), value};
}

template <typename Payload>
CompactLatticeLmRescorerProcessor<Payload>::CompactLatticeLmRescorerProcessor(
    boost::shared_ptr<CompactLatticeLmRescorerFactory> rescorerFactories, ContextPtr context, int32_t subunitIndex,
    std::shared_ptr<const fst::SymbolTable> symbols, bool traveloguesEnabled, std::string latticeDumpDirectory)
    : Processor<Payload, Payload>("LatticeLmRescorer", std::move(context)),
      mRescorerFactories(std::move(rescorerFactories)),
      mSymbols(std::move(symbols)),
      mSubunitIndex(subunitIndex),
      mTraveloguesEnabled(traveloguesEnabled),
      mLatticeDumpDirectory(std::move(latticeDumpDirectory)) {
  RAVIX_ASSERT(!!mRescorerFactories);
}

template <typename Payload>
CompactLatticeLmRescorerProcessor<Payload>::~CompactLatticeLmRescorerProcessor() = default;

template <typename Payload>
void CompactLatticeLmRescorerProcessor<Payload>::process(Payload payload) {
  const bool finished = payload->resultType == ASR_FINISHED;
  if (payload->resultType != ASR_PREVIEW && payload->resultFlag) rescore(*payload, payload);
  this->publish(payload);
  if (!finished) return;
  mRescorers.clear();
  mRescorersCreated = false;
  mRescorersCreationTime = 0;
}

template <typename Payload>
void CompactLatticeLmRescorerProcessor<Payload>::createRescorers() {
  RAVIX_ASSERT(mRescorers.empty());
  RAVIX_ASSERT(mRescorersCreationTime == 0);
  util::Stopwatch stopwatch(true, true);
  const auto& context = this->context_;
  const boost::shared_ptr<RecognitionContext> shared(context.get(), [context](const void*) {});
  mRescorerFactories->createRescorers(mRescorers, shared, context ? context->getRecognitionId(true) : std::string());
  stopwatch.stop();
  mRescorersCreationTime = static_cast<int>(stopwatch.elapsedMsec());
  mRescorersCreated = true;
}

template <typename Payload>
void CompactLatticeLmRescorerProcessor<Payload>::rescore(LargeVocabResultPayload& result, const Payload& payload) {
  if (!mRescorersCreated) createRescorers();
  boost::shared_ptr<kaldi::CompactLattice> current = result.lattice;
  boost::shared_ptr<kaldi::CompactLattice> spare = makeEmptyLattice();
  RescoringStatistics statistics;
  boost::shared_ptr<SecondPassTravelogueFactory> travelogues;
  if (mTraveloguesEnabled) travelogues = makeTravelogues(this->context_, mSymbols, mSubunitIndex);
  for (size_t i = 0; i < mRescorers.size(); ++i) {
    if (!mRescorers[i]) continue;
    if (spare == result.lattice) spare = makeEmptyLattice();
    std::swap(current, spare);
    current->DeleteStates();
    boost::shared_ptr<const kaldi::CompactLattice> failed;
    try {
      mRescorers[i]->rescore(spare, failed, current.get(), statistics, payload, travelogues);
    } catch (const std::exception& e) {
      dumpFailure(failed, result, i);
      util::logMessage(util::LOG_ERROR, "Rescorer[" + std::to_string(i) + "] failed to rescore: " + e.what());
      std::swap(current, spare);
    }
  }
  if (travelogues && this->context_) finishTravelogues(*this->context_, *travelogues);
  reportMetrics(statistics, travelogues.get(), result);
  result.lattice = current;
}

template <typename Payload>
void CompactLatticeLmRescorerProcessor<Payload>::dumpFailure(const boost::shared_ptr<const kaldi::CompactLattice>& failed,
                                                             const LargeVocabResultPayload& result, size_t index) const {
  if (mLatticeDumpDirectory.empty() || !failed) return;
  const std::string id = this->context_ ? this->context_->getRecognitionId(true) : std::string();
  // A dump that fails is reported and the chain goes on: the result is not
  // lost for a diagnostic file.
  try {
    writeCompactLatticeToDisk(mLatticeDumpDirectory,
                              id + speculativeSuffix(result.resultType, result.resultIndex) + "_rescore_fail_" +
                                  std::to_string(index),
                              *failed);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, e.what());
  }
}

template <typename Payload>
void CompactLatticeLmRescorerProcessor<Payload>::reportMetrics(const RescoringStatistics& statistics,
                                                               SecondPassTravelogueFactory* travelogues,
                                                               const LargeVocabResultPayload& result) const {
  Metrics metrics;
  auto add = [&](const char* name, int value) {
    auto entry = makeSubunitName(name, mSubunitIndex, value);
    metrics.emplace_back(std::move(entry.first), IntMetricValue(entry.second));
  };
  add("rescoring_cputime_msec", static_cast<int>(statistics.cpuTimeMicrosec / kMicrosecondsPerMillisecond));
  add("rescoring_time_msec", static_cast<int>(statistics.wallTimeMsec));
  add("rescoring_num_queries", static_cast<int>(statistics.numQueries));
  add("rescoring_cputime_per_query_microsec",
      statistics.numQueries >= 1 ? static_cast<int>(statistics.cpuTimeMicrosec / statistics.numQueries) : 0);
  if (travelogues) {
    add("second_pass_travelogue_time_microsec",
        static_cast<int>(travelogues->travelogueTimeMsec() * kMicrosecondsPerMillisecond));
  }
  add("rescoring_model_runtime_selection_msec",
      static_cast<int>(statistics.modelSelectionCpuTimeMicrosec / kMicrosecondsPerMillisecond));
  add("second_pass_rescorers_creation_time_msec", mRescorersCreationTime);
  if (!this->context_) return;
  this->context_->add(boost::make_shared<const KeyValueMetricsEvent<IntMetricValue>>(
      static_cast<int32_t>(static_cast<uint32_t>(result.resultIndex)), std::move(metrics)));
}

template class CompactLatticeLmRescorerProcessor<LargeVocabResultPayloadPtr>;

}  // namespace ravix
