// Turns a supplemental-model blob into the artifacts a partition stores:
// sub-grammars reconciled with the base model's symbols, dynamic FST maps,
// pronunciations of new words and tensors.
#pragma once

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/fstext/prons.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/util/tensor_artifact.h"
#include "ravix_export.h"

namespace srgs {

struct RAVIX_API LoadedSupplementalModel {
  std::string smId;
  std::map<std::string, ravix::SupplementalFstAndVersionTpl> fsts;
  std::map<std::string, boost::shared_ptr<const ravix::DynamicFstMap>> dfms;
  std::unordered_map<std::string, std::vector<Pronunciation>> prons;
  std::map<std::string, boost::shared_ptr<ravix::TensorArtifact::Data>> tensors;
  uint64_t totalBytes = 0;
  // Sub-grammar keys with the nonterminal labels they received.
  std::map<std::string, int64_t> nonterminals;
  // Pronunciation FSTs of single tokens read from "oov/" and "custom_prons/".
  std::map<std::string, boost::shared_ptr<const fst::StdFst>> pronFsts;
};

class RAVIX_API SmLoader {
 public:
  // Fails "assertion \"reconciliationModel\" failed" for a null model.
  explicit SmLoader(const boost::shared_ptr<const ravix::ReconciliationModel>& reconciliationModel);
  static boost::shared_ptr<SmLoader> create(const boost::shared_ptr<const ravix::ReconciliationModel>& reconciliationModel);

  // Every entry of the blob treated by its name; entries that fail alone
  // are logged and left out.
  LoadedSupplementalModel load(const std::string& smId, const std::vector<unsigned char>& blob,
                               const std::string& version);

  // One below the smaller of -3 and the smallest label of `outputSymbols`.
  static int64_t firstNonterminalKey(const fst::SymbolTable* outputSymbols);
  // The key the model's next new nonterminal gets; it only decreases.
  int64_t* nextNonterminal() { return &nextNonterminal_; }

 private:
  boost::weak_ptr<const ravix::ReconciliationModel> reconciliationModel_;
  int64_t nextNonterminal_;
};

// The key under which a load keeps the pronunciations of its new words.
RAVIX_API extern const char* const kStoredPronsFstKey;  // "STORED_PRONS_FST"

// One FST over the pronunciations of new words: each path reads a
// pronunciation's phone labels and writes the word's label on its first
// arc. Words without a label in `words` are left out.
RAVIX_API std::unique_ptr<fst::StdVectorFst> buildPronunciationFsts(
    const std::unordered_map<std::string, std::vector<Pronunciation>>& prons, const fst::SymbolTable& words);

// The length of `fst` written in the binary OpenFST format.
RAVIX_API uint64_t serializedFstSize(const fst::StdFst& fst);

}  // namespace srgs
