// Output-token normalisation the compiler's configuration asks for, so that
// grammar words match a static model written without case or diacritics:
// lower-casing, and diacritics removal that keeps only the first code point
// of each character's canonical or compatibility decomposition.
#pragma once

#include <string>

#include "ravix/config/token_normalization_config.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API TokenNormalizer {
 public:
  // Diacritics-removal forms.
  enum Form : int { kNfd = 0, kNfkd = 1, kNone = 2 };

  // An unknown form throws std::invalid_argument.
  TokenNormalizer(bool removeCasing, int form);
  explicit TokenNormalizer(const TokenNormalizationConfig& config)
      : TokenNormalizer(config.removeCasing, static_cast<int>(config.normalizationForm)) {}

  // Lower-casing decodes leniently (malformed bytes become "?"); diacritics
  // removal splits strictly and throws the UTF-8 splitter's error on text
  // that is still malformed.
  std::string normalize(const std::string& token) const;

  bool removesCasing() const { return removeCasing_; }
  int form() const { return form_; }

 private:
  bool removeCasing_;
  int form_;
  int decomposition_;  // DecomposeCodePoints's mode for the form
};

}  // namespace ravix
