/*
 * Aligns a result's lattice to word boundaries and replaces the result's hypotheses with the best
 * path through it, with start and end frames per word. process() times align(), which builds the
 * lexicon for this lattice, runs Kaldi's lexicon-based word alignment and turns the shortest path
 * into tokens. The payload is written only once all of that has worked, so a failed alignment
 * passes the earlier result on. Either way the payload is published, and outcome and latency are
 * reported for results other than previews.
 */
#include "ravix/results/token_alignment_processor.h"

#include <fst/shortest-path.h>

#include <boost/make_shared.hpp>
#include <set>
#include <stdexcept>
#include <utility>

#include "kaldi/hmm/transition-model.h"
#include "kaldi/lat/word-align-lattice-lexicon.h"
#include "ravix/fstext/dynamic_lexicon_info.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr uint64_t kLow32 = 0xffffffffu;

// The size test comes first because the subtraction in compare() would wrap around for a text
// shorter than the suffix.
bool endsWith(const std::string& text, const char* suffix) {
  const std::string tail(suffix);
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Cuts a path's phones into word pronunciations by their word-position
// suffixes: "_B" begins one, "_E" ends it, "_S" is a whole one; phones
// outside a word (silence) belong to none.
void collectPronunciations(const srgs::Pronunciation& phones, std::set<srgs::Pronunciation>& out) {
  // Silence, k_B, ae_I, t_E, ay_S gives two entries: the three phones from k_B to t_E, and ay_S
  // alone. A word still open when the phones run out is not added.
  srgs::Pronunciation word;
  bool inWord = false;
  for (const auto& phone : phones) {
    if (!inWord) {
      if (endsWith(phone.first, "_B")) {
        // Assigning rather than appending drops the phones of the word before, which is not
        // cleared when it ends.
        word.assign(1, phone);
        inWord = true;
      } else if (endsWith(phone.first, "_S")) {
        out.insert(srgs::Pronunciation{phone});
      }
      continue;
    }
    word.push_back(phone);
    if (endsWith(phone.first, "_E")) {
      out.insert(word);
      inWord = false;
    }
  }
}

}  // namespace

// The settings are checked in the body, after the members are set, and a bad combination throws,
// so no processor exists that cannot align.
TokenAlignmentProcessor::TokenAlignmentProcessor(
    std::shared_ptr<RecognitionContext> context, const TokenAlignmentSettings& settings,
    boost::shared_ptr<const kaldi::TransitionModel> transitionModel, const RavixRecognitionFrameModel& frameModel,
    boost::shared_ptr<const kaldi::WordAlignLatticeLexiconInfo> lexiconInfo,
    boost::shared_ptr<const srgs::PronsDict> supplementalPronunciations, boost::shared_ptr<const Id2phone> phoneTable,
    std::shared_ptr<const RuntimeSymbolTable> vocabulary)
    : Processor(kName, std::move(context)),
      mUseSupplementalPronunciations(settings.g2pType == "none"),
      mTransitionModel(std::move(transitionModel)),
      mFrameModel(frameModel),
      mLexiconInfo(std::move(lexiconInfo)),
      mSupplementalPronunciationSource(std::move(supplementalPronunciations)),
      mMaxStates(settings.maxStates),
      mPhoneTable(std::move(phoneTable)),
      mVocabulary(std::move(vocabulary)),
      mUnkToken(settings.unkToken) {
  if (!settings.decoder || !settings.decoder->generatesLattice()) {
    throw std::logic_error(
        "TokenAlignmentProcessor: Can only enable token alignment for lattice-based decoders (specified in "
        "search.decoder_type)");
  }
  // Tests the member, not the parameter, which is null by now because it was moved from.
  if (settings.lexiconFilepath.empty() || !mLexiconInfo) {
    throw std::logic_error(
        "TokenAlignmentProcessor: Lexicon (search.lexicon_filepath) required in order to use token alignment");
  }
  if (settings.latticeRemovePhones) {
    throw std::logic_error(
        "TokenAlignmentProcessor: Keeping phones (search.lattice_remove_phones = 0) required in order to use token "
        "alignment");
  }
}

