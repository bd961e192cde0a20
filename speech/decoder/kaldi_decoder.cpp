#include "ravix/decoder/kaldi_decoder.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>

#include "ravix/decoder/decoder_utils.h"
#include "ravix/feproc_framework/stage_metrics.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/scorer/score_shelf.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// Where the processor's checks report from: the source and lines their
// messages have always named.
const char* const kKaldiDecoderSource = "decoder/kaldi_decoder";
constexpr int kAlignmentsLine = 27;
constexpr int kSpeculativeLine = 137;
constexpr int kId2phoneLine = 165;
constexpr int kPreviewIntervalLine = 170;

constexpr int32_t kDefaultPosteriorType = 0;
constexpr int kTypeNone = 0;
constexpr int kTypeTokenStatistics = 1;
constexpr int kTypeOneBest = 3;
constexpr uint64_t kPerMille = 1000;
constexpr int64_t kNsecPerUsec = 1000;

class ThreadCpuClock : public util::SteadyClock {
 public:
  int64_t nowNsec() const override { return util::threadCpuTimeUsec() * kNsecPerUsec; }
};

void fail(const std::string& condition, int line) {
  throwRuntimeErrorAt("assertion \"" + condition + "\" failed", kKaldiDecoderSource, line);
}

// Decoded-frame counts beyond the signed 32-bit range mean "never".
int32_t clampedInterval(uint64_t frames) {
  return static_cast<int32_t>(std::min<uint64_t>(frames, std::numeric_limits<int32_t>::max()));
}

int32_t previewIntervalOf(const RecognitionContext* context, const DecoderSettingsRecord& settings,
                          const RavixFrameModel& frameModel) {
  const int32_t overrideMsec = context ? context->getRecognizerConfig().previewIntervalMsecOverride : -1;
  if (overrideMsec > 0) return clampedInterval(msecToDecodedFrames(frameModel, static_cast<uint32_t>(overrideMsec)));
  // Not configured (negative): no preview interval is reached. Taken as the
  // unsigned count it stands for, it would wrap to 0 and refuse every
  // decoder built without the setting.
  if (settings.previewIntervalFrames < 0) return std::numeric_limits<int32_t>::max();
  return clampedInterval(frontEndToDecodedFrames(frameModel, static_cast<uint64_t>(settings.previewIntervalFrames)));
}

}  // namespace

std::shared_ptr<const util::SteadyClock> threadCpuClock() { return std::make_shared<const ThreadCpuClock>(); }

int32_t previewIntervalFrames(const RecognitionContext* context, const DecoderSettingsRecord& settings,
                              const RavixFrameModel& frameModel) {
  return previewIntervalOf(context, settings, frameModel);
}

std::vector<int32_t> pdfsOfTransitionIds(const kaldi::TransitionModel& transitionModel) {
  std::vector<int32_t> pdfs(static_cast<size_t>(transitionModel.NumTransitionIds()) + 1, 0);
  for (int32_t tid = 1; tid <= transitionModel.NumTransitionIds(); ++tid) {
    pdfs[static_cast<size_t>(tid)] = transitionModel.TransitionIdToPdf(tid);
  }
  return pdfs;
}

ScoreArrayAbc2DecodableInterface::ScoreArrayAbc2DecodableInterface(ScoreShelfAbc& shelf,
                                                                   const kaldi::TransitionModel& transitionModel,
                                                                   const std::vector<int32_t>* pdfOfTransitionId)
    : shelf_(shelf), transitionModel_(transitionModel) {
  // The direct reads need a score for every pdf of the model; a shorter
  // shelf keeps answering (and refusing) as it always has.
  if (pdfOfTransitionId == nullptr || pdfOfTransitionId->empty()) return;
  const float* scores = shelf_.data();
  if (scores == nullptr || shelf_.numScores() < transitionModel_.NumPdfs()) return;
  pdfs_ = pdfOfTransitionId->data();
  pdfCount_ = pdfOfTransitionId->size();
  scores_ = scores;
}

