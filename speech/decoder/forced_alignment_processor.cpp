// The forced alignment processor's creation and its pass over each result
// payload.
#include "ravix/decoder/forced_alignment_processor.h"

#include <boost/make_shared.hpp>

#include "kaldi/lat/word-align-lattice-lexicon.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/time_aligned_scores_collector.h"
#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/metrics_timeline_scope.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char kStageName[] = "forced_alignment_latency";
constexpr uint64_t kLow32 = 0xffffffffu;
constexpr uint32_t kUsecPerMsec = 1000;

// The utterance's frames: [l - n + 1, l + 1) with the start taken in 32
// bits, as the frame indices of the session are.
Range utteranceRange(const LargeVocabResultPayload& payload) {
  // With last frame 99 and 40 frames, start is 99 - 40 + 1 = 60 and the range is [60, 100). The
  // start wraps modulo 2^32, but the end is added in 64 bits and so never falls below the start.
  const uint64_t frames = payload.numAudioFramesCurrentUtterance;
  const uint32_t start = static_cast<uint32_t>(payload.lastFrameIndex) - static_cast<uint32_t>(frames) + 1u;
  return Range(static_cast<int64_t>(start), static_cast<int64_t>(static_cast<uint64_t>(start) + frames));
}

// The scorer's frames of `frames` front-end frames.
uint64_t scorerFrames(const RavixRecognitionFrameModel& model, uint64_t frames) {
  const uint32_t mLfrFrameCount = model.lfrFrameCount();
  // The count divides the next line, so a frame model reporting zero must be stopped here.
  RAVIX_ASSERT(mLfrFrameCount != 0);
  // Rounds up, so a partly filled last group counts as a scorer frame: 10 frames in groups of 3
  // give (10 + 2) / 3 = 4, and 0 frames give 0.
  return (frames + mLfrFrameCount - 1) / mLfrFrameCount;
}

bool hasTimeAlignedScores(const ModelOutputMappingConfig& outputs) {
  for (int32_t type : outputs.outputTypes) {
    if (type == TIME_ALIGNMENT_SCORES) return true;
  }
  return false;
}

// Label 0, the phone table's ignored and non-speech phones, less the blank.
std::set<int32_t> optionalLabelsOf(const Id2phone* phones) {
  std::set<int32_t> labels = {0};
  // Without a phone table, only the epsilon remains and the gaps between words consume no label.
  if (phones == nullptr) return labels;
  for (const auto& phone : phones->phones()) {
    if (phones->contains(phone.first)) labels.insert(phone.first);
  }
  // Erased after the loop, so that the blank is gone even if the table's own test let it in.
  labels.erase(phones->blankId());
  return labels;
}

// Run before any model is loaded, so a configuration that lacks a required output stops the setup
// with an exception. Phoneme generation satisfies the first test as well as token alignment does.
void checkRequirements(const SearchConfig& search, const ModelOutputMappingConfig& outputs) {
  if (!search.enableTokenAlignment && !search.usePhonemesGeneration) {
    throw std::runtime_error(
        "Forced alignment was enabled but normal token alignment was not. Forced alignment requires "
        "search.enable_token_alignment to be true.");
  }
  if (!search.phonemeType) {
    throw std::runtime_error(
        "Forced alignment was enabled but phoneme output was not. Forced alignment requires search.phoneme_type to "
        "be present.");
  }
  if (!hasTimeAlignedScores(outputs)) {
    throw std::runtime_error(
        "Forced alignment was enabled but there is no entry for time aligned scores in the output component config");
  }
}

}  // namespace

// The default loaders read from files and return an empty pointer when reading fails;
// addForcedAlignmentProcessor turns that into an exception. Callers can replace either loader.
ForcedAlignmentAcousticResources::ForcedAlignmentAcousticResources()
    : loadFst([](const std::string& path) { return boost::shared_ptr<const fst::StdFst>(fst::StdFst::Read(path)); }),
      loadSymbolTable([](const std::string& path) {
        return boost::shared_ptr<const fst::SymbolTable>(fst::SymbolTable::ReadText(path));
      }) {}

