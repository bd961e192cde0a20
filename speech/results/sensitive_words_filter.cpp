/*
 * Drops n-best hypotheses that the sensitive-words FST does not accept, so that FST has to
 * describe what may pass. process turns each hypothesis into a linear acceptor, composes it with
 * the FST and keeps it if a complete path survives; a rejected one is reported through a metadata
 * event and a debug log. The reject count and the n-best list event then go to the recognition
 * context, and the payload is published. Previews and payloads without an n-best list pass
 * straight through.
 */
#include "ravix/results/sensitive_words_filter.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fst/adapt/openfst.h"
#include "fst/adapt/threshold_compose_filter.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/nbest_list_event.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char kSensitiveWordsFilterSource[] = "results/sensitive_words_filter";
constexpr int kFstLine = 123;
constexpr int kSymbolsLine = 124;
constexpr const char kName[] = "SensitiveWordsFilter";
constexpr const char kRejectKey[] = "sensitive_word_hyp_reject_count";
constexpr const char kRho[] = "<rho>";
constexpr int32_t kNbestEventCount = 1;

using AcceptorMatcher = fst::SortedMatcher<fst::StdFst>;
using FilterMatcher = fst::RhoMatcher<fst::SortedMatcher<fst::StdFst>>;
using Filter = fst::ThresholdComposeFilter<AcceptorMatcher, FilterMatcher>;
using Options = fst::ComposeFstImplOptions<AcceptorMatcher, FilterMatcher, Filter>;

// Checks the range and returns its start in one expression, so it can run in the base-class
// initialiser and throw before the event exists. Equal bounds pass, as with the 0 and 0 of a
// hypothesis without tokens.
uint64_t checkedSpan(int64_t start, int64_t end) {
  if (static_cast<uint64_t>(end) < static_cast<uint64_t>(start)) {
    throw std::runtime_error("Cannot construct a Range with invalid range start: " + std::to_string(start) +
                             " end: " + std::to_string(end));
  }
  return static_cast<uint64_t>(start);
}

}  // namespace

NBestHypothesisFilterEvent::NBestHypothesisFilterEvent(int64_t start, int64_t end, uint64_t utterance,
                                                       uint64_t result, int32_t nbest)
    : NBestHypothesisEvent(checkedSpan(start, end), static_cast<uint64_t>(end), low32(utterance), low32(result),
                           nbest) {}

// The base class is given a default context, while this class sends its metrics and events to
// mRecognitionContext.
SensitiveWordsFilter::SensitiveWordsFilter(std::shared_ptr<const fst::StdFst> sensitiveWordsFst,
                                           std::shared_ptr<RuntimeSymbolTable> outputSymbolTable,
                                           std::shared_ptr<RecognitionContext> context)
    : Processor(kName, makeDefaultRecognitionContext()),
      mSensitiveWordsFst(std::move(sensitiveWordsFst)),
      mOutputSymbolTable(std::move(outputSymbolTable)),
      mRecognitionContext(std::move(context)) {
  if (!mSensitiveWordsFst)
    throwRuntimeErrorAt("assertion \"mSensitiveWordsFst\" failed", kSensitiveWordsFilterSource, kFstLine);
  if (!mOutputSymbolTable)
    throwRuntimeErrorAt("assertion \"mOutputSymbolTable\" failed", kSensitiveWordsFilterSource, kSymbolsLine);
  if (!mRecognitionContext) throw std::invalid_argument("A sensitive words filter needs a recognition context");
  mTokens = std::make_shared<const ID2TokenMap>(mOutputSymbolTable);
}

