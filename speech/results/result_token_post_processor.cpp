/*
 * Runs the text of each hypothesis through a tokenizer and, where the text changes, replaces the
 * hypothesis's tokens by new ones. rewrite() joins the words into one string, maps each output
 * span back to the words it overlaps by byte range, and derives frames, phonemes and scores from
 * those words. Frames have to be settled before phonemes are shared, since their durations decide
 * the split. A hypothesis that cannot be handled is left as it was, and one whose text vanishes is
 * removed. process() then adds metrics, posts an n-best event and publishes the payload.
 */
#include "ravix/results/result_token_post_processor.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <utility>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/nbest_list_event.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// The symbol type of texts the post-processing made.
constexpr uint8_t kPostProcessedSymbol = 5;
// Marks an optional confidence that is missing while it is held in a plain float;
// presentUnlessAbsent() turns it back into an empty optional, so a real value of -1 would be lost.
constexpr float kAbsent = -1.0f;
constexpr uint64_t kPostProcessorLow32 = 0xffffffffu;

// The hypothesis's words with a separator token between each two, the
// words' text joined by single spaces, and each token's byte range in it.
struct Input {
  // The three vectors run in step, one entry per token. "ice cream" gives tokens for "ice", the
  // space and "cream", with spans [0,3), [3,4) and [4,9).
  std::vector<ResultToken> tokens;
  std::vector<bool> separator;
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  std::string text;
};

// One output token while it is being built.
struct Info {
  std::string text;
  std::vector<size_t> inputs;  // overlapped word tokens (no separators)
  boost::optional<PhonemeResult> phonemes;
  float negLogPosterior = 0.0f;
  float posterior = 0.0f;
  float confidence = 0.0f;
  float confidenceStable = kAbsent;
  float confidenceV2 = kAbsent;
  float start = 0.0f;
  float end = 0.0f;
  // These become flagA and flagB of the finished token. A start or end that is not exact was
  // estimated or moved.
  bool exactStart = false;
  bool exactEnd = false;
};

enum class Side { kStart, kEnd };
struct Boundary {
  size_t info;
  Side side;
};

// Empty unless both values are present, so a separator claims no confidence that one of its
// neighbours lacks.
boost::optional<float> minOf(const boost::optional<float>& a, const boost::optional<float>& b) {
  if (a && b) return std::min(*a, *b);
  return boost::none;
}

Input inputOf(const Hypothesis& hypothesis, const RuntimeSymbolTable& symbols) {
  Input in;
  for (const ResultToken& token : hypothesis.tokens) {
    // Tokens with id 0 or empty text add neither text nor separator, so the joined text has no
    // leading, trailing or double space from them.
    if (token.tokenId == 0) continue;
    const std::string word = symbols.findSymbol(token.tokenId).text;
    if (word.empty()) continue;
    if (!in.tokens.empty()) {
      const ResultToken& previous = in.tokens.back();
      // The separator starts as a copy of the word after it and so inherits its start frame, flags
      // and posterior. Its end is set to that start, which gives it no length and keeps the
      // sequence in order for validFrames().
      ResultToken separator = token;
      separator.tokenId = 0;
      separator.endFrame = separator.startFrame;
      separator.phonemes.clear();
      separator.confidence = std::min(previous.confidence, token.confidence);
      separator.confidenceStable = minOf(previous.confidenceStable, token.confidenceStable);
      separator.confidenceV2 = minOf(previous.confidenceV2, token.confidenceV2);
      in.spans.emplace_back(in.text.size(), in.text.size() + 1);
      in.text += ' ';
      in.tokens.push_back(std::move(separator));
      in.separator.push_back(true);
    }
    in.spans.emplace_back(in.text.size(), in.text.size() + word.size());
    in.text += word;
    in.tokens.push_back(token);
    in.separator.push_back(false);
  }
  return in;
}

// Timed words follow each other without overlap; untimed ones are all so.
bool validFrames(const std::vector<ResultToken>& tokens) {
  // The first word decides: a negative start means that the hypothesis is untimed, and then each
  // token must be. The list must not be empty.
  if (tokens.front().startFrame < 0) {
    return std::all_of(tokens.begin(), tokens.end(), [](const ResultToken& t) { return t.startFrame < 0; });
  }
  float previousEnd = 0.0f;
  for (const ResultToken& t : tokens) {
    // Gaps and touching words pass, overlaps do not: 0-10 then 10-25 is valid, 0-10 then 9-25 is
    // not.
    if (t.startFrame < previousEnd || t.endFrame < t.startFrame) return false;
    previousEnd = t.endFrame;
  }
  return true;
}

