// The contextual attributes of a request (type and value pairs) mapped to
// the model FSTs that feed each destination slot of the decoding graph,
// with the default sources of destinations no attribute names: read from
// the two selector files of the "context_attributes_fst_selectors"
// component. Read-only once built; the decoding graph reads the fields.
#pragma once

#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

// One destination and the source FST names that feed it.
struct ContextAttributeSelection {
  std::string destinationName;
  std::vector<std::string> sourceFstNames;
};

using ContextAttributeSelections = std::vector<ContextAttributeSelection>;
// Attribute type -> attribute value -> selections, in file order.
using ContextAttributeSelectorsByType =
    std::unordered_map<std::string, std::unordered_map<std::string, ContextAttributeSelections>>;

// The parsed selector files.
struct RAVIX_API ContextAttributesJsonParser {
  // Either path may be empty; a default selector file needs a selector
  // file. Malformed files throw std::runtime_error (the JSON accessors'
  // errors for missing or mistyped members).
  void readDefaultSelectors(const std::string& path);
  void readSelectors(const std::string& path);
  // The same over documents already read.
  void addDefaultSelectors(const Json& file);
  void addSelectors(const Json& file);

  ContextAttributeSelectorsByType mSelectorsByType;
  ContextAttributeSelections mDefaultSelectors;
};

struct RAVIX_API ContextAttributesInterpreter {
  ContextAttributesInterpreter(const ContextAttributesJsonParser& parsed,
                               boost::shared_ptr<const fst::SymbolTable> wordSymbols, std::string dumpDirectory);

  const boost::shared_ptr<const ContextAttributeSelections> mDefaultSelectors;
  const boost::shared_ptr<const ContextAttributeSelectorsByType> mSelectorsByType;
  const boost::shared_ptr<const fst::SymbolTable> mWordSymbolTable;
  // "recognizer.context_interpreter.save_directory"; empty writes no dump.
  const std::string mDumpDirectory;
};

// "context attribute config [<list>] is expected to be a list of
// <element>." when the value is not an array.
RAVIX_API void checkContextAttributeList(const Json& value, const std::string& listName,
                                         const std::string& elementName);

}  // namespace ravix
