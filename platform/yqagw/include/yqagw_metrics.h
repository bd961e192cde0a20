/* Health metrics of the accessory gateway, recorded under the program
 * "yqa-gateway", and the name tables that turn the stack's numbers into
 * dimension texts. Recording failures are only logged. */
#ifndef YQAGW_METRICS_H
#define YQAGW_METRICS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YQAGW_METRICS_API __attribute__((visibility("default")))

/* Each clears `buffer` (of `size` bytes) and writes the name; 0 without a buffer. */
YQAGW_METRICS_API int yqaMetricsUtilsGetTransport(int kind, char *buffer, size_t size);
YQAGW_METRICS_API int yqaMetricsUtilsGetProductType(int type, char *buffer, size_t size);
YQAGW_METRICS_API int yqaMetricsUtilsGetStream(int stream, char *buffer, size_t size);
YQAGW_METRICS_API int yqaMetricsUtilsGetYqaFailureReason(int status, char *buffer, size_t size);
YQAGW_METRICS_API int yqaMetricsUtilsGetUjoFailureReason(int status, char *buffer, size_t size);
YQAGW_METRICS_API int yqaMetricsUtilsConvertPBErrorCode(uint32_t code);

YQAGW_METRICS_API void yqaMetricsDeviceUpdatePair(const uint8_t address[6], int paired);
YQAGW_METRICS_API void yqaMetricsDeviceConnection(int productType);
YQAGW_METRICS_API void yqaMetricsDeviceDisconnection(void);
YQAGW_METRICS_API void yqaMetricsDeviceTransportType(int kind);
YQAGW_METRICS_API void yqaMetricsDeviceVersion(int major);
YQAGW_METRICS_API void yqaMetricsDeviceNumConnectedAcc(int count);
YQAGW_METRICS_API void yqaMetricsBdcInitRecorder(void);
YQAGW_METRICS_API void yqaMetricsBdcRecordTime(void);
YQAGW_METRICS_API void yqaMetricsBdcRecordDataSize(uint32_t bytes);
YQAGW_METRICS_API void yqaMetricsBdcSuccess(void);
YQAGW_METRICS_API void yqaMetricsBdcFailure(int status);
YQAGW_METRICS_API void yqaMetricsFwInitRecorder(const char *version, int componentCount);
YQAGW_METRICS_API void yqaMetricsFwSuccess(void);
YQAGW_METRICS_API void yqaMetricsFwFailure(int status);
YQAGW_METRICS_API void yqaMetricsTransportTransportFailure(int kind, int platformStatus);
YQAGW_METRICS_API void yqaMetricsStreamFailure(int stream, int status);
YQAGW_METRICS_API void yqaMetricsStreamMsgFailure(int status);
YQAGW_METRICS_API void yqaMetricsGenServerInit(void);
YQAGW_METRICS_API void yqaMetricsGenServerDisconnected(int id);

/* Forgets the recorder state (pairing table, bulk and firmware recorders). */
YQAGW_METRICS_API void yqaMetricsReset(void);

#ifdef __cplusplus
}
#endif

#endif