bool exactBoundaries(const std::vector<ResultToken>& tokens) {
  return std::all_of(tokens.begin(), tokens.end(), [](const ResultToken& t) { return t.flagA && t.flagB; });
}

// True for empty text as well, so such spans are dropped together with blank ones.
bool onlySpaces(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

bool ValidIndexIntervals(const std::vector<zarn::Span>& spans) {
  for (size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].start < 0 || spans[i].start > spans[i].end) return false;
    // Starts may be equal or rise but not fall back, which is what the forward-only cursor in
    // infosOf() relies on. Overlapping spans are allowed.
    if (i > 0 && spans[i].start < spans[i - 1].start) return false;
  }
  return true;
}

// The non-blank spans of the best tokenization; none when it gave none.
boost::optional<std::vector<zarn::Span>> keptSpans(zarn::Tokenizer& tokenizer, const std::string& text) {
  std::vector<zarn::ScoredSpans> tokenizations;
  tokenizer.Tokenize(text, &tokenizations);
  // Only the first tokenization is used.
  if (tokenizations.empty() || tokenizations.front().spans.empty()) {
    util::logMessage(util::LOG_ERROR, "Result token post-processing spans vector empty");
    return boost::none;
  }
  std::vector<zarn::Span> outTokensSpans;
  for (const zarn::Span& span : tokenizations.front().spans) {
    if (onlySpaces(span.text)) continue;
    if (span.text.find(' ') != std::string::npos) {
      util::logMessage(util::LOG_ERROR, "Result token post-processing span contains delimiter");
    }
    outTokensSpans.push_back(span);
  }
  RAVIX_ASSERT(ValidIndexIntervals(outTokensSpans));
  // May be an empty list when each span was blank. That differs from none: rewrite() removes the
  // hypothesis for the first and leaves it unchanged for the second.
  return outTokensSpans;
}

std::string joined(const std::vector<zarn::Span>& spans) {
  std::string text;
  for (const zarn::Span& span : spans) {
    if (!text.empty()) text += ' ';
    text += span.text;
  }
  return text;
}

// One info per non-empty span with the words it overlaps; the cursor only
// moves forward, as the spans are ordered.
std::vector<Info> infosOf(const std::vector<zarn::Span>& spans, const Input& in) {
  std::vector<Info> infos;
  size_t cursor = 0;
  for (const zarn::Span& span : spans) {
    // A span that covers no bytes overlaps no word and gets no output token.
    if (span.start >= span.end) continue;
    const auto outStart = static_cast<uint32_t>(span.start);
    const auto outEnd = static_cast<uint32_t>(span.end);
    while (cursor < in.spans.size() && in.spans[cursor].second <= outStart) ++cursor;
    Info info;
    info.text = span.text;
    // Scans ahead with its own index and leaves the cursor in place, so a word split over two
    // outputs is found by both. For "ice cream", one span [0,9) collects inputs 0 and 2 and passes
    // over the separator.
    for (size_t i = cursor; i < in.spans.size() && in.spans[i].first < outEnd; ++i) {
      if (!in.separator[i] && in.spans[i].second > outStart) info.inputs.push_back(i);
    }
    infos.push_back(std::move(info));
  }
  return infos;
}

const Info* earlierWithInputs(const std::vector<Info>& infos, size_t j) {
  // Walks from j - 1 down to 0; testing before the decrement keeps the unsigned index from
  // wrapping. Outputs that overlap no word are stepped over.
  for (size_t k = j; k-- > 0;) {
    if (!infos[k].inputs.empty()) return &infos[k];
  }
  return nullptr;
}

const Info* laterWithInputs(const std::vector<Info>& infos, size_t j) {
  for (size_t k = j + 1; k < infos.size(); ++k) {
    if (!infos[k].inputs.empty()) return &infos[k];
  }
  return nullptr;
}

