/* The supplemental-model compiler's procedural interface: plain records,
 * NUL-terminated strings and integer statuses, exported from libravix
 * under unmangled names. The caller owns every record; a data block the
 * library put into an SMC_Buffer is freed with smc_release, once. */
#ifndef SRGS_SMC_API_H
#define SRGS_SMC_API_H

#include <stdint.h>

#ifdef __cplusplus
#include <string>
#endif

#include "ravix_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of every function that returns one. */
enum {
  SMC_STATUS_SUCCESS = 0,
  SMC_STATUS_USER_ERROR = 1, /* the caller's input is wrong */
  SMC_STATUS_FAILURE = 2,    /* any other failure */
  SMC_STATUS_TIMEOUT = 3     /* the request ran out of time */
};

/* A NUL-terminated UTF-8 string owned by the caller; "non-empty" means not
 * null and first byte not 0. */
typedef const char* SMC_String;

typedef struct SMC_Buffer {
  uint64_t size;
  uint8_t* data;
} SMC_Buffer;

/* Token normalisation of the grammar parser: 0, 1 or 2. */
typedef int32_t SMC_Normalization_Type;

typedef struct SMC_Grxml {
  SMC_Buffer grxml;
  SMC_String fstName;
  SMC_Buffer customProns; /* null data, or a size below 1 as int64, = none */
  SMC_Normalization_Type normalizationType;
  SMC_String slmModelName; /* null or empty = none */
  double grammarScale;
  double slmScale;
} SMC_Grxml;

typedef struct SMC_ExternalFst {
  SMC_String fstName;
  SMC_Buffer fst;
} SMC_ExternalFst;

typedef struct SMC_Dfm {
  SMC_Buffer dfm;
  SMC_String dfmName;
} SMC_Dfm;

typedef struct SMC_CompilationParameters {
  SMC_String compilationId;
  SMC_Grxml* grxmlsArr;
  int32_t grxmlsCount;
  SMC_Dfm* dfmsArr;
  int32_t dfmsCount;
  SMC_ExternalFst* externalFstsArr;
  int32_t externalFstsCount;
  SMC_String modelSetId;
  SMC_String slmModelSetId;
  SMC_Buffer* outputSupplementalModel;
  SMC_Buffer* errorMessage;
  int32_t parserFlag;
  uint32_t reserved; /* never read */
  int32_t pronFstMinThreshold;
  int32_t pronFstMaxThreshold;
  int32_t timeoutMs;
  SMC_String pronProviderMode;
} SMC_CompilationParameters;

typedef struct SMC_SpecializationParameters {
  SMC_String compilationId;
  SMC_String genericModelPath;
  SMC_String modelSetId;
  SMC_Buffer* outputSupplementalModel;
  SMC_Buffer* errorMessage;
  int32_t pronFstMinThreshold;
  int32_t pronFstMaxThreshold;
  int32_t timeoutMs;
} SMC_SpecializationParameters;

typedef struct SMC_CompatibilityInfo {
  int32_t status;
  uint64_t formatVersion;
  uint64_t major;
  uint64_t minor;
} SMC_CompatibilityInfo;

typedef struct SMC_HashResult {
  int32_t status;
  uint64_t hash;
} SMC_HashResult;

typedef struct SMC_WordPronunciations {
  const char* word;
  const char** pronunciations;
  uint32_t numPronunciations;
} SMC_WordPronunciations;

typedef struct SMC_GetPronunciationsResponse {
  SMC_WordPronunciations* wordPronunciations;
  uint32_t numWords;
  int32_t errorCode; /* 0 = success */
} SMC_GetPronunciationsResponse;

/* Client callbacks; a null pointer removes one. Strings handed to a
 * callback stay valid only during the call. */
typedef void (*SMC_LoggingCallback)(int32_t level, const char* levelName, const char* message);
typedef void (*SMC_MetricsCallback)(const char* compilationId, const char* metricsJson);
/* Non-zero = success; the fourth argument is always 0. */
typedef int32_t (*SMC_RequestPronunciationsCallback)(const char* compilationId, const char** tokens, int32_t count,
                                                     int32_t reserved);
typedef SMC_GetPronunciationsResponse* (*SMC_GetPronunciationsCallback)(const char* compilationId);
#ifdef __cplusplus
/* The one callback with C++ strings: (request id, seed type 0 or 1,
 * experiment name) -> treatment. */
typedef std::string (*SMC_SplitbenchValueCallback)(const std::string& requestId, int32_t seedType,
                                                   const std::string& experiment);
