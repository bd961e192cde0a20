/*
 * Turns a serialized first-stage result into a LargeVocabResultPayload and publishes it. process
 * reads the lattice from its bytes, remaps its word ids to the shared word table, and copies the
 * frame counts, text entry and metrics into the payload. Results other than previews also send
 * endpoint events, plus an embedding event when there is one, before publishing. Words that the
 * shared table lacks are added to it, so it can grow with each result.
 */
#include "ravix/results/stage1_result_acceptor.h"

#include <fst/relabel.h>

#include <boost/make_shared.hpp>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "ravix/fstext/fst_header_bounds.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/result_endpoint_events.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

[[noreturn]] void unreadable() { throw std::runtime_error("Failed to read lattice from Stage1Result"); }

// Unknown types are logged and taken as finished, the record's default.
AsrResultType typeOf(int32_t type) {
  switch (type) {
    case ASR_PREVIEW:
    case ASR_SPECULATIVE:
    case ASR_FINISHED:
      return static_cast<AsrResultType>(type);
    default:
      util::logMessage(util::LOG_ERROR, "Unknown result type when unpacking Stage1Result: " + std::to_string(type));
      return ASR_FINISHED;
  }
}

void storeMetrics(const datatypes::Stage1Result& result, LargeVocabResultPayload& payload) {
  const std::vector<std::string>& names = stage1MetricNames();
  for (const auto& metric : result.metrics) {
    // A negative index would wrap to a large unsigned value and so fail the same range check.
    const auto index = static_cast<uint32_t>(metric.first);
    if (index >= names.size()) {
      util::logMessage(util::LOG_ERROR, "Unexpected metric index in Stage1Result: " + std::to_string(index) +
                                            ", discarding this metric value");
      continue;
    }
    payload.utteranceMetrics.emplace(names[index], metric.second);
  }
}

}  // namespace

std::unique_ptr<kaldi::CompactLattice> readStage1Lattice(const std::vector<uint8_t>& bytes) {
  // The library's readers size strings and tables from counts in the
  // bytes: the header is walked first, and the body is read by the reader
  // that meets a lying count at the end of the bytes.
  const std::string data(bytes.begin(), bytes.end());
  try {
    checkFstHeaderBounds(data.data(), data.size());
    std::istringstream in(data);
    auto lattice = std::make_unique<kaldi::CompactLattice>();
    kaldi::ReadCompactLattice(in, true, lattice.get());
    return lattice;
  } catch (const std::exception&) {
    // Failures of the header check and exceptions from the reader surface as the same error.
    unreadable();
  }
}

// Matches words by spelling, since one word can have different ids in the two tables. If the
// lattice has "cat" as 5 and the shared table has it as 12, arcs labelled 5 become 12. The lattice
// must carry an output symbol table.
void reconcileLatticeWords(kaldi::CompactLattice& lattice, fst::SymbolTable& words) {
  const fst::SymbolTable* latticeSymbolTable = lattice.OutputSymbols();
  RAVIX_ASSERT(!!latticeSymbolTable);
  std::map<int64_t, int64_t> ids;
  for (const auto& item : *latticeSymbolTable) {
    const int64_t key = item.Label();
    int64_t id = words.Find(item.Symbol());
    if (id == fst::kNoSymbol) id = words.AddSymbol(item.Symbol());
    // For a repeated id, emplace keeps the first mapping and the later one is only logged.
    if (!ids.emplace(key, id).second) {
      util::logMessage(util::LOG_ERROR, "Found the word id " + std::to_string(key) +
                                            " multiple times while iterating through the symbol table of the "
                                            "lattice in the stage 2 acceptor.");
    }
  }
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (const auto& mapped : ids) pairs.emplace_back(static_cast<int32_t>(mapped.first), static_cast<int32_t>(mapped.second));
  // The same pairs serve both sides because a compact lattice is an acceptor with the word on
  // input and output. Relabelling once from the full list means that swapped ids, such as 5 to 12
  // and 12 to 5, are not applied twice.
  fst::Relabel(&lattice, pairs, pairs);
}

