// Whether recognised tokens are lower-cased and which Unicode normalisation
// form strips their diacritics, validated on construction.
#pragma once

#include <cstdint>
#include <string>

#include "ravix_export.h"

namespace ravix {

struct RAVIX_API TokenNormalizationConfig {
  enum NormalizationForm : uint8_t { NFD = 0, NFKD = 1, NONE = 2 };

  // Casing 0 or 1 (1 lower-cases); form "NFD", "NFKD" or "NONE", exactly.
  // Anything else throws std::invalid_argument.
  TokenNormalizationConfig(int32_t casing, const std::string& formName);
  TokenNormalizationConfig() : TokenNormalizationConfig(0, "NONE") {}

  bool removeCasing = false;
  NormalizationForm normalizationForm = NONE;
};

}  // namespace ravix
