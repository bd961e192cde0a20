// A model's decoder configuration read from its JSON object: one decoder,
// or a multi-decoder whose "sub_decoder_configs" are again decoder
// objects. Keys a decoder object lacks are looked up in the objects that
// enclose it (the scope chain), innermost first, where the key is scoped.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "ravix/config/decoder_config.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

// The enclosing objects of a decoder object, outermost first: lookups walk
// it from the back.
using DecoderConfigScope = std::vector<boost::shared_ptr<const Json>>;

// The node "search.decoder_type" (scoped) names: a multi-decoder for
// "multi-lattice", a single decoder for every other listed type (the
// legacy spellings included; "rnnt" too, whose transducer settings live in
// its model configuration). An absent or unlisted type throws
// ConfigParseException ("search.decoder_type", "Invalid value: <type>");
// so do conversion failures and, collected, the problems of a
// multi-decoder's sub-decoders. A decoder that is not a JSON object throws
// std::invalid_argument.
RAVIX_API boost::shared_ptr<DecoderConfigNode> parseDecoderConfig(const Json& decoder, const std::string& configDir,
                                                                  DecoderConfigScope& scope);

// The multi-decoder of `decoder`: "decoder_parallelism", "beam_adjuster.freq"
// and "beam_adjuster.frame_shift" from the object itself, then each entry of
// the required "sub_decoder_configs" array with the object on the scope
// (a missing array is a std::runtime_error, as a missing member is). A
// conversion failure throws at once; array and sub-decoder problems are
// collected, each under ("sub_decoder_configs", i), and thrown together.
RAVIX_API boost::shared_ptr<MultiDecoderConfig> readMultiDecoderConfig(const Json& decoder,
                                                                      const std::string& configDir,
                                                                      DecoderConfigScope& scope);

// The search settings of one decoder: "search.decoder_type" from the
// object itself ("none" when absent, legacy spellings mapped), the search
// beams, limits, tarvek settings, rescoring type, endpointing FST name,
// beam adjuster object and dynamic-pruning strategy scoped; the record's
// defaults where no object has a key.
RAVIX_API boost::shared_ptr<SingleDecoderConfig> readSingleDecoderConfig(const Json& decoder,
                                                                        DecoderConfigScope& scope);

// parseDecoderConfig over JSON text (the engine's parser, which refuses
// deep nesting) with an empty scope.
RAVIX_API boost::shared_ptr<DecoderConfigNode> parseDecoderConfigText(const std::string& text,
                                                                      const std::string& configDir);

}  // namespace ravix