#else
typedef void* SMC_SplitbenchValueCallback;
#endif

RAVIX_API void initialize_compilation_parameters(SMC_CompilationParameters* parameters);
RAVIX_API void initialize_specialization_parameters(SMC_SpecializationParameters* parameters);
RAVIX_API void smc_release(SMC_Buffer* buffer);

/* One compile; the model goes into *outputSupplementalModel (size 0 and no
 * block when it has no bytes), the error text into *errorMessage. */
RAVIX_API int32_t smc_compile_and_assemble_supplemental_model(SMC_CompilationParameters* parameters);
/* Positional forms over the defaults of initialize_compilation_parameters;
 * the intptr_t arguments are ignored. */
RAVIX_API int32_t smc_compile_and_assemble(SMC_String compilationId, int32_t grxmlsCount, SMC_Grxml* grxmlsArr,
                                           SMC_String modelSetId, int32_t parserFlag, intptr_t ignored1,
                                           SMC_Buffer* outputSupplementalModel, intptr_t ignored2,
                                           SMC_Buffer* errorMessage, int32_t timeoutMs);
RAVIX_API int32_t smc_compile_and_assemble_with_external_fsts(SMC_String compilationId, int32_t grxmlsCount,
                                                              SMC_Grxml* grxmlsArr, SMC_String modelSetId,
                                                              int32_t parserFlag, SMC_Buffer* outputSupplementalModel,
                                                              intptr_t ignored, SMC_Buffer* errorMessage,
                                                              int32_t timeoutMs, SMC_ExternalFst* externalFstsArr,
                                                              int32_t externalFstsCount);
RAVIX_API int32_t smc_compile_and_assemble_with_external_fsts_and_slms(
    SMC_String compilationId, int32_t grxmlsCount, SMC_Grxml* grxmlsArr, SMC_String modelSetId, int32_t parserFlag,
    SMC_Buffer* outputSupplementalModel, intptr_t ignored, SMC_Buffer* errorMessage, int32_t timeoutMs,
    SMC_ExternalFst* externalFstsArr, int32_t externalFstsCount, SMC_String slmModelSetId, int32_t pronFstMinThreshold,
    int32_t pronFstMaxThreshold);
/* Puts a generic model's FSTs into the model set's labels, with
 * pronunciation FSTs of the words the set lacks. */
RAVIX_API int32_t smc_specialize_supplemental_model(SMC_SpecializationParameters* parameters);
RAVIX_API int32_t SMC_AllocateResources(SMC_String modelSetId, SMC_String modelId, SMC_String manifestPath,
                                        SMC_Buffer* errorMessage);
RAVIX_API int32_t SMC_DeallocateResources(SMC_String modelSetId);
RAVIX_API int32_t smc_validate_compiled_model(SMC_String validationId, int32_t count, SMC_Buffer* const* models,
                                              SMC_String modelSetId);
/* 0 when the token may be used in a grammar: known to the model's tables,
 * or (with allowG2p) spelt by its G2P with known phones; 1 otherwise. */
RAVIX_API int32_t smc_vet_token(SMC_String token, SMC_String modelSetId, int32_t allowG2p);
RAVIX_API SMC_CompatibilityInfo SMC_GetCompatibilityInfo(SMC_String modelSetId);
RAVIX_API SMC_HashResult SMC_GetHash(SMC_String modelSetId);
RAVIX_API int32_t SMC_AllocateSLMResources(SMC_String slmModelSetId, SMC_String manifestPath, SMC_Buffer* errorMessage);
RAVIX_API int32_t SMC_DeallocateSLMResources(SMC_String slmModelSetId);

RAVIX_API int32_t SMCApi_SetLoggingCallback(SMC_LoggingCallback callback);
RAVIX_API int32_t SMCApi_SetMetricsCallback(SMC_MetricsCallback callback);
RAVIX_API int32_t SMCApi_SetRequestPronunciationsCallback(SMC_RequestPronunciationsCallback callback);
RAVIX_API int32_t SMCApi_SetGetPronunciationsCallback(SMC_GetPronunciationsCallback callback);
RAVIX_API int32_t SmcApi_TurnOffSecureMode(void);
RAVIX_API int32_t SmcApi_SetSplitbenchDefinitionsFile(const char* path);
RAVIX_API int32_t SmcApi_SetSplitbenchCallbackCacheType(int32_t type);
RAVIX_API int32_t SmcApi_SetSplitbenchValueCallback(SMC_SplitbenchValueCallback callback);

#ifdef __cplusplus
}
#endif

#endif