// Each info's frames from its words; a boundary is exact unless a
// neighbouring output shares the word at it.
void placeBoundaries(std::vector<Info>& infos, const std::vector<ResultToken>& in) {
  // First estimate of the frames. Where one word is split, both parts get its whole range: a word
  // at 10-30 cut in two gives 10-30 twice, with the boundary between them inexact. settleFrames()
  // divides it later.
  const ResultToken& in0 = in.front();
  const ResultToken& inLast = in.back();
  const size_t n = infos.size();
  for (size_t j = 0; j < n; ++j) {
    Info& info = infos[j];
    // The first output starts with the first word and the last one ends with the last word,
    // whatever they overlap, so the outputs cover the whole hypothesis.
    if (j == 0) {
      info.exactStart = true;
      info.start = in0.startFrame;
    } else if (info.inputs.empty()) {
      // An output without words has no frames of its own. It is put at the very end, marked
      // inexact, and clamping later pulls it back between its neighbours.
      info.start = inLast.endFrame;
    } else {
      const Info* before = earlierWithInputs(infos, j);
      // Exact when the nearest earlier output with words ends in a different word; with no such
      // output the start stays inexact.
      info.exactStart = before != nullptr && before->inputs.back() != info.inputs.front();
      info.start = in[info.inputs.front()].startFrame;
    }
    if (j + 1 == n) {
      info.exactEnd = true;
      info.end = inLast.endFrame;
    } else if (info.inputs.empty()) {
      info.end = inLast.endFrame;
    } else {
      const Info* after = laterWithInputs(infos, j);
      info.exactEnd = after != nullptr && after->inputs.front() != info.inputs.back();
      info.end = in[info.inputs.back()].endFrame;
    }
  }
}

float& frameOf(Info& info, Side side) { return side == Side::kStart ? info.start : info.end; }

// Divides one span shared by every output of a stretch between an exact
// start and an exact end among them by their texts' byte lengths.
void shareSpan(std::vector<Info>& infos, const Boundary& from, const Boundary& to) {
  // Applies only to a stretch that runs from one output's start to a later output's end; a single
  // output already owns its span.
  if (from.side != Side::kStart || to.side != Side::kEnd || to.info == from.info) return;
  const float spanStart = infos[from.info].start;
  const float spanEnd = infos[from.info].end;
  if (!(spanStart < spanEnd)) return;
  size_t bytes = 0;
  for (size_t i = from.info; i <= to.info; ++i) {
    // Each output must still have the same range, and a mismatch returns before the loop below has
    // changed anything.
    if (infos[i].start != spanStart || infos[i].end != spanEnd) return;
    bytes += infos[i].text.size();
  }
  const float length = spanEnd - spanStart;
  const auto count = static_cast<float>(to.info - from.info + 1);
  float cursor = spanStart;
  for (size_t i = from.info; i <= to.info; ++i) {
    // Parts "do" and "n't" of a word at 10-30 have 2 and 3 bytes, so they get 10-18 and 18-30.
    // Without any bytes the shares are equal.
    const float share = bytes == 0 ? length / count : length * infos[i].text.size() / bytes;
    infos[i].start = cursor;
    // The last output takes the end itself, so rounding leaves no gap before it.
    infos[i].end = i == to.info ? spanEnd : std::min(cursor + share, spanEnd);
    cursor = infos[i].end;
  }
}

// Keeps the frames between two boundaries in order and within them; a
// frame moved is no longer exact.
void clampStretch(std::vector<Info>& infos, const Boundary& from, const Boundary& to) {
  const float lower = frameOf(infos[from.info], from.side);
  const float upper = frameOf(infos[to.info], to.side);
  // Bounds in the wrong order cannot hold anything, so the stretch is left as it is.
  if (upper < lower) return;
  // Each value may not fall below the one before it. Between 10 and 30, the values 10, 20, 15, 30
  // become 10, 20, 20, 30, and the third is marked inexact.
  float running = lower;
  const auto treat = [&](float& value, bool& exact) {
    if (value > upper) {
      value = upper;
      exact = false;
    } else if (value < running) {
      value = running;
      exact = false;
    }
    running = value;
  };
  for (size_t i = from.info; i <= to.info; ++i) {
    Info& info = infos[i];
    // When the stretch begins at an output's end, that output's start lies before it and must not
    // be touched; the next line does the same for the far side.
    if (!(i == from.info && from.side == Side::kEnd)) treat(info.start, info.exactStart);
    if (!(i == to.info && to.side == Side::kStart)) treat(info.end, info.exactEnd);
  }
}

