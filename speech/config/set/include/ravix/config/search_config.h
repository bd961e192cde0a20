// The search (decoding) settings of a model's configuration, as the
// configuration set hands them out (by copy).
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "ravix/config/decoder_config.h"
#include "ravix/oov_handling/token_to_fst.h"
#include "srgs/smc_registry.h"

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
  // The decoder configuration node; the configuration set fills its
  // decoder type, mapped from a legacy spelling. None in a hand-made record.
  boost::shared_ptr<const DecoderConfigNode> decoderConfig;
  // The supplemental-model compiler's settings (left at their defaults for
  // "rnnt" decoders).
  SupplementalModelCompilerConfig supplementalModelCompiler;
  // The settings record every decoder factory copies.
  DecoderSettingsRecord decoderSettings;
  // The decoder's files and dump settings: the set fills only the
  // vocabulary path, the one of these keys its schema declares.
  std::string transFilepath;       // "search.trans_filepath"
  std::string wordSymsFilepath;    // "search.word_syms_filepath"
  std::string vocabularyFilepath;  // "search.vocabulary_filepath"
  bool dumpPhonePosteriors = false;          // "search.dump_phone_posteriors"
  std::string phonePosteriorsSaveDirectory;  // "search.phone_posteriors_save_directory"
  // What the multi-decoder and transducer factories read besides.
  bool dumpLattices = false;                             // "search.dump_lattices"
  std::string latticesSaveDirectory;                     // "search.lattices_save_directory"
  int32_t foreignWordIndexBoundary = -1;                 // "search.foreign_word_index_boundary"
  int32_t numBest = 0;                                   // "search.num_best"
  std::string rescoringClassifierOutputSaveDirectory;    // "search.rescoring_classifier_output_save_directory"
  float acousticScale = 1.0f;                            // "scorer.acoustic_scale" of the recogniser
  KeywordSpotterSearchConfig keywordSpotter;
  // What forced alignment requires of the search (not filled by the set).
  bool enableTokenAlignment = false;         // "search.enable_token_alignment"
  bool usePhonemesGeneration = false;        // "search.use_phonemes_generation"
  boost::optional<std::string> phonemeType;  // "search.phoneme_type"
};

}  // namespace ravix