float ScoreArrayAbc2DecodableInterface::LogLikelihood(int32_t frame, int32_t transitionId) {
  if (scores_ != nullptr && transitionId > 0 && static_cast<size_t>(transitionId) < pdfCount_) {
    return scores_[pdfs_[transitionId]];
  }
  return shelf_.getScore(transitionModel_.TransitionIdToPdf(transitionId));
}

int32_t ScoreArrayAbc2DecodableInterface::NumIndices() const { return shelf_.numScores(); }

KaldiDecoder::KaldiDecoder(const std::string& name, std::shared_ptr<RecognitionContext> context,
                           const SingleDecoderConfig& decoderConfig, const DecoderSettingsRecord& decoderSettings,
                           boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
                           const RavixRecognitionFrameModel& frameModel, bool id2phoneRequired,
                           boost::shared_ptr<Id2phone> id2phone,
                           boost::shared_ptr<DecodingGraphStatistics> statisticsSource,
                           std::shared_ptr<const util::SteadyClock> cpuClock)
    : SingleDecoder(decoderConfig, decoderSettings, context, std::move(transitionModel), frameModel),
      ForwardingProcessor(name, context),
      mStatisticsSource(std::move(statisticsSource)),
      mId2phoneRequired(id2phoneRequired),
      mId2phone(std::move(id2phone)),
      mDynamicPruningStrategy(createDynamicPruningStrategy(decoderConfig.dynamicPruning)),
      mPublishPreviewResults(context && context->getRecognizerConfig().publishPreviewResults),
      mPreviewInterval(previewIntervalOf(context.get(), decoderSettings, frameModel)),
      mCpuClock(std::move(cpuClock)) {
  if (mTransitionModel) mPdfOfTransitionId = pdfsOfTransitionIds(*mTransitionModel);
  if (mId2phoneRequired && !mId2phone) fail("mId2phone", kId2phoneLine);
  if (mPreviewInterval == 0) {
    throwRuntimeErrorAt(
        "assertion \"Preview results interval can not have a value of 0. Default (no override) value should be "
        "-1.\" failed",
        kKaldiDecoderSource, kPreviewIntervalLine);
  }
}

KaldiDecoder::~KaldiDecoder() {
  if (mStatisticsSource) mStatisticsSource->finish();
}

void KaldiDecoder::setupComplete() {
  if (!mInited) InitDecoding();
  this->setUpObservers();
}

void KaldiDecoder::process(FramePayloadPtr payload) {
  const int64_t cpuStartNsec = mCpuClock->nowNsec();
  mLastFrameIndex = payload->frameIndex();
  const FramePayload::ScoreShelfPtr shelf =
      payload->scores(primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), kDefaultPosteriorType);
  ScoreArrayAbc2DecodableInterface decodable(*shelf, *getTransitionModelPtr(), &mPdfOfTransitionId);
  decodeFrame(static_cast<int>(mFramesDecodedCurrentUtterance), decodable, false, payload->skipDecoding());
  mActiveTokenSum += static_cast<uint32_t>(getNumActiveTokens());
  collectEndpointFeatures(*payload);
  if (payload->originalAudio()) mAudioChunks.emplace_back(payload->frameIndex(), payload->originalAudio());
  mLatestFramePosition = payload->positionValue();
  if (payload->channelCount() == 1) {
    mChannelAdaptationFeature =
        payload->channelFeature(primitives::FeatureTypeT(primitives::FeatureKind::ADAPTATION), 0);
  }
  mPerFrameFlags1.push_back(!payload->frameFlag(0));
  mPerFrameFlags2.push_back(payload->frameFlag(1) && payload->frameFlag(2));
  ++mFramesDecodedCurrentUtterance;
  ++mFramesDecodedTotal;
  if (mRecognitionContext) {
    mRecognitionContext->recordDecoderTime(static_cast<uint64_t>((mCpuClock->nowNsec() - cpuStartNsec) / kNsecPerUsec));
  }
  if (mPublishPreviewResults &&
      static_cast<int64_t>(mFramesDecodedCurrentUtterance) % static_cast<int64_t>(mPreviewInterval) == 0) {
    publishPreview();
  }
  emitStageEvent(payload, getName());
}

