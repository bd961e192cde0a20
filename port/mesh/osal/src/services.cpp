// Heap, log, power resource, SHA-256 and metrics.
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

#include <openssl/evp.h>

#include "blemesh_osal.h"
#include "ujo_log.h"
#include "ujo_tavira_metrics_api.h"

namespace {

// Forwards heap, log, digest and metric calls to the C library, the platform logger, OpenSSL and
// the metrics client, and turns their outcomes into the layer's result codes. The calls do not
// depend on one another. The one piece of state kept here is the count of power holds, which its
// mutex guards. A log level other than debug, info or warning is passed on as an error.
int platformLevel(int level) {
    switch (level) {
    case BLEMESH_OSAL_LOG_DEBUG: return UJO_LOG_DEBUG;
    case BLEMESH_OSAL_LOG_INFO: return UJO_LOG_INFO;
    case BLEMESH_OSAL_LOG_WARNING: return UJO_LOG_WARNING;
    default: return UJO_LOG_ERROR;
    }
}

// Makes the zero test and the decrement in release one step, so concurrent releases cannot take
// the count below zero.
std::mutex lpmMutex;
int lpmHolds = 0;

}  // namespace

extern "C" {

int blemeshOsal_log(const char *tag, int level, const char *format, ...) {
    if (!format) return BLEMESH_OSAL_FAIL;
    va_list args;
    va_start(args, format);
    ujoLog_va(0, platformLevel(level), tag ? tag : "", format, args);
    va_end(args);
    return BLEMESH_OSAL_OK;
}

void *blemeshOsal_heapMalloc(size_t size) { return std::malloc(size); }
void *blemeshOsal_heapCalloc(size_t count, size_t size) { return std::calloc(count, size); }
void blemeshOsal_heapFree(void *pointer) { std::free(pointer); }

int blemeshOsal_lpmInit(void) {
    std::lock_guard<std::mutex> lock(lpmMutex);
    // Init and deinit both drop outstanding holds: after two acquires and an init the count is 0,
    // and the next release fails.
    lpmHolds = 0;
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_lpmDeinit(void) {
    std::lock_guard<std::mutex> lock(lpmMutex);
    lpmHolds = 0;
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_lpmPowerResAcquire(void) {
    std::lock_guard<std::mutex> lock(lpmMutex);
    ++lpmHolds;
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_lpmPowerResRelease(void) {
    std::lock_guard<std::mutex> lock(lpmMutex);
    if (lpmHolds == 0) return BLEMESH_OSAL_FAIL;
    --lpmHolds;
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_lpmHeldCount(void) {
    std::lock_guard<std::mutex> lock(lpmMutex);
    return lpmHolds;
}

int blemeshOsal_cryptoSHA256(const uint8_t *data, size_t length, uint8_t out[32]) {
    // Null data is accepted only with length 0, which gives the digest of the empty message;
    // kEmpty then supplies a valid pointer from which no byte is hashed.
    if ((!data && length) || !out) return BLEMESH_OSAL_FAIL;
    unsigned int size = 0;
    static const uint8_t kEmpty = 0;
    if (EVP_Digest(data ? data : &kEmpty, length, out, &size, EVP_sha256(), nullptr) != 1 || size != 32)
        return BLEMESH_OSAL_FAIL;
    return BLEMESH_OSAL_OK;
}

int blemeshOsal_logTaviraMetricCount(const char *program, const char *source, const char *component, const char *key,
                                     const char *name, double count, const char *unit, const char *dimension) {
    if (!program || !source || !component || !key || !name || !unit) return BLEMESH_OSAL_FAIL;
    tavira_metric_event_s *event = ujoTavira_createMetricEvent(program, source, 100);
    if (!event) return BLEMESH_OSAL_FAIL;
    // Each step runs only while result is still 0, so the first failure skips the remaining
    // datapoints.
    int result = ujoTavira_addStringDatapoint(event, "component", component);
    if (result == 0) result = ujoTavira_addStringDatapoint(event, "key", key);
    if (result == 0) result = ujoTavira_addStringDatapoint(event, "name", name);
    if (result == 0) result = ujoTavira_addDoubleDatapoint(event, "count", count);
    if (result == 0) result = ujoTavira_addStringDatapoint(event, "unit", unit);
    if (result == 0 && dimension) result = ujoTavira_addStringDatapoint(event, "dimension", dimension);
    if (result != 0) {
        // The event has not been handed to a client yet, so it must be freed here.
        ujoTavira_freeMetricEvent(event);
        return BLEMESH_OSAL_FAIL;
    }
    tavira_client_s *client = ujoTavira_createClient();
    result = ujoTavira_recordMetricEvent(client, event);
    ujoTavira_destroyClient(client);
    return result == 0 ? BLEMESH_OSAL_OK : BLEMESH_OSAL_FAIL;
}

}  // extern "C"
