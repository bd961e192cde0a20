/*
 * Defines the canonical decoder kind names, the list of them and the mapping from older spellings
 * onto two of them. Text from a configuration goes through fromConfigured first, and all() then
 * supplies the names to check the result against, because the mapping itself rejects nothing. A
 * new kind needs both its constant and an entry in all().
 */
#include "ravix/config/runtime_decoder_types.h"

namespace ravix {

const std::string RuntimeDecoderTypes::KALDI_FASTER = "kaldi-faster";
const std::string RuntimeDecoderTypes::KALDI_LATTICE = "kaldi-lattice";
const std::string RuntimeDecoderTypes::MULTI_LATTICE = "multi-lattice";
const std::string RuntimeDecoderTypes::RNNT = "rnnt";
const std::string RuntimeDecoderTypes::RAVIX_ENROLLMENT = "ravix-enrollment";
const std::string RuntimeDecoderTypes::RAVIX_WHISPER = "ravix-whisper";
const std::string RuntimeDecoderTypes::RAVIX_LANGUAGE_ID = "ravix-language-id";
const std::string RuntimeDecoderTypes::RAVIX_FEATURE_EXTRACTION = "ravix-feature-extraction";
const std::string RuntimeDecoderTypes::KALDI_KEY_PHRASE = "kaldi-key-phrase";
const std::string RuntimeDecoderTypes::WATERMARK = "watermark";
const std::string RuntimeDecoderTypes::ACOUSTIC_EVENT_DETECTOR = "acoustic-event-detector";
const std::string RuntimeDecoderTypes::AUTOMATIC_CONTENT_RECOGNITION = "automatic-content-recognition";
const std::string RuntimeDecoderTypes::BIG_LM = "big-lm";
const std::string RuntimeDecoderTypes::RAVIX_E2E_SPEAKERID = "ravix-e2e-speakerid";
const std::string RuntimeDecoderTypes::TARVEK = "tarvek";
const std::string RuntimeDecoderTypes::NATURAL_TURN_TAKING = "natural-turn-taking";
const std::string RuntimeDecoderTypes::NONE = "none";

const std::vector<std::string>& RuntimeDecoderTypes::all() {
  // Built once, on the first call, from copies of the constants. That call must come after this
  // file's static strings are initialised, so not from another file's static initialiser.
  static const std::vector<std::string> types{
      KALDI_FASTER,     KALDI_LATTICE, MULTI_LATTICE, RNNT,    RAVIX_ENROLLMENT,       RAVIX_WHISPER,
      RAVIX_LANGUAGE_ID, RAVIX_FEATURE_EXTRACTION, KALDI_KEY_PHRASE, WATERMARK, ACOUSTIC_EVENT_DETECTOR,
      AUTOMATIC_CONTENT_RECOGNITION, BIG_LM, RAVIX_E2E_SPEAKERID, TARVEK, NATURAL_TURN_TAKING, NONE};
  return types;
}

std::string RuntimeDecoderTypes::fromConfigured(const std::string& configured) {
  // Four older spellings collapse onto two names: "kaldi-fast" gives "kaldi-faster". Other text,
  // empty or unknown included, comes back unchanged, so mapping twice is harmless.
  if (configured == "kaldi-fast" || configured == "kaldi-dynamic-fst") return KALDI_FASTER;
  if (configured == "kaldi-lattice-fast" || configured == "kaldi-lattice-dynamic-fst") return KALDI_LATTICE;
  return configured;
}

}  // namespace ravix
