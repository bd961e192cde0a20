// The search (decoding) settings of a model's configuration, as the
// configuration set hands them out (by copy).
#pragma once

#include <cstdint>
#include <string>

#include "ravix/oov_handling/token_to_fst.h"

namespace ravix {

struct SearchConfig {
  // The keyword decoder's frame limit and count, which its factory hands on.
  uint32_t maximumFrames = 0;
  uint32_t count = 0;
  // "search.unk_token": the word of the unknown-word token; empty when the
  // model has none.
  std::string unkToken;
  // The OOV options of the model's grammar-compiler settings (the defaults
  // for decoders of type "rnnt", which leave those settings unconfigured).
  srgs::OovOptions oovOptions;
};

}  // namespace ravix
