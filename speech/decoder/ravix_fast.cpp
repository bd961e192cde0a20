#include "ravix/decoder/ravix_fast.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ravix/decoder/decoder_utils.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

const char* const kProcessorName = "FasterDecoder";

kaldi::FasterDecoderOptions searchOptions(const SingleDecoderConfig& config) {
  kaldi::FasterDecoderOptions options;
  options.beam = config.beam;
  options.max_active = config.maxActive;
  options.beam_delta = config.beamDelta;
  options.hash_ratio = config.hashRatio;
  return options;
}

}  // namespace

RavixFasterDecoder::RavixFasterDecoder(
    std::shared_ptr<RecognitionContext> context, const SingleDecoderConfig& decoderConfig,
    const DecoderSettingsRecord& decoderSettings, boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
    const RavixRecognitionFrameModel& frameModel, boost::shared_ptr<Id2phone> id2phone,
    boost::shared_ptr<DecodingGraphStatistics> statisticsSource, const fst::Fst<fst::StdArc>& graph,
    int32_t trailingFrameLimit, std::shared_ptr<const util::SteadyClock> cpuClock)
    : KaldiDecoder(kProcessorName, std::move(context), decoderConfig, decoderSettings, std::move(transitionModel),
                   frameModel, false, std::move(id2phone), std::move(statisticsSource), std::move(cpuClock)),
      kaldi::FasterDecoder(graph, searchOptions(decoderConfig)),
      mTrailingFrameLimit(trailingFrameLimit) {}

RavixFasterDecoder::~RavixFasterDecoder() = default;

void RavixFasterDecoder::reset() {
  InitDecoding();
  KaldiDecoder::reset();
}

RavixFasterDecoder::LinearPath RavixFasterDecoder::readLinearPath(const kaldi::Lattice& path) {
  LinearPath linear;
  for (auto s = path.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<kaldi::Lattice> arcs(path, s);
    if (arcs.Done()) {
      linear.weight = fst::Times(linear.weight, path.Final(s));
      break;
    }
    const kaldi::LatticeArc& arc = arcs.Value();
    if (arc.ilabel != 0) linear.transitionIds.push_back(arc.ilabel);
    if (arc.olabel != 0) linear.words.push_back(arc.olabel);
    linear.weight = fst::Times(linear.weight, arc.weight);
    s = arc.nextstate;
  }
  return linear;
}

float RavixFasterDecoder::getFrameBestCost(int) {
  kaldi::Lattice path;
  if (!GetBestPath(&path) || path.Start() == fst::kNoStateId) return std::numeric_limits<float>::quiet_NaN();
  std::vector<kaldi::LatticeWeight> distances;
  fst::ShortestDistance(path, &distances);
  if (distances.empty() || !distances.back().Member()) return std::numeric_limits<float>::quiet_NaN();
  return distances.back().Value1() + distances.back().Value2();
}

boost::shared_ptr<kaldi::Trellis> RavixFasterDecoder::GetTrellisPtr() {
  throw std::runtime_error("Unimplemented method RavixFasterDecoder");
}

bool RavixFasterDecoder::ReachedFinal(bool useGivenFrame, uint64_t frame) {
  if (useGivenFrame && frame != numFramesDecodedCurrentUtterance() - 1) {
    RAVIX_THROW_AT("assertion \"*frame == (numFramesDecodedCurrentUtterance() - 1)\" failed");
  }
  return kaldi::FasterDecoder::ReachedFinal();
}

bool RavixFasterDecoder::prepareResult(bool endOfUtterance, bool limitFrames, uint64_t frameCount) {
  const bool reached = limitFrames ? ReachedFinal(true, frameCount - 1) : ReachedFinal(false, 0);
  if (!reached && endOfUtterance) util::logMessage(util::LOG_INFO, "Decoder is not at a final state");
  return reached;
}

void RavixFasterDecoder::InitDecoding() {
  mInited = false;
  kaldi::FasterDecoder::InitDecoding();
  mInited = true;
}