namespace {

// The endpoint-feature types a frame asks of the decoder, after adding token
// statistics where the frame asks type 0. The subunits of a multi-decoder on
// threads decode one frame at once, each adding to the frame's one set: the
// addition and the read are serialised, and each decoder walks its own copy.
std::set<int> requestedEndpointFeatureTypes(FramePayload& payload) {
  static std::mutex sharedFrames;
  std::lock_guard<std::mutex> lock(sharedFrames);
  std::set<int>& types = payload.requiredInputs();
  if (types.count(kTypeNone) != 0) types.insert(kTypeTokenStatistics);
  return types;
}

}  // namespace

void KaldiDecoder::collectEndpointFeatures(FramePayload& payload) {
  const std::set<int> types = requestedEndpointFeatureTypes(payload);
  if (types.empty()) return;
  auto event = boost::make_shared<EndpointFeaturesEvent>(static_cast<uint64_t>(payload.frameIndex()),
                                                         getSubunitIndex(), nullptr);
  event->utteranceIndex = mUtteranceIndex;
  for (int type : types) {
    if (type == kTypeNone) continue;
    if (type == kTypeTokenStatistics) {
      event->features = getEndpointFeatures();
    } else if (type == kTypeOneBest) {
      event->oneBestInfo = getOneBestInfo();
    } else {
      util::logMessage(util::LOG_ERROR,
                       "Kaldi decoder was requested to emit unknown EP feature type " + std::to_string(type));
    }
  }
  if (mRecognitionContext) mRecognitionContext->add(boost::shared_ptr<const FrameLevelMetaDataEvent>(event));
}

void KaldiDecoder::reportResultBuilding(int kind) {
  if (getSubunitIndex() != 0 || !mRecognitionContext) return;
  mRecognitionContext->add(boost::shared_ptr<const MetricsEvent>(
      boost::make_shared<ResultBuildingMetricsEvent>(kind, mUtteranceIndex, mResultIndex, mPreviewIndex)));
}

void KaldiDecoder::publishPreview() {
  util::logMessage(util::LOG_DEBUG, "Decoder is beginning preview result-publishing");
  reportResultBuilding(kPreview);
  const bool reachedFinal = prepareResult(false, false, 0);
  publish(getResult(reachedFinal, kPreview, frameInformation(), joinedAudio(), boost::none));
  ++mPreviewIndex;
  ++mPreviewsCurrentUtterance;
}

void KaldiDecoder::receiveForwarded(FramePayloadPtr payload) {
  if (payload->speculative()) {
    publishSpeculative();
    emitStageEvent(payload, "speculative_" + getName());
    return;
  }
  emitStageEvent(payload, getName());
  if (mFramesDecodedCurrentUtterance == 0) return;
  publishFinal(*payload);
}

void KaldiDecoder::publishSpeculative() {
  util::logMessage(util::LOG_DEBUG, "Decoder is beginning speculative result-publishing");
  if (mFramesDecodedCurrentUtterance == 0) fail("numFramesDecodedCurrentUtterance() > 0", kSpeculativeLine);
  reportResultBuilding(kSpeculative);
  const bool reachedFinal = prepareResult(true, false, 0);
  publish(getResult(reachedFinal, kSpeculative, frameInformation(), joinedAudio(), boost::none));
  ++mResultIndex;
}

