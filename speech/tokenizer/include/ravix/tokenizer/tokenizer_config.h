// The tokenizer's JSON configuration: which FAR holds the tokenizer FSTs,
// how they form layers, the language models, output suppression and the
// special tokens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix/util/clocks.h"
#include "ravix_export.h"

namespace zarn {

// Strings are empty and flags false unless the file sets them.
struct TokenizerConfig {
  bool flag = false;  // never set by the reader
  std::string labelMode;  // "byte" or "utf-8"
  std::string segmentPrefix;
  std::string verbalPrefix;
  std::string presentPrefix;
  std::string tokenizerFar;
  std::string symbolTableFst;
  std::string segmentLm;
  std::string verbalLm;
  uint32_t suppressionSeed = 0;
  std::vector<std::pair<std::string, float>> suppression;  // symbol text, keep rate
  std::string segmentStartToken;
  std::string segmentEndToken;
  std::string verbalStartToken;
  std::string verbalEndToken;
  std::string phiToken;
  bool hasNegativeCost = false;
  bool removeEmptySuppressedTokens = false;
  std::string symbolTableType;  // "far", "flat_symbol_table" or empty
  std::string symbolTablePath;
};

// Reads and checks the configuration at `path`; relative paths in it are
// taken from the file's directory. The suppression seed, when the file
// gives none, is the current time in seconds read from `wallClock` (the
// system's real-time clock when null). std::runtime_error on every fault.
RAVIX_API TokenizerConfig readTokenizerConfig(const std::string& path,
                                             const std::shared_ptr<const ravix::util::SteadyClock>& wallClock = nullptr);

// The same over the file's text, `path` naming it in errors and giving the
// directory of relative paths.
RAVIX_API TokenizerConfig parseTokenizerConfig(const std::string& text, const std::string& path,
                                              const std::shared_ptr<const ravix::util::SteadyClock>& wallClock = nullptr);

}  // namespace zarn
