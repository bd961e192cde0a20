/* Inference records of the connectivity diagnostics daemon: the verdict an
 * analyzer reports (a code, a severity, an optional metadata block), its
 * delivery to the analysis's callback with its metrics, and the JSON result
 * document that cloud uploads carry. */
#ifndef LUREX_INFERENCE_H
#define LUREX_INFERENCE_H

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "ujo_tavira_metrics_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t lurexInferenceCode_t;
typedef uint32_t lurexResource_t;
typedef uint32_t lurexSeverity_t;

enum {
    LUREX_RESOURCE_NETWORK = 1,
    LUREX_RESOURCE_SYSTEM_INFO = 2,
    LUREX_RESOURCE_TTS = 4,
};

enum {
    LUREX_SEVERITY_INFO = 0,
    LUREX_SEVERITY_WARNING = 1,
    LUREX_SEVERITY_MAJOR = 2,
    LUREX_SEVERITY_CRITICAL = 3,
    LUREX_SEVERITY_UNKNOWN = 4,
};

/* Inference codes with a metadata layout of their own. */
enum {
    LUREX_WIFI_SIGNAL_STRENGTH_EXCELLENT = 0,
    LUREX_WIFI_SIGNAL_STRENGTH_UNKNOWN = 5,
    LUREX_INTERMITTENT_CONNECTIVITY = 6,
    LUREX_CONSISTENT_CONNECTIVITY = 7,
    LUREX_CAPTIVE_PORTAL_DETECTED = 8,
    LUREX_NO_CAPTIVE_PORTAL_DETECTED = 9,
    LUREX_CONNECTION_STATUS_STATS = 10,
    LUREX_CONNECTION_STATUS_STATS_UNKNOWN = 11,
    LUREX_CORVANE_REACHABILITY_INTERMITTENT = 12,
    LUREX_CORVANE_SERVER_REACHABLE = 13,
    LUREX_SYSTEM_INFO = 14,
    LUREX_WIFI_LATENCY_STATS = 20,
    LUREX_WIFI_LATENCY_STATS_UNKNOWN = 21,
    LUREX_WIFI_PACKET_LOSS_STATS = 22,
    LUREX_WIFI_PACKET_LOSS_STATS_UNKNOWN = 23,
    LUREX_OS_UPDATE_PENDING = 24,
    LUREX_SOFTWARE_UP_TO_DATE = 25,
    LUREX_SOFTWARE_STATE_UNKNOWN = 26,
    LUREX_DEVICE_STATE_LED_PATTERN = 27,
};

/* Metadata block sizes (little-endian layouts). */
#define LUREX_EVENT_HISTORY_SIZE 136
#define LUREX_NETWORK_EVENT_HISTORY_SIZE 2152
#define LUREX_LETTER_HISTORY_SIZE 1220
#define LUREX_RSSI_HISTORY_SIZE 1320
#define LUREX_LATENCY_SIZE 16
#define LUREX_SIGNAL_SIZE 8
#define LUREX_SYSTEM_INFO_SIZE 80
#define LUREX_UPDATE_COUNT_SIZE 2
#define LUREX_LED_PATTERN_SIZE 128

typedef struct {
    lurexInferenceCode_t code;
    lurexResource_t resource;
    uint32_t error; /* 1: the analyzer failed to judge */
    lurexSeverity_t severity;
    uint32_t metadataLength;
    const void *metadata; /* the analyzer's block, or null */
    const char *message;  /* set to "" when reported without one */
    uint32_t reserved;
    uint64_t timestamp; /* ms since the epoch, set when reported */
} lurexInference_t;

/* An analyzer's results: one call per inference, then one with a null
 * inference when the analyzer is done. */
typedef void (*lurexResultsCallback_t)(const char *analyzer, const lurexInference_t *inference, uintptr_t userData);

typedef struct {
    uintptr_t userData;
    lurexResultsCallback_t callback;
} lurexAnalysisContext_t;

/* The names of the vocabularies; -11 for a null or too small buffer (40,
 * 16 and 16 bytes at least). */
int lurexInferenceName(lurexInferenceCode_t code, char *buffer, size_t size);
int lurexSeverityName(lurexSeverity_t severity, char *buffer, size_t size);
int lurexResourceName(lurexResource_t resource, char *buffer, size_t size);

/* Stamps the record, hands it to the context's callback, records metrics. */
void lurexReportInference(const char *analyzer, const lurexAnalysisContext_t *context, lurexInference_t *inference);
void lurexReportCompletion(const char *analyzer, const lurexAnalysisContext_t *context);

/* The result document: {"inferenceResults": {...}, "supportedResources": {...}}. */
cJSON *lurexResults_create(void);
int lurexResults_addInference(cJSON *document, const char *analyzer, const lurexInference_t *inference);
int lurexResults_addFixedFields(cJSON *document);

/* Metrics of the daemon, recorded with the client set here (none: nothing
 * is recorded). */
void lurexMetrics_setClient(tavira_client_s *client);
void reportAnalyzerInferenceCount(const char *analyzer, const char *inference, int64_t count);
void reportAnalyzerSeverityCount(const char *analyzer, const char *severity, int64_t count);
void reportAnalyzerSuccessfulCompletionCount(const char *analyzer, double count);
void reportAnalyzerErrorCount(const char *analyzer, double count);
void reportAnalyzerTime(uint64_t startMs, const char *analyzer);
void reportTime(uint64_t startMs, const char *metric);
void reportCount(const char *metric, int64_t count);

#ifdef __cplusplus
}
#endif

#endif