// Turns the estimates into ordered frames. The outer ends are fixed first; then each exact
// boundary closes the stretch opened by the one before it, and the inexact frames in between are
// shared out or clamped.
void settleFrames(std::vector<Info>& infos, const std::vector<ResultToken>& in) {
  const ResultToken& in0 = in.front();
  const ResultToken& inLast = in.back();
  Info& first = infos.front();
  Info& last = infos.back();
  first.exactStart = last.exactEnd = true;
  if (in0.startFrame < 0) {
    // An untimed hypothesis stays untimed: its outputs all take the negative start of the first
    // word.
    for (Info& info : infos) info.start = info.end = in0.startFrame;
    return;
  }
  first.start = std::max(in0.startFrame, 0.0f);
  // Never before the first start, so the last pass below has bounds in the right order.
  last.end = std::max({inLast.endFrame, 0.0f, first.start});
  boost::optional<Boundary> previous;
  for (size_t i = 0; i < infos.size(); ++i) {
    for (Side side : {Side::kStart, Side::kEnd}) {
      if (!(side == Side::kStart ? infos[i].exactStart : infos[i].exactEnd)) continue;
      const Boundary boundary{i, side};
      if (previous) {
        // Sharing goes first because it needs the ranges still equal; clamping could already have
        // moved one.
        shareSpan(infos, *previous, boundary);
        clampStretch(infos, *previous, boundary);
      }
      previous = boundary;
    }
  }
  // A pass over the whole hypothesis restores the order where a stretch above was skipped for
  // reversed bounds.
  clampStretch(infos, {0, Side::kStart}, {infos.size() - 1, Side::kEnd});
  infos.front().exactStart = infos.back().exactEnd = true;
}

// The words' first pronunciations, split among the outputs of each run
// between exact boundaries by their durations.
void sharePhonemes(std::vector<Info>& infos, const std::vector<ResultToken>& in) {
  const bool any = std::any_of(in.begin(), in.end(), [](const ResultToken& t) { return !t.phonemes.empty(); });
  // With no phonemes on any word the outputs stay unset and their tokens get none; otherwise the
  // last loop gives each output at least an empty result.
  if (!any) return;
  // A run is a group of outputs that share words, so its phonemes can only be divided within the
  // group. It ends where either side of a boundary is exact.
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < infos.size(); ++i) {
    const size_t first = i;
    while (i + 1 < infos.size() && !infos[i].exactEnd && !infos[i + 1].exactStart) ++i;
    runs.emplace_back(first, i);
  }
  // Index of the first word not yet given to a run, so that no word's phonemes are used twice.
  size_t owned = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    size_t stop = in.size();
    if (r + 1 < runs.size()) {
      // A run's words reach up to the first word of the next output that has any, starting from
      // the next run. If there is none, the run takes all that remain.
      for (size_t k = runs[r + 1].first; k < infos.size(); ++k) {
        if (infos[k].inputs.empty()) continue;
        stop = infos[k].inputs.front();
        break;
      }
    }
    PhonemeResult combined;
    bool found = false;
    for (size_t t = owned; t < stop; ++t) {
      if (in[t].phonemes.empty()) continue;
      combined.append(in[t].phonemes.front());
      found = true;
    }
    owned = std::max(owned, stop);
    if (!found) continue;
    std::vector<uint32_t> durations;
    for (size_t i = runs[r].first; i <= runs[r].second; ++i) {
      const float duration = infos[i].end - infos[i].start;
      // Frames are cut to whole numbers, 7.9 to 7, and an output of no length gets 0.
      durations.push_back(duration > 0 ? static_cast<uint32_t>(duration) : 0u);
    }
    std::vector<PhonemeResult> parts = combined.split(durations);
    // Part k belongs to the k-th output of the run, so split() must return a part for each
    // duration passed in.
    for (size_t i = runs[r].first; i <= runs[r].second; ++i) infos[i].phonemes = parts[i - runs[r].first];
  }
  for (Info& info : infos) {
    if (!info.phonemes) info.phonemes = PhonemeResult();
  }
}

