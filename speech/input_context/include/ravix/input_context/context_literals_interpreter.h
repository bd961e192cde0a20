// The context literals of a recognition request as named FSTs in the
// request's FST map, where the decoding graph finds them. Version 1 maps
// each literal id to one FST, all of one topology, with a default FST for
// unmapped ids; version 2 organises ids in groups, each id with an FST and
// topology per group and each group with an optional default, and also
// builds the deterministic topologies, determinises and supports the
// unknown-word token. Built once per model and read-only afterwards: every
// build works on its own FSTs and the caller's map.
#pragma once

#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/fstext/overlay_symbol_table.h"
#include "ravix/input_context/context_fst_topology_config.h"
#include "ravix/input_context/context_literals_to_fst.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

class Model;

// One literal set of a request: its id and its phrases.
struct ContextLiteralSet {
  std::string name;
  std::vector<std::string> phrases;
};

using ContextFstMap = std::unordered_map<std::string, boost::shared_ptr<ContextFst>>;

// What the literals interpreters take of their model.
struct RAVIX_API ContextInterpreterModelSettings {
  // From the model's configuration set, pronunciation provider and word
  // table; std::runtime_error when the model has no configuration set.
  static ContextInterpreterModelSettings fromModel(const Model& model);

  // "recognizer.context_interpreter.save_directory"; empty writes no dump.
  std::string dumpDirectory;
  boost::shared_ptr<srgs::PronProvider> pronProvider;
  srgs::OovOptions oovOptions;
  // "search.unk_token" and the table that gives its label.
  std::string unkToken;
  boost::shared_ptr<const fst::SymbolTable> wordSymbols;
  // Casing removal off, diacritics removal "none": words stay as written.
  TokenNormalizationConfig normalization;
};

class RAVIX_API ContextLiteralsInterpreter {
 public:
  virtual ~ContextLiteralsInterpreter();

  // Over overlay tables that grow with the request's new words; needs the
  // method that adds OOV words to the tables (else a located assertion).
  virtual void buildFsts(const std::vector<ContextLiteralSet>& sets, const PronsFstPassThrough& passThrough,
                         ContextFstMap& fsts, const boost::shared_ptr<CancellationCheck>& cancellation,
                         const boost::shared_ptr<fst::SharedOverlaySymbolTable>& inputSymbols,
                         const boost::shared_ptr<fst::SharedOverlaySymbolTable>& outputSymbols) const;
  // Over the static model's read-only tables; needs another method.
  virtual void buildFsts(const std::vector<ContextLiteralSet>& sets, const PronsFstPassThrough& passThrough,
                         ContextFstMap& fsts, const boost::shared_ptr<CancellationCheck>& cancellation,
                         const fst::SymbolTable& inputSymbols, const fst::SymbolTable& outputSymbols) const;

  const std::string& dumpDirectory() const { return mDumpDirectory; }

 protected:
  // The labels and checkers of one build.
  struct Resources {
    boost::shared_ptr<srgs::LabelProvider> inputLabels;
    boost::shared_ptr<srgs::LabelProvider> outputLabels;
    boost::shared_ptr<srgs::TokenChecker> inputChecker;
    boost::shared_ptr<srgs::TokenChecker> outputChecker;
  };

  explicit ContextLiteralsInterpreter(const ContextInterpreterModelSettings& settings);

  static void arcSort(ContextFst& fst);
  // Written under the dump directory, when one is set.
  void dump(const std::string& name, const ContextFst& fst) const;

  std::string mDumpDirectory;
  boost::shared_ptr<srgs::PronProvider> mPronProvider;
  srgs::OovOptions mOovOptions;
  TokenNormalizationConfig mNormalizationSettings;

 private:
  virtual void build(const std::vector<ContextLiteralSet>& sets, const PronsFstPassThrough& passThrough,
                     ContextFstMap& fsts, const boost::shared_ptr<CancellationCheck>& cancellation,
                     const Resources& resources) const = 0;
};

class RAVIX_API ContextLiteralsInterpreterV1 : public ContextLiteralsInterpreter {
 public:
  // From a "context_literals_fst_builder" component without groups.
  ContextLiteralsInterpreterV1(const ContextInterpreterModelSettings& settings,
                               const boost::shared_ptr<Json>& component);

