#include "ravix/decoder_factory/binary_detector_decoder_factory.h"

#include <stdexcept>

namespace ravix {

BinaryDetectorDecoderFactory::BinaryDetectorDecoderFactory(const SearchConfig& search,
                                                           const RecognizerConfig& recognizer,
                                                           const AttributesConfig& attributes)
    : mSearchConfig(search), mRecognizerConfig(recognizer), mAttributesConfig(attributes) {}

// The acoustic-event detector itself is not part of this build: refusing
// loudly keeps an event model from running without detection.
boost::shared_ptr<DecoderInterface> BinaryDetectorDecoderFactory::createDecoder(const DecoderCreationArgs&) {
  throw std::runtime_error("The acoustic-event detector decoder is not available in this build");
}

}  // namespace ravix
