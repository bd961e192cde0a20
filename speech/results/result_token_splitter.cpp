/*
 * Rewrites n-best hypotheses so that a token whose text contains the delimiter becomes several
 * tokens, one per non-empty piece, or disappears when its text is nothing but delimiters. process
 * edits the payload in place, gathers the split and removed counts over its hypotheses, reports
 * them for results that are not previews, and then publishes the payload. Pieces that the shared
 * vocabulary lacks are added to it, so handling a result can grow that table.
 */
#include "ravix/results/result_token_splitter.h"

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr const char kResultTokenSplitterSource[] = "results/result_token_splitter";
constexpr int kDelimiterLine = 22;
constexpr uint8_t kInternallyGeneratedOov = 5;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationBits = 0x80;
constexpr const char kSplitKey[] = "result_token_splitter_tokens_split_count";
constexpr const char kRemovedKey[] = "result_token_splitter_tokens_removed_count";

// The non-empty pieces of `text` between occurrences of `delimiter`.
std::vector<std::string> piecesOf(const std::string& text, const std::string& delimiter) {
  // A text shorter than the delimiter cannot contain it and comes back whole, even when it is
  // empty.
  if (delimiter.size() > text.size()) return {text};
  std::vector<std::string> pieces;
  size_t position = 0;
  // The search resumes just past each match, so an empty delimiter would loop forever; the
  // constructor rules that out. With delimiter "_", the text "_a__b" gives "a" and "b", because
  // the leading and doubled delimiters leave zero-length pieces that are skipped.
  for (size_t found = text.find(delimiter); found != std::string::npos; found = text.find(delimiter, position)) {
    if (found > position) pieces.push_back(text.substr(position, found - position));
    position = found + delimiter.size();
  }
  if (position < text.size()) pieces.push_back(text.substr(position));
  return pieces;
}

int32_t labelOf(RuntimeSymbolTable& vocabulary, const std::string& text) {
  const int64_t known = vocabulary.Find(text);
  if (known != fst::kNoSymbol) return static_cast<int32_t>(known);
  return static_cast<int32_t>(vocabulary.addOovSymbol(text, kInternallyGeneratedOov));
}

}  // namespace

// Counts UTF-8 code points by skipping continuation bytes, whose top two bits are 10. A two-byte
// "é" therefore counts once.
size_t utf8CharacterCount(const std::string& text) {
  size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & kContinuationMask) != kContinuationBits) ++count;
  }
  return count;
}

ResultTokenSplitter::ResultTokenSplitter(std::shared_ptr<RuntimeSymbolTable> vocabulary, std::string delimiter)
    : Processor("ResultTokenSplitter", makeDefaultRecognitionContext()),
      mVocabulary(std::move(vocabulary)),
      mDelimiter(std::move(delimiter)) {
  // The test reads the member because the parameter has already been moved from.
  if (mDelimiter.empty())
    throwRuntimeErrorAt("assertion \"!delimiter.empty()\" failed", kResultTokenSplitterSource, kDelimiterLine);
  if (!mVocabulary) throw std::invalid_argument("A result token splitter needs a vocabulary");
}

void ResultTokenSplitter::process(LargeVocabResultPayloadPtr payload) {
  Counts counts;
  if (payload->nbest) {
    for (Hypothesis& hypothesis : *payload->nbest) splitHypothesis(hypothesis, counts);
  }
  // Previews are split as well but not counted. The report has to come before publish, which takes
  // the payload away.
  if (payload->resultType != ASR_PREVIEW) reportMetrics(*payload, counts);
  publish(std::move(payload));
}

// The first pass only reads the tokens and prepares replacements; the second moves tokens into a
// new list. Although const, this can add symbols to the vocabulary through labelOf.
void ResultTokenSplitter::splitHypothesis(Hypothesis& hypothesis, Counts& counts) const {
  // Per original token: its pieces, or none when it is kept as it is.
  std::vector<boost::optional<std::vector<ResultToken>>> replacements(hypothesis.tokens.size());
  bool anySplit = false;
  for (size_t i = 0; i < hypothesis.tokens.size(); ++i) {
    const ResultToken& token = hypothesis.tokens[i];
    if (token.tokenId == 0) continue;
    const std::string text = mVocabulary->findSymbol(token.tokenId).text;
    if (text.empty()) continue;
    const std::vector<std::string> pieces = piecesOf(text, mDelimiter);
    // A single piece proves nothing by itself: "_a" also gives one piece, but a shorter one, and
    // must still be replaced.
    if (pieces.size() == 1 && pieces.front().size() == text.size()) continue;
    anySplit = true;
    // An engaged but empty vector marks a token for removal, whereas an unset optional means that
    // it is kept.
    replacements[i] = std::vector<ResultToken>();
    std::vector<ResultToken>& made = *replacements[i];
    const float duration = token.endFrame - token.startFrame;
    const auto total = static_cast<float>(utf8CharacterCount(text));
    float start = token.startFrame;
    for (size_t j = 0; j < pieces.size(); ++j) {
      // Frames are shared out by character count, with the delimiters included in the total. For
      // "ab_c" over frames 10 to 18, "ab" gets 10 to 14, and "c" would end at 16 but is stretched
      // to 18 as the last piece.
      float end = start + duration / total * static_cast<float>(utf8CharacterCount(pieces[j]));
      if (end > token.endFrame || j + 1 == pieces.size()) end = token.endFrame;
      ResultToken piece;
      piece.arcId = 0;
      piece.tokenId = labelOf(*mVocabulary, pieces[j]);
      // Scores are copied whole to each piece, not divided among them.
      piece.negLogPosterior = token.negLogPosterior;
      piece.posterior = token.posterior;
      piece.confidence = token.confidence;
      piece.confidenceStable = token.confidenceStable;
      piece.confidenceV2 = token.confidenceV2;
      piece.startFrame = start;
      piece.endFrame = end;
      piece.flagA = true;
      piece.flagB = true;
      made.push_back(std::move(piece));
      start = end;
    }
  }
  if (!anySplit) return;
  std::vector<ResultToken> rebuilt;
  for (size_t i = 0; i < hypothesis.tokens.size(); ++i) {
    if (!replacements[i]) {
      rebuilt.push_back(std::move(hypothesis.tokens[i]));
      continue;
    }
    if (replacements[i]->empty()) {
      ++counts.removed;
      continue;
    }
    ++counts.split;
    for (ResultToken& piece : *replacements[i]) rebuilt.push_back(std::move(piece));
  }
  // Splits and removals shift positions, so arc ids are renumbered throughout, including those of
  // tokens kept as they were.
  for (size_t position = 0; position < rebuilt.size(); ++position) rebuilt[position].arcId = position;
  hypothesis.tokens = std::move(rebuilt);
}

void ResultTokenSplitter::reportMetrics(const LargeVocabResultPayload& result, const Counts& counts) const {
  const auto index = static_cast<int32_t>(static_cast<uint32_t>(result.resultIndex));
  getContext()->add(boost::make_shared<const KeyValueMetricsEvent<IntMetricValue>>(index, kSplitKey, counts.split));
  getContext()->add(
      boost::make_shared<const KeyValueMetricsEvent<IntMetricValue>>(index, kRemovedKey, counts.removed));
}

}  // namespace ravix
