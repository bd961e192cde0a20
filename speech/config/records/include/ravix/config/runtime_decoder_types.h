// The run-time decoder types: one constant string per kind of search a
// model's decoder configuration may name, compared by value.
#pragma once

#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

struct RAVIX_API RuntimeDecoderTypes {
  static const std::string KALDI_FASTER;
  static const std::string KALDI_LATTICE;
  static const std::string MULTI_LATTICE;
  static const std::string RNNT;
  static const std::string RAVIX_ENROLLMENT;
  static const std::string RAVIX_WHISPER;
  static const std::string RAVIX_LANGUAGE_ID;
  static const std::string RAVIX_FEATURE_EXTRACTION;
  static const std::string KALDI_KEY_PHRASE;
  static const std::string WATERMARK;
  static const std::string ACOUSTIC_EVENT_DETECTOR;
  static const std::string AUTOMATIC_CONTENT_RECOGNITION;
  static const std::string BIG_LM;
  static const std::string RAVIX_E2E_SPEAKERID;
  static const std::string TARVEK;
  static const std::string NATURAL_TURN_TAKING;
  static const std::string NONE;

  // Every type, in declared order.
  static const std::vector<std::string>& all();
  // The run-time type of a configured "search.decoder_type": the legacy
  // spellings "kaldi-fast" and "kaldi-dynamic-fst" are "kaldi-faster",
  // "kaldi-lattice-fast" and "kaldi-lattice-dynamic-fst" are
  // "kaldi-lattice"; any other text is kept.
  static std::string fromConfigured(const std::string& configured);
};

}  // namespace ravix
