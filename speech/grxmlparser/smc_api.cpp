// The exported functions of the procedural interface built so far: the
// record defaults, buffer release, the SLM sets and the process-wide
// settings.
#include "srgs/smc_api.h"

#include <boost/make_shared.hpp>

#include "ravix/util/logging.h"
#include "smc_status.h"
#include "srgs/smc_registry.h"
#include "srgs/smc_services.h"

namespace {

constexpr uint32_t kReservedMark = 57005;  // 0xDEAD
// Negative stands for "not given". The compile takes a threshold from 0 upwards and a time-out
// only above 0, so zero could not mark a missing threshold.
constexpr int32_t kAbsent = -1;

}  // namespace

extern "C" {

// Leaves compilationId, grxmlsCount, grxmlsArr, modelSetId and outputSupplementalModel untouched;
// the caller must set these before compiling.
void initialize_compilation_parameters(SMC_CompilationParameters* parameters) {
  if (!parameters) return;
  parameters->dfmsArr = nullptr;
  parameters->dfmsCount = 0;
  parameters->externalFstsArr = nullptr;
  parameters->externalFstsCount = 0;
  parameters->slmModelSetId = nullptr;
  parameters->errorMessage = nullptr;
  parameters->parserFlag = 0;
  parameters->reserved = kReservedMark;
  parameters->pronFstMinThreshold = kAbsent;
  parameters->pronFstMaxThreshold = kAbsent;
  parameters->timeoutMs = kAbsent;
  // Null selects the "internal" provider mode.
  parameters->pronProviderMode = nullptr;
}

void initialize_specialization_parameters(SMC_SpecializationParameters* parameters) {
  if (!parameters) return;
  parameters->compilationId = nullptr;
  // Must be replaced by the caller: a specialisation insists on a path.
  parameters->genericModelPath = nullptr;
  parameters->modelSetId = nullptr;
  parameters->outputSupplementalModel = nullptr;
  parameters->errorMessage = nullptr;
  parameters->pronFstMinThreshold = kAbsent;
  parameters->pronFstMaxThreshold = kAbsent;
  parameters->timeoutMs = kAbsent;
}

// The data must have come from new[]. The SMC_Buffer itself is not freed, and because the pointer
// is reset, a second call on the same buffer deletes null, which does nothing.
void smc_release(SMC_Buffer* buffer) {
  if (!buffer) return;
  delete[] buffer->data;
  buffer->data = nullptr;
  buffer->size = 0;
}

int32_t SMC_AllocateSLMResources(SMC_String slmModelSetId, SMC_String manifestPath, SMC_Buffer* errorMessage) {
  srgs::detail::clearBuffer(errorMessage);
  return srgs::detail::guarded("SMC_AllocateSLMResources", errorMessage, [&] {
    const std::string id = srgs::detail::requireString(slmModelSetId);
    // The id is checked before the manifest path, so when both are unusable the id is the one
    // reported.
    srgs::allocateSlmModelSet(id, srgs::detail::requireString(manifestPath));
    return SMC_STATUS_SUCCESS;
  });
}

int32_t SMC_DeallocateSLMResources(SMC_String slmModelSetId) {
  return srgs::detail::guarded("SMC_DeallocateSLMResources", nullptr, [&] {
    srgs::deallocateSlmModelSet(srgs::detail::requireString(slmModelSetId));
    return SMC_STATUS_SUCCESS;
  });
}

int32_t SMCApi_SetLoggingCallback(SMC_LoggingCallback callback) {
  return srgs::detail::guarded("SMCApi_SetLoggingCallback", nullptr, [&] {
    // The callback is stored before the logger is registered. A null callback takes the same path,
    // and each call registers a new GrxmlLogger under the same name.
    srgs::smcSettings().logging = callback;
    ravix::util::registerLogger(boost::make_shared<srgs::GrxmlLogger>(), "SMC");
    return SMC_STATUS_SUCCESS;
  });
}

int32_t SMCApi_SetMetricsCallback(SMC_MetricsCallback callback) {
  // With null stored here, reportMetrics returns early and the compile's metrics are not
  // delivered.
  srgs::smcSettings().metrics = callback;
  return SMC_STATUS_SUCCESS;
}

int32_t SMCApi_SetRequestPronunciationsCallback(SMC_RequestPronunciationsCallback callback) {
  // Needed for the "external" and "shadow" modes: if it is null and the grammars hold unknown
  // words, such a compile fails.
  srgs::smcSettings().requestPronunciations = callback;
  return SMC_STATUS_SUCCESS;
}

int32_t SMCApi_SetGetPronunciationsCallback(SMC_GetPronunciationsCallback callback) {
  srgs::smcSettings().getPronunciations = callback;
  return SMC_STATUS_SUCCESS;
}

int32_t SmcApi_TurnOffSecureMode(void) {
  // Applies to the whole process, not to one request.
  srgs::smcSettings().secureMode = false;
  return SMC_STATUS_SUCCESS;
}

// A null path is refused: a NUL-terminated string was asked for.
int32_t SmcApi_SetSplitbenchDefinitionsFile(const char* path) {
  return srgs::detail::guarded("SmcApi_SetSplitbenchDefinitionsFile", nullptr, [&] {
    if (!path) throw std::invalid_argument("null splitbench definitions file path");
    auto& settings = srgs::smcSettings();
    // Taken after the null check, so a refused path leaves both the lock and the stored setting
    // alone.
    std::lock_guard<std::mutex> lock(settings.registryLock);
    settings.splitbenchDefinitionsFile = path;
    return SMC_STATUS_SUCCESS;
  });
}

int32_t SmcApi_SetSplitbenchCallbackCacheType(int32_t type) {
  auto& settings = srgs::smcSettings();
  // The same mutex guards the definitions file, so these two settings are not written at the same
  // time.
  std::lock_guard<std::mutex> lock(settings.registryLock);
  settings.splitbenchCacheType = type;
  return SMC_STATUS_SUCCESS;
}

int32_t SmcApi_SetSplitbenchValueCallback(SMC_SplitbenchValueCallback callback) {
  srgs::smcSettings().splitbenchValue = callback;
  return SMC_STATUS_SUCCESS;
}

}  // extern "C"
