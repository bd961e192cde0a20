/*
 * Runs a beam search that keeps a trellis of tokens and links over the frames, from which lattices
 * can be built. decodeFrame() searches one frame, posts diagnostics and sets the beam for the
 * next. At fixed intervals the older frames go to an online determiniser, in the background if
 * there is a task gofer. This prune works on the trellis that the search also uses, so one at most
 * is pending, and it is recalled before a result is prepared or another prune starts. A final
 * result takes the determiniser itself, others a copy. Session-end scores are searched over the
 * last trellis frame and add no new one.
 */
#include "ravix/decoder/ravix_lattice_fast.h"

#include <boost/make_shared.hpp>
#include <limits>
#include <stdexcept>

#include "kaldi/util/table-types.h"
#include "ravix/decoder/lattice_decoder_events.h"
#include "ravix/decoder/lattice_search_statistics.h"
#include "ravix/decoder/online_determinizer.h"
#include "ravix/decoder/travelogue.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/scorer/scorer.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/task_gofer.h"

namespace ravix {
namespace {

const char* const kProcessorName = "LatticeFasterDecoder";
// The online determiniser's settings: frames its frontier must advance by
// before it determinises, no frontier delay limit, string-repository
// rebuilds before finalisation gives up.
constexpr uint32_t kMinFrontierAdvance = 50;
// The largest value of the type stands for no limit.
constexpr uint32_t kUnlimitedFrontierDelay = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kMaxStringRepoRebuilds = 5;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Callers use what they have just checked right after this call, for example mScorer, so it must
// not return.
void fail(const std::string& condition) { RAVIX_THROW_AT("assertion \"" + condition + "\" failed"); }

// The interval is the divisor in scheduleGarbageCollectionAt(), so 0 cannot be allowed, and a
// negative number would become a huge interval once cast to unsigned.
uint32_t pruneIntervalOf(const SingleDecoderConfig& config) {
  if (config.latticePruneIntervalFrames < 1) {
    throw std::invalid_argument("search.lattice_prune_interval_frames must be at least 1, not " +
                                std::to_string(config.latticePruneIntervalFrames));
  }
  return static_cast<uint32_t>(config.latticePruneIntervalFrames);
}

// A recognition id as one file name: anything but letters, digits, '.',
// '-' and '_' becomes '_', so that no id reaches another folder or makes
// the table writer run a command.
std::string fileNameOf(const std::string& id) {
  std::string name = id;
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  // An empty id becomes "_" and ".." becomes "_..", so the name does not consist of dots alone.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) name.insert(0, "_");
  return name;
}

}  // namespace

// The prune interval goes to the search here and, through pruneIntervalOf(), to the determiniser
// and the garbage-collection schedule, so they work from the same number.
kaldi::LatticeFasterDecoderConfig latticeSearchOptions(const SingleDecoderConfig& config) {
  kaldi::LatticeFasterDecoderConfig search;
  search.beam = config.beam;
  search.max_active = config.maxActive;
  search.lattice_beam = config.latticeBeam;
  search.prune_interval = config.latticePruneIntervalFrames;
  search.beam_delta = config.beamDelta;
  search.hash_ratio = config.hashRatio;
  search.rescoring_beam_delta = config.rescoringBeamDelta;
  return search;
}

// The context is copied into the base class, not moved, because mTaskGofer is initialised from it
// afterwards. Without a context there is no gofer, and prunes run inside decodeFrame().
RavixLatticeFasterDecoder::RavixLatticeFasterDecoder(
    std::shared_ptr<RecognitionContext> context, const SingleDecoderConfig& decoderConfig,
    const DecoderSettingsRecord& decoderSettings, boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
    const RavixRecognitionFrameModel& frameModel, boost::shared_ptr<Id2phone> id2phone,
    boost::shared_ptr<DecodingGraphStatistics> statisticsSource, boost::shared_ptr<Search> search,
    boost::shared_ptr<BeamAdjuster> beamAdjuster, boost::shared_ptr<FinalScoresProvider> scorer,
    const Options& options, std::shared_ptr<const util::SteadyClock> cpuClock)
    : KaldiDecoder(kProcessorName, context, decoderConfig, decoderSettings, std::move(transitionModel), frameModel,
                   false, std::move(id2phone), std::move(statisticsSource), std::move(cpuClock)),
      mSearch(std::move(search)),
      mOptions(options),
      mBeamAdjuster(std::move(beamAdjuster)),
      mScorer(std::move(scorer)),
      mTaskGofer(context ? context->getTaskGofer() : nullptr),
      mPruneInterval(pruneIntervalOf(decoderConfig)) {
  if (!mSearch) throw std::invalid_argument("RavixLatticeFasterDecoder needs a lattice search");
}

RavixLatticeFasterDecoder::~RavixLatticeFasterDecoder() {
  // The prune works on the determiniser and trellis it shares; it still
  // must not outlive the decoder that handed it out.
  try {
    recallPendingPrune();
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, logName() + " garbage-collection prune failed: " + e.what());
  }
}

