// The steps of one compile against a static model that decide its course:
// whether it compiles grammars or specialises a generic model, and whether
// the pronunciation FSTs are spliced into the grammar FSTs.
#pragma once

#include <boost/optional.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ravix_export.h"
#include "srgs/compiler_errors.h"
#include "srgs/grxml_parser.h"
#include "srgs/smc_api.h"
#include "srgs/supplemental_model_compiler.h"

namespace srgs {

// A request compiles grammars or specialises a generic model, never both;
// a grammar list (even an empty one) beside a generic model is refused.
RAVIX_API void checkCompileOrSpecialize(const SMC_Grxml* grammars, const char* genericModelPath);

struct PronReplacementDecision {
  bool replace = false;
  bool overMaximum = false;
};

// `maxReferenced`: the most pronunciation FSTs one grammar FST references.
// Nothing is replaced without a minimum or up to it; from the maximum on,
// nothing either, and the compile says it went over.
RAVIX_API PronReplacementDecision decidePronReplacement(int64_t maxReferenced, boost::optional<int64_t> minimum,
                                                        boost::optional<int64_t> maximum);

// What specialising a generic model does with one of its artifacts.
enum class GenericArtifact { Skipped, Dfm, Fst, Unknown };

// The common symbols are skipped; a name ending in ".dfm" (in any case) is
// a DFM, also under "oov/"; other names under "oov/" or "custom_prons/"
// belong to a static model and are refused (UserErrorException); ".fst"
// (lower case only) is an FST; anything else is unknown.
RAVIX_API GenericArtifact classifyGenericArtifact(const std::string& name);

// The request's external FSTs by name (a later entry replaces an earlier
// one of the same name), read by their header type; each must have a name
// and be a vector FST. Appends "time_to_read_external_fsts_msec".
RAVIX_API std::map<std::string, FstPtr> readExternalFsts(const SMC_ExternalFst* entries, int32_t count,
                                                         std::vector<CompileMetric>& metrics);

// The request's DFMs in order through the compiler, their unknown targets
// keyed into `common`; appends "time_to_process_dfms_msec".
RAVIX_API void processRequestDfms(SupplementalModelCompiler& compiler, const SMC_Dfm* dfms, int32_t count,
                                  fst::SymbolTable& common, fst::NonterminalKeyAssigner& nonterminals,
                                  std::vector<CompileMetric>& metrics);

}  // namespace srgs
