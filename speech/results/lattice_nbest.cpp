#include "ravix/results/lattice_nbest.h"

#include <fst/symbol-table.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "ravix/fstext/compact_lattice_unique_nbest.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/results/nbest_list_event.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using BinMap = std::unordered_map<int32_t, const ResultToken*>;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

enum class Operation { MATCH = 0, SKIP_BIN = 1, INSERT_WORD = 2, END = 3 };

struct Cell {
  double cost = kInfinity;
  Operation operation = Operation::END;
};

// A word of a lattice path with the costs since the word before.
struct PathWord {
  int32_t word = 0;
  float graph = 0.0f;
  float acoustic = 0.0f;
  std::vector<int32_t> transitionIds;
};

struct Path {
  std::vector<PathWord> words;
  double graph = 0.0;
  double acoustic = 0.0;
};

Path walkPath(const CompactLattice& paths, const CompactLatticeArc& first) {
  Path path;
  float graph = 0.0f;
  float acoustic = 0.0f;
  const CompactLatticeArc* arc = &first;
  // Every chain ends in the final state; the bound keeps a malformed one
  // from looping.
  for (int32_t steps = 0; steps <= paths.NumStates(); ++steps) {
    const auto& costs = arc->weight.Weight();
    graph += costs.Value1();
    acoustic += costs.Value2();
    path.graph += costs.Value1();
    path.acoustic += costs.Value2();
    if (arc->olabel != 0) {
      path.words.push_back({arc->olabel, graph, acoustic, arc->weight.String()});
      graph = acoustic = 0.0f;
    }
    const CompactLatticeWeight final = paths.Final(arc->nextstate);
    if (final != CompactLatticeWeight::Zero()) {
      path.graph += final.Weight().Value1();
      path.acoustic += final.Weight().Value2();
      return path;
    }
    fst::ArcIterator<CompactLattice> iter(paths, arc->nextstate);
    RAVIX_ASSERT(!iter.Done());
    arc = &iter.Value();
  }
  throw std::runtime_error("Lattice path does not end");
}

double binCost(const BinMap& bin, int32_t word) {
  const auto found = bin.find(word);
  return found == bin.end() ? kInfinity : found->second->negLogPosterior;
}

// Cells (i, j): i bins and j words consumed; filled from (n, m) back.
std::vector<std::vector<Cell>> align(const std::vector<BinMap>& bins, const std::vector<PathWord>& words,
                                     double insertion) {
  const size_t n = bins.size();
  const size_t m = words.size();
  std::vector<std::vector<Cell>> cells(n + 1, std::vector<Cell>(m + 1));
  cells[n][m] = {0.0, Operation::END};
  for (size_t i = n + 1; i-- > 0;) {
    for (size_t j = m + 1; j-- > 0;) {
      if (i == n && j == m) continue;
      if (j == m) {
        cells[i][j] = {cells[i + 1][j].cost + binCost(bins[i], 0), Operation::SKIP_BIN};
        continue;
      }
      Cell best{cells[i][j + 1].cost + insertion, Operation::INSERT_WORD};
      if (i < n) {
        const double match = cells[i + 1][j + 1].cost + binCost(bins[i], words[j].word);
        if (match < best.cost) best = {match, Operation::MATCH};
        const double skip = cells[i + 1][j].cost + binCost(bins[i], 0);
        if (skip < best.cost) best = {skip, Operation::SKIP_BIN};
      }
      cells[i][j] = best;
    }
  }
  return cells;
}

}  // namespace

const double Lattice2NBest::kMissingWordCost = -std::log(Lattice2NBest::kMissingWordPosterior);

Lattice2NBest::Lattice2NBest(int32_t maxCount, std::shared_ptr<RecognitionContext> context,
                             std::shared_ptr<ID2TokenMap> tokenMap, bool allowInsertions,
                             boost::shared_ptr<const TransitionPhoneMap> transitionPhoneMap,
                             boost::shared_ptr<const fst::SymbolTable> phoneTable, bool generatePhonemes)
    : Processor(kName, std::move(context)),
      maxCount_(maxCount),
      tokenMap_(tokenMap ? std::move(tokenMap) : std::make_shared<ID2TokenMap>()),
      allowInsertions_(allowInsertions),
      transitionPhoneMap_(std::move(transitionPhoneMap)),
      phoneTable_(std::move(phoneTable)),
      generatePhonemes_(generatePhonemes) {}