void addForcedAlignmentProcessor(const ForcedAlignmentConfig& config, const SearchConfig& search,
                                 const ModelOutputMappingConfig& outputs, LargeVocabResultChain& chain,
                                 const std::shared_ptr<RecognitionContext>& context,
                                 const ForcedAlignmentAcousticResources& acoustics,
                                 const ForcedAlignmentLexiconBundle& lexicon,
                                 boost::shared_ptr<RuntimeSymbolTable> runtimeSymbols,
                                 boost::shared_ptr<TimeAlignedScoresCollector> collector) {
  // A disabled configuration is neither checked nor loaded, and the chain stays as it was.
  if (!config.enabled) return;
  checkRequirements(search, outputs);
  RAVIX_ASSERT(context && collector && runtimeSymbols);
  RAVIX_ASSERT(acoustics.transitionModel);
  // The phone table is optional unless phonemes are to be updated: updateTokenTimes dereferences
  // it to turn transition ids into phones.
  RAVIX_ASSERT(!config.updatePhonemes || acoustics.phoneTable);
  ForcedAlignmentProcessor::Members m;
  m.phonemeModel = acoustics.loadFst(config.phonemeModelFilepath);
  m.phonemeSymbols = acoustics.loadSymbolTable(config.phonemeSymbolTableFilepath);
  if (!m.phonemeModel) throw std::runtime_error("Cannot read the phoneme model " + config.phonemeModelFilepath);
  if (!m.phonemeSymbols) {
    throw std::runtime_error("Cannot read the phoneme symbol table " + config.phonemeSymbolTableFilepath);
  }
  m.lexiconInfo = lexicon.lexiconInfo;
  // An empty lexicon is enough to go on, because alignWords adds the pronunciations of each
  // hypothesis to it; the error is only logged.
  if (!m.lexiconInfo) {
    m.lexiconInfo = boost::make_shared<kaldi::WordAlignLatticeLexiconInfo>(std::vector<std::vector<int32_t>>());
    util::logMessage(util::LOG_ERROR,
                     "Using empty lexicon to perform forced alignment. This may cause problems with the alignment "
                     "implementation");
  }
  m.frameModel = context->getFrameModel();
  m.phoneTable = acoustics.phoneTable;
  m.transitionModel = acoustics.transitionModel;
  m.pronsDict = lexicon.pronsDict;
  m.decoderType = config.decoderType;
  // Options that are not configured keep the decoders' own defaults. Each configured one goes to
  // both option sets, so it holds whichever decoder type is chosen.
  if (config.beamWidth) {
    m.fasterOptions.beam = static_cast<float>(*config.beamWidth);
    m.latticeOptions.beam = static_cast<float>(*config.beamWidth);
  }
  if (config.beamDelta) {
    m.fasterOptions.beam_delta = static_cast<float>(*config.beamDelta);
    m.latticeOptions.beam_delta = static_cast<float>(*config.beamDelta);
  }
  if (config.maxActive) {
    m.fasterOptions.max_active = *config.maxActive;
    m.latticeOptions.max_active = *config.maxActive;
  }
  // Integer division: a shift of 10000 microseconds gives 10 ms. The shift must be at least 1000
  // microseconds for the divisor below to be nonzero.
  const auto msecPerFrame = static_cast<float>(m.frameModel.frameShiftUsec() / kUsecPerMsec);
  // Offsets are kept in front-end frames with their fraction: at 10 ms per frame, 25 ms becomes
  // 2.5 frames. They are subtracted from token times, so a positive offset moves a time earlier.
  m.timeOffsetFrames = static_cast<float>(config.timeAlignmentOffsetMs) / msecPerFrame;
  m.lastTokenEndOffsetFrames = static_cast<float>(config.lastTokenEndTimeAlignmentOffsetMs) / msecPerFrame;
  m.optionalLabels = optionalLabelsOf(m.phoneTable.get());
  m.runtimeSymbols = std::move(runtimeSymbols);
  m.collector = std::move(collector);
  m.phonemesGeneration = search.usePhonemesGeneration;
  m.timeReduced = config.timeReduced;
  m.updatePhonemes = config.updatePhonemes;
  // `m` is moved from here, so every member has to be set before this line.
  auto processor = boost::make_shared<ForcedAlignmentProcessor>(context, std::move(m));
  // The processor is linked to the current tail before it is appended; after push_back, back()
  // would be the processor itself. In an empty chain it becomes the first stage, and nothing is
  // linked to it here.
  if (!chain.empty()) chain.back()->addObserver(processor);
  chain.push_back(processor);
}

void ForcedAlignmentProcessor::process(LargeVocabResultPayloadPtr payload) { processPayloadImpl(payload); }

std::vector<CollectedScoreFrame> ForcedAlignmentProcessor::collectFrames(const LargeVocabResultPayload& payload,
                                                                         const Range& range) const {
  std::vector<CollectedScoreFrame> frames;
  const auto start = static_cast<uint64_t>(range.start());
  const auto held = mMembers.collector->snapshot(start, static_cast<uint64_t>(range.end()));
  // This is only logged. Whether the alignment goes on depends on the frames actually found, and
  // alignPayload gives up when there are none.
  if (held.size < start) {
    util::logMessage(util::LOG_ERROR, "The size of the time aligned scores collected (" + std::to_string(held.size) +
                                          ") was found to less than the utterance start index: [" +
                                          std::to_string(start) + "]");
  }
  for (const auto& entry : held.entries) frames.push_back({entry->frameIndex, entry->shelf});
  if (frames.empty()) {
    util::logMessage(util::LOG_ERROR, "TIME_ALIGNMENT_SCORES could not be found in the payload" + mDescription.text());
  }
  return frames;
}