Stage1ResultAcceptor::Stage1ResultAcceptor(std::shared_ptr<RecognitionContext> context,
                                           std::shared_ptr<RuntimeSymbolTable> words)
    : Processor(kName, std::move(context)), mWordSymbolTable(std::move(words)) {}

void Stage1ResultAcceptor::process(std::shared_ptr<const datatypes::Stage1Result> result) {
  const AsrResultType type = typeOf(result->resultType);
  // Taken before the increment, so the first preview gets 0. Other results carry the number of
  // previews counted so far.
  const uint64_t previewIndex = mPreviewCount;
  if (type == ASR_PREVIEW) ++mPreviewCount;
  const uint64_t utterance = result->utteranceIds[0];
  const uint64_t resultIndex = result->utteranceIds[1];
  // Recorded before the lattice is read, so the event exists even if reading throws.
  getContext()->add(boost::make_shared<ResultBuildingMetricsEvent>(type, utterance, resultIndex, previewIndex));
  std::unique_ptr<kaldi::CompactLattice> lattice = readStage1Lattice(result->lattice);
  reconcileLatticeWords(*lattice, *mWordSymbolTable);

  ResultPayload base;
  base.utteranceIndex = utterance;
  base.numAudioFramesCurrentUtterance = result->frameCount;
  base.lastFrameIndex = result->lastFrameIndex;
  auto payload = boost::make_shared<LargeVocabResultPayload>(
      base, type == ASR_FINISHED, type, resultIndex, previewIndex,
      static_cast<uint64_t>(static_cast<int64_t>(result->totalAudioLengthSamples)));
  // Only the first text entry is carried over.
  if (!result->textEntries.empty()) {
    const auto& entry = result->textEntries.front();
    payload->taggedValue = std::make_pair(static_cast<float>(entry.first), entry.second);
  }
  // Ownership passes from the unique_ptr to the payload, so the local pointer is null from here on
  // and any work on the lattice has to come earlier.
  payload->lattice = boost::shared_ptr<kaldi::CompactLattice>(lattice.release());
  payload->wordAligned = result->wordAligned != 0;
  storeMetrics(*result, *payload);
  // Runs once the payload's frame fields are set, since the frame range is computed from them.
  if (type != ASR_PREVIEW) reportEndpoint(*result, *payload);
  publish(payload);
}

void Stage1ResultAcceptor::reportEndpoint(const datatypes::Stage1Result& result,
                                          const LargeVocabResultPayload& payload) const {
  const uint64_t utterance = result.utteranceIds[0];
  const uint64_t resultIndex = result.utteranceIds[1];
  // The range is half-open: last frame 99 with 40 frames gives 60 to 100. With last frame 39 and
  // 40 frames, adding the 1 brings the start back to 0, and a frame count of zero gives an empty
  // range.
  const uint64_t first = payload.lastFrameIndex - payload.numAudioFramesCurrentUtterance + 1;
  const uint64_t end = payload.lastFrameIndex + 1;
  getContext()->add(boost::make_shared<ResultEndpointMetricsEvent>(utterance, resultIndex, payload.resultType));
  postMetaDataEvent(*getContext(),
                    std::make_shared<ResultEndpointMetaDataEvent>(utterance, resultIndex, first, end, payload.resultType));
  // The embedding is optional; without one, only the two endpoint events are sent.
  if (result.acousticEmbedding.empty()) return;
  // The values are copied into a float vector of their own, so the event does not depend on the
  // lifetime of the incoming result.
  auto embedding = boost::make_shared<kaldi::Vector<float>>(static_cast<int32_t>(result.acousticEmbedding.size()));
  for (size_t i = 0; i < result.acousticEmbedding.size(); ++i) {
    (*embedding)(static_cast<int32_t>(i)) = static_cast<float>(result.acousticEmbedding[i]);
  }
  postMetaDataEvent(*getContext(),
                    std::make_shared<AcousticEmbeddingMetaDataEvent>(utterance, resultIndex, first, end, embedding));
}

}  // namespace ravix