std::string RavixLatticeFasterDecoder::logName() const {
  return getName() + "_subunit" + std::to_string(mOptions.subunitIndex);
}

// The configured beam has to be restored before InitDecoding(), which expands the start tokens
// with the current beam. Otherwise a beam narrowed at the end of the last utterance would shape
// the start of this one.
void RavixLatticeFasterDecoder::reset() {
  mSessionEndFrames = 0;
  mPhonePosteriors.clear();
  mSearch->setCurrentBeam(mConfig.beam);
  InitDecoding();
  if (mBeamAdjuster) mBeamAdjuster->reset();
  KaldiDecoder::reset();
}

boost::optional<float> RavixLatticeFasterDecoder::getExpectedBackporchFrame() {
  const auto& trellis = GetTrellisPtr();
  return mSearch->GetExpectedBackporchFrame(static_cast<int32_t>(trellis->NumFrames()) - 1);
}

float RavixLatticeFasterDecoder::totalCostOffset() const { return mSearch->trellis()->TotalCostOffset(); }

// Token costs in the trellis contain a running offset, which is taken off here: a total of 130
// with an offset of 120 gives 10. A frame without tokens costs infinity, so it loses any
// comparison.
float RavixLatticeFasterDecoder::getFrameBestCost(int frame) {
  const kaldi::Trellis::Token* best = GetTrellisPtr()->GetBestToken(frame);
  if (best == nullptr) return kInfinity;
  return best->tot_cost - totalCostOffset();
}

// Trellis frame 0 holds the tokens from before the first decoded frame, so the decoded count is
// itself the index of the newest frame.
void RavixLatticeFasterDecoder::updateBeamAdjuster(float referenceCost) {
  if (!mBeamAdjuster) return;
  const int frame = static_cast<int>(mFramesDecodedCurrentUtterance);
  mBeamAdjuster->update(referenceCost, getFrameBestCost(frame), frame);
}

boost::shared_ptr<kaldi::Trellis> RavixLatticeFasterDecoder::GetTrellisPtr() { return mSearch->trellis(); }

// The frame is a trellis index, not a zero-based decoded frame: after 10 decoded frames the end is
// at index 10. prepareResult() can therefore pass its frame count unchanged.
bool RavixLatticeFasterDecoder::ReachedFinal(bool useGivenFrame, uint64_t frame) {
  return mSearch->ReachedFinal(useGivenFrame, static_cast<int32_t>(frame));
}

// The pending prune is withdrawn or waited for here, which gives getResult() a determiniser that
// no other thread is working on. getResult() does not do this itself, so this method has to run
// first.
bool RavixLatticeFasterDecoder::prepareResult(bool endOfUtterance, bool limitFrames, uint64_t frameCount) {
  if (!mInited) fail("mInited");
  recallPendingPrune();
  const bool reached = ReachedFinal(limitFrames, frameCount);
  if (!reached && endOfUtterance) {
    util::logMessage(util::LOG_INFO, "Lattice decoder (subunit " + std::to_string(mOptions.subunitIndex) +
                                         ") is not at a final state");
  }
  return reached;
}

