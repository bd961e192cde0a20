// The second half of a hypothesis's alignment: its best path word-aligned
// and read back into token times, phonemes and the per-frame phones.
#include <algorithm>
#include <boost/make_shared.hpp>

#include "kaldi/lat/word-align-lattice-lexicon.h"
#include "ravix/decoder/forced_alignment_processor.h"
#include "ravix/fstext/dynamic_lexicon_info.h"
#include "ravix/fstext/prons.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/results/token_alignment_processor.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Every hypothesis's own pronunciations: one entry per word token, an empty
// pronunciation for a token without phonemes; a token with a symbol the
// table lacks gets none.
srgs::PronsDict::LabelledPronunciations customPronunciations(const Hypothesis& hypothesis,
                                                            const fst::SymbolTable& symbols,
                                                            const std::string& description) {
  srgs::PronsDict::LabelledPronunciations custom;
  for (const auto& token : hypothesis.tokens) {
    if (token.tokenId == 0) continue;
    std::vector<srgs::Pronunciation> prons;
    // The single empty pronunciation lets the lexicon hold a word without phonemes, which the
    // search graph crosses by an epsilon.
    if (token.phonemes.empty()) prons.emplace_back();
    bool complete = true;
    for (const auto& result : token.phonemes) {
      srgs::Pronunciation pron;
      for (const auto& symbol : result.symbols()) {
        const int64_t label = symbols.Find(symbol);
        if (label == fst::kNoSymbol) {
          util::logMessage(util::LOG_ERROR, "No label found for phoneme symbol " + symbol +
                                                ", unable to add custom pron in non-final case for " + description);
          complete = false;
          break;
        }
        pron.emplace_back(symbol, static_cast<int32_t>(label));
      }
      // One unknown symbol drops the whole token, including the pronunciations already gathered
      // for it; the other tokens are still added.
      if (!complete) break;
      prons.push_back(std::move(pron));
    }
    if (complete) custom.emplace_back(token.tokenId, std::move(prons));
  }
  return custom;
}

// The state's first arc, or none; `branching` when it has more.
const kaldi::CompactLatticeArc* firstArcOf(const kaldi::CompactLattice& lattice, int32_t state, bool* branching) {
  fst::ArcIterator<kaldi::CompactLattice> arcs(lattice, state);
  // `branching` is not written when there is no arc, so callers have to initialise it.
  if (arcs.Done()) return nullptr;
  // The pointer refers to the lattice's own arc storage, so it outlives the iterator but holds
  // only while the lattice is not modified.
  const kaldi::CompactLatticeArc* arc = &arcs.Value();
  *branching = lattice.NumArcs(state) > 1;
  return arc;
}

}  // namespace

boost::shared_ptr<kaldi::CompactLattice> ForcedAlignmentProcessor::alignWords(const kaldi::CompactLattice& bestPath,
                                                                            const Hypothesis& hypothesis) const {
  const std::string description = mDescription.text();
  const auto custom = customPronunciations(hypothesis, *mMembers.phonemeSymbols, description);
  const boost::shared_ptr<srgs::PronsDict>& mPronsDict = mMembers.pronsDict;
  RAVIX_ASSERT(mPronsDict);
  RAVIX_ASSERT(mMembers.lexiconInfo && mMembers.runtimeSymbols);
  // The lexicon is worked out anew for each hypothesis, from the shared lexicon info, the runtime
  // symbols and this hypothesis's own pronunciations.
  const auto lexicon = mPronsDict->updateLexiconInfo(*mMembers.lexiconInfo, *mMembers.runtimeSymbols, custom);
  kaldi::WordAlignLatticeLexiconOpts options;
  options.partial_word_label = 0;
  options.reorder = true;
  options.test = false;
  // A value that is not positive sets no limit on how far the lattice may grow during alignment.
  options.max_expand = -1.0f;
  // Only the lattice search passes its path through the determiniser; the other one converts a
  // single best path directly, so the check is left off for it.
  const bool checkDeterminism = mMembers.decoderType == kForcedAlignmentLattice;
  // Without a phone table, -1 is passed, which matches no phone, as Kaldi's phone ids are
  // positive.
  const int32_t skippedPhone = mMembers.phoneTable ? mMembers.phoneTable->blankId() : -1;
  auto aligned = boost::make_shared<kaldi::CompactLattice>();
  kaldi::WordAlignLatticeLexicon(bestPath, *mMembers.transitionModel, *lexicon, options, checkDeterminism,
                                 aligned.get(), skippedPhone);
  if (aligned->Start() == fst::kNoStateId) {
    util::logMessage(util::LOG_ERROR, "Forced alignment failed to align the words on the lattice for " + description);
    return nullptr;
  }
  return aligned;
}