float minimumOf(const Info& info, const std::vector<ResultToken>& in, const boost::optional<float> ResultToken::*field) {
  // The first word decides whether the output has this confidence at all; later words without one
  // are skipped. Values 0.8, none, 0.6 give 0.6, but none, 0.8 gives kAbsent. The output must
  // overlap at least one word.
  if (!(in[info.inputs.front()].*field)) return kAbsent;
  float least = kAbsent;
  for (size_t i : info.inputs) {
    const boost::optional<float>& value = in[i].*field;
    if (value && (least == kAbsent || *value < least)) least = *value;
  }
  return least;
}

void score(Info& info, const std::vector<ResultToken>& in) {
  if (info.inputs.empty()) {
    // An output without words keeps 0 for its main scores. Its optional ones are 0 too where the
    // first word has them, so they are present or missing as in the input.
    info.confidenceStable = in.front().confidenceStable ? 0.0f : kAbsent;
    info.confidenceV2 = in.front().confidenceV2 ? 0.0f : kAbsent;
    return;
  }
  const ResultToken& first = in[info.inputs.front()];
  info.confidence = first.confidence;
  info.posterior = first.posterior;
  info.negLogPosterior = first.negLogPosterior;
  // The output is rated by its weakest word: the lowest confidence and posterior and the highest
  // negative log posterior.
  for (size_t i : info.inputs) {
    info.confidence = std::min(info.confidence, in[i].confidence);
    info.posterior = std::min(info.posterior, in[i].posterior);
    info.negLogPosterior = std::max(info.negLogPosterior, in[i].negLogPosterior);
  }
  info.confidenceStable = minimumOf(info, in, &ResultToken::confidenceStable);
  info.confidenceV2 = minimumOf(info, in, &ResultToken::confidenceV2);
}

boost::optional<float> presentUnlessAbsent(float value) {
  if (value == kAbsent) return boost::none;
  return value;
}

}  // namespace

ResultTokenPostProcessor::ResultTokenPostProcessor(std::shared_ptr<RuntimeSymbolTable> outputSymbolTable,
                                                   boost::shared_ptr<zarn::Tokenizer> tokenizer,
                                                   std::shared_ptr<RecognitionContext> context)
    : Processor(kName, context), mOutputSymbolTable(std::move(outputSymbolTable)), mTokenizer(std::move(tokenizer)) {
  // The context is copied into the base class and not moved, so that it can still be checked here.
  if (!mOutputSymbolTable) RAVIX_THROW_AT("assertion \"mOutputSymbolTable != __null\" failed");
  if (!mTokenizer) RAVIX_THROW_AT("assertion \"tokenizer != __null\" failed");
  if (!context) RAVIX_THROW_AT("assertion \"context != __null\" failed");
  // Built over the same table that rewrite() adds its texts to, for use by the n-best event.
  tokens_ = std::make_shared<ID2TokenMap>(mOutputSymbolTable);
}

void ResultTokenPostProcessor::process(LargeVocabResultPayloadPtr payload) {
  util::Stopwatch stopwatch(true);
  uint64_t modified = 0, removed = 0, inexact = 0;
  if (payload->nbest) {
    // A new list rather than a changed one: earlier stages may share it.
    auto rewritten = boost::make_shared<std::vector<Hypothesis>>();
    for (const Hypothesis& original : *payload->nbest) {
      Hypothesis hypothesis = original;
      // Inside the switch, `continue` goes to the next hypothesis without storing this one, while
      // `break` falls through to the push below.
      switch (rewrite(hypothesis, inexact)) {
        case Outcome::kRemoved:
          ++removed;
          continue;
        case Outcome::kModified:
          ++modified;
          break;
        case Outcome::kUnchanged:
          break;
      }
      rewritten->push_back(std::move(hypothesis));
    }
    payload->nbest = rewritten;
  }
  // Previews are rewritten like other results but add no metrics. The counts cover this payload
  // alone, and the latency is read before the event is built.
  if (payload->resultType != ASR_PREVIEW) {
    // Keeps the low 32 bits of the result index: 4294967303 becomes 7.
    const auto index = static_cast<int32_t>(payload->resultIndex & kPostProcessorLow32);
    const std::pair<const char*, uint64_t> counts[] = {
        {"result_token_post_processor_hypotheses_modified_count", modified},
        {"result_token_post_processor_hypotheses_removed_count", removed},
        {"result_token_post_processor_inexact_token_boundaries_count", inexact},
        {"result_token_post_processor_latency_msec", stopwatch.elapsedMsec()},
    };
    for (const auto& count : counts) {
      getContext()->add(boost::make_shared<KeyValueMetricsEvent<IntMetricValue>>(
          index, count.first, IntMetricValue(static_cast<int>(count.second))));
    }
  }
  // Comes after the list was replaced, so the event shows the rewritten words. The count of 1
  // matters only when there is no list and a lattice is used.
  emitNbestListEvent(getContext(), payload, tokens_, kName, 1);
  publish(payload);
}

