// A dynamic FST map: chooses, per recognition, the grammar FST a slot uses
// from the value of one named context choice. Read from and written as a
// JSON object; immutable once built and shared between recognitions.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <fst/symbol-table.h>
#include <istream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/fstext/supplemental_fst.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API DynamicFstMap {
 public:
  using ContextChoices = std::map<std::string, std::string>;
  // The FST type under which a model lists a map among its sub-FSTs.
  static constexpr const char* DFM_FST_TYPE = "dynamic-fst-map";

  // `defaultTarget` and `missingTarget` are each empty or a target of
  // `targets` (choice value -> target).
  DynamicFstMap(std::string contextChoiceName, const std::unordered_map<std::string, std::string>& targets,
                const std::string& defaultTarget, const std::string& missingTarget);

  // The map of a document, or null (logged) when it is not one. Never throws.
  static boost::shared_ptr<DynamicFstMap> read(const boost::shared_ptr<Json>& json);
  static boost::shared_ptr<DynamicFstMap> read(std::istream& in);
  static boost::shared_ptr<DynamicFstMap> read(const std::vector<unsigned char>& bytes);

  // A document that reads back to a map with the same lookups.
  boost::shared_ptr<Json> write() const;
  // The target for the recognition's context choices, counted in `stats`.
  std::string lookup(const ContextChoices& choices, DynamicFstMapStats& stats) const;
  // Whether every non-empty target is a symbol of `symbols` (the first
  // missing one is logged).
  bool verifyOutputSymbols(const fst::SymbolTable& symbols) const;

  const std::string& contextChoiceName() const { return contextChoiceName_; }
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  std::string contextChoiceName_;
  std::unordered_map<std::string, uint16_t> valueToIndex_;
  std::vector<std::string> targets_;
  uint16_t defaultIndex_ = 0;
  uint16_t missingIndex_ = 0;
};

}  // namespace ravix