// mInited is true only once the search and its determiniser are both in place; prepareResult()
// fails without it.
void RavixLatticeFasterDecoder::InitDecoding() {
  mInited = false;
  // A prune of the previous trellis runs on what it shares; nobody waits.
  mPendingPrune = std::future<void>();
  mPendingTaskId = -1;
  mSearch->ResetSearch();
  // No emitting pass has run yet to supply a cutoff, so the beam itself serves as the cutoff for
  // the epsilon arcs that leave the start.
  mSearch->ProcessNonemitting(0, 0, mSearch->currentBeam(), false);
  // The determiniser is bound to the trellis it is given, so it has to be created after
  // ResetSearch().
  mOnlineDet = boost::make_shared<OnlineDeterminizer>(GetTrellisPtr(), mPruneInterval, kMinFrontierAdvance,
                                                      kUnlimitedFrontierDelay, kMaxStringRepoRebuilds);
  mInited = true;
}

bool RavixLatticeFasterDecoder::GetBestPath(kaldi::Lattice*) {
  throw std::logic_error(
      "GetBestPath should not be called in lattice decoder the lattice constructor will call this as it requires "
      "raw lattice construction");
}

int RavixLatticeFasterDecoder::getNumActiveTokens() { return GetTrellisPtr()->ActiveTokens().back().count; }

// Without a recognition context the event is dropped, so callers need not check for one.
void RavixLatticeFasterDecoder::post(boost::shared_ptr<const MetaDataElement> event) {
  if (mRecognitionContext) mRecognitionContext->add(event);
}

void RavixLatticeFasterDecoder::decodeFrame(int frame, kaldi::DecodableInterface& decodable, bool sessionEndFrame,
                                            bool skip) {
  kaldi::Trellis& trellis = *GetTrellisPtr();
  // Puts back the lattice beam saved by a speculative result, before this frame is searched.
  if (mLatticeBeamPending) {
    trellis.SetLatticeBeam(mPendingLatticeBeam);
    mLatticeBeamPending = false;
  }
  int32_t f = 0;
  // A session-end pass works on the last existing trellis frame. An ordinary frame gets the index
  // after its own number: frame 0 needs 2 lists and writes to index 1. The lists only ever grow
  // here.
  if (sessionEndFrame) {
    ++mSessionEndFrames;
    f = static_cast<int32_t>(trellis.NumFrames()) - 1;
  } else {
    const size_t frames = static_cast<size_t>(frame) + 2;
    if (trellis.ActiveTokens().size() < frames) trellis.ActiveTokens().resize(frames);
    f = frame + 1;
  }
  // A skipped frame has no scores to search, so the tokens are carried over to f. Garbage
  // collection is still scheduled, or a long run of skipped frames would leave the trellis
  // unpruned.
  if (skip) {
    mSearch->CarryTokensOverSessionEnd(f);
    scheduleGarbageCollectionAt(f);
  } else {
    searchFrame(f, decodable, sessionEndFrame);
  }
  const uint32_t sessionEndFrames = sessionEndFrameCount();
  post(boost::make_shared<PerFramePruningThresholdData>(static_cast<uint64_t>(mLastFrameIndex),
                                                        mOptions.subunitIndex, trellis.ActiveTokens()[f].count,
                                                        mSearch->currentBeam(), sessionEndFrames));
  if (mOptions.perFrameDiagnostics && f >= 1) {
    post(boost::make_shared<PerFrameBestScoreData>(static_cast<uint64_t>(mLastFrameIndex), mOptions.subunitIndex,
                                                   trellis.GetBestScores(f), sessionEndFrames));
  }
}

