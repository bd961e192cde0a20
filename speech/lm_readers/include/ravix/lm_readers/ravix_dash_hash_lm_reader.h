// Loads a dash-hash quantized n-gram language model from its file for the
// expensive-data cache, which calls it only for a path not yet cached and
// keeps the model for as long as some rescorer holds it.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>

#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API RavixDashHashLmReader {
 public:
  using Model = compact::fstext::DashHashNgramQuantLmInterface;
  // The model and its accounted size (always 0).
  using Loaded = std::pair<boost::shared_ptr<Model>, uint64_t>;

  // Throws std::runtime_error when no file exists at `path`; the model's own
  // loading errors pass through unchanged.
  Loaded operator()(const std::string& path) const;
};

}  // namespace ravix
