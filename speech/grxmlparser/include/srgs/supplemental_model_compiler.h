// The compiler object of one compile: writes FSTs, symbol tables,
// pronunciation FSTs and DFMs as artifacts into the supplemental model
// under construction and accumulates the compile's timing metrics.
#pragma once

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/fstext/prons_fst_creator.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix_export.h"
#include "srgs/compiler_errors.h"
#include "srgs/fst_transforms.h"

namespace srgs {

class RAVIX_API SupplementalModelCompiler {
 public:
  explicit SupplementalModelCompiler(ravix::SupplementalModel& model) : model_(model) {}

  // The FST in binary form under `name` (replacing an earlier artifact).
  void addFstArtifact(const fst::StdFst& fst, const std::string& name);
  // The table in text form, negative labels allowed; an empty table adds
  // nothing.
  void addSymbolTableArtifact(const fst::SymbolTable& table, const std::string& name);
  // Every entry's FST under its path; an entry without FST fails.
  void addPronFstArtifacts(const std::unordered_map<std::string, fst::PronsFstInfo>& prons);
  // The FST stored under `name` with its placeholders replaced, stored back.
  void replaceProns(const std::string& name, PronReplacements replacements);
  // The DFM's unknown targets added to `symbols` with nonterminal keys, its
  // bytes stored unchanged; unreadable bytes are the caller's error.
  void processDfm(const std::string& name, const std::vector<unsigned char>& bytes, fst::SymbolTable& symbols,
                  fst::NonterminalKeyAssigner& nonterminals);
  void addMetric(const std::string& name, int64_t value);

  const std::map<std::string, int64_t>& metrics() const { return metrics_; }

 private:
  void store(const std::string& name, const std::string& bytes);

  ravix::SupplementalModel& model_;
  std::map<std::string, int64_t> metrics_;
};

}  // namespace srgs