void SensitiveWordsFilter::process(LargeVocabResultPayloadPtr payload) {
  if (payload->resultType == ASR_PREVIEW || !payload->nbest) {
    publish(std::move(payload));
    return;
  }
  int32_t rejected = 0;
  // Survivors keep their order and their index values. If none survive, an empty list is still
  // published.
  std::vector<Hypothesis> kept;
  for (const Hypothesis& hypothesis : *payload->nbest) {
    if (accepts(hypothesis)) {
      kept.push_back(hypothesis);
      continue;
    }
    reportRejection(*payload, hypothesis);
    ++rejected;
  }
  const auto index = static_cast<int32_t>(static_cast<uint32_t>(payload->resultIndex));
  // The count is sent even when it is zero.
  mRecognitionContext->add(boost::make_shared<const KeyValueMetricsEvent<IntMetricValue>>(index, kRejectKey, rejected));
  *payload->nbest = std::move(kept);
  // This has to follow the replacement of the list to work on the filtered one, and to precede
  // publish, which takes the payload away.
  emitNbestListEvent(mRecognitionContext, payload, mTokens, kName, kNbestEventCount);
  publish(std::move(payload));
}

bool SensitiveWordsFilter::accepts(const Hypothesis& hypothesis) const {
  const fst::SymbolTable* symbols = mSensitiveWordsFst->InputSymbols();
  // Words are looked up by text because the output table and the FST may number them differently.
  const auto labelOf = [symbols](const std::string& text) { return symbols ? symbols->Find(text) : fst::kNoSymbol; };
  fst::StdVectorFst acceptor;
  int last = acceptor.AddState();
  acceptor.SetStart(last);
  for (const ResultToken& token : hypothesis.tokens) {
    const int64_t label = labelOf(mOutputSymbolTable->findSymbol(token.tokenId).text);
    // Words without a label in the FST's table are left out of the acceptor, as is label 0, which
    // is epsilon in OpenFst. Labels 7, none and 9 therefore read as 7 9.
    if (label == fst::kNoSymbol || label == 0) continue;
    const int next = acceptor.AddState();
    // The posterior becomes a tropical cost: 1 costs 0, and 0.5 costs about 0.69.
    acceptor.AddArc(last, fst::StdArc(label, label, -std::log(token.posterior), next));
    last = next;
  }
  acceptor.SetInputSymbols(symbols);
  acceptor.SetOutputSymbols(symbols);
  // If no word was added, the start state is also the final one, and the hypothesis passes only if
  // the FST accepts the empty sequence.
  acceptor.SetFinal(last, fst::TropicalWeight::One());

  // A rho arc matches labels that have no arc of their own at that state.
  const int64_t rho = labelOf(kRho);
  Options options;
  options.matcher1 = new AcceptorMatcher(acceptor, fst::MATCH_OUTPUT);
  const int64_t rhoLabel = rho == fst::kNoSymbol ? fst::kNoLabel : rho;  // none: plain matching
  // The sorted matcher searches by label, so the FST's arcs must be sorted on the input side. The
  // acceptor has at most one arc per state and needs no sorting.
  options.matcher2 = new FilterMatcher(*mSensitiveWordsFst, fst::MATCH_INPUT, rhoLabel);
  const fst::ComposeFst<fst::StdArc> composed(acceptor, *mSensitiveWordsFst, options);
  fst::StdVectorFst expanded(composed);
  fst::Connect(&expanded);
  // Connect removes states that lie on no path from start to final, so a state left over means
  // that an accepting path exists.
  return expanded.NumStates() > 0;
}

void SensitiveWordsFilter::reportRejection(const LargeVocabResultPayload& result, const Hypothesis& hypothesis) const {
  const auto& tokens = hypothesis.tokens;
  // A hypothesis without words spans no frames.
  const int64_t start = tokens.empty() ? 0 : static_cast<int64_t>(tokens.front().startFrame);
  // Times are cut to whole frames. An end before the start makes the event's constructor throw, so
  // tokens are expected in time order.
  const int64_t end = tokens.empty() ? 0 : static_cast<int64_t>(tokens.back().endFrame);
  postMetaDataEvent(*mRecognitionContext, std::make_shared<const NBestHypothesisFilterEvent>(
                                              start, end, result.utteranceIndex, result.resultIndex,
                                              static_cast<int32_t>(hypothesis.index)));
  util::logMessage(util::LOG_DEBUG, "n best hypothesis index [" + std::to_string(hypothesis.index) +
                                        "] of utterance id [" + std::to_string(result.utteranceIndex) +
                                        "] is rejected by red/sensitive word filtering");
}

}  // namespace ravix