void KaldiDecoder::publishFinal(const FramePayload& ending) {
  reportResultBuilding(kFinal);
  util::logMessage(util::LOG_DEBUG, "Decoder is beginning final result-publishing");
  beforeFinalResult();
  const int64_t endIndex = ending.frameIndex();
  const int64_t lastIndex = mLastFrameIndex;
  boost::optional<EndRange> endRange;
  uint64_t keptFrames = 0;
  if (endIndex < lastIndex) {
    const int64_t firstIndex = lastIndex - static_cast<int64_t>(numFrontEndFramesCurrentUtterance()) + 1;
    const int64_t r = endIndex - firstIndex;
    // An end before the utterance's first frame keeps its first frame.
    const size_t keptChunks = static_cast<size_t>(std::max<int64_t>(r, 0)) + 1;
    if (mAudioChunks.size() > keptChunks) {
      mAudioChunks.resize(keptChunks);
    } else if (!mAudioChunks.empty()) {
      const int32_t channels = mAudioChunks.front().second->channelCount();
      while (mAudioChunks.size() < keptChunks) {
        mAudioChunks.emplace_back(0, std::make_shared<const AudioPayload>(std::vector<int16_t>(), channels, 0));
      }
    }
    const uint32_t mLfrFrameCount = mFrameModel.lfrFrameCount();
    RAVIX_ASSERT(mLfrFrameCount != 0);
    const uint64_t q = static_cast<uint64_t>(std::max<int64_t>(r, 0)) /
                       (static_cast<uint64_t>(mLfrFrameCount) * mFrameModel.timeReductionFactor());
    endRange = EndRange{q, endIndex};
    keptFrames = q + 1;
  }
  const bool reachedFinal = prepareResult(true, endIndex < lastIndex, keptFrames);
  ResultPtr result = getResult(reachedFinal, kFinal, frameInformation(), joinedAudio(), endRange);
  reportGraphStatistics();
  if (mPublishPreviewResults && getSubunitIndex() == 0 && mRecognitionContext) {
    mRecognitionContext->add(
        boost::shared_ptr<const MetricsEvent>(boost::make_shared<KeyValueMetricsEvent<UInt64MetricValue>>(
            static_cast<int32_t>(mUtteranceIndex), "num_preview_endpoints",
            UInt64MetricValue(mPreviewsCurrentUtterance))));
  }
  publish(result);
  mPreviewsCurrentUtterance = 0;
  ++mUtteranceIndex;
  ++mResultIndex;
  reset();
}

void KaldiDecoder::reportGraphStatistics() {
  if (!mStatisticsSource || !mRecognitionContext) return;
  mRecognitionContext->addDecoderGraphCounters(mStatisticsSource->dynamicFstMapFirstCounter(),
                                               mStatisticsSource->dynamicFstMapSecondCounter());
  const uint64_t composed = mStatisticsSource->composedFstVisitedStates();
  const uint64_t cached = mStatisticsSource->hclgCacheVisitedStates();
  if (composed < cached) {
    util::logMessage(util::LOG_ERROR, "Total compose fst visited state number  " + std::to_string(composed) +
                                          " is less than hclg cache visited state number " + std::to_string(cached));
    return;
  }
  if (composed == 0) return;
  // Filed under the result index; a subunit other than 0 files its own
  // results' ratios under the same result indices.
  mRecognitionContext->add(
      boost::shared_ptr<const MetricsEvent>(boost::make_shared<KeyValueMetricsEvent<UInt64MetricValue>>(
          static_cast<int32_t>(mResultIndex), "hclg_cache_hit_ratio",
          UInt64MetricValue(cached * kPerMille / composed))));
}

void KaldiDecoder::processSessionEnd() {
  if (mFramesDecodedCurrentUtterance == 0) return;
  util::logMessage(
      util::LOG_ERROR,
      "Kaldi decoder was flushed and unexpectedly has processed frames that were not built into a result.");
  reset();
}

void KaldiDecoder::reset() {
  mAudioChunks.clear();
  mChannelAdaptationFeature.reset();
  mFramesDecodedCurrentUtterance = 0;
  mPerFrameFlags1.clear();
  mPerFrameFlags2.clear();
  mActiveTokenSum = 0;
  mDynamicPruningState.clear();
}

boost::shared_ptr<Alignments> KaldiDecoder::makeAlignments(const std::vector<int>& inputLabels) const {
  if (inputLabels.size() != mFramesDecodedCurrentUtterance) {
    fail("inputLabels.size() == numFramesDecodedCurrentUtterance()", kAlignmentsLine);
  }
  auto alignments = boost::make_shared<Alignments>();
  alignments->inputLabels.assign(inputLabels.begin(), inputLabels.end());
  return alignments;
}