// The search's two passes over frame f, then the prune and the beam of
// the next frame.
void RavixLatticeFasterDecoder::searchFrame(int32_t f, kaldi::DecodableInterface& decodable, bool sessionEndFrame) {
  const uint32_t sessionEndFrames = sessionEndFrameCount();
  // The emitting pass yields the cutoff in emitted.second, which the non-emitting pass and
  // steerBeam() need. emitted.first holds statistics and may be null.
  const Search::EmittingResult emitted = mSearch->ProcessEmitting(&decodable, f, mLastFrameIndex, sessionEndFrame,
                                                                  static_cast<int32_t>(sessionEndFrames));
  const boost::shared_ptr<PerFrameProcessNonemittingData> nonemitting =
      mSearch->ProcessNonemitting(f, mLastFrameIndex, emitted.second, sessionEndFrame);
  // The prune leaves out the newest frame, so the posteriors, the entropy and the beam below can
  // still read it.
  scheduleGarbageCollectionAt(f);
  const kaldi::Trellis& trellis = *GetTrellisPtr();
  const int32_t last = static_cast<int32_t>(trellis.NumFrames()) - 1;
  if (!mOptions.phonePosteriorLocation.empty()) {
    auto posteriors = std::make_shared<const std::vector<float>>(mSearch->computePhonePosteriors(last));
    // A session-end pass searches the last frame again, so its posteriors replace that row.
    // Appending them would give one frame two rows.
    if (sessionEndFrame && !mPhonePosteriors.empty()) {
      mPhonePosteriors.back() = std::move(posteriors);
    } else {
      mPhonePosteriors.push_back(std::move(posteriors));
    }
  }
  mDynamicPruningState.frameNumber = f;
  steerBeam(last, emitted.second);
  if (emitted.first) {
    post(boost::make_shared<PerFrameProcessEmittingData>(*emitted.first, mOptions.subunitIndex, sessionEndFrames));
  }
  if (nonemitting) {
    post(boost::make_shared<PerFrameProcessNonemittingData>(*nonemitting, mOptions.subunitIndex, sessionEndFrames));
  }
}

// Sets the beam for the next frame in three steps: back to the configured value, then the dynamic
// strategy if it is active, then the adjuster. Starting from the configured beam keeps one frame's
// adjustment from piling up on the last. The adjuster comes last because it works on the beam the
// strategy chose.
void RavixLatticeFasterDecoder::steerBeam(int32_t last, float cutoff) {
  mDynamicPruningState.perFrameValues.push_back(cutoff);
  mSearch->setCurrentBeam(mConfig.beam);
  const DynamicPruningStrategy* strategy = dynamicPruningStrategy().get();
  const bool dynamic = strategy != nullptr && strategy->isActive(mDynamicPruningState);
  // The entropy is computed only if the strategy or one of the event options wants it. With the
  // options alone it is posted and the beam stays as it is.
  if (dynamic || mOptions.perFrameDiagnostics || mOptions.costEntropyEvents) {
    mDynamicPruningState.entropy = mSearch->frameEntropy(last);
    post(boost::make_shared<PerFrameCostEntropy>(static_cast<uint64_t>(mLastFrameIndex), mOptions.subunitIndex,
                                                 mDynamicPruningState.entropy, sessionEndFrameCount()));
    if (dynamic) mSearch->setCurrentBeam(strategy->getBeam(mDynamicPruningState));
  }
  if (mBeamAdjuster) mSearch->setCurrentBeam(mBeamAdjuster->adjustBeam(mSearch->currentBeam()));
}

// Every prune interval, skipped frames included.
void RavixLatticeFasterDecoder::scheduleGarbageCollectionAt(int32_t f) {
  // With an interval of 25 this fires at frames 25, 50 and so on. The lower bound matters for an
  // interval of 1, where frame 1 is passed over.
  if (!mOptions.noGarbageCollection && f >= 2 && static_cast<uint32_t>(f) % mPruneInterval == 0) {
    scheduleGarbageCollection();
  }
}

