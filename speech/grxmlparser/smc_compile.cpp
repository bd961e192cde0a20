// The compile exports of the procedural interface: the request's checks,
// the label choice, the compile itself (the generic compile on the calling
// thread or under a time-out), the model bytes handed back and the metrics
// reported to the client.
#include <cstdint>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/fstext/label_providers.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "smc_status.h"
#include "srgs/compile_runner.h"
#include "srgs/generic_compile.h"
#include "ravix/oov_handling/pron_providers.h"
#include "srgs/oov_grxml_parser.h"
#include "srgs/sm_compile_manager.h"
#include "srgs/smc_api.h"
#include "srgs/smc_registry.h"
#include "srgs/smc_services.h"

namespace srgs {
namespace {

// The name under which the compile exports report failures, including the positional ones, since
// they share guardedCompile.
constexpr const char* kCompileFunction = "smc_compile_and_assemble_supplemental_model";
constexpr const char* kSmcCompileSource = "grxmlparser/smc_api";
constexpr int kOutputCheckLine = 618;
// A static model set whose id-to-word mapping has this type is refused by compileStatic.
constexpr const char* kVaveTokenType = "vave-token-text";

// Negative means not given. Minimum -1 with maximum 100 fails the first test and 200 with 100 the
// second; equal values pass, and so does a minimum without a maximum.
void checkThresholds(int32_t minimum, int32_t maximum) {
  if (maximum >= 0 && minimum < 0) {
    throw UserErrorException("PronFstMaxThreshold cannot be specified without a positive PronFstMinThreshold.");
  }
  if (maximum >= 0 && minimum > maximum) {
    throw UserErrorException(
        "PronFstMinThreshold cannot be greater than PronFstMaxThreshold for OOV determinization. MinThreshold is " +
        std::to_string(minimum) + ". MaxThreshold is " + std::to_string(maximum) + ".");
  }
}

// The pronunciation provider mode's number; null is "internal".
int pronProviderMode(SMC_String name) {
  if (!name) return 0;
  // Lookup is exact, including case: "External" is an unknown mode and throws.
  static const std::map<std::string, int> kModes{{"internal", 0}, {"external", 1}, {"shadow", 2}};
  const auto found = kModes.find(name);
  if (found == kModes.end()) throw std::invalid_argument(std::string("Unknown PronProviderMode: ") + name);
  return found->second;
}

// Copies the request into the generic compile's own parameter record. The pronunciation thresholds
// and the provider mode are not carried over, so they do not affect a generic model, although
// compile has already refused a contradictory pair of thresholds.
void compileGeneric(const SMC_CompilationParameters& request, const std::string& modelSetId,
                    std::vector<uint8_t>& model, std::vector<CompileMetric>& metrics) {
  Generic_SM_Compilation_Parameters generic;
  generic.grxmls = request.grxmlsArr;
  generic.grxmlsCount = request.grxmlsCount;
  generic.parserFlag = request.parserFlag;
  generic.externalFsts = request.externalFstsArr;
  generic.externalFstsCount = request.externalFstsCount;
  generic.dfms = request.dfmsArr;
  generic.dfmsCount = request.dfmsCount;
  generic.slmModelSetName = request.slmModelSetId;
  // Only this exact id asks for a transducer; another id accepted by isGenericModelSet gives
  // false.
  generic.transducer = modelSetId == "generic-transducer";
  // The lambda holds generic, model and metrics by reference, so these must outlive the work that
  // runWithTimeout starts.
  runWithTimeout(request.timeoutMs, [&] { compileGenericSupplementalModel(generic, model, metrics); });
}

// These two must stay equal to the numbers in pronProviderMode's map, because compileStatic
// compares its result with them.
constexpr int kExternalMode = 1;
constexpr int kShadowMode = 2;

// Tells the client, before the compile, which words of the grammars the
// model does not know, so that it can fetch their pronunciations at once.
// Only a missing callback fails the compile.
void requestClientPronunciations(const SMC_CompilationParameters& request, const std::string& compilationId,
                                 const SmcModel& modelSet) {
  // The checker gets a raw pointer to a table that belongs to modelSet, which the caller keeps for
  // the whole call.
  SymbolTableTokenChecker checker(modelSet.vocabularyTable.get());
  const std::vector<std::string> tokens = collectOovTokens(request.grxmlsArr, request.grxmlsCount, checker);
  // Comes before the callback is looked up, so a client whose grammars hold no unknown words need
  // not have set one.
  if (tokens.empty()) return;
  const SMC_RequestPronunciationsCallback callback = smcSettings().requestPronunciations;
  if (!callback) throw GrxmlParserCallbackException("RequestPronunciationsCallback is not set");
  std::vector<const char*> texts;
  // The pointers refer to the strings in tokens and are good only until this function returns; a
  // client that needs the words later has to copy them.
  for (const auto& token : tokens) texts.push_back(token.c_str());
  try {
    // Zero means the client failed. That is logged and the compile goes on, as it does after an
    // exception.
    if (callback(compilationId.c_str(), texts.data(), static_cast<int32_t>(texts.size()), 0) == 0) {
      smcLog(ravix::util::LOG_ERROR, "requestPronunciationsCallback was unsuccessful for requestId: " + compilationId);
    }
  } catch (const std::exception& error) {
    smcLog(ravix::util::LOG_ERROR,
           std::string("Caught exception from request pronunciations callback function. Exception") + error.what());
  } catch (...) {
    smcLog(ravix::util::LOG_ERROR, "Caught exception from request pronunciations callback function.");
  }
}

// The model's G2P as the internal provider, the client's pronunciations of
// this compile (asked for on the first lookup) as the external one.
PronProviderSettings providerSettings(int mode, const std::string& compilationId, const SmcModel& modelSet) {
  // Built for whatever mode is asked, including the internal one; the mode number travels along in
  // the settings and createPronProvider receives all three.
  const auto external = makeLazyBatchPronProvider(makeExternalPronunciationsFetcher(compilationId));
  return PronProviderSettings(mode, modelSet.g2pPronProvider, external);
}

// A negative value leaves the manager's field as it was constructed, which is how "not given"
// reaches the compile. Zero counts as given.
void setThresholds(SMCompileManager& manager, int32_t minimum, int32_t maximum) {
  if (minimum >= 0) manager.pronFstMinThreshold = int64_t{minimum};
  if (maximum >= 0) manager.pronFstMaxThreshold = int64_t{maximum};
}

void compileStatic(const SMC_CompilationParameters& request, const std::string& compilationId,
                   const std::string& modelSetId, bool selfGeneratedLabels, std::vector<uint8_t>& model,
                   std::vector<CompileMetric>& metrics) {
  const auto modelSet = findModelSet(modelSetId);
  // Checked before the client is asked for pronunciations, so a model set that cannot be compiled
  // against causes no callback.
  if (ravix::getIdToWordMappingFileType(*modelSet->configSet) == kVaveTokenType) {
    throw std::runtime_error("Error : The static model out put symbol has vave tokens!");
  }
  const int mode = pronProviderMode(request.pronProviderMode);
  const PronProviderSettings providers = providerSettings(mode, compilationId, *modelSet);
  // Has to precede manager.compile(), as the point is to announce the words before their
  // pronunciations are looked up. An unknown mode name has already thrown by now.
  if (mode == kExternalMode || mode == kShadowMode) requestClientPronunciations(request, compilationId, *modelSet);

  // The manager writes its result into model and metrics, which compile reads once this function
  // returns.
  SMCompileManager manager(model, metrics);
  manager.context = modelSet;
  manager.grammarCount = request.grxmlsCount;
  manager.grammars = request.grxmlsArr;
  manager.parserFlag = request.parserFlag;
  // Zero and negative values, including the default of -1, mean that no time-out applies.
  manager.hasTimeout = request.timeoutMs > 0;
  manager.timeoutMs = request.timeoutMs;
  manager.externalFsts = request.externalFstsArr;
  manager.externalFstCount = request.externalFstsCount;
  manager.dfms = request.dfmsArr;
  manager.dfmCount = request.dfmsCount;
  manager.oovPronProvider = createPronProvider(providers);
  manager.labelSource = selfGeneratedLabels ? 1 : 0;
  manager.slmModelSetName = request.slmModelSetId;
  setThresholds(manager, request.pronFstMinThreshold, request.pronFstMaxThreshold);
  manager.compile();
}

// The client's metrics callback with the compile's metrics JSON; its
// failures are written to standard output and never fail the compile.
void reportMetrics(const std::string& compilationId, const std::vector<CompileMetric>& metrics) {
  // Copied once, so the pointer tested for null is also the one called, even if the setting
  // changes in between.
  const SMC_MetricsCallback callback = smcSettings().metrics;
  if (!callback) return;
  const std::string json = metricsJson(metrics);
  try {
    // Both strings are owned here, so their pointers are valid only during the call.
    callback(compilationId.c_str(), json.c_str());
  } catch (const std::exception& error) {
    std::cout << "Caught exception from client metrics callback function.\n  Client exception: " << error.what()
              << std::endl;
  } catch (...) {
    std::cout << "Caught exception from client metrics callback function." << std::endl;
  }
}

// Runs one request from its checks to the metrics report. A failure is thrown and left to
// guardedCompile; since the output is filled only after the compile has succeeded, a failed
// compile hands back no partial model.
int32_t compile(const SMC_CompilationParameters& request) {
  checkThresholds(request.pronFstMinThreshold, request.pronFstMaxThreshold);
  if (!request.outputSupplementalModel) {
    ravix::throwRuntimeErrorAt("assertion \"outputSupplementalModel\" failed", kSmcCompileSource, kOutputCheckLine);
  }
  // Happens after the threshold and null checks, so a request refused by those leaves the output
  // buffer as the caller passed it.
  detail::clearBuffer(request.outputSupplementalModel);
  const std::string compilationId = detail::requireString(request.compilationId);
  const std::string modelSetId = detail::requireString(request.modelSetId);

  ravix::util::Stopwatch total(true);
  smcLog(ravix::util::LOG_INFO,
         "Compilation id: " + compilationId + ", compiling " + std::to_string(request.grxmlsCount) + " xmls.");
  // Asked for each compile, but only the static branch uses the answer.
  const bool selfGenerated = useSelfGeneratedLabels(compilationId);

  std::vector<uint8_t> model;
  std::vector<CompileMetric> metrics;
  if (isGenericModelSet(modelSetId)) {
    compileGeneric(request, modelSetId, model, metrics);
  } else {
    compileStatic(request, compilationId, modelSetId, selfGenerated, model, metrics);
  }
  // With no model bytes the output stays as clearBuffer left it, and the call still returns
  // success.
  if (!model.empty()) detail::fillBuffer(request.outputSupplementalModel, model.data(), model.size());
  smcLog(ravix::util::LOG_INFO, "Compilation id: " + compilationId + ", successfully compiled supplemental model.");
  // Measured after the bytes are copied out and before the client's metrics callback, so the time
  // spent in that callback is not included.
  metrics.push_back({"total_compile_and_assemble_time_msec", static_cast<int64_t>(total.elapsedMsec())});
  // A fixed 0: no validation is timed here, but the entry is present in the JSON.
  metrics.push_back({"time_to_validate_msec", 0});
  // Reached only on success, because an exception from an earlier step skips it.
  reportMetrics(compilationId, metrics);
  return SMC_STATUS_SUCCESS;
}

// The error buffer is cleared before the guarded call, so clearing cannot wipe out the message of
// a failure in this compile.
int32_t guardedCompile(const SMC_CompilationParameters& request) {
  detail::clearBuffer(request.errorMessage);
  return detail::guarded(kCompileFunction, request.errorMessage, [&] { return compile(request); });
}

constexpr const char* kSpecializeFunction = "smc_specialize_supplemental_model";
constexpr int kSpecializeOutputCheckLine = 531;

// Adapts an existing generic model to a static model set with the same manager a compile uses. No
// grammars, DFMs or external FSTs are set on it; the path to the generic model is its input.
int32_t specialize(const SMC_SpecializationParameters& request) {
  std::cout << "Starting specialization" << std::endl;
  if (!request.outputSupplementalModel) {
    ravix::throwRuntimeErrorAt("assertion \"outputSupplementalModel\" failed", kSmcCompileSource,
                               kSpecializeOutputCheckLine);
  }
  detail::clearBuffer(request.outputSupplementalModel);
  const std::string compilationId = detail::requireString(request.compilationId);
  const std::string modelSetId = detail::requireString(request.modelSetId);
  // Unlike compile there is no generic branch: the id goes straight to the registry, since the
  // target has to be a concrete model set.
  const auto modelSet = findModelSet(modelSetId);
  // Mode 0 is "internal", so the client is not asked in advance for pronunciations.
  const PronProviderSettings providers = providerSettings(0, compilationId, *modelSet);

  std::vector<uint8_t> model;
  std::vector<CompileMetric> metrics;  // not reported for a specialisation
  SMCompileManager manager(model, metrics);
  manager.context = modelSet;
  manager.hasTimeout = request.timeoutMs > 0;
  manager.timeoutMs = request.timeoutMs;
  manager.oovPronProvider = createPronProvider(providers);
  manager.labelSource = 0;
  setThresholds(manager, request.pronFstMinThreshold, request.pronFstMaxThreshold);
  // Without a path the manager would compile an empty grammar list and
  // report it as a specialisation: refused instead.
  const std::string genericModelPath = detail::requireString(request.genericModelPath);
  // The manager keeps only the character pointer, so the named string above must live until
  // compile returns; a temporary would leave the pointer dangling.
  manager.genericModelPath = genericModelPath.c_str();
  manager.compile();
  if (!model.empty()) detail::fillBuffer(request.outputSupplementalModel, model.data(), model.size());
  std::cout << "Specialization successful!" << std::endl;
  return SMC_STATUS_SUCCESS;
}

// Turns a positional argument list into the record that guardedCompile takes. What the list lacks
// keeps its default: no DFMs, no external FSTs, no SLM set, absent thresholds and the internal
// provider mode.
SMC_CompilationParameters positionalRequest(SMC_String compilationId, int32_t grxmlsCount, SMC_Grxml* grxmlsArr,
                                            SMC_String modelSetId, int32_t parserFlag,
                                            SMC_Buffer* outputSupplementalModel, SMC_Buffer* errorMessage,
                                            int32_t timeoutMs) {
  SMC_CompilationParameters request{};
  // Zeroing alone is not enough: thresholds of 0 would count as given, whereas this call sets them
  // to -1, meaning absent.
  initialize_compilation_parameters(&request);
  request.compilationId = compilationId;
  request.grxmlsCount = grxmlsCount;
  request.grxmlsArr = grxmlsArr;
  request.modelSetId = modelSetId;
  request.parserFlag = parserFlag;
  request.outputSupplementalModel = outputSupplementalModel;
  request.errorMessage = errorMessage;
  request.timeoutMs = timeoutMs;
  return request;
}

}  // namespace
}  // namespace srgs