bool RavixFasterDecoder::GetBestPath(kaldi::Lattice* bestPath) { return kaldi::FasterDecoder::GetBestPath(bestPath); }

void RavixFasterDecoder::decodeFrame(int frame, kaldi::DecodableInterface& decodable, bool, bool) {
  const double cutoff = ProcessEmitting(&decodable, frame);
  if (toks_.Size() == 0) {
    throw std::runtime_error("Error in RavixFasterDecoder::processOne: no surviving tokens: frame is " +
                             std::to_string(frame + 1));
  }
  ProcessNonemitting(cutoff);
}

KaldiDecoder::ResultPtr RavixFasterDecoder::getResult(bool reachedFinal, int kind,
                                                      const FrameInformation& frameInformation,
                                                      std::shared_ptr<const AudioPayload> audio,
                                                      const boost::optional<EndRange>& resultFrames) {
  RAVIX_ASSERT(!resultFrames);
  kaldi::Lattice path;
  if (!GetBestPath(&path) || path.Start() == fst::kNoStateId) {
    throw std::runtime_error("No surviving path found in RavixFasterDecoder::getResult()");
  }
  const LinearPath linear = readLinearPath(path);
  const int32_t frames = static_cast<int32_t>(numFramesDecodedCurrentUtterance());
  if (kind != kPreview) {
    std::string text = "Decoder::getResult";
    if (kind == kSpeculative) text += " speculative[" + std::to_string(getResultIndex()) + "]";
    util::logMessage(util::LOG_INFO, text + ": " + formatLogLikelihood(linear.weight, frames));
  }
  const boost::shared_ptr<Alignments> alignments = makeAlignments(linear.transitionIds);
  auto result = boost::make_shared<LargeVocabResultPayload>();
  result->resultType = static_cast<AsrResultType>(kind);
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
  (void)reachedFinal;
  (void)frameInformation;
  return result;
}

boost::shared_ptr<SubunitEndPointFeatures> RavixFasterDecoder::getEndpointFeatures() {
  auto features = boost::make_shared<SubunitEndPointFeatures>();
  features->valid = true;
  features->reachedFinal = kaldi::FasterDecoder::ReachedFinal();
  const Elem* best = nullptr;
  for (const Elem& e : toks_.GetList()) {
    if (best == nullptr || e.val->cost_ < best->val->cost_) best = &e;
  }
  if (best == nullptr || !id2phone() || !mTransitionModel) return features;
  const Id2phone& table = *id2phone();
  const bool hasBlank = table.blankId() >= 0;
  int32_t seen = 0;
  int32_t pending = 0;
  int32_t count = 0;
  for (const Token* t = best->val; t != nullptr && seen < mTrailingFrameLimit; t = t->prev_) {
    if (t->arc_.ilabel == 0) continue;
    ++seen;
    const int32_t phone = mTransitionModel->TransitionIdToPhone(t->arc_.ilabel);
    if (hasBlank && phone == table.blankId()) {
      ++pending;
    } else if (!table.contains(phone)) {
      pending = 0;
      break;
    } else {
      count += pending + 1;
      pending = 0;
    }
  }
  if (seen >= mTrailingFrameLimit && pending > 0) {
    util::logMessage(util::LOG_DEBUG,
                     "We see blank arcs which we are not classifying as speech or non-speech, since there are no "
                     "non-blank tokens preceding them.");
  }
  features->bestTokNonSpeechCount = count;
  return features;
}

boost::shared_ptr<OneBestInfo> RavixFasterDecoder::getOneBestInfo() {
  auto info = boost::make_shared<OneBestInfo>();
  info->cost = std::numeric_limits<float>::infinity();
  kaldi::Lattice path;
  if (!GetBestPath(&path) || path.Start() == fst::kNoStateId) return info;
  const LinearPath linear = readLinearPath(path);
  info->flag = kaldi::FasterDecoder::ReachedFinal();
  info->cost = linear.weight.Value1() + linear.weight.Value2();
  info->words = linear.words;
  return info;
}

}  // namespace ravix