bool RavixLatticeFasterDecoder::sessionEndFramesPushed() const {
  return mScorer && mScorer->getSessionEndFramePushCount() != 0;
}

// Hands the older frames to the determiniser. With fewer than two frames, or three if session-end
// scores were pushed, there is nothing old enough.
void RavixLatticeFasterDecoder::scheduleGarbageCollection() {
  const boost::shared_ptr<kaldi::Trellis> trellis = GetTrellisPtr();
  const bool pushed = sessionEndFramesPushed();
  if (trellis->NumFrames() <= 1) return;
  if (pushed && trellis->NumFrames() <= 2) return;
  // The previous prune must be over before freed tokens and links are released and the next one
  // starts, since both work on the same determiniser and trellis.
  recallPendingPrune();
  trellis->ReleaseFreedTokens();
  trellis->ReleaseFreedLinks();
  // The newest frame (two with session-end frames to come) is still the
  // search's.
  const size_t kept = pushed ? 2 : 1;
  std::vector<kaldi::Trellis::TokenList*> frames;
  // With 26 trellis frames this takes 0 to 24, or 0 to 23 if session-end scores were pushed. The
  // list starts at 0 each time, so frames of a withdrawn prune are handed over again. Adding kept
  // on the left avoids an unsigned subtraction that could wrap.
  for (size_t i = 0; i + kept < trellis->NumFrames(); ++i) frames.push_back(&trellis->ActiveTokens()[i]);
  if (!mTaskGofer) {
    mOnlineDet->processFrames(std::move(frames));
    return;
  }
  const std::string id = mRecognitionContext ? mRecognitionContext->getRecognitionId(true) : "";
  const std::string description = id.empty() ? "" : "recognition_id=" + id + ": ";
  const size_t frameCount = frames.size();
  boost::shared_ptr<OnlineDeterminizer> det = mOnlineDet;
  // The task holds its own reference to the determiniser, which therefore stays alive even if
  // InitDecoding() replaces mOnlineDet while the task is still queued or running.
  auto added = mTaskGofer->add(description, [det, frames] { det->processFrames(frames); });
  mPendingTaskId = static_cast<int64_t>(added.first);
  mPendingPrune = std::move(added.second);
  util::logMessage(util::LOG_DEBUG, logName() + " added gc-prune(frame=" + std::to_string(frameCount) +
                                        ") to gofer with task ID " + std::to_string(mPendingTaskId));
}

// The pending task id means something only to the gofer that issued it, so the prune must be
// recalled before the gofer is exchanged.
void RavixLatticeFasterDecoder::useTaskGofer(boost::shared_ptr<TaskGofer> gofer) {
  recallPendingPrune();
  mTaskGofer = std::move(gofer);
}

// Afterwards no prune is queued or running. A task that can still be withdrawn is dropped without
// waiting; otherwise the call blocks until it ends and rethrows an exception the task left behind.
void RavixLatticeFasterDecoder::recallPendingPrune() {
  if (!mPendingPrune.valid()) return;
  // The members are cleared before the wait, so if get() throws, a second call finds nothing
  // pending.
  std::future<void> pending = std::move(mPendingPrune);
  const int64_t id = mPendingTaskId;
  mPendingTaskId = -1;
  if (mTaskGofer && mTaskGofer->withdraw(static_cast<uint64_t>(id))) {
    util::logMessage(util::LOG_DEBUG,
                     logName() + " recalled gc-prune from gofer with task ID " + std::to_string(id));
    return;
  }
  pending.get();
}

// Only recognitions that push session-end scores need the extra passes, and for those a missing
// scorer is an error.
void RavixLatticeFasterDecoder::beforeFinalResult() {
  if (!mRecognitionContext || !mRecognitionContext->pushScorerSessionEnd()) return;
  if (!mScorer) fail("mScorer");
  extensionHook();
}