// The payload goes on to the observers even when alignment failed. Previews are aligned as well
// but leave no metrics.
void TokenAlignmentProcessor::process(LargeVocabResultPayloadPtr payload) {
  util::Stopwatch stopwatch(true);
  const bool failed = !align(*payload);
  if (payload->resultType != ASR_PREVIEW) reportMetrics(*payload, failed, stopwatch.elapsedMsec());
  publish(payload);
}

// False, with the payload unchanged, when the lattice could not be aligned.
bool TokenAlignmentProcessor::align(LargeVocabResultPayload& payload) const {
  if (!payload.lattice) {
    // Nothing to align is a failure of this result, not of the chain.
    util::logMessage(util::LOG_WARN, "Token alignment: the result carries no lattice. Skipping alignment.");
    return false;
  }
  const kaldi::CompactLattice& lattice = *payload.lattice;
  // The chain must stay in scope during the alignment below, which reads its last entry by
  // reference.
  const LexiconChain lexicons = workingLexicon(lattice);
  kaldi::WordAlignLatticeLexiconOpts options;
  // Label 0 is epsilon, so a partial word gets an arc without a word, and tokensOf() makes no
  // token of it.
  options.partial_word_label = 0;
  options.reorder = true;
  options.test = false;
  // A value that is not positive switches off Kaldi's limit relative to the input's size, so
  // max_states is the bound that remains.
  options.max_expand = -1.0f;
  options.max_states = mMaxStates;
  // An id of -1 means that the phone table has no blank. The same id is passed to the alignment
  // call.
  options.has_blank_phone = mPhoneTable->blankId() != -1;
  options.allow_partial_word = true;
  auto aligned = boost::make_shared<kaldi::CompactLattice>();
  try {
    kaldi::WordAlignLatticeLexicon(lattice, *mTransitionModel, *lexicons.back(), options, false, aligned.get(),
                                   mPhoneTable->blankId());
  } catch (const std::exception& error) {
    util::logMessage(util::LOG_WARN, std::string("WordAlignLatticeLexicon threw exception: ") + error.what());
    return false;
  }
  // Failure can also show as an output without a start state. It has to be caught here, as
  // tokensOf() asserts that the best path has one.
  if (aligned->Start() == fst::kNoStateId) {
    util::logMessage(util::LOG_WARN, "WordAlignLatticeLexicon FAILED: generated empty lattice from lattice with " +
                                         std::to_string(lattice.NumStates()) + " states. Skipping alignment.");
    return false;
  }
  kaldi::CompactLattice bestPath;
  fst::ShortestPath(*aligned, &bestPath, 1);
  auto nbest = boost::make_shared<std::vector<Hypothesis>>();
  // The single path is given posterior 1. The tokens are made before any payload field is written,
  // so an assertion in tokensOf() leaves the payload as it was.
  nbest->emplace_back(tokensOf(bestPath, payload), 1.0f);
  payload.nbest = nbest;
  // This may free the lattice that the local reference points to, so the reference must not be
  // used after this line.
  payload.lattice = aligned;
  payload.wordAligned = true;
  return true;
}

// Builds the lexicon in stages, each made from the one before: the base, then the supplemental
// pronunciations if they are in use, then those for the unknown word. The last entry is the one to
// align with.
TokenAlignmentProcessor::LexiconChain TokenAlignmentProcessor::workingLexicon(
    const kaldi::CompactLattice& lattice) const {
  LexiconChain chain{mLexiconInfo};
  if (mUseSupplementalPronunciations && mSupplementalPronunciationSource) {
    chain.push_back(mSupplementalPronunciationSource->updateLexiconInfo(*chain.back(), *mVocabulary, {}));
  }
  if (mUnkToken.empty()) return chain;
  const int64_t unkLabel = mVocabulary->Find(mUnkToken);
  // A vocabulary without the unknown token is no error: alignment goes on with the stages built so
  // far.
  if (unkLabel == fst::kNoSymbol) {
    util::logMessage(util::LOG_WARN, "Token alignment: cannot find label for unk token: " + mUnkToken);
    return chain;
  }
  // An empty dictionary, so this stage adds nothing but the pronunciations passed for the unknown
  // label.
  const srgs::PronsDict none;
  chain.push_back(none.updateLexiconInfo(*chain.back(), *mVocabulary,
                                         {{static_cast<int32_t>(unkLabel), latticePronunciations(lattice)}}));
  return chain;
}