void Lattice2NBest::process(LargeVocabResultPayloadPtr payload) {
  const auto started = std::chrono::steady_clock::now();
  util::logMessage(util::LOG_DEBUG, "Generating n-best from lattice");
  RAVIX_ASSERT(payload->lattice);
  RAVIX_ASSERT(payload->confusionNetwork);
  CompactLattice paths;
  // No hypotheses wanted is none, not every one.
  if (maxCount_ > 0) CompactLatticeUniqueNBest(*payload->lattice, static_cast<uint32_t>(maxCount_), &paths);
  const bool phonemes = payload->wordAligned && generatePhonemes_;
  if (phonemes && !(transitionPhoneMap_ && phoneTable_)) {
    RAVIX_THROW_AT("We allow getting phonemes only when we have available transition id to phone mapping.");
  }
  const auto& network = *payload->confusionNetwork;
  std::vector<BinMap> confusionNetworkMap(network.size());
  for (size_t b = 0; b < network.size(); ++b) {
    for (const ResultToken& token : network[b]) confusionNetworkMap[b].emplace(token.tokenId, &token);
  }
  const size_t n = network.size();
  auto binStart = [&](size_t b) { return network[b].empty() ? 0.0f : network[b][0].startFrame; };
  auto binEnd = [&](size_t b) { return network[b].empty() ? 0.0f : network[b][0].endFrame; };
  const double insertion = allowInsertions_ ? kMissingWordCost : kInfinity;

  auto nbest = boost::make_shared<std::vector<Hypothesis>>();
  uint64_t pathCount = 0;
  uint64_t missing = 0;
  if (paths.Start() != fst::kNoStateId) {
    for (fst::ArcIterator<CompactLattice> start(paths, paths.Start()); !start.Done(); start.Next()) {
      ++pathCount;
      const Path path = walkPath(paths, start.Value());
      const auto cells = align(confusionNetworkMap, path.words, insertion);
      if (std::isinf(cells[0][0].cost)) {
        ++missing;
        continue;
      }
      std::vector<ResultToken> tokens;
      std::vector<int64_t> wordOf;  // the path word of each token, -1 for a skipped bin
      std::vector<size_t> binOf;    // the bin position each token was traced at
      size_t binId = 0;
      size_t j = 0;
      while (cells[binId][j].operation != Operation::END) {
        const Operation operation = cells[binId][j].operation;
        if (operation == Operation::MATCH || operation == Operation::SKIP_BIN) {
          const int32_t word = operation == Operation::MATCH ? path.words[j].word : 0;
          const auto itr = confusionNetworkMap[binId].find(word);
          RAVIX_ASSERT(itr != confusionNetworkMap[binId].end());
          tokens.push_back(*itr->second);
          wordOf.push_back(operation == Operation::MATCH ? static_cast<int64_t>(j) : -1);
          binOf.push_back(binId);
          if (operation == Operation::MATCH) ++j;
          ++binId;
        } else if (operation == Operation::INSERT_WORD) {
          ResultToken token;
          token.tokenId = path.words[j].word;
          token.negLogPosterior = static_cast<float>(kMissingWordCost);
          token.posterior = static_cast<float>(kMissingWordPosterior);
          float start = n == 0 ? 0.0f : (binId > 0 ? binEnd(binId - 1) : binStart(0));
          if (!tokens.empty()) start = std::max(start, tokens.back().endFrame);
          token.startFrame = start;
          token.endFrame = n == 0 ? 0.0f : (binId < n ? binStart(binId) : binEnd(n - 1));
          token.flagA = token.flagB = true;
          token.arcId = context_->nextArcId();
          tokens.push_back(std::move(token));
          wordOf.push_back(static_cast<int64_t>(j));
          binOf.push_back(binId);
          ++j;
        } else {
          throw std::runtime_error("Unexpected enum value!");
        }
      }
      if (tokens.empty()) continue;
      const auto index = static_cast<int32_t>(nbest->size());
      const double posterior = std::exp(-cells[0][0].cost);
      std::vector<uint64_t> arcIds;
      for (size_t t = 0; t < tokens.size(); ++t) {
        ResultToken& token = tokens[t];
        if (token.tokenId == 0 && !allowInsertions_) continue;
        arcIds.push_back(token.arcId);
        if (token.tokenId == 0 || wordOf[t] < 0) continue;
        const PathWord& word = path.words[wordOf[t]];
        postMetaDataEvent(*context_, std::make_shared<TokenLatticeScoreEvent>(
                                         static_cast<uint64_t>(token.startFrame),
                                         static_cast<uint64_t>(token.endFrame), payload->utteranceIndex,
                                         payload->resultIndex, token.arcId, word.graph, word.acoustic));
        if (phonemes) token.phonemes.push_back(spellPhonemes(word.transitionIds, *transitionPhoneMap_, *phoneTable_));
        if (token.arcEvent) continue;
        // An inserted word: described like the tokens of the nearest bin.
        std::vector<ConfusionNetworkArcEvent::Ptr> preceding;
        uint64_t binSize = 0;
        int32_t transducer = 0;
        if (n > 0) {
          const auto& bin = network[std::min(binOf[t], n - 1)];
          if (!bin.empty() && bin[0].arcEvent) {
            preceding = bin[0].arcEvent->precedingArcs();
            binSize = static_cast<uint64_t>(bin[0].arcEvent->arcsCountAsDouble());
            transducer = bin[0].arcEvent->isTransducerDecoder();
          }
        }
        int32_t subwords = 0;
        if (payload->subwordsByWordId) {
          const auto found = payload->subwordsByWordId->find(token.tokenId);
          if (found != payload->subwordsByWordId->end()) subwords = static_cast<int32_t>(found->second.size());
        }
        token.arcEvent = std::make_shared<ConfusionNetworkArcEvent>(
            static_cast<uint64_t>(token.startFrame), static_cast<uint64_t>(token.endFrame), payload->utteranceIndex,
            payload->resultIndex, token.arcId, token.tokenId, lookupTokenText(*tokenMap_, token.tokenId).first,
            token.posterior, std::move(preceding), binSize, word.graph, word.acoustic, subwords, transducer);
        postMetaDataEvent(*context_, token.arcEvent);
      }
      const auto first = static_cast<uint64_t>(tokens.front().startFrame);
      const auto last = static_cast<uint64_t>(tokens.back().endFrame);
      nbest->emplace_back(std::move(tokens), static_cast<float>(posterior));
      nbest->back().index = static_cast<uint32_t>(index);
      postMetaDataEvent(*context_, std::make_shared<NbestHypothesisGenerationEvent>(
                                       first, last, payload->utteranceIndex, payload->resultIndex, index, posterior,
                                       std::move(arcIds)));
      postMetaDataEvent(*context_, std::make_shared<NbestHypothesisLatticeScoreEvent>(
                                       first, last, low32(payload->utteranceIndex), low32(payload->resultIndex),
                                       index, path.graph, path.acoustic));
    }
  }
  const auto resultIndex = static_cast<int32_t>(payload->resultIndex);
  if (payload->resultType != ASR_PREVIEW) {
    KeyValueMetricsEvent<UInt64MetricValue>::Entries entries;
    entries.emplace_back("total_nbest_from_lattice", pathCount);
    entries.emplace_back("nbest_from_lattice_missing_in_cnet", missing);
    context_->add(boost::make_shared<KeyValueMetricsEvent<UInt64MetricValue>>(resultIndex, std::move(entries)));
  }
  payload->nbest.reset();
  emitNbestListEvent(context_, payload, tokenMap_, std::string(kName) + "_FinalLattice", maxCount_);
  payload->nbest = nbest;
  emitNbestListEvent(context_, payload, tokenMap_, kName, 1);
  if (payload->resultType != ASR_PREVIEW) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    context_->add(boost::make_shared<KeyValueMetricsEvent<UInt64MetricValue>>(
        resultIndex, "lattice_nbest_latency_msec", static_cast<unsigned long long>(elapsed)));
  }
  publish(payload);
}

}  // namespace ravix
