// The compile of a supplemental model that belongs to no static model (the
// model sets "generic" and "generic-transducer"): grammars, external FSTs
// and DFMs against one common symbol table of their own, whose keys are
// renumbered at the end in the text order of their symbols.
#pragma once

#include <fst/symbol-table.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ravix/fstext/nonterminal_keys.h"
#include "ravix_export.h"
#include "srgs/compiler_errors.h"
#include "srgs/grxml_parser.h"
#include "srgs/smc_api.h"

namespace fst {

// (key, key in target) of every source symbol whose keys differ; a symbol
// the target lacks is refused ("Cannot relabel out-of-table symbol").
RAVIX_API void mapSymbolsOnto(const SymbolTable& source, const SymbolTable& target, RelabelPairs* pairs);

}  // namespace fst

namespace srgs {

// The grammar parser of supplemental models: words as they are, no tag or
// rule output.
class RAVIX_API SupplementalModelGrxmlParser : public GrxmlParser {
 public:
  SupplementalModelGrxmlParser(bool parserFlag, NormalizationType normalization, const std::string& epsilon,
                               const std::map<std::string, FstPtr>& externalFsts)
      : GrxmlParser(parserFlag, normalization, externalFsts, epsilon) {}
  std::string tokenTemplate(const std::string& token) const override { return token; }
  std::string tagTemplate(const std::string&) const override { return ""; }
  std::string ruleStartTemplate(const std::string&) const override { return ""; }
  std::string ruleEndTemplate(const std::string&) const override { return ""; }
};

// Puts every source symbol into the target: its key there, else a new one
// (a negative key through the nonterminal source, which refuses keys above
// its bound; others the target's next free key); (source key, new key)
// pairs for the keys that differ. Null tables do nothing.
RAVIX_API void reconcileSymbols(const fst::SymbolTable* source, fst::SymbolTable* target,
                                fst::NonterminalKeyAssigner& nonterminals, fst::RelabelPairs* pairs);

struct Generic_SM_Compilation_Parameters {
  const SMC_Grxml* grxmls = nullptr;
  int32_t grxmlsCount = 0;
  int32_t parserFlag = 0;
  const SMC_ExternalFst* externalFsts = nullptr;
  int32_t externalFstsCount = 0;
  const SMC_Dfm* dfms = nullptr;
  int32_t dfmsCount = 0;
  SMC_String slmModelSetName = nullptr;
  bool transducer = false;
};

// The whole generic compile; the model bytes are written only at the end.
// A pending interruption of the calling thread ends it at one of its
// interruption points with GrxmlParserTimeoutException.
// Tests only: `hook` runs at every interruption point of the compile, on
// the compile's thread, before the interruption is checked (an empty
// function removes it).
RAVIX_API void setInterruptionPointHookForTesting(std::function<void()> hook);
// An interruption point of a compile (the generic one and the compile
// against a static model): runs the test hook, then ends the compile when
// its thread has been asked to stop.
RAVIX_API void compileInterruptionPoint();

RAVIX_API void compileGenericSupplementalModel(Generic_SM_Compilation_Parameters parameters,
                                               std::vector<uint8_t>& model, std::vector<CompileMetric>& metrics);

}  // namespace srgs