// True when every hypothesis was aligned.
bool ForcedAlignmentProcessor::alignPayload(LargeVocabResultPayload& payload, const Range& range) {
  const std::vector<CollectedScoreFrame> frames = collectFrames(payload, range);
  if (frames.empty()) return false;
  const uint64_t decoded = payload.numFramesDecodedCurrentUtterance;
  const uint64_t scorer = scorerFrames(mMembers.frameModel, payload.numAudioFramesCurrentUtterance);
  // Time-reduced scores come one per decoded frame, others one per scorer frame. For 10 audio
  // frames in groups of 3, the latter expects 4. The count must match exactly, because token times
  // are later computed from positions in these frames.
  const uint64_t expected = mMembers.timeReduced ? decoded : scorer;
  if (frames.size() != expected) {
    util::logMessage(util::LOG_ERROR, "Incorrect number of time aligned scores " + std::to_string(frames.size()) +
                                          " scores, but we expect " + std::to_string(expected) +
                                          " scores. Time reduced flag is " + (mMembers.timeReduced ? "1" : "0") +
                                          ". There are " + std::to_string(decoded) + " decoded frames, " +
                                          std::to_string(scorer) + " scorer frames. Abandoning forced alignment for " +
                                          mDescription.text());
    return false;
  }
  // Word alignment must already have been done by an earlier stage, unless phoneme generation is
  // on, which lifts this requirement.
  if (!payload.wordAligned && !mMembers.phonemesGeneration) {
    util::logMessage(util::LOG_WARN, "Unable to perform forced alignment since the lattice was not already aligned for " +
                                         mDescription.text());
    return false;
  }
  bool aligned = true;
  // A payload without an n-best list has nothing to align and counts as a success.
  if (!payload.nbest) return aligned;
  for (size_t i = 0; i < payload.nbest->size(); ++i) {
    // The log messages of the later steps take the hypothesis number from here.
    mDescription.hypothesisIndex = static_cast<int32_t>(i);
    // The call stands left of `&&`, so the remaining hypotheses are still aligned after one has
    // failed. Only the first is allowed to supply the payload's phone sequence.
    aligned = alignHypothesis((*payload.nbest)[i], frames, range, i == 0, payload) && aligned;
  }
  return aligned;
}

void ForcedAlignmentProcessor::reportMetrics(const LargeVocabResultPayload& payload, bool failed) const {
  if (!context_) return;
  const size_t hypotheses = payload.nbest ? payload.nbest->size() : 0;
  // The failure flag is filed under the result index and the hypothesis count below under the
  // utterance index, both cut to their low 32 bits.
  context_->add(boost::make_shared<KeyValueMetricsEvent<IntMetricValue>>(
      static_cast<int32_t>(payload.resultIndex & kLow32), "forced_alignment_failure", failed ? 1 : 0));
  context_->add(boost::make_shared<KeyValueMetricsEvent<IntMetricValue>>(
      static_cast<int32_t>(payload.utteranceIndex & kLow32), "num_nbest_for_fam", static_cast<int>(hypotheses)));
}

void ForcedAlignmentProcessor::processPayloadImpl(const LargeVocabResultPayloadPtr& payload) {
  // Previews are not measured, as in the rest of the result chain.
  const bool metrics = payload->resultType != ASR_PREVIEW;
  MetricsTimelineScope timer(context_, metrics, payload->utteranceIndex, payload->resultIndex, kStageName);
  // The index -1 clears the hypothesis left over from the previous payload, so messages logged
  // before the loop do not name a wrong one.
  mDescription = AlignmentDescription{payload->utteranceIndex, payload->resultIndex, -1};
  util::logMessage(util::LOG_INFO, "Performing forced alignment for " + mDescription.text());
  const bool aligned = alignPayload(*payload, utteranceRange(*payload));
  if (metrics) reportMetrics(*payload, !aligned);
  // The timer ends before publishing, so the work of the observers is not counted in this stage's
  // latency.
  timer.end();
  // The payload is passed on whether or not the alignment worked; a failure shows only in the log
  // and, except for previews, in the metrics.
  publishToAll(payload);
}

}  // namespace ravix