// The word pronunciations met on every path of the lattice, each once, in
// order: what an unknown word may have been said as.
std::vector<srgs::Pronunciation> TokenAlignmentProcessor::latticePronunciations(
    const kaldi::CompactLattice& lattice) const {
  std::set<srgs::Pronunciation> found;
  if (lattice.Start() == fst::kNoStateId) return {};
  struct Frame {
    kaldi::CompactLattice::StateId state;
    size_t nextArc;
  };
  // A depth-first walk with its own stack, so a long lattice cannot exhaust the call stack. It
  // follows every path, with no memory of visited states, so it needs a lattice without cycles,
  // and its cost grows with the number of paths.
  std::vector<Frame> frames{{lattice.Start(), 0}};
  std::vector<size_t> appended;  // ids each entered arc added to `path`
  std::vector<int32_t> path;
  while (!frames.empty()) {
    Frame& top = frames.back();
    fst::ArcIterator<kaldi::CompactLattice> arcs(lattice, top.state);
    arcs.Seek(top.nextArc);
    if (arcs.Done()) {
      frames.pop_back();
      // The start frame was entered by no arc, so frames is one longer than appended, and there is
      // nothing to take back when it is popped. For other frames the ids of the entering arc are
      // cut off, which restores the path of the parent.
      if (!appended.empty()) {
        path.resize(path.size() - appended.back());
        appended.pop_back();
      }
      continue;
    }
    // Must come before the push_back below, which may move the frames and leave top dangling.
    ++top.nextArc;
    const kaldi::CompactLatticeArc& arc = arcs.Value();
    const std::vector<int32_t>& ids = arc.weight.String();
    path.insert(path.end(), ids.begin(), ids.end());
    appended.push_back(ids.size());
    // Collected on reaching a final state, with the whole path from the start. The walk still goes
    // on, as a final state may have arcs of its own.
    if (lattice.Final(arc.nextstate) != kaldi::CompactLatticeWeight::Zero()) {
      collectPronunciations(phonesOf(path), found);
    }
    frames.push_back({arc.nextstate, 0});
  }
  return std::vector<srgs::Pronunciation>(found.begin(), found.end());
}

// Reduces a sequence of transition ids to one entry per phone spoken. Self-loops only prolong a
// phone and blanks are no phone, so both are skipped; a phone is emitted when its final transition
// is met. One still in progress at the end of the ids is not emitted.
srgs::Pronunciation phonesOfTransitionIds(const Id2phone& phoneTable, const kaldi::TransitionModel& model,
                                          const std::vector<int32_t>& transitionIds) {
  srgs::Pronunciation phones;
  boost::optional<int32_t> inProgress;
  boost::optional<int32_t> lastEmitted;
  const auto emit = [&](int32_t phone) {
    phones.emplace_back(phoneTable.getPhone(phone), phone);
    lastEmitted = phone;
  };
  for (int32_t id : transitionIds) {
    const int32_t phone = model.TransitionIdToPhone(id);
    if (model.IsSelfLoop(id) || phone == phoneTable.blankId()) continue;
    // The phone changed before its final transition came. Phone 5 without a final one, then 7,
    // logs an error and emits 5 before going on with 7. Nothing is added if 5 was also the last
    // phone emitted.
    if (inProgress && *inProgress != phone) {
      util::logMessage(util::LOG_ERROR, "Unexpected transition ID sequence when attempting to get phonemes.");
      if (lastEmitted != inProgress) emit(*inProgress);
    }
    inProgress = phone;
    if (model.IsFinal(id)) {
      emit(phone);
      inProgress.reset();
    }
  }
  return phones;
}

