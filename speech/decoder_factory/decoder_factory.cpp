// The decoder factory function: which factory a model's decoder type gets.
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/config/recognizer_config.h"
#include "ravix/config/runtime_decoder_types.h"
#include "ravix/config/search_config.h"
#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/decoder_factory/binary_detector_decoder_factory.h"
#include "ravix/decoder_factory/kaldi_decoder_factory.h"
#include "ravix/decoder_factory/rnnt_decoder_factory.h"
#include "ravix/decoder_factory/multi_decoder_factory.h"
#include "ravix/models/model.h"
#include "ravix/signalprocessing/keyword_pipeline_helpers.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

using Types = RuntimeDecoderTypes;

bool isKaldiType(const std::string& type) {
  return type == Types::KALDI_FASTER || type == Types::KALDI_LATTICE || type == Types::BIG_LM;
}

// The graph-search factory of subunit 0, over the transition model the
// search configuration names.
boost::shared_ptr<DecoderFactory> makeKaldiFactory(const SearchConfig& search, bool frameEntropy,
                                                   const boost::shared_ptr<RescorerConfigProvider>& rescorers) {
  boost::shared_ptr<kaldi::TransitionModel> transitionModel;
  readTransitionModel(transitionModel, search.transFilepath);
  KaldiDecoderFactory::Inputs inputs;
  inputs.rescorers = rescorers;
  inputs.decoderConfig = boost::dynamic_pointer_cast<const SingleDecoderConfig>(search.decoderConfig);
  RAVIX_ASSERT(inputs.decoderConfig);
  inputs.decoderSettings = search.decoderSettings;
  inputs.wordSymbolsPath = search.wordSymsFilepath;
  inputs.vocabularyPath = search.vocabularyFilepath;
  inputs.dumpPhonePosteriors = search.dumpPhonePosteriors;
  inputs.phonePosteriorsDirectory = search.phonePosteriorsSaveDirectory;
  inputs.transitionModel = std::move(transitionModel);
  inputs.compiler = search.supplementalModelCompiler;
  inputs.frameEntropy = frameEntropy;
  return boost::make_shared<KaldiDecoderFactory>(std::move(inputs));
}

}  // namespace

boost::shared_ptr<DecoderFactory> DecoderFactory::create(const SearchConfig& search,
                                                         const RecognizerConfig& recognizer,
                                                         const AttributesConfig& attributes, bool frameEntropy,
                                                         const boost::shared_ptr<RescorerConfigProvider>& rescorers,
                                                         const boost::shared_ptr<const EpPromoterConfig>& second) {
  RAVIX_ASSERT(search.decoderConfig);
  const std::string decoder_type = search.decoderConfig->getDecoderType();
  RAVIX_ASSERT(decoder_type != RuntimeDecoderTypes::NONE);
  if (decoder_type == Types::KALDI_KEY_PHRASE) {
    return boost::make_shared<RavixKeywordDecoderFactory>(search, boost::make_shared<KeywordDecoderSharedData>());
  }
  if (decoder_type == Types::ACOUSTIC_EVENT_DETECTOR) {
    return boost::make_shared<BinaryDetectorDecoderFactory>(search, recognizer, attributes);
  }
  if (isKaldiType(decoder_type)) return makeKaldiFactory(search, frameEntropy, rescorers);
  if (decoder_type == Types::RNNT) {
    return boost::make_shared<e2e_decoder::RnntDecoderFactory>(
        rescorers, boost::dynamic_pointer_cast<const SingleDecoderConfig>(search.decoderConfig), search, frameEntropy,
        second);
  }
  if (decoder_type == Types::MULTI_LATTICE) return makeMultiDecoderFactory(search, rescorers);
  // "watermark" runs without a decoder; the other types have no factory
  // here and the caller decides.
  return {};
}

}  // namespace ravix
