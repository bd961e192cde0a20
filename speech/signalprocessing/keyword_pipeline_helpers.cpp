/*
 * Builds the parts of a keyword pipeline: a fingerprint sink and the frame model to go with it, an
 * audio metadata decoder, and keyword decoders made by a factory. The factory holds the search
 * config, shared data and spotter maker it was constructed with and passes them to each decoder,
 * while the context and the JSON configuration come with the call.
 */
#include "ravix/signalprocessing/keyword_pipeline_helpers.h"

#include <sstream>

#include "ravix/system/json_files.h"

namespace ravix {

namespace {
constexpr uint32_t kUsecPerMsec = 1000;
constexpr uint32_t kMsecPerSec = 1000;
}  // namespace

// Takes the frame length from the caller but the shift and sample rate from the pipeline. A length
// of 25 ms becomes 25000 microseconds, and 16 samples per millisecond become 16000 per second.
RavixFrameModel fingerprintSinkFrameModel(uint32_t frameLengthMsec, const RavixFrameModel& pipelineModel) {
  return RavixFrameModel(frameLengthMsec * kUsecPerMsec, pipelineModel.frameShiftUsec(),
                         pipelineModel.modelSamplesPerMsec() * kMsecPerSec, 1, 1);
}

boost::shared_ptr<FingerprintSink> makeFingerprintSink(uint32_t maxBitmaskLengthMsec, RavixFrameModel frameModel,
                                                       int featureBinCount, const std::string& uploadPropertyName,
                                                       uint32_t uploadLengthMsec) {
  return boost::make_shared<FingerprintSink>(maxBitmaskLengthMsec, RavixRecognitionFrameModel(frameModel),
                                             featureBinCount, uploadPropertyName, uploadLengthMsec);
}

boost::shared_ptr<AudioMetadataDecoder> makeAudioMetadataDecoder(ContextPtr context, size_t intervalHistoryCapacity) {
  return boost::make_shared<AudioMetadataDecoder>(std::move(context), intervalHistoryCapacity);
}

RavixKeywordDecoderFactory::RavixKeywordDecoderFactory(const SearchConfig& search,
                                                       boost::shared_ptr<KeywordDecoderSharedData> shared,
                                                       KeywordSpotterMaker maker)
    : search_(search), shared_(std::move(shared)), maker_(std::move(maker)) {}

RavixKeywordDecoderFactory::~RavixKeywordDecoderFactory() = default;

boost::shared_ptr<DecoderInterface> RavixKeywordDecoderFactory::createDecoder(const DecoderCreationArgs& args) {
  return createDecoder(args.context, nullptr);
}

boost::shared_ptr<DecoderInterface> RavixKeywordDecoderFactory::createDecoder(ContextPtr context,
                                                                              const DecoderSettings* const& settings) {
  // Null settings and a null configuration both stand for an empty JSON object, so the parser gets
  // text either way.
  const char* text = settings && settings->configuration ? settings->configuration : "{}";
  std::istringstream in{std::string(text)};
  boost::shared_ptr<const Json> json = readJson(in);
  // Read before the move below, which can leave context empty; context must not be null.
  const auto& frameModel = context->getFrameModel();
  return boost::make_shared<RavixKeywordDecoder>(std::move(context), search_, frameModel, json, shared_, maker_);
}

}  // namespace ravix