void ForcedAlignmentProcessor::writeFramePhones(const kaldi::CompactLattice& aligned,
                                                LargeVocabResultPayload& payload) const {
  bool branching = false;
  // Follows the first arc of each state until a state has none. Branching is only warned about,
  // and the walk goes on along the first arc.
  for (int32_t state = aligned.Start(); state != fst::kNoStateId;) {
    const kaldi::CompactLatticeArc* arc = firstArcOf(aligned, state, &branching);
    if (arc == nullptr) return;
    if (branching) {
      util::logMessage(util::LOG_WARN,
                       "Discovered an aligned lattice with branching arcs when generating phonemes during forced "
                       "alignment for " + mDescription.text());
    }
    // A weight string holds one transition id per frame, so the sequence gets one phone per frame
    // and repeats a phone for as long as it lasts.
    for (int32_t id : arc->weight.String()) payload.phoneSequence.push_back(mMembers.transitionModel->TransitionIdToPhone(id));
    state = arc->nextstate;
  }
}

// Walks the aligned path token by token: a word token takes the epsilon
// arcs before its word (they move its start) and its word arc; a label-0
// token takes the epsilon arcs up to the next word. Times are frames of
// the utterance range, shifted by the configured offsets and kept in order
// and inside the range.
bool ForcedAlignmentProcessor::updateTokenTimes(const kaldi::CompactLattice& aligned, const Range& range,
                                                Hypothesis& hypothesis) const {
  // The work is done on a copy that replaces the tokens only at the end, so a path that does not
  // fit leaves the hypothesis unchanged.
  std::vector<ResultToken> tokens = hypothesis.tokens;
  // The special end offset applies to the last word, not the last token: a label-0 token after it
  // gets the normal offset.
  int64_t lastWord = -1;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].tokenId != 0) lastWord = static_cast<int64_t>(i);
  }
  const RavixRecognitionFrameModel& frames = mMembers.frameModel;
  // Number of front-end frames per lattice frame: groups of 3 with a time reduction of 2 give 6.
  const uint32_t multiplierFrames =
      mMembers.timeReduced ? frames.lfrFrameCount() * frames.timeReductionFactor() : frames.lfrFrameCount();
  const auto multiplier = static_cast<float>(multiplierFrames);
  const auto rangeStart32 = static_cast<float>(static_cast<int32_t>(range.start()));
  const auto rangeStart = static_cast<float>(static_cast<uint64_t>(range.start()));
  const auto rangeEnd = static_cast<float>(static_cast<uint64_t>(range.end()));
  const std::string description = mDescription.text();

  int32_t state = aligned.Start();
  // Counts lattice frames from the start of the path and carries over from token to token, as does
  // `state`, so each token begins where the one before it stopped.
  int64_t position = 0;
  float previousEnd = 0.0f;
  for (size_t i = 0; i < tokens.size(); ++i) {
    ResultToken& token = tokens[i];
    const int32_t word = token.tokenId;
    int64_t first = position;
    for (bool complete = false; !complete;) {
      bool branching = false;
      const kaldi::CompactLatticeArc* arc = firstArcOf(aligned, state, &branching);
      if (arc == nullptr) {
        // At the end of the path, a label-0 token keeps the frames it has gathered, possibly none,
        // whereas a word still waiting for its arc is an error.
        if (word == 0) break;
        util::logMessage(util::LOG_ERROR,
                         "Forced alignment produced an aligned lattice path with missing tokens (never found " +
                             std::to_string(word) + ") for " + description);
        return false;
      }
      if (branching) {
        util::logMessage(util::LOG_WARN,
                         "Encountered an aligned lattice with branching arcs when updating the hypothesis during "
                         "forced alignment for " + description);
      }
      const int32_t label = arc->olabel;
      const auto& transitionIds = arc->weight.String();
      const auto arcFrames = static_cast<int64_t>(transitionIds.size());
      // Leaves before `state` and `position` advance, so the word's arc remains for the next
      // token.
      if (word == 0 && label != 0) break;
      if (word != 0 && label != 0 && label != word) {
        util::logMessage(util::LOG_ERROR,
                         "Forced alignment produced an aligned lattice path with the wrong sequence of tokens "
                         "(expected " + std::to_string(word) + " but found " + std::to_string(label) + ") for " +
                             description);
        return false;
      }
      position += arcFrames;
      state = arc->nextstate;
      // Frames on epsilon arcs ahead of a word belong to the gap. If the word is reached at
      // position 2 after an epsilon arc of 3 frames, its start moves to 5.
      if (word != 0 && label == 0) first = position;
      if (word != 0 && label == word) {
        // The arc's phones replace all earlier phoneme results by a single one. A word arc without
        // frames has no phones to offer, so its token keeps what it had.
        if (mMembers.updatePhonemes && arcFrames > 0) {
          token.phonemes.clear();
          token.phonemes.emplace_back(
              phonesOfTransitionIds(*mMembers.phoneTable, *mMembers.transitionModel, transitionIds));
        }
        complete = true;
      }
    }
    const float endOffset =
        static_cast<int64_t>(i) == lastWord ? mMembers.lastTokenEndOffsetFrames : mMembers.timeOffsetFrames;
    // With range start 60, multiplier 3, first 4, position 10 and no offsets, the start is 60 + 4
    // * 3 = 72 and the end is 61 + 9 * 3 = 88, one past the first front-end frame of the token's
    // last lattice frame.
    const float startCandidate = (rangeStart32 + static_cast<float>(first) * multiplier) - mMembers.timeOffsetFrames;
    const float endCandidate = ((rangeStart32 + 1) + static_cast<float>(position - 1) * multiplier) - endOffset;
    // An offset can push the start before the range or into the previous token. With an offset of
    // 20, the 72 above becomes 52 and is raised to 60, the range start.
    const float start = std::min(std::max({startCandidate, previousEnd, rangeStart}), rangeEnd);
    // The end never precedes the start. A token without frames at position 4 has start 72 and end
    // candidate 61 + 3 * 3 = 70, so it becomes empty at 72.
    const float end = std::min(std::max(endCandidate, start), rangeEnd);
    token.startFrame = start;
    token.endFrame = end;
    previousEnd = end;
  }
  hypothesis.tokens = std::move(tokens);
  return true;
}

bool ForcedAlignmentProcessor::alignHypothesis(Hypothesis& hypothesis, const std::vector<CollectedScoreFrame>& frames,
                                               const Range& range, bool firstResult,
                                               LargeVocabResultPayload& payload) {
  boost::shared_ptr<kaldi::CompactLattice> bestPath;
  if (!decodeHypothesis(hypothesis, frames, &bestPath)) return false;
  // Success without a path means there was nothing to align; the tokens keep their times and the
  // payload does not count as failed.
  if (!bestPath) return true;
  const auto aligned = alignWords(*bestPath, hypothesis);
  if (!aligned) return false;
  // A phone sequence that is already filled is never extended. This runs before the token times
  // are updated, so the phones stay even if that step fails.
  if (firstResult && payload.phoneSequence.empty()) writeFramePhones(*aligned, payload);
  return updateTokenTimes(*aligned, range, hypothesis);
}

}  // namespace ravix