srgs::Pronunciation TokenAlignmentProcessor::phonesOf(const std::vector<int32_t>& transitionIds) const {
  return phonesOfTransitionIds(*mPhoneTable, *mTransitionModel, transitionIds);
}

// A custom word added with an empty text stands for no word of its own.
bool TokenAlignmentProcessor::skippedWord(int32_t label) const {
  // Only supplemental pronunciations can bring such words, and without added symbols the lookup is
  // spared.
  if (!mUseSupplementalPronunciations || mVocabulary->numOovSymbols() == 0) return false;
  const auto added = mVocabulary->findOovSymbol(label);
  return added && added->text.empty();
}

// Walks the one-path lattice and adds up the lengths of the arcs' transition id strings to place
// each word in time. Arcs without a token still move the offset, or the words after a silence
// would start too early.
std::vector<ResultToken> TokenAlignmentProcessor::tokensOf(const kaldi::CompactLattice& bestPath,
                                                           const LargeVocabResultPayload& payload) const {
  auto currentState = bestPath.Start();
  RAVIX_ASSERT(currentState != fst::kNoStateId);
  // The utterance's first frame: with last frame 99 and 40 frames it is 99 - 40 + 1 = 60. The
  // arithmetic is unsigned 32-bit, so it wraps instead of overflowing.
  const uint32_t firstFrame = static_cast<uint32_t>(payload.lastFrameIndex) -
                              static_cast<uint32_t>(payload.numAudioFramesCurrentUtterance & kLow32) + 1u;
  // One transition id covers this many audio frames. With 3 and 2 the factor is 6, so a word at
  // offset 5 with 4 ids, in an utterance starting at 60, runs from 90 to 114.
  const uint32_t framesPerArcFrame = mFrameModel.lfrFrameCount() * mFrameModel.timeReductionFactor();
  uint32_t offset = 0;
  uint64_t index = 0;
  std::vector<ResultToken> tokens;
  for (;;) {
    fst::ArcIterator<kaldi::CompactLattice> aiter(bestPath, currentState);
    if (aiter.Done()) break;
    const kaldi::CompactLatticeArc arc = aiter.Value();
    const auto length = static_cast<uint32_t>(arc.weight.String().size());
    if (arc.olabel != 0 && !skippedWord(arc.olabel)) {
      ResultToken token;
      // Counts the emitted tokens only, so the ids have no gaps where an arc was skipped.
      token.arcId = index++;
      token.tokenId = arc.olabel;
      token.negLogPosterior = 0.0f;
      token.posterior = 1.0f;
      token.startFrame = static_cast<float>(framesPerArcFrame * offset + firstFrame);
      token.endFrame = static_cast<float>(framesPerArcFrame * (offset + length) + firstFrame);
      token.confidence = 1.0f;
      token.flagA = token.flagB = true;
      tokens.push_back(std::move(token));
    }
    offset += length;
    currentState = arc.nextstate;
    aiter.Next();
    // A best path has at most one arc per state; a second one would mean that part of the lattice
    // is being ignored.
    RAVIX_ASSERT(aiter.Done());
  }
  return tokens;
}

// Without a context there is nowhere to report to, so it returns quietly. The failure value is
// sent as 0 on success too, which lets a rate be computed.
void TokenAlignmentProcessor::reportMetrics(const LargeVocabResultPayload& payload, bool failed,
                                            uint64_t latencyMsec) const {
  if (!getContext()) return;
  KeyValueMetricsEvent<IntMetricValue>::Entries entries;
  entries.emplace_back("token_alignment_failure", failed ? 1 : 0);
  entries.emplace_back("token_alignment_latency_msec", static_cast<int>(latencyMsec));
  getContext()->add(boost::make_shared<KeyValueMetricsEvent<IntMetricValue>>(
      static_cast<int32_t>(payload.resultIndex & kLow32), std::move(entries)));
}

}  // namespace ravix