  const std::unordered_map<std::string, std::string>& fstNameById() const { return mFstNameById; }
  const std::string& defaultFstName() const { return mDefaultFstName; }
  const ContextFstsTopologyConfig& topologyConfig() const { return mTopologyConfig; }

 private:
  void build(const std::vector<ContextLiteralSet>& sets, const PronsFstPassThrough& passThrough, ContextFstMap& fsts,
             const boost::shared_ptr<CancellationCheck>& cancellation, const Resources& resources) const override;
  void addPhrases(const ContextLiteralSet& set, const PronsFstPassThrough& passThrough, ContextFst& fst,
                  const boost::shared_ptr<CancellationCheck>& cancellation, const Resources& resources) const;

  std::unordered_map<std::string, std::string> mFstNameById;
  std::string mDefaultFstName;
  ContextFstsTopologyConfig mTopologyConfig;
};

class RAVIX_API ContextLiteralsInterpreterV2 : public ContextLiteralsInterpreter {
 public:
  struct IdInfo {
    std::string fstName;
    boost::shared_ptr<const ContextFstsTopologyConfig> topologyConfig;
  };
  using IdInfos = std::vector<boost::shared_ptr<const IdInfo>>;

  // From a "context_literals_fst_builder" component with groups.
  ContextLiteralsInterpreterV2(const ContextInterpreterModelSettings& settings,
                               const boost::shared_ptr<Json>& component);

  // The id's entry of the group (a vector of `groups` nulls for a new id)
  // becomes (name, topology); a second mention replaces the first.
  void addIdInfo(size_t group, size_t groups, const boost::shared_ptr<const ContextFstsTopologyConfig>& topology,
                 const std::string& fstName, const std::string& id);

  int64_t unkLabel() const { return mUnkLabel; }
  const IdInfos& defaultIdInfos() const { return mDefaultIdInfos; }
  const std::unordered_map<std::string, IdInfos>& idInfosById() const { return mIdInfosById; }

 private:
  struct PlanEntry {
    boost::shared_ptr<const ContextFstsTopologyConfig> topology;
    std::vector<const std::vector<std::string>*> phraseLists;
  };

  void build(const std::vector<ContextLiteralSet>& sets, const PronsFstPassThrough& passThrough, ContextFstMap& fsts,
             const boost::shared_ptr<CancellationCheck>& cancellation, const Resources& resources) const override;
  void readGroups(const boost::shared_ptr<Json>& component);
  boost::shared_ptr<ContextFst> buildOne(const PlanEntry& entry, const PronsFstPassThrough& passThrough,
                                         const boost::shared_ptr<CancellationCheck>& cancellation,
                                         const Resources& resources) const;

  int64_t mUnkLabel = -1;
  IdInfos mDefaultIdInfos;
  std::unordered_map<std::string, IdInfos> mIdInfosById;
};

// The literal-set lists merged by name (phrases concatenated, sorted by
// bytes and de-duplicated), ordered by name.
RAVIX_API std::vector<ContextLiteralSet> mergeContextLiterals(
    const std::vector<std::vector<ContextLiteralSet>>& lists);

// The deterministic topologies over the labels of all phrases of one FST:
// `fst` has its start state.
RAVIX_API void addDeterministicUnigram(const std::vector<ContextPhraseLabels>& phrases,
                                       const ContextFstsTopologyConfig& topology, ContextFst& fst);
RAVIX_API void addDeterministicBigram(const std::vector<ContextPhraseLabels>& phrases,
                                      const ContextFstsTopologyConfig& topology, ContextFst& fst);

// OpenFST's determinisation with its default options; an FST whose
// epsilon-input arcs may make it non-functional is determinised as an
// acceptor of label pairs instead.
RAVIX_API boost::shared_ptr<ContextFst> determinizeContextFst(const ContextFst& fst);

// The member list of a literals builder object: "Context literals FST
// builder requires the missing object [<key>]." when absent, "Context
// literals object [<key>] is expected to be a list." when not an array.
RAVIX_API boost::shared_ptr<Json> getContextLiteralsList(const Json& object, const std::string& key);

}  // namespace ravix
