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

#include <boost/shared_ptr.hpp>
#include <memory>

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

struct SmcModel;
class PronProvider;

// One compile against a static model set: the request's grammars (with
// their custom pronunciations, LMs, external FSTs and DFMs), or the
// specialisation of a generic model; the procedural interface fills every
// field, then calls compile once.
class RAVIX_API SMCompileManager {
 public:
  SMCompileManager(std::vector<uint8_t>& output, std::vector<CompileMetric>& metrics)
      : output(output), metrics(metrics) {}

  std::shared_ptr<const SmcModel> context;
  int32_t grammarCount = 0;
  const SMC_Grxml* grammars = nullptr;
  int32_t parserFlag = 0;
  std::vector<uint8_t>& output;  // written only by a successful compile
  std::vector<CompileMetric>& metrics;
  bool hasTimeout = false;
  int64_t timeoutMs = 0;
  const SMC_ExternalFst* externalFsts = nullptr;
  int32_t externalFstCount = 0;
  const SMC_Dfm* dfms = nullptr;
  int32_t dfmCount = 0;
  boost::shared_ptr<PronProvider> oovPronProvider;
  uint8_t labelSource = 0;  // 0: the static model's labels, 1: self-generated
  const char* slmModelSetName = nullptr;
  boost::optional<int64_t> pronFstMinThreshold;
  boost::optional<int64_t> pronFstMaxThreshold;
  const char* genericModelPath = nullptr;

  // Under a time-out the compile runs on a worker that is interrupted once
  // the time is out; the caller waits for it and gets its error. An
  // interrupted compile fails with GrxmlParserTimeoutException.
  void compile();

 private:
  void doCompile();
};

}  // namespace srgs