// Searches the last trellis frame again with the scores pushed at the session end, one pass for
// each set. The number of sets has to agree with the scorer's own count, or scores would be
// missing or left over.
void RavixLatticeFasterDecoder::extensionHook() {
  std::vector<std::vector<float>>& finalScoreShelves = mScorer->finalScores();
  if (finalScoreShelves.empty()) fail("!finalScoreShelves.empty()");
  if (static_cast<int64_t>(finalScoreShelves.size()) != mScorer->getSessionEndFramePushCount()) {
    fail("finalScoreShelves.size() == mScorer->getSessionEndFramePushCount()");
  }
  for (const std::vector<float>& scores : finalScoreShelves) {
    SimpleScoreShelf shelf(scores);
    ScoreArrayAbc2DecodableInterface decodable(shelf, *getTransitionModelPtr());
    // The frame number has no effect here: with the session-end flag set, decodeFrame() takes its
    // index from the trellis.
    decodeFrame(static_cast<int>(mFramesDecodedCurrentUtterance), decodable, true, false);
  }
  // The passes must not have added a trellis frame. After 40 decoded frames there are still 41
  // lists, counting the one for the start.
  if (GetTrellisPtr()->ActiveTokens().size() - 1 != numFramesDecodedCurrentUtterance()) {
    fail("GetTrellisPtr()->active_toks_.size() - 1 == numFramesDecodedCurrentUtterance()");
  }
  post(boost::make_shared<SessionEndDecoderEvent>(mOptions.subunitIndex, sessionEndFrameCount()));
}

void RavixLatticeFasterDecoder::publishFinalMetrics() {
  const uint64_t frames = mFramesDecodedCurrentUtterance;
  // The frame count divides the lookup counters below, so an utterance without frames is refused,
  // even when there is no context to report to.
  if (frames == 0) fail("numFramesDecodedCurrentUtterance > 0");
  if (!mRecognitionContext) return;
  mRecognitionContext->add(boost::shared_ptr<const MetricsEvent>(boost::make_shared<LatticeDecoderPerUtteranceMetricsEvent>(
      mOptions.subunitIndex, mUtteranceIndex, static_cast<int64_t>(mSearch->maxActiveCutoffFrames()),
      static_cast<int64_t>(mSearch->maxActiveExceededFrames()), static_cast<int64_t>(frames))));
  // With 250 emitting and 120 non-emitting lookups over 100 frames, the event carries 2.5 and 1.2,
  // while the integer metric further down gives 370 / 100 = 3.
  const double emitting = static_cast<double>(mSearch->emittingLmLookups()) / static_cast<double>(frames);
  const double nonemitting = static_cast<double>(mSearch->nonemittingLmLookups()) / static_cast<double>(frames);
  const uint64_t last = static_cast<uint64_t>(std::max<int64_t>(lastFrameIndex(), 0));
  const uint64_t span = numFrontEndFramesCurrentUtterance();
  // First front-end frame of the utterance: a last frame of 249 and a span of 100 give 150. If the
  // span reaches back past frame 0, the result is 0 instead of an unsigned wrap.
  const uint64_t first = last + 1 >= span ? last + 1 - span : 0;
  post(boost::make_shared<UtteranceLatticeDecoderEvent>(first, last, mUtteranceIndex, mResultIndex,
                                                        mOptions.subunitIndex, emitting, nonemitting));
  // Whole lookups per frame, as the metric has always been reported.
  const uint64_t perFrame = (mSearch->emittingLmLookups() + mSearch->nonemittingLmLookups()) / frames;
  mRecognitionContext->add(
      boost::shared_ptr<const MetricsEvent>(boost::make_shared<KeyValueMetricsEvent<UInt64MetricValue>>(
          static_cast<int32_t>(mUtteranceIndex), "rescore_count_per_decode_frame", UInt64MetricValue(perFrame))));
}

