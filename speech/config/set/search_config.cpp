/*
 * Fills the search record from the "search." keys, with the decoder type normalized both for
 * choosing whether to read compiler settings and for storing, and reads the forced alignment
 * record from a file named by its own key.
 */
#include "ravix/config/search_config.h"

#include <boost/make_shared.hpp>

#include "ravix/config/config_set.h"
#include "srgs/smc_registry.h"

namespace ravix {

SearchConfig ConfigSet::getSearchConfig() const {
  SearchConfig config;
  // Decoders of type "rnnt" leave the compiler settings at their defaults.
  if (normalizeDecoderType(getString("search.decoder_type")) != "rnnt") {
    config.supplementalModelCompiler = getSupplementalModelCompilerConfig(*this);
    // Copied from the record filled just above, so this line must stay second.
    config.oovOptions = config.supplementalModelCompiler.oovOptions;
  }
  config.unkToken = getString("search.unk_token");
  auto decoder = boost::make_shared<SingleDecoderConfig>();
  decoder->decoderType = normalizeDecoderType(getString("search.decoder_type"));
  config.decoderConfig = decoder;
  config.vocabularyFilepath = getFilePath("search.vocabulary_filepath");
  return config;
}

ForcedAlignmentConfig ConfigSet::getForcedAlignmentConfig() const {
  return readForcedAlignmentConfig(getFilePath("search.forced_alignment.config_filepath"));
}

}  // namespace ravix
