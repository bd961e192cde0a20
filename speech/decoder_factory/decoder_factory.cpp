// The decoder factory function: which factory a model's decoder type gets.
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/config/recognizer_config.h"
#include "ravix/config/runtime_decoder_types.h"
#include "ravix/config/search_config.h"
#include "ravix/decoder_factory/binary_detector_decoder_factory.h"
#include "ravix/models/model.h"
#include "ravix/signalprocessing/keyword_pipeline_helpers.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

using Types = RuntimeDecoderTypes;

bool isKaldiType(const std::string& type) {
  return type == Types::KALDI_FASTER || type == Types::KALDI_LATTICE || type == Types::BIG_LM;
}

// The graph-search, multi-decoder and transducer factories are not part of
// this build; a model that needs one must not load as if it had a decoder.
[[noreturn]] void throwFactoryMissing(const std::string& type) {
  throw std::runtime_error("No decoder factory for decoder type " + type + " in this build");
}

}  // namespace

boost::shared_ptr<DecoderFactory> DecoderFactory::create(const SearchConfig& search,
                                                         const RecognizerConfig& recognizer,
                                                         const AttributesConfig& attributes, bool /*frameEntropy*/,
                                                         const boost::shared_ptr<RescorerConfigProvider>& /*rescorers*/,
                                                         const boost::shared_ptr<const SecondModelRecord>& /*second*/) {
  RAVIX_ASSERT(search.decoderConfig);
  const std::string decoder_type = search.decoderConfig->getDecoderType();
  RAVIX_ASSERT(decoder_type != RuntimeDecoderTypes::NONE);
  if (decoder_type == Types::KALDI_KEY_PHRASE) {
    return boost::make_shared<RavixKeywordDecoderFactory>(search, boost::make_shared<KeywordDecoderSharedData>());
  }
  if (decoder_type == Types::ACOUSTIC_EVENT_DETECTOR) {
    return boost::make_shared<BinaryDetectorDecoderFactory>(search, recognizer, attributes);
  }
  if (decoder_type == Types::MULTI_LATTICE || decoder_type == Types::RNNT || isKaldiType(decoder_type)) {
    throwFactoryMissing(decoder_type);
  }
  // "watermark" runs without a decoder; the other types have no factory
  // here and the caller decides.
  return {};
}

}  // namespace ravix
