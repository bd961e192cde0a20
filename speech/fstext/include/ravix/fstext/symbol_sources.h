// Loading symbol tables and symbol sets from files. A symbol file is a
// packed table of libcmpx or a text table of "symbol key" lines; either may
// be narrowed to a core vocabulary (one token per line). The loaded tables
// and sets never change and are shared by pointer; the sources keep no
// state.
#pragma once

#include <boost/unordered_set.hpp>
#include <istream>
#include <memory>
#include <string>
#include <unordered_set>

#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class RAVIX_API SymbolTableElementsSource {
 public:
  virtual ~SymbolTableElementsSource();
  // The table of the file, unfiltered.
  virtual std::shared_ptr<fst::SymbolTable> load(const std::string& fileName, bool allowNegative);
  // With a non-empty core-vocabulary file name, only its symbols are kept.
  virtual std::shared_ptr<fst::SymbolTable> load(const std::string& fileName, const std::string& coreVocabFileName,
                                                 bool allowNegative) = 0;
};

class RAVIX_API SymbolTableElementsFileSource : public SymbolTableElementsSource {
 public:
  using SymbolTableElementsSource::load;
  std::shared_ptr<fst::SymbolTable> load(const std::string& fileName, const std::string& coreVocabFileName,
                                         bool allowNegative) override;
};

using SymbolSet = boost::unordered_set<std::string>;

struct SymbolSetFileConfig {
  enum : int { kCoreVocabulary = 0, kTextSymbolTable = 1, kFst = 2 };
  std::string path;
  int sourceType = kCoreVocabulary;
};

class RAVIX_API SymbolSetElementsSource {
 public:
  virtual ~SymbolSetElementsSource();
  virtual std::shared_ptr<const SymbolSet> load(const SymbolSetFileConfig& config) = 0;
};

class RAVIX_API SymbolSetElementsFileSource : public SymbolSetElementsSource {
 public:
  std::shared_ptr<const SymbolSet> load(const SymbolSetFileConfig& config) override;
};

using CoreVocabulary = std::unordered_set<std::string>;

// The readers over an open stream; `fileName` names the source in errors
// and warnings.
RAVIX_API CoreVocabulary readCoreVocabulary(std::istream& in, const std::string& fileName);
// A text table named `fileName`; an empty vocabulary keeps every line.
RAVIX_API std::unique_ptr<fst::SymbolTable> readTextSymbolTable(std::istream& in, const std::string& fileName,
                                                               const CoreVocabulary& vocabulary, bool allowNegative);
// The symbols (first fields) of a text table's lines.
RAVIX_API SymbolSet readVocabularySymbols(std::istream& in, const std::string& fileName);

}  // namespace ravix
