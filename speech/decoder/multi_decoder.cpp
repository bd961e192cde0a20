/*
 * Runs several sub-decoders side by side and merges their results into one. A payload passes
 * through a resumer to its sub-decoder, directly or by way of a worker thread. The sub-decoder's
 * output then runs through a chain of lattice and result stages into a joiner, which feeds the
 * combiner, whose result comes back to this object. Per-utterance frame counts decide when beams
 * are shared and go back to zero when an utterance ends. Code that reads sub-decoder state from
 * the calling thread must first wait for the workers to go idle.
 */
#include "ravix/decoder/multi_decoder.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ravix/config/runtime_decoder_types.h"
#include "ravix/decoder/compact_lattice_lm_rescorer_processor.h"
#include "ravix/decoder/oov_handling_processor.h"
#include "ravix/decoder/ravix_lattice_fast.h"
#include "ravix/decoder/trellis.h"
#include "ravix/feproc_framework/stage_metrics.h"
#include "ravix/results/domain_classifier_processor.h"
#include "ravix/results/lattice_transformer_processor.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/std_shared.h"

namespace ravix {
namespace {

constexpr const char kMultiDecoderSource[] = "decoder/multi_decoder";
constexpr int kTrellisAssertLine = 136;
constexpr const char kFeatureSource[] = "decoder/partial_decoder_feature_builder";
constexpr int kFrameCountAssertLine = 60;
constexpr int kProbSumAssertLine = 119;
constexpr const char kTarvek[] = "tarvek";
constexpr const char kThreads[] = "threads";
constexpr const char kNone[] = "none";
constexpr const char kThreadStagePrefix[] = "decodethread";
// The label the decoding threads' log lines go under.
constexpr const char kThreadLogLabel[] = "ASR";

// Builds one resumer per sub-decoder, with the sub-decoder's index as subunit number. It reads the
// inputs rather than the object because the base class takes the list before the members of
// MultiDecoder exist.
std::vector<MultiDecoderProcessor::SubProcessorPtr> makeResumers(const MultiDecoder::Inputs& inputs) {
  std::vector<MultiDecoderProcessor::SubProcessorPtr> resumers;
  for (size_t j = 0; j < inputs.subDecoders.size(); ++j) {
    resumers.push_back(boost::make_shared<MultiDecoder::HistoryResumer>(MultiDecoder::kStageName,
                                                                        static_cast<int32_t>(j), inputs.context));
  }
  return resumers;
}

// Throws when the entry is null or of another config class, since the cast gives null in both
// cases. The returned reference is valid as long as the config is.
const SingleDecoderConfig& subConfig(const MultiDecoderConfig& config, size_t j) {
  RAVIX_ASSERT(j < config.subDecoders.size());
  const auto* sub = dynamic_cast<const SingleDecoderConfig*>(config.subDecoders[j].get());
  if (!sub) throwRuntimeErrorAt("assertion \"subDecoder\" failed", kMultiDecoderSource, __LINE__);
  return *sub;
}

// Whether the recognition's own settings, else the decoder settings, ask
// for partial-decoder features.
bool wantsPartialDecoderFeatures(const DecoderSettingsRecord& settings) {
  return settings.partialDecoderFeatureEventIntervalMsec > 0 || settings.publishUtterancePartialDecoderFeature;
}

// The characters count anywhere in the word, so "<s>" and "a%b" both match. Matching words are
// left out of the partial hypothesis and its counts.
bool isMarkupWord(const std::string& word) {
  return word.find('%') != std::string::npos || word.find('<') != std::string::npos;
}

// With "threads", a lattice subunit prunes its trellis on the thread that
// searches it. On a gofer's thread the prune reads every token the search
// has just written and the search reuses the tokens the prune freed, so the
// trellis crosses between two cores at every prune; two subunits side by
// side took longer that way than searching and pruning on one thread each
// (decoder_bench measures both).
void pruneOnSearchingThread(KaldiDecoder& subunit) {
  // A subunit of another class is left as it is.
  auto* lattice = dynamic_cast<RavixLatticeFasterDecoder*>(&subunit);
  if (lattice != nullptr) lattice->useTaskGofer(nullptr);
}

}  // namespace

// The base is initialised first and gets a new string built from stageName, so moving stageName
// into the member afterwards is fine. Moving it earlier would leave the base with an empty prefix.
MultiDecoder::HistoryResumer::HistoryResumer(std::string stageName, int32_t subunitIndex,
                                             std::shared_ptr<RecognitionContext> context)
    : ForwardingProcessor(stageName + "HistoryResumer", std::move(context)),
      mStageName(std::move(stageName)),
      mSubunitIndex(subunitIndex) {}

void MultiDecoder::HistoryResumer::emitStage(const FramePayloadPtr& payload) const {
  const std::string name = payload->speculative() ? "speculative_" + mStageName : mStageName;
  emitRepeatedStageMetricsEvent(getContext(), payload, 1, name, mSubunitIndex);
}

// The metrics event is sent first because the payload pointer is given away by the move.
void MultiDecoder::HistoryResumer::process(FramePayloadPtr payload) {
  emitStage(payload);
  publish(std::move(payload));
}

// A forwarded payload travels on as an event wrapped in boost::any, not as an ordinary payload, so
// observers can tell the two apart.
void MultiDecoder::HistoryResumer::receiveForwarded(FramePayloadPtr payload) {
  emitStage(payload);
  publishEvent(boost::any(payload));
}

// The order in the body matters: the joiner must exist before buildChains attaches the last stage
// of each chain to it, and the chains must exist before connectSubunits attaches the sub-decoders
// to their source of payloads.
MultiDecoder::MultiDecoder(Inputs inputs)
    : DecoderCommonImpl(inputs.transitionModel, inputs.context->getFrameModel()),
      MultiDecoderProcessor(kStageName, inputs.context, makeResumers(inputs)),
      mBeamSharingFrequency(static_cast<int32_t>(inputs.config->beamAdjusterFreq)),
      mBeamSharingFrameShift(static_cast<int32_t>(inputs.config->beamAdjusterFrameShift)),
      mSubDecoders(inputs.subDecoders),
      mCombiner(inputs.combiner),
      mForeignWordIndexBoundary(inputs.config->foreignWordIndexBoundary),
      mPublishesPartialDecoderFeatures(wantsPartialDecoderFeatures(inputs.decoderSettings)),
      mWordSymbols(inputs.wordSymbols),
      mNbestCount(inputs.nbestCount) {
  RAVIX_ASSERT(!mSubDecoders.empty());
  RAVIX_ASSERT(mCombiner);
  // The static cast holds because makeResumers, which filled this list, creates nothing but
  // HistoryResumer objects.
  for (const auto& sub : subProcessors()) mResumers.push_back(boost::static_pointer_cast<HistoryResumer>(sub));
  // The observer is given a plain pointer to this object, through which the combined results come
  // back.
  mOutputObserver =
      boost::make_shared<OutputObserver<FramePayloadPtr, LargeVocabResultPayloadPtr, FramePayloadPtr>>(this);
  mCombiner->addObserver(mOutputObserver);
  mJoiner = boost::make_shared<MultiJoiner<LargeVocabResultPayloadPtr>>(mSubDecoders.size());
  mJoiner->addObserver(mCombiner);
  buildChains(inputs);
  connectSubunits(inputs.config->parallelism);
}

MultiDecoder::~MultiDecoder() = default;

// Returns the stages in the order a result passes them. OOV handling comes first and is present in
// each chain, so the list is never empty and callers may use front and back. The classifier, the
// transformer and the rescorer follow if configured, and are skipped when withOptional is false.
std::vector<boost::shared_ptr<Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr>>>
MultiDecoder::resultStages(const Inputs& inputs, size_t j, bool withOptional) const {
  const SingleDecoderConfig& sub = subConfig(*inputs.config, j);
  const auto subunit = static_cast<int32_t>(j);
  const boost::shared_ptr<const fst::SymbolTable> words = inputs.wordSymbols;
  std::vector<boost::shared_ptr<Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr>>> stages;
  stages.push_back(boost::make_shared<OovHandlingProcessor>(inputs.context, inputs.compiler, inputs.wordSymbols,
                                                            subunit, inputs.latticeDumpDirectory,
                                                            inputs.acousticScale));
  if (!withOptional) return stages;
  if (sub.domainClassifier) {
    stages.push_back(boost::make_shared<DomainClassifierProcessor>(inputs.context, *sub.domainClassifier,
                                                                   inputs.wordSymbols, inputs.classifierSymbolTables,
                                                                   inputs.classifierNetworks,
                                                                   inputs.classifierOutputDirectory));
  }
  if (sub.latticeTransformer) {
    stages.push_back(boost::make_shared<LatticeTransformerProcessor>(sub.latticeTransformer, inputs.context, words,
                                                                     inputs.latticeDumpDirectory));
  }
  // The factory list may be shorter than the list of sub-decoders or hold null entries. Either way
  // sub-decoder j gets no rescoring stage.
  if (j < inputs.rescorerFactories.size() && inputs.rescorerFactories[j]) {
    stages.push_back(boost::make_shared<CompactLatticeLmRescorerProcessor<LargeVocabResultPayloadPtr>>(
        inputs.rescorerFactories[j], inputs.context, subunit, util::stdShared(words),
        inputs.decoderSettings.enableTravelogues, inputs.latticeDumpDirectory));
  }
  return stages;
}

// Builds two kinds of chain. A "tarvek" sub-decoder feeds its result stage directly and gets no
// optional stages; the others go through the beam adjuster and a lattice construction stage first.
void MultiDecoder::buildChains(const Inputs& inputs) {
  const MultiDecoderConfig& config = *inputs.config;
  const auto& frameModel = inputs.context->getFrameModel();
  std::vector<boost::shared_ptr<ProcessorObserver<LargeVocabResultPayloadPtr>>> tarvekStages(mSubDecoders.size());
  for (size_t j = 0; j < mSubDecoders.size(); ++j) {
    RAVIX_ASSERT(mSubDecoders[j]);
    // The phone map of the first sub-decoder serves for all of them when partial features count
    // non-speech frames.
    if (j == 0) mId2phone = mSubDecoders[0]->id2phone();
    // Nesting a multi decoder inside another is refused here, before the cast to a single-decoder
    // config, so that the error names the real cause.
    if (config.subDecoders.at(j)->getDecoderType() == RuntimeDecoderTypes::MULTI_LATTICE) {
      throwRuntimeErrorAt(
          "assertion \"config->subDecoders[subunitIndex]->getDecoderType() != RuntimeDecoderTypes::MULTI_LATTICE\" "
          "failed",
          kMultiDecoderSource, __LINE__);
    }
    const SingleDecoderConfig& sub = subConfig(config, j);
    const bool tarvek = sub.decoderType == kTarvek;
    // Each stage observes the one before; the last feeds the joiner.
    auto stages = resultStages(inputs, j, !tarvek);
    // Writing the bound as k + 1 makes a chain of one stage skip the loop; its front and back are
    // then the same object. With three stages the links are 0 to 1 and 1 to 2.
    for (size_t k = 0; k + 1 < stages.size(); ++k) stages[k]->addObserver(stages[k + 1]);
    stages.back()->addObserver(mJoiner->input(j));
    mChainStages.insert(mChainStages.end(), stages.begin(), stages.end());
    if (tarvek) {
      tarvekStages[j] = stages.front();
      continue;
    }
    auto head = boost::make_shared<LatticeConstructionProcessor>(
        inputs.context, latticeSearchOptions(sub), inputs.transitionModel, frameModel,
        inputs.decoderSettings.removePhones, static_cast<int32_t>(j), std::make_shared<const ID2TokenMap>(util::stdShared(inputs.wordSymbols)),
        inputs.nbestCount, false);
    head->addObserver(stages.front());
    mChainHeads.push_back(head);
  }
  // The adjuster takes the chain heads when it is constructed, so it can be made only after the
  // loop above has collected them. The sub-decoders are therefore attached in a second pass.
  std::vector<MultiTrellisBeamAdjuster::ObserverPtr> outputs(mChainHeads.begin(), mChainHeads.end());
  mBeamAdjuster = boost::make_shared<MultiTrellisBeamAdjuster>(getContext(), outputs);
  for (size_t j = 0; j < mSubDecoders.size(); ++j) {
    if (tarvekStages[j]) {
      mSubDecoders[j]->addObserver(tarvekStages[j]);
    } else {
      mSubDecoders[j]->addObserver(mBeamAdjuster->input(j));
    }
  }
}

// With "none" a resumer hands payloads straight to its sub-decoder. With "threads" all
// sub-decoders but the last get a worker stage, and the last stays on the calling thread. Three
// sub-decoders thus give the workers decodethread0 and decodethread1. Any other strategy throws.
void MultiDecoder::connectSubunits(const std::string& parallelism) {
  if (parallelism == kNone) {
    for (size_t j = 0; j < mSubDecoders.size(); ++j) mResumers[j]->addObserver(mSubDecoders[j]);
    return;
  }
  if (parallelism != kThreads) throw std::invalid_argument("Unrecognized decoder parallelism strategy " + parallelism);
  for (size_t j = 0; j + 1 < mSubDecoders.size(); ++j) {
    const std::string name = kThreadStagePrefix + std::to_string(j);
    auto stage = boost::make_shared<FrameThreadingProcessor>(
        name, getContext(), ThreadAndFrameHistoryEventEmitter(getContext(), name, 0), kThreadLogLabel,
        ThreadingStageOptions());
    stage->addObserver(mSubDecoders[j]);
    mResumers[j]->addObserver(stage);
    mWorkerStages.push_back(stage);
  }
  mResumers.back()->addObserver(mSubDecoders.back());
  for (const auto& subunit : mSubDecoders) pruneOnSearchingThread(*subunit);
}

// Must run before the calling thread reads sub-decoder costs, tokens or trellises, because the
// workers may still be some frames behind. Without worker stages the list is empty and the call
// returns at once.
void MultiDecoder::waitForWorkers() {
  for (const auto& stage : mWorkerStages) stage->waitUntilIdle();
}

// Counts what waits in the worker stages. Sub-decoders running on the calling thread have no queue
// and add nothing.
int MultiDecoder::backlogCount() {
  int backlog = 0;
  for (const auto& stage : mWorkerStages) backlog += stage->backlogCount();
  return backlog;
}

// The session end is sent before the wait, so the workers have dealt with it by the time the
// counters are cleared. The total frame count is kept, and both indices move on so that later
// results are numbered apart from earlier ones.
void MultiDecoder::reset() {
  MultiDecoderProcessor::receiveSessionEnd();
  waitForWorkers();
  mPreviewsCurrentUtterance = 0;
  mFramesDecodedCurrentUtterance = 0;
  ++mUtteranceIndex;
  ++mResultIndex;
}

// The result is the sum over the sub-decoders and not their mean: averages of 3000 and 2000 give
// 5000.
int MultiDecoder::averageActiveTokensPerFrame() {
  waitForWorkers();
  int sum = 0;
  for (const auto& sub : mSubDecoders) sum += sub->averageActiveTokensPerFrame();
  return sum;
}

// Beams are shared before the frame is handed to the sub-decoders, so the frame count still equals
// the number of frames already passed to them.
void MultiDecoder::beforePayload(const FramePayloadPtr& payload) {
  shareBeams();
  emitRepeatedStageMetricsEvent(getContext(), payload, 1, kStageName, 0);
}

// With frequency f and shift s, before decoding the frames n = s - 1,
// s - 1 + f, ... of the utterance (n frames already decoded).
void MultiDecoder::shareBeams() {
  // A frequency of zero or less turns sharing off. With frequency 10 and shift 5, first is 4 and
  // sharing happens at n = 4, 14, 24. The test n < first comes before the remainder, which
  // therefore works on a difference that is not negative.
  if (mBeamSharingFrequency <= 0) return;
  const int64_t n = static_cast<int64_t>(mFramesDecodedCurrentUtterance);
  const int64_t first = static_cast<int64_t>(mBeamSharingFrameShift) - 1;
  if (n < first || (n - first) % mBeamSharingFrequency != 0) return;
  // The workers must have finished all n frames, or the sub-decoders would be asked for costs of a
  // frame some have not reached.
  waitForWorkers();
  float best = std::numeric_limits<float>::infinity();
  // The lowest cost among the sub-decoders is given to each one, so that all of them adjust their
  // beams against the same reference.
  for (const auto& sub : mSubDecoders) best = std::min(best, sub->getFrameBestCost(static_cast<int>(n)));
  for (const auto& sub : mSubDecoders) sub->updateBeamAdjuster(best);
}

// The index and counts are updated before features are published, since the event carries the
// index of this frame. The counts cover frames handed on, which workers may not have decoded yet.
void MultiDecoder::afterPayload(const FramePayloadPtr& payload) {
  mLastFrameIndex = payload->frameIndex();
  ++mFramesDecodedCurrentUtterance;
  ++mFramesDecodedTotal;
  if (payload->partialDecoderFeatureRequested()) publishPartialDecoderFeatures(false);
}

void MultiDecoder::receiveForwarded(FramePayloadPtr payload) {
  const bool speculative = payload->speculative();
  // Final features are taken before the event is passed on and before the counters are cleared, as
  // they carry the current utterance index and read the trellises as they stand after the last
  // frame.
  if (!speculative && mLastFrameIndex != 0 && mPublishesPartialDecoderFeatures && mFramesDecodedCurrentUtterance > 0) {
    publishPartialDecoderFeatures(true);
  }
  emitRepeatedStageMetricsEvent(getContext(), payload, 1,
                                speculative ? std::string("speculative_") + kStageName : std::string(kStageName), 0);
  eventToAll(boost::any(payload));
  // A speculative end yields a result but does not end the utterance, so only the result index
  // moves and frame counting goes on.
  if (speculative) {
    ++mResultIndex;
    return;
  }
  mPreviewsCurrentUtterance = 0;
  mFramesDecodedCurrentUtterance = 0;
  ++mUtteranceIndex;
  ++mResultIndex;
}

void MultiDecoder::publishPartialDecoderFeatures(bool final) {
  waitForWorkers();
  PartialDecoderFeatures features = partialDecoderFeatures(final);
  if (!getContext()) return;
  getContext()->add(boost::shared_ptr<const MetaDataElement>(boost::make_shared<PartialDecoderFeatureEvent>(
      static_cast<uint64_t>(mLastFrameIndex), std::move(features), static_cast<int32_t>(mUtteranceIndex), final)));
}

// Expects idle workers, which publishPartialDecoderFeatures ensures. It picks the best token of
// the last frame over all trellises, traces it back for costs and words, and then weighs the last
// frame's active tokens for entropy and posterior. Default features are returned when the maps or
// symbols are missing, or when there is no frame or no token.
PartialDecoderFeatures MultiDecoder::partialDecoderFeatures(bool final) const {
  std::vector<boost::shared_ptr<kaldi::Trellis>> trellises;
  for (size_t i = 0; i < mSubDecoders.size(); ++i) {
    auto trellis = mSubDecoders[i]->GetTrellisPtr();
    if (!trellis)
      throwRuntimeErrorAt("assertion \"mSubDecoders[i]->GetTrellisPtr()\" failed", kMultiDecoderSource,
                          kTrellisAssertLine);
    trellises.push_back(std::move(trellis));
  }
  PartialDecoderFeatures features;
  // The index counts from zero, so one is added to get the end of the frame: index 99 gives the
  // time of 100 frames.
  const int64_t endMsec = static_cast<int64_t>(decodedFramesToMsec(mFrameModel, static_cast<uint64_t>(mLastFrameIndex) + 1));
  if (trellises.empty() || !mId2phone || !mTransitionModel || !mWordSymbols) return features;

  const size_t frames = trellises.front()->NumFrames();
  // The trellises must all stand at the same frame, because the code below reads the same last
  // index from each.
  for (const auto& trellis : trellises) {
    if (frames != trellis->ActiveTokens().size()) {
      throwRuntimeErrorAt("assertion \"numFrames == trellis->active_toks_.size()\" failed", kFeatureSource,
                          kFrameCountAssertLine);
    }
  }
  if (frames == 0) return features;
  const int32_t last = static_cast<int32_t>(frames - 1);
  size_t bestSubunit = 0;
  float bestRelative = std::numeric_limits<float>::infinity();
  const kaldi::Trellis::Token* bestToken = nullptr;
  for (size_t i = 0; i < trellises.size(); ++i) {
    const auto* token = trellises[i]->GetBestTokens(last).second;
    if (!token) continue;
    // Each trellis has its own cost offset, so it is removed before comparing. A cost of 120 with
    // offset 100 gives 20 and beats a cost of 95 with offset 70, which gives 25. On a tie the
    // lower index wins.
    const float relative = token->tot_cost - trellises[i]->GetTotalCostOffset(last);
    if (relative < bestRelative) {
      bestRelative = relative;
      bestSubunit = i;
      bestToken = token;
    }
  }
  if (!bestToken) return features;
  const kaldi::Trellis& best = *trellises[bestSubunit];

  float graphCost = 0;
  float acousticCost = 0;
  int32_t nonSpeech = 0;
  int32_t foreign = 0;
  std::vector<std::string> words;
  // Walks from the last token back towards the start and ends at the first token without an
  // incoming link. A link with input label 0 consumes no frame and is not counted, and one with
  // output label 0 carries no word.
  for (const auto* token = bestToken; token && token->best_in_link; token = token->backpointer) {
    const auto* link = token->best_in_link;
    graphCost += link->graph_cost;
    acousticCost += link->acoustic_cost;
    if (link->ilabel != 0 && mId2phone->contains(mTransitionModel->TransitionIdToPhone(link->ilabel))) ++nonSpeech;
    if (link->olabel == 0) continue;
    const std::string word = mWordSymbols->Find(link->olabel);
    if (isMarkupWord(word)) continue;
    words.push_back(word);
    // Indices below the boundary count as foreign: with a boundary of 5000, word 4200 counts and
    // word 5000 does not. A boundary below 1 turns the count off, and -1 is reported.
    if (mForeignWordIndexBoundary >= 1 && link->olabel < mForeignWordIndexBoundary) ++foreign;
  }
  // The trace ran from the end to the start, so the words are in reverse order until here.
  std::reverse(words.begin(), words.end());

  const float bestCost = bestToken->tot_cost;
  double z = 0;
  double weighted = 0;
  for (const auto& trellis : trellises) {
    for (const auto* token = trellis->ActiveTokens()[last].toks; token; token = token->next) {
      // Taking costs relative to the best token gives a token of equal cost the weight 1.
      // Exponentials of large raw costs would all underflow to zero and leave nothing to divide
      // by.
      const double w = std::exp(static_cast<double>(bestCost) - token->tot_cost);
      z += w;
      weighted += w * token->tot_cost;
    }
  }
  // Written as a negated comparison so that NaN fails too; z < 0.0 would let it through.
  if (!(z >= 0.0)) throwRuntimeErrorAt("assertion \"probSum >= 0.0\" failed", kFeatureSource, kProbSumAssertLine);

  // This is the entropy of the weights divided by z, rearranged so that one pass over the tokens
  // is enough. Two tokens of cost 10 give z = 2 and weighted = 20, hence log 2 - 10 + 10, about
  // 0.69, and a log posterior of about -0.69.
  features.entropy = static_cast<float>(std::log(z) - bestCost + weighted / z);
  // The offset is taken off the acoustic part alone, so this and the graph cost are reported on
  // the scale used to choose the best token.
  features.oneBestAcousticCost = acousticCost - best.GetTotalCostOffset(last);
  features.oneBestGraphCost = graphCost;
  features.oneBestLogPosterior = static_cast<float>(-std::log(z));
  features.oneBestNonSpeechFrameCount = static_cast<float>(nonSpeech);
  features.oneBestSpeechFrameCount = static_cast<float>(static_cast<int32_t>(frames) - nonSpeech);
  features.numFramesInUtterance = static_cast<int32_t>(frames);
  features.numWordsInBestPath = static_cast<int32_t>(words.size());
  features.numForeignWordsInBestPath = mForeignWordIndexBoundary >= 1 ? foreign : -1;
  features.utteranceIndex = static_cast<int32_t>(mUtteranceIndex);
  features.frameInMsec = endMsec;
  features.partial = !final;
  // Moved last, because the word count above still needs the list.
  features.partialHypothesis = std::move(words);
  return features;
}

}  // namespace ravix
