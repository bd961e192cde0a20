// What the keyword recognition pipeline builder (and its neighbours) use
// while assembling a pipeline: the keyword decoder factory, the cast of a
// processor to the publisher of a payload type, the frame model of the
// fingerprint sink, and the shared creation of the fingerprint sink and the
// audio metadata decoder.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "ravix/config/search_config.h"
#include "ravix/decoder/decoder_interface.h"
#include "ravix/decoder/ravix_keyword.h"
#include "ravix/fingerprinter/fingerprint_sink.h"
#include "ravix/models/model.h"
#include "ravix/processing/processor.h"
#include "ravix/signalprocessing/audio_metadata_decoder.h"
#include "ravix/util/json.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

// The processor as the publisher of T, sharing its ownership; refuses a
// processor that does not publish T ("Failed dynamic cast to
// ProcessorPublisher type: <name>").
template <typename T>
boost::shared_ptr<ProcessorPublisher<T>> castToProcessorPublisher(const boost::shared_ptr<ProcessorBase>& processor) {
  auto* publisher = dynamic_cast<ProcessorPublisher<T>*>(processor.get());
  if (!publisher) throw std::runtime_error("Failed dynamic cast to ProcessorPublisher type: " + processor->getName());
  return boost::shared_ptr<ProcessorPublisher<T>>(processor, publisher);
}

// The fingerprint sink's frame model in the keyword pipeline: frames of
// `frameLengthMsec` at the pipeline's shift and sample rate, one LFR frame,
// no time reduction.
RAVIX_API RavixFrameModel fingerprintSinkFrameModel(uint32_t frameLengthMsec, const RavixFrameModel& pipelineModel);

RAVIX_API boost::shared_ptr<FingerprintSink> makeFingerprintSink(uint32_t maxBitmaskLengthMsec,
                                                                 RavixFrameModel frameModel, int featureBinCount,
                                                                 const std::string& uploadPropertyName,
                                                                 uint32_t uploadLengthMsec);
RAVIX_API boost::shared_ptr<AudioMetadataDecoder> makeAudioMetadataDecoder(ContextPtr context,
                                                                           size_t intervalHistoryCapacity);

// The settings a pipeline builder was given for its decoder.
struct DecoderSettings {
  const char* configuration = nullptr;  // zero-terminated JSON text, or none
};

class RAVIX_API RavixKeywordDecoderFactory : public DecoderFactory {
 public:
  // `maker` builds the spotters of every decoder's orchestra.
  RavixKeywordDecoderFactory(const SearchConfig& search, boost::shared_ptr<KeywordDecoderSharedData> shared,
                             KeywordSpotterMaker maker = {});
  ~RavixKeywordDecoderFactory() override;

  // A decoder from the settings' JSON text ("{}" without settings or text);
  // the JSON reader's error for other text.
  virtual boost::shared_ptr<DecoderInterface> createDecoder(ContextPtr context, const DecoderSettings* const& settings);
  // A decoder with the default settings for the creation arguments' context.
  boost::shared_ptr<DecoderInterface> createDecoder(const DecoderCreationArgs& args) override;

 private:
  SearchConfig search_;
  boost::shared_ptr<KeywordDecoderSharedData> shared_;
  KeywordSpotterMaker maker_;
};

}  // namespace ravix