// Returns before changing the hypothesis whenever the answer is kUnchanged. `inexact` is added to
// and not reset, so it sums over the hypotheses of a payload.
ResultTokenPostProcessor::Outcome ResultTokenPostProcessor::rewrite(Hypothesis& hypothesis, uint64_t& inexact) const {
  if (hypothesis.tokens.empty()) return Outcome::kUnchanged;
  const Input in = inputOf(hypothesis, *mOutputSymbolTable);
  const std::vector<ResultToken>& inTokens = in.tokens;
  const std::string& inText = in.text;
  if (inTokens.empty()) return Outcome::kUnchanged;
  if (!validFrames(inTokens)) {
    util::logMessage(util::LOG_ERROR, "Result token post-processing detected invalid frame numbers, skipping");
    return Outcome::kUnchanged;
  }
  if (!exactBoundaries(inTokens)) {
    util::logMessage(util::LOG_ERROR, "Result token post-processing detected inexact frame boundaries, skipping");
    return Outcome::kUnchanged;
  }
  const boost::optional<std::vector<zarn::Span>> spans = keptSpans(*mTokenizer, inText);
  if (!spans) return Outcome::kUnchanged;
  const std::string outText = joined(*spans);
  // Equal text keeps the original tokens, including those that inputOf() left out.
  if (outText == inText) return Outcome::kUnchanged;
  if (outText.empty()) {
    hypothesis.tokens.clear();
    return Outcome::kRemoved;
  }
  std::vector<Info> outTokensInfo = infosOf(*spans, in);
  RAVIX_ASSERT(!inTokens.empty());
  RAVIX_ASSERT(!inText.empty());
  RAVIX_ASSERT(!outText.empty());
  RAVIX_ASSERT(!outTokensInfo.empty());
  // The order matters: the first call sets rough frames and exact marks, the second makes them
  // final, and the third reads both to form runs and durations.
  placeBoundaries(outTokensInfo, inTokens);
  settleFrames(outTokensInfo, inTokens);
  sharePhonemes(outTokensInfo, inTokens);
  std::vector<ResultToken> tokens;
  for (Info& info : outTokensInfo) {
    score(info, inTokens);
    ResultToken token;
    // The id comes from the output symbol table, with the symbol type that marks texts made here.
    token.tokenId = static_cast<int32_t>(mOutputSymbolTable->addOovSymbol(info.text, kPostProcessedSymbol));
    // Numbers the new tokens 0, 1, 2 by position; the arc ids of the replaced words are not
    // carried over.
    token.arcId = tokens.size();
    token.negLogPosterior = info.negLogPosterior;
    token.posterior = info.posterior;
    token.startFrame = info.start;
    token.endFrame = info.end;
    token.confidence = info.confidence;
    token.confidenceStable = presentUnlessAbsent(info.confidenceStable);
    token.confidenceV2 = presentUnlessAbsent(info.confidenceV2);
    if (info.phonemes) token.phonemes.push_back(*info.phonemes);
    token.flagA = info.exactStart;
    token.flagB = info.exactEnd;
    // Adds 0, 1 or 2 for each token, one for each boundary that is not exact.
    inexact += (token.flagA ? 0 : 1) + (token.flagB ? 0 : 1);
    tokens.push_back(std::move(token));
  }
  hypothesis.tokens = std::move(tokens);
  return Outcome::kModified;
}

}  // namespace ravix
