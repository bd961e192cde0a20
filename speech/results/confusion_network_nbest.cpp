/*
 * Derives n-best results from a payload's confusion network in two independent ways. The first
 * processor walks the combinations of one alternative per bin from the cheapest up, turns each
 * into a hypothesis with a posterior, posts events about it and stores the list in the payload.
 * The second leaves combinations alone and keeps a sorted, shortened copy of each bin. Both
 * require the network to be present, and both publish the same payload they were given.
 */
#include "ravix/results/confusion_network_nbest.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>

#include "ravix/results/meta_data_events.h"
#include "ravix/results/nbest_list_event.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Bins = std::vector<std::vector<ResultToken>>;

// The choice must hold one valid index per bin. The sum is taken afresh in bin order, so a
// choice's cost does not depend on which neighbour led to it.
float costOf(const Bins& bins, const std::vector<uint32_t>& choice) {
  float cost = 0.0f;
  for (size_t b = 0; b < bins.size(); ++b) cost += bins[b][choice[b]].negLogPosterior;
  return cost;
}

struct Enumerated {
  double cost = 0.0;
  std::vector<ResultToken> tokens;
  uint64_t firstFrame = 0;
  uint64_t lastFrame = 0;
};

// Sums the cost again in double for the posterior; the float cost of costOf serves only to rank
// the candidates.
Enumerated hypothesisOf(const Bins& bins, const std::vector<uint32_t>& choice) {
  Enumerated out;
  for (size_t b = 0; b < bins.size(); ++b) {
    const ResultToken& token = bins[b][choice[b]];
    out.tokens.push_back(token);
    out.cost += token.negLogPosterior;
    const auto start = static_cast<uint64_t>(token.startFrame);
    const auto end = static_cast<uint64_t>(token.endFrame);
    // The first token sets both bounds, since the default 0 would otherwise win every minimum.
    // Tokens spanning 12 to 20 and 18 to 30 give frames 12 to 30.
    if (b == 0) {
      out.firstFrame = start;
      out.lastFrame = end;
    } else {
      out.firstFrame = std::min(out.firstFrame, start);
      out.lastFrame = std::max(out.lastFrame, end);
    }
  }
  return out;
}

}  // namespace

bool NbestCandidateOrder::operator()(const NbestCandidate& a, const NbestCandidate& b) const {
  // This test must come first: equal choices count as equivalent even when their costs differ.
  if (a.choice == b.choice) return false;
  if (a.cost != b.cost) return a.cost < b.cost;
  return a.choice < b.choice;
}

// Starts from the first alternative of each bin and expands a candidate by moving one bin to its
// next alternative. With bin costs {0.1, 0.9} and {0.2, 0.4}, choice [0,0] costs 0.3 and adds
// [1,0] at 1.1 and [0,1] at 0.5; the output continues [0,1], [1,0], [1,1]. Without bins, the
// single result is the empty choice at cost 0.
std::vector<NbestCandidate> enumerateBestChoices(const Bins& bins, int32_t maxCount) {
  std::vector<NbestCandidate> out;
  if (maxCount <= 0) return out;
  // An empty bin offers nothing to choose: no hypothesis goes through it.
  for (const auto& bin : bins) {
    if (bin.empty()) return out;
  }
  std::set<NbestCandidate, NbestCandidateOrder> candidates;
  // Choices already inserted; the set's order alone cannot tell equal
  // choices of different float sums apart.
  std::set<std::vector<uint32_t>> seen;
  NbestCandidate seed{0.0f, std::vector<uint32_t>(bins.size(), 0)};
  seed.cost = costOf(bins, seed.choice);
  seen.insert(seed.choice);
  candidates.insert(seed);
  int32_t remaining = maxCount;
  // The set grows during this walk, which is allowed because std::set insertion keeps iterators
  // valid. Best-first bins make a successor no cheaper than its parent, so it sorts behind
  // current; one sorted before it would never be visited.
  for (auto current = candidates.begin(); current != candidates.end() && remaining > 0; ++current) {
    out.push_back(*current);
    // The last wanted candidate is not expanded, as its successors could not be output any more.
    const bool wantsMore = remaining-- != 1;
    if (!wantsMore) continue;
    for (size_t j = 0; j < bins.size(); ++j) {
      if (current->choice[j] + 1 >= bins[j].size()) continue;
      NbestCandidate next{0.0f, current->choice};
      ++next.choice[j];
      if (!seen.insert(next.choice).second) continue;
      next.cost = costOf(bins, next.choice);
      candidates.insert(next);
    }
  }
  return out;
}