extern "C" {

int32_t smc_compile_and_assemble_supplemental_model(SMC_CompilationParameters* parameters) {
  if (!parameters) {
    // With no record there is no error buffer to fill, so the failure goes through reportFailure
    // and its return value.
    return srgs::detail::reportFailure(SMC_STATUS_FAILURE, "null compilation parameters",
                                       srgs::kCompileFunction, nullptr);
  }
  return srgs::guardedCompile(*parameters);
}

// The two unnamed arguments are not read, but they hold their places in the signature; removing
// one would shift the later arguments of existing callers.
int32_t smc_compile_and_assemble(SMC_String compilationId, int32_t grxmlsCount, SMC_Grxml* grxmlsArr,
                                 SMC_String modelSetId, int32_t parserFlag, intptr_t /*ignored*/,
                                 SMC_Buffer* outputSupplementalModel, intptr_t /*ignored*/,
                                 SMC_Buffer* errorMessage, int32_t timeoutMs) {
  const auto request = srgs::positionalRequest(compilationId, grxmlsCount, grxmlsArr, modelSetId, parserFlag,
                                               outputSupplementalModel, errorMessage, timeoutMs);
  return srgs::guardedCompile(request);
}

// Adds external FSTs at the end of the list. It has one ignored slot where
// smc_compile_and_assemble has two, so the argument positions of the two functions differ.
int32_t smc_compile_and_assemble_with_external_fsts(SMC_String compilationId, int32_t grxmlsCount,
                                                    SMC_Grxml* grxmlsArr, SMC_String modelSetId, int32_t parserFlag,
                                                    SMC_Buffer* outputSupplementalModel, intptr_t /*ignored*/,
                                                    SMC_Buffer* errorMessage, int32_t timeoutMs,
                                                    SMC_ExternalFst* externalFstsArr, int32_t externalFstsCount) {
  auto request = srgs::positionalRequest(compilationId, grxmlsCount, grxmlsArr, modelSetId, parserFlag,
                                         outputSupplementalModel, errorMessage, timeoutMs);
  request.externalFstsArr = externalFstsArr;
  request.externalFstsCount = externalFstsCount;
  return srgs::guardedCompile(request);
}

// The longest positional form, adding an SLM set and both thresholds. Pass -1 to leave a threshold
// out; passing 0 sets it, and a maximum needs a minimum beside it.
int32_t smc_compile_and_assemble_with_external_fsts_and_slms(
    SMC_String compilationId, int32_t grxmlsCount, SMC_Grxml* grxmlsArr, SMC_String modelSetId, int32_t parserFlag,
    SMC_Buffer* outputSupplementalModel, intptr_t /*ignored*/, SMC_Buffer* errorMessage, int32_t timeoutMs,
    SMC_ExternalFst* externalFstsArr, int32_t externalFstsCount, SMC_String slmModelSetId,
    int32_t pronFstMinThreshold, int32_t pronFstMaxThreshold) {
  auto request = srgs::positionalRequest(compilationId, grxmlsCount, grxmlsArr, modelSetId, parserFlag,
                                         outputSupplementalModel, errorMessage, timeoutMs);
  request.externalFstsArr = externalFstsArr;
  request.externalFstsCount = externalFstsCount;
  request.slmModelSetId = slmModelSetId;
  request.pronFstMinThreshold = pronFstMinThreshold;
  request.pronFstMaxThreshold = pronFstMaxThreshold;
  return srgs::guardedCompile(request);
}

int32_t smc_specialize_supplemental_model(SMC_SpecializationParameters* parameters) {
  if (!parameters) {
    return srgs::detail::reportFailure(SMC_STATUS_FAILURE, "null specialization parameters",
                                       srgs::kSpecializeFunction, nullptr);
  }
  // Needs the null check above, as it reads the record. Clearing comes before the guarded call,
  // just as in guardedCompile.
  srgs::detail::clearBuffer(parameters->errorMessage);
  return srgs::detail::guarded(srgs::kSpecializeFunction, parameters->errorMessage,
                               [&] { return srgs::specialize(*parameters); });
}

}  // extern "C"
