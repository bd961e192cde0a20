// The static model of a decoding graph: the graph's symbol tables and every
// sub-FST that the LM sub-FST list of its supplemental configuration names,
// loaded once and indexed by name and label. Built whole in the
// constructor or not at all; read-only afterwards, and copied cheaply (a
// copy shares every loaded FST and copies the indexes).
#pragma once

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ravix/config/decoder_config.h"
#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/interpolated_fst.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix_export.h"

namespace ravix {

// Returns when `text` is not empty; otherwise logs the stack trace at FATAL
// and throws std::runtime_error "<name> cannot be empty at <file>:<line>".
RAVIX_API void requireNonEmpty(const std::string& text, const std::string& name, const char* file, int line);

// A copy of `fst` for one recognition, which the caller owns: one sharing
// the implementation when the FST is expanded (read-only), else one of its
// own, since a lazy FST fills its cache while it is read and recognitions
// run at once.
RAVIX_API fst::StdFst* recognitionCopy(const fst::StdFst& fst);

// Where the decoding graph finds the static dynamic FST maps by name.
class RAVIX_API DfmSource {
 public:
  virtual bool getDfm(const std::string& name, boost::shared_ptr<DynamicFstMap>& out) const = 0;
  virtual ~DfmSource();
};

using ConstStdFstHandle = std::shared_ptr<const fst::StdFst>;

// A labelled static sub-FST in list order.
struct ListedSubfst {
  std::string name;
  std::string location;
  std::string checksum;  // of the file it was loaded from; empty for interpolations
  ConstStdFstHandle fst;
};

// The base of interpolated sub-FSTs.
struct InterpolationBase {
  std::shared_ptr<const InterpolatedFst> fst;
  std::string version = "NO_VERSION";
};

class RAVIX_API ListedFstsStaticModel : public DfmSource {
 public:
  using LabelAndName = std::pair<int64_t, std::string>;
  using LabelledFst = std::pair<int, ConstStdFstHandle>;
  using ReplaceList = std::vector<std::pair<int, const fst::StdFst*>>;

  // Throws std::runtime_error (or an assertion failure) for every refused
  // entry; see the source for the texts.
  ListedFstsStaticModel(const boost::shared_ptr<const SupplementalFstConfig>& config,
                        const std::string& inputSymbolsPath, const std::string& outputSymbolsPath,
                        const boost::shared_ptr<FstElementsSource>& fstSource,
                        const boost::shared_ptr<SymbolTableElementsSource>& symbolSource);
  // Over symbol tables already loaded (both required).
  ListedFstsStaticModel(const boost::shared_ptr<const SupplementalFstConfig>& config,
                        std::shared_ptr<fst::SymbolTable> inputSymbols, std::shared_ptr<fst::SymbolTable> outputSymbols,
                        const boost::shared_ptr<FstElementsSource>& fstSource);
  ListedFstsStaticModel(const ListedFstsStaticModel&) = default;
  ListedFstsStaticModel& operator=(const ListedFstsStaticModel&) = default;
  ~ListedFstsStaticModel() override;

  bool getDfm(const std::string& name, boost::shared_ptr<DynamicFstMap>& out) const override;

  // Appends (label, FST) of every labelled static sub-FST in list order;
  // with `copy` the FST is a recognitionCopy, which the receiver owns.
  void appendStaticSubfsts(ReplaceList& out, bool copy) const;

  const std::vector<std::string>& requestedDynamicSubfsts() const { return mRequestedDynamicSubfsts; }
  const std::set<std::string>& names() const { return mNames; }
  const std::shared_ptr<fst::SymbolTable>& outputSymbols() const { return mOutputSymbols; }
  const std::shared_ptr<fst::SymbolTable>& inputSymbols() const { return mInputSymbols; }
  const std::map<LabelAndName, ConstStdFstHandle>& staticSubfsts() const { return mStaticSubfsts; }
  const std::vector<ListedSubfst>& listedSubfsts() const { return mListedSubfsts; }
  const std::unordered_map<std::string, ConstStdFstHandle>& labelledByName() const { return mLabelledByName; }
  const std::unordered_map<std::string, size_t>& labelledIndex() const { return mLabelledIndex; }
  const std::map<LabelAndName, LmSubfstConfig>& supplemental() const { return mSupplemental; }
  const std::map<std::string, InterpolationBase>& interpolationBases() const { return mInterpolationBases; }
  const std::map<std::string, int64_t>& namespaceMerges() const { return mNamespaceMerges; }
  const std::map<std::string, ConstStdFstHandle>& unlabeledStatic() const { return mUnlabeledStatic; }
  const std::map<std::string, LmSubfstConfig>& unlabeledSupplemental() const { return mUnlabeledSupplemental; }
  const std::map<std::string, boost::shared_ptr<DynamicFstMap>>& dfms() const { return mDfms; }
  int64_t lowestLabel() const { return mLowestLabel; }
  const std::vector<LabelledFst>& staticSubfstLabels() const { return mStaticSubfstLabels; }

 private:
  struct Loading;

  void init(const boost::shared_ptr<const SupplementalFstConfig>& config, std::shared_ptr<fst::SymbolTable> input,
            std::shared_ptr<fst::SymbolTable> output, const boost::shared_ptr<FstElementsSource>& fstSource);
  void loadList(const SupplementalFstConfig& config, Loading& loading);
  void loadEntry(const LmSubfstConfig& entry, Loading& loading);
  void loadStatic(const LmSubfstConfig& entry, int64_t label, Loading& loading);
  void loadDfm(const LmSubfstConfig& entry, Loading& loading);
  void loadInterpolationBase(const LmSubfstConfig& entry, Loading& loading);
  void buildInterpolations(const Loading& loading);
  void registerStatic(const std::string& name, int64_t label, ListedSubfst record);
  void checkNonterminals(const std::string& name, const std::set<int64_t>* labels) const;

  std::vector<std::string> mRequestedDynamicSubfsts;
  std::set<std::string> mNames;
  std::shared_ptr<fst::SymbolTable> mOutputSymbols;
  std::shared_ptr<fst::SymbolTable> mInputSymbols;
  std::map<LabelAndName, ConstStdFstHandle> mStaticSubfsts;
  std::vector<ListedSubfst> mListedSubfsts;
  std::unordered_map<std::string, ConstStdFstHandle> mLabelledByName;
  std::unordered_map<std::string, size_t> mLabelledIndex;
  std::map<LabelAndName, LmSubfstConfig> mSupplemental;
  std::map<std::string, InterpolationBase> mInterpolationBases;
  std::map<std::string, int64_t> mNamespaceMerges;
  std::map<std::string, ConstStdFstHandle> mUnlabeledStatic;
  std::map<std::string, LmSubfstConfig> mUnlabeledSupplemental;
  std::map<std::string, boost::shared_ptr<DynamicFstMap>> mDfms;
  int64_t mLowestLabel = -3;
  std::vector<LabelledFst> mStaticSubfstLabels;
};

}  // namespace ravix
