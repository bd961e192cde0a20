/*
 * Turns a casing number and a form name into validated fields, throwing std::invalid_argument for
 * anything it does not recognise. Casing is checked first, so with 2 and "nfd" the error is about
 * the 2.
 */
#include "ravix/config/token_normalization_config.h"

#include <stdexcept>

namespace ravix {

TokenNormalizationConfig::TokenNormalizationConfig(int32_t casing, const std::string& formName) {
  if (casing != 0 && casing != 1) {
    throw std::invalid_argument("The value: " + std::to_string(casing) +
                                " is not valid!Remove casing should be either 0 or 1, 1 means lower case word, 0 means "
                                "keep the wordunchanged.");
  }
  removeCasing = casing == 1;
  if (formName == "NFD") {
    normalizationForm = NFD;
  } else if (formName == "NFKD") {
    normalizationForm = NFKD;
  } else if (formName == "NONE") {
    normalizationForm = NONE;
  } else {
    // The names match exactly, capitals included. Throwing from the constructor means no
    // half-configured object exists.
    throw std::invalid_argument("The value: " + formName +
                                " is not valid!Normalization Mode should be NFD or NFKD if remove diacritics is "
                                "required. Otherwise, normalization mode should be set to empty");
  }
}

}  // namespace ravix
