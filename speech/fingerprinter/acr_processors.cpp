/*
 * Gathers bitmasks until the sink is full, packs them into one fingerprint and turns that into a
 * client result with a sample range. The sink processor publishes the fingerprint with the index
 * of the frame at which it was found full; the notifier works back from that index and the number
 * of bitmasks to the audio covered. The sink is emptied after each publish, so successive
 * fingerprints share no bitmasks.
 */
#include "ravix/fingerprinter/acr_processors.h"

#include <boost/make_shared.hpp>
#include <vector>

#include "ravix/core/recognizer_callback.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace acr {

namespace {

constexpr uint64_t kUsecPerMsec = 1000;
const char* const kUnnamed = "noname";

// Microseconds to samples at `samplesPerMsec`, truncated.
uint64_t usecToSamples(uint64_t usec, uint32_t samplesPerMsec) {
  if (samplesPerMsec == 0) return 0;
  // At 16 samples per msec one sample lasts 62.5 usec, so 25000 usec gives 400 samples.
  return static_cast<uint64_t>(static_cast<double>(usec) / (static_cast<double>(kUsecPerMsec) / samplesPerMsec));
}

}  // namespace

FingerprintSinkProcessor::FingerprintSinkProcessor(uint32_t maxBitmaskLengthMsec,
                                                   const RavixRecognitionFrameModel& frameModel, int p)
    : FingerprintSink(maxBitmaskLengthMsec, frameModel, p, "", 0),
      Processor(kUnnamed, makeDefaultRecognitionContext()) {}

void FingerprintSinkProcessor::process(boost::shared_ptr<FramePayload> frame) {
  if (bitmasks.size() < bitmasks.capacity()) return;
  auto fingerprint = boost::make_shared<lookaheadmetadata::Fingerprint>();
  fingerprint->bitmasks.assign(bitmasks.begin(), bitmasks.end());
  fingerprint->version = 1;
  fingerprint->bitmaskBitLength = bitsPerBitmask;
  fingerprint->wwStartIdx = -1;
  fingerprint->wwEndIdx = -1;
  fingerprint->frameShiftMsec = static_cast<uint32_t>(frameModel.frameShiftUsec() / kUsecPerMsec);
  publish(boost::make_shared<FingerprintPayload>(fingerprint, frame->frameIndex()));
  bitmasks.clear();
}

AcrResultNotifier::AcrResultNotifier(std::shared_ptr<RecognitionContext> context, int n)
    : Processor(kUnnamed, makeDefaultRecognitionContext()), context_(std::move(context)) {
  // The parameter has been moved from by now, so the member is read instead; it must not be null.
  const auto& model = context_->getFrameModel();
  config_ = std::to_string(model.frameLengthUsec() / kUsecPerMsec) + ";" +
            std::to_string(model.frameShiftUsec() / kUsecPerMsec) + ";" + std::to_string(n);
}

void AcrResultNotifier::process(FingerprintPayloadPtr payload) {
  const auto& model = context_->getFrameModel();
  const uint64_t shift = model.frameShiftUsec();
  const uint32_t rate = model.audioSamplesPerMsec() != 0 ? model.audioSamplesPerMsec() : model.modelSamplesPerMsec();
  const uint64_t frame = payload->frameIndex < 0 ? 0 : static_cast<uint64_t>(payload->frameIndex);
  const uint64_t words = payload->fingerprint->bitmasks.size();
  FingerprintResultInternal result;
  result.config = config_;
  result.lastSample = usecToSamples(frame * shift + model.frameLengthUsec(), rate);
  // The run starts words - 1 frames before the last. With a 10 msec shift, 16 samples per msec,
  // frame 199 and 100 words it starts at frame 100, sample 16000. The test keeps the unsigned
  // subtraction from wrapping.
  result.firstSample = frame >= words ? usecToSamples((frame - words + 1) * shift, rate) : 0;
  payload->fingerprint->serialize(result.fingerprint);
  context_->makeFingerprintResultCallback(result);
}

}  // namespace acr
}  // namespace ravix