void RavixLatticeFasterDecoder::writePhonePosteriors() const {
  if (mPhonePosteriors.empty()) return;
  const size_t columns = mPhonePosteriors.front()->size();
  // Kaldi fills a new matrix with zeros, so a row shorter than the first is padded with zeros;
  // values beyond the first row's width are left out.
  kaldi::Matrix<float> matrix(static_cast<int32_t>(mPhonePosteriors.size()), static_cast<int32_t>(columns));
  for (size_t r = 0; r < mPhonePosteriors.size(); ++r) {
    const std::vector<float>& row = *mPhonePosteriors[r];
    for (size_t c = 0; c < columns && c < row.size(); ++c) {
      matrix(static_cast<int32_t>(r), static_cast<int32_t>(c)) = row[c];
    }
  }
  const std::string id = mRecognitionContext ? mRecognitionContext->getRecognitionId(true) : "";
  kaldi::FloatMatrixWriter writer("ark:" + mOptions.phonePosteriorLocation + "/" + fileNameOf(id) +
                                  ".phone_posteriors");
  writer.Write("phone-posteriors", matrix);
}

// The kind decides what the result shares with the decoder. Call prepareResult() first, so that no
// prune is still working on the determiniser used here.
KaldiDecoder::ResultPtr RavixLatticeFasterDecoder::getResult(bool reachedFinal, int kind,
                                                             const FrameInformation& frameInformation,
                                                             std::shared_ptr<const AudioPayload> audio,
                                                             const boost::optional<EndRange>& endRange) {
  boost::shared_ptr<kaldi::Trellis> trellis = GetTrellisPtr();
  boost::shared_ptr<OnlineDeterminizer> det;
  // The final result takes the decoder's own determiniser, as the utterance needs it no longer.
  // Metrics go out first, and they fail if no frame was decoded.
  if (kind == kFinal) {
    det = mOnlineDet;
    publishFinalMetrics();
    if (!mOptions.phonePosteriorLocation.empty()) writePhonePosteriors();
  } else if (kind == kSpeculative) {
    // New frames are sorted before the copy is made, so the copy starts from sorted frames.
    // Working on a copy lets the search go on with its own determiniser.
    mOnlineDet->sortNewFrames();
    det = boost::make_shared<OnlineDeterminizer>(*mOnlineDet);
    // The lattice constructor may narrow the trellis's lattice beam for
    // this result; the next frame searches with the one it had.
    mLatticeBeamPending = true;
    mPendingLatticeBeam = trellis->LatticeBeam();
  } else {
    // Other kinds, such as previews, get a trellis reduced to the best path and a copy of the
    // determiniser set on it, so the full trellis is not handed out.
    trellis = trellis->MakeBestPathTrellis(false);
    det = boost::make_shared<OnlineDeterminizer>(*mOnlineDet, trellis);
  }
  // lastDecodedFrame counts from zero, trellis frames from the start tokens: a last frame of 41
  // means final trellis frame 42 and a result of 42 frames.
  if (endRange) {
    det->setFinalFrame(static_cast<uint32_t>(endRange->lastDecodedFrame + 1));
  } else {
    det->setFinalFrameToLast();
  }
  const uint64_t frames = endRange ? endRange->lastDecodedFrame + 1 : mFramesDecodedCurrentUtterance;
  auto result = boost::make_shared<LargeVocabResultPayload>();
  result->resultType = static_cast<AsrResultType>(kind);
  result->resultFlag = reachedFinal;
  result->averageActiveTokensPerFrame = averageActiveTokensPerFrame();
  result->utteranceIndex = getUtteranceIndex();
  result->resultIndex = getResultIndex();
  result->previewIndex = getPreviewIndex();
  result->numAudioFramesCurrentUtterance = decodedToFrontEndFrames(mFrameModel, frames);
  result->numFramesDecodedCurrentUtterance = frames;
  result->numFrames = static_cast<int64_t>(frames);
  // A negative index, as before any frame has arrived, is raised to 0 because the field is
  // unsigned.
  result->lastFrameIndex = static_cast<uint64_t>(
      endRange ? std::max<int64_t>(endRange->endFrameIndex, 0) : std::max<int64_t>(lastFrameIndex(), 0));
  result->lastDecodedFrame = static_cast<int32_t>(frames) - 1;
  result->mTrellis = trellis;
  result->mOnlineDet = det;
  result->mSubunitIndex = mOptions.subunitIndex;
  result->isForeground = foregroundFlags();
  result->hasDigitalSilence = doubleFlags();
  result->originalAudio = std::move(audio);
  if (mOptions.travelogues && kind != kPreview) {
    result->travelogue = SearchGraphTravelogueFactory::create(mOptions.travelogues, static_cast<int64_t>(result->utteranceIndex),
                                                              static_cast<int64_t>(result->resultIndex));
  }
  (void)frameInformation;
  return result;
}