std::shared_ptr<const AudioPayload> KaldiDecoder::joinedAudio() const {
  if (mAudioChunks.empty()) return nullptr;
  std::vector<AudioPayload::ConstPtr> parts;
  int64_t samples = 0;
  // Padding entries hold no samples: the join is over the others, which
  // keeps every joined parent contributing.
  for (const AudioChunk& chunk : mAudioChunks) {
    if (chunk.second->size() == 0) continue;
    parts.push_back(chunk.second);
    samples += chunk.second->size();
  }
  if (samples == 0) return nullptr;
  return std::make_shared<const AudioPayload>(parts.cbegin(), parts.cend(), 0, static_cast<int32_t>(samples));
}

void KaldiDecoder::emitStageEvent(const FramePayloadPtr& payload, const std::string& stage) {
  // The end of this stage for the frame; a frame may pass it more than once.
  emitRepeatedStageMetricsEvent(mRecognitionContext, payload, 0, stage, getSubunitIndex());
}

kaldi::FasterDecoderOptions KaldiDecoder::fasterSearchOptions(const SingleDecoderConfig& config) {
  kaldi::FasterDecoderOptions options;
  options.beam = config.beam;
  options.max_active = config.maxActive;
  options.beam_delta = config.beamDelta;
  options.hash_ratio = config.hashRatio;
  return options;
}

KaldiDecoder::LinearPath KaldiDecoder::readLinearPath(const kaldi::Lattice& path) {
  LinearPath linear;
  for (auto s = path.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<kaldi::Lattice> arcs(path, s);
    if (arcs.Done()) {
      linear.weight = fst::Times(linear.weight, path.Final(s));
      break;
    }
    const kaldi::LatticeArc& arc = arcs.Value();
    if (arc.ilabel != 0) linear.inputLabels.push_back(arc.ilabel);
    if (arc.olabel != 0) linear.words.push_back(arc.olabel);
    linear.weight = fst::Times(linear.weight, arc.weight);
    s = arc.nextstate;
  }
  return linear;
}

KaldiDecoder::ResultPtr KaldiDecoder::makeOneBestResult(int kind, const LinearPath& linear,
                                                        std::shared_ptr<const AudioPayload> audio) {
  const int32_t frames = static_cast<int32_t>(numFramesDecodedCurrentUtterance());
  if (kind != kPreview) {
    std::string text = "Decoder::getResult";
    if (kind == kSpeculative) text += " speculative[" + std::to_string(getResultIndex()) + "]";
    util::logMessage(util::LOG_INFO, text + ": " + formatLogLikelihood(linear.weight, frames));
  }
  const boost::shared_ptr<Alignments> alignments = makeAlignments(linear.inputLabels);
  auto result = boost::make_shared<LargeVocabResultPayload>();
  result->resultType = static_cast<AsrResultType>(kind);
  result->averageActiveTokensPerFrame = averageActiveTokensPerFrame();
  result->utteranceIndex = getUtteranceIndex();
  result->resultIndex = getResultIndex();
  result->previewIndex = getPreviewIndex();
  result->numAudioFramesCurrentUtterance = numFrontEndFramesCurrentUtterance();
  result->lastFrameIndex = static_cast<uint64_t>(std::max<int64_t>(lastFrameIndex(), 0));
  result->lastDecodedFrame = frames - 1;
  result->alignment = alignments->inputLabels;
  if (mTransitionModel) result->phoneSequence = transitionIdsToPhones(*mTransitionModel, alignments->inputLabels);
  result->oneBestWords = linear.words;
  result->bestPathCosts.graphCost = linear.weight.Value1();
  result->bestPathCosts.acousticCost = linear.weight.Value2();
  result->isForeground = foregroundFlags();
  result->originalAudio = std::move(audio);
  // One hypothesis: a token per word, numbered across the list.
  std::vector<ResultToken> tokens;
  for (size_t i = 0; i < linear.words.size(); ++i) {
    ResultToken token;
    token.arcId = i;
    token.tokenId = linear.words[i];
    token.negLogPosterior = 0.0f;
    token.posterior = 1.0f;
    token.startFrame = -1.0f;
    token.endFrame = -1.0f;
    token.confidence = 1.0f;
    tokens.push_back(token);
  }
  result->nbest = boost::make_shared<std::vector<Hypothesis>>();
  result->nbest->emplace_back(std::move(tokens), 1.0f);
  return result;
}

}  // namespace ravix
