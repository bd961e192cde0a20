// The search (decoding) settings of a model's configuration, as the
// configuration set hands them out (by copy).
#pragma once

#include <cstdint>
#include <string>

#include "ravix/oov_handling/token_to_fst.h"

namespace ravix {

// The keyword decoder's settings.
struct KeywordSpotterSearchConfig {
  std::string configFilepath;            // "keyword_spotter.config_filepath"
  std::string opConfigFilepath;          // "keyword_spotter.op_config_filepath"
  bool emitNearmiss = false;             // "keyword_spotter.emit_nearmiss"
  std::string externalClassifierExec;    // "keyword_spotter.external_classifier_exec"; empty for none
  bool continuousWakePrevention = false;  // "keyword_spotter.continuous_wake_prevention"
  bool debugEvents = false;               // "keyword_spotter.debug_events": a debug line per spotter event
};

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
  KeywordSpotterSearchConfig keywordSpotter;
};

}  // namespace ravix