// The full set is computed by the search and also posted as an event. The short form fills in only
// the best token's backporch_frame, 0 if there is no token, and whether the last frame reached a
// final state.
boost::shared_ptr<SubunitEndPointFeatures> RavixLatticeFasterDecoder::getEndpointFeatures() {
  kaldi::Trellis& trellis = *GetTrellisPtr();
  const int32_t last = static_cast<int32_t>(trellis.NumFrames()) - 1;
  if (mOptions.fullEndpointFeatures) {
    boost::shared_ptr<SubunitEndPointFeatures> features = mSearch->computeEndpointFeatures(last);
    post(boost::make_shared<PerFrameEndPointingData>(
        static_cast<uint64_t>(mLastFrameIndex), mOptions.subunitIndex, features->bestTokNonSpeechCount,
        features->expectedPauseDuration, features->expectedFinalPauseDuration,
        features->expectedFinalPauseWithBestNSfinal, features->expectedFinalPauseWithContext,
        features->logTotalCostOffset, features->oneBestCost, features->totalCost));
    return features;
  }
  auto features = boost::make_shared<SubunitEndPointFeatures>();
  features->valid = true;
  const kaldi::Trellis::Token* best = trellis.GetBestToken(last);
  features->bestTokNonSpeechCount = best != nullptr ? static_cast<int32_t>(best->backporch_frame) : 0;
  features->reachedFinal = ReachedFinal(true, static_cast<uint64_t>(last));
  return features;
}

boost::shared_ptr<OneBestInfo> RavixLatticeFasterDecoder::getOneBestInfo() {
  auto info = boost::make_shared<OneBestInfo>();
  info->cost = kInfinity;
  const kaldi::Trellis& trellis = *GetTrellisPtr();
  const auto bests = trellis.GetBestTokens(static_cast<int32_t>(trellis.NumFrames()) - 1);
  // The second token is only a fallback for when the first is null; with neither, the caller gets
  // infinite cost and no words.
  const kaldi::Trellis::Token* best = bests.first != nullptr ? bests.first : bests.second;
  if (best == nullptr) return info;
  info->flag = best->final_cost_known;
  // The final cost is added only when the token knows it, and flag tells the caller which case
  // applies. A total of 130, a final cost of 2 and an offset of 120 give 12.
  info->cost = best->tot_cost + (best->final_cost_known ? best->final_cost : 0.0f) - totalCostOffset();
  // A backpointer cycle would never end: no chain is longer than the
  // trellis has tokens.
  int32_t steps = trellis.NumTokens() + 1;
  for (const kaldi::Trellis::Token* t = best; t != nullptr && steps-- > 0; t = t->backpointer) {
    // The chain runs from the last token to the first, so words go in at the front to come out in
    // spoken order. Output label 0 is epsilon and carries no word.
    if (t->best_in_link != nullptr && t->best_in_link->olabel != 0) {
      info->words.insert(info->words.begin(), t->best_in_link->olabel);
    }
  }
  return info;
}

}  // namespace ravix