ConfusionNetwork2NBestWordIDVectorsProcessor::ConfusionNetwork2NBestWordIDVectorsProcessor(
    int32_t maxCount, std::shared_ptr<RecognitionContext> context, std::shared_ptr<ID2TokenMap> tokenMap)
    : Processor(kName, std::move(context)), maxCount_(maxCount), tokenMap_(std::move(tokenMap)) {}

void ConfusionNetwork2NBestWordIDVectorsProcessor::process(LargeVocabResultPayloadPtr payload) {
  util::logMessage(util::LOG_DEBUG, "Generating n-best from confusion network");
  RAVIX_ASSERT(payload->confusionNetwork);
  const Bins& bins = *payload->confusionNetwork;
  auto nbest = boost::make_shared<std::vector<Hypothesis>>();
  // A negative count is raised to 0, because converted to an unsigned size it would become a huge
  // reservation.
  nbest->reserve(std::max(maxCount_, 0));
  for (const NbestCandidate& candidate : enumerateBestChoices(bins, maxCount_)) {
    Enumerated hypothesis = hypothesisOf(bins, candidate.choice);
    const auto index = static_cast<int32_t>(nbest->size());
    // Costs are negative log posteriors, so the negated sum gives the product of the token
    // posteriors: 0.1 + 0.2 yields exp(-0.3), about 0.74.
    const double posterior = std::exp(-hypothesis.cost);
    // The arc ids have to be collected before the tokens are moved into the hypothesis below.
    std::vector<uint64_t> arcIds;
    for (const ResultToken& token : hypothesis.tokens) arcIds.push_back(token.arcId);
    nbest->emplace_back(std::move(hypothesis.tokens), static_cast<float>(posterior));
    nbest->back().index = static_cast<uint32_t>(index);
    postMetaDataEvent(*context_, std::make_shared<NbestHypothesisGenerationEvent>(
                                     hypothesis.firstFrame, hypothesis.lastFrame, payload->utteranceIndex,
                                     payload->resultIndex, index, posterior, std::move(arcIds)));
  }
  // The order matters: the first list event is emitted while the payload has no n-best list, so an
  // earlier stage's list cannot show up in it, and the second after the new list is attached.
  payload->nbest.reset();
  emitNbestListEvent(context_, payload, tokenMap_, std::string(kName) + "_FinalLattice", maxCount_);
  payload->nbest = nbest;
  emitNbestListEvent(context_, payload, tokenMap_, kName, 1);
  publish(payload);
}

ConfusionNetwork2NBestTokenListProcessor::ConfusionNetwork2NBestTokenListProcessor(
    int32_t maxCount, std::shared_ptr<RecognitionContext> context, std::shared_ptr<ID2TokenMap> tokenMap)
    : Processor(kName, std::move(context)), maxCount_(maxCount), tokenMap_(std::move(tokenMap)) {}

void ConfusionNetwork2NBestTokenListProcessor::process(LargeVocabResultPayloadPtr payload) {
  util::logMessage(util::LOG_DEBUG, "Generating n-best token list from confusion network");
  RAVIX_ASSERT(payload->confusionNetwork);
  auto lists = boost::make_shared<Bins>();
  const size_t keep = static_cast<size_t>(std::max(maxCount_, 0));
  for (const auto& bin : *payload->confusionNetwork) {
    // Sorting works on a copy, so the payload's confusion network keeps its order; tokens that
    // compare equal stay in their original sequence.
    std::vector<ResultToken> sorted(bin);
    std::stable_sort(sorted.begin(), sorted.end(), tokenOrder);
    // The size check keeps resize from padding a short bin with default tokens. With a count of 0
    // each list is empty, but there is still one per bin.
    if (sorted.size() > keep) sorted.resize(keep);
    lists->push_back(std::move(sorted));
  }
  payload->nbestTokenLists = lists;
  publish(payload);
}

}  // namespace ravix
