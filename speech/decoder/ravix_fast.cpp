/*
 * Adapts Kaldi's FasterDecoder, a token-passing search, to the KaldiDecoder interface.
 * InitDecoding() seeds the tokens, decodeFrame() advances them by one frame, and costs, words and
 * results are read from the best path through the surviving tokens. Endpoint features walk the
 * back pointers of the cheapest token instead. There is no trellis here, so a request for one
 * throws, and a result cut to a range of frames is refused.
 */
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

}  // namespace

RavixFasterDecoder::RavixFasterDecoder(
    std::shared_ptr<RecognitionContext> context, const SingleDecoderConfig& decoderConfig,
    const DecoderSettingsRecord& decoderSettings, boost::shared_ptr<const kaldi::TransitionModel> transitionModel,
    const RavixRecognitionFrameModel& frameModel, boost::shared_ptr<Id2phone> id2phone,
    boost::shared_ptr<DecodingGraphStatistics> statisticsSource, const fst::Fst<fst::StdArc>& graph,
    int32_t trailingFrameLimit, std::shared_ptr<const util::SteadyClock> cpuClock)
    : KaldiDecoder(kProcessorName, std::move(context), decoderConfig, decoderSettings, std::move(transitionModel),
                   frameModel, false, std::move(id2phone), std::move(statisticsSource), std::move(cpuClock)),
      kaldi::FasterDecoder(graph, fasterSearchOptions(decoderConfig)),
      mTrailingFrameLimit(trailingFrameLimit) {}

RavixFasterDecoder::~RavixFasterDecoder() = default;

// The search is seeded before the base class clears its own state, so a throw from InitDecoding()
// leaves the base state untouched.
void RavixFasterDecoder::reset() {
  InitDecoding();
  KaldiDecoder::reset();
}

// The frame argument is ignored: the cost belongs to the best path through the tokens as they
// stand now. NaN means that no path survives, whereas getOneBestInfo() reports infinity for that
// case.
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

// The search can answer only for its current tokens, so a given frame must be the newest one,
// counted from zero. After 40 decoded frames prepareResult() may limit the result to 40 frames,
// which asks for frame 39; a limit of 30 asks for frame 29 and throws.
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

// mInited stays false if the search throws while it is being seeded.
void RavixFasterDecoder::InitDecoding() {
  mInited = false;
  kaldi::FasterDecoder::InitDecoding();
  mInited = true;
}

bool RavixFasterDecoder::GetBestPath(kaldi::Lattice* bestPath) { return kaldi::FasterDecoder::GetBestPath(bestPath); }

// The emitting pass must come first, because it returns the cutoff that the non-emitting pass uses
// to prune its epsilon expansions.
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
  // The best path spans the whole utterance so far and is not cut here, so an end range cannot be
  // honoured.
  RAVIX_ASSERT(!resultFrames);
  kaldi::Lattice path;
  if (!GetBestPath(&path) || path.Start() == fst::kNoStateId) {
    throw std::runtime_error("No surviving path found in RavixFasterDecoder::getResult()");
  }
  (void)reachedFinal;
  (void)frameInformation;
  return makeOneBestResult(kind, readLinearPath(path), std::move(audio));
}

boost::shared_ptr<SubunitEndPointFeatures> RavixFasterDecoder::getEndpointFeatures() {
  auto features = boost::make_shared<SubunitEndPointFeatures>();
  features->valid = true;
  features->reachedFinal = kaldi::FasterDecoder::ReachedFinal();
  const Elem* best = nullptr;
  for (const Elem& e : toks_.GetList()) {
    if (best == nullptr || e.val->cost_ < best->val->cost_) best = &e;
  }
  // Without tokens or phone tables the features still go out as valid, with reachedFinal set but
  // no trailing count worked out.
  if (best == nullptr || !id2phone() || !mTransitionModel) return features;
  const Id2phone& table = *id2phone();
  const bool hasBlank = table.blankId() >= 0;
  int32_t seen = 0;
  int32_t pending = 0;
  int32_t count = 0;
  // The walk runs from the newest frame backwards and counts the trailing frames whose phone is in
  // the table. Blanks wait in pending until an older phone decides about them. Going back over
  // blank, listed phone, blank, unlisted phone gives pending 1, count 2, pending 1, then a stop
  // with count 2: the older blank is dropped.
  for (const Token* t = best->val; t != nullptr && seen < mTrailingFrameLimit; t = t->prev_) {
    // Input label 0 is an epsilon arc, which consumes no frame and so must not use up the limit.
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
  // Blanks still pending at the limit stay out of the count.
  if (seen >= mTrailingFrameLimit && pending > 0) {
    util::logMessage(util::LOG_DEBUG,
                     "We see blank arcs which we are not classifying as speech or non-speech, since there are no "
                     "non-blank tokens preceding them.");
  }
  features->bestTokNonSpeechCount = count;
  return features;
}

// With no surviving path the caller gets infinite cost and no words rather than an exception,
// unlike getResult().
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
