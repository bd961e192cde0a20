/* Metrics pipeline client.
 *
 * An event belongs to a group and a schema and carries named datapoints and
 * predefined fields (filled in by the pipeline). Recording hands the event
 * to the client, which takes it over whatever the result; an event that is
 * never recorded is freed with ujoTavira_freeMetricEvent.
 *
 * Every recorded event becomes one JSON line appended to
 * port::path("/data/metrics/tavira.jsonl") (see ujo_metric_reader.h); lines
 * from concurrent threads and processes never interleave.
 *
 * Results: 0 success; -3 event full (1024 datapoints); -9 null or unknown
 * handle or text; -10 out of range; -11 bad argument (empty name, value not
 * finite); -13 the line could not be written. */
#ifndef UJO_TAVIRA_METRICS_API_H
#define UJO_TAVIRA_METRICS_API_H

#include "ujo_tavira_metrics_api_export.h"

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tavira_client_s tavira_client_s;
typedef struct tavira_metric_event_s tavira_metric_event_s;

/* Predefined fields. */
enum {
    UJO_TAVIRA_PREDEFINED_BUILD_TYPE = 0,
    UJO_TAVIRA_PREDEFINED_COUNTRY_OF_RESIDENCE = 1,
    UJO_TAVIRA_PREDEFINED_CUSTOMER_ID = 2,
    UJO_TAVIRA_PREDEFINED_DEVICE_ID = 3,
    UJO_TAVIRA_PREDEFINED_DEVICE_LANGUAGE = 4,
    UJO_TAVIRA_PREDEFINED_DEVICE_TYPE = 5,
    UJO_TAVIRA_PREDEFINED_HARDWARE = 6,
    UJO_TAVIRA_PREDEFINED_MARKETPLACE_ID = 7,
    UJO_TAVIRA_PREDEFINED_DEVICE_MODEL = 8,
    UJO_TAVIRA_PREDEFINED_OTA_GROUP_NAME = 9,
    UJO_TAVIRA_PREDEFINED_PLATFORM = 10,
    UJO_TAVIRA_PREDEFINED_SOFTWARE_VERSION = 11,
    UJO_TAVIRA_PREDEFINED_TIME_ZONE = 12,
    UJO_TAVIRA_PREDEFINED_OS_FILE_TAG = 13,
};

UJO_TAVIRA_METRICS_API_EXPORT tavira_client_s *ujoTavira_createClient(void);
UJO_TAVIRA_METRICS_API_EXPORT void ujoTavira_destroyClient(tavira_client_s *client); /* null is ignored */

/* Null for a null or empty group or schema, or a sampling rate outside
 * 0..100 (percent of events the pipeline keeps; recorded with the event). */
UJO_TAVIRA_METRICS_API_EXPORT tavira_metric_event_s *ujoTavira_createMetricEvent(const char *group_id,
                                                                                 const char *schema_id,
                                                                                 int sampling_rate);

UJO_TAVIRA_METRICS_API_EXPORT int ujoTavira_addLong32Datapoint(tavira_metric_event_s *event, const char *name,
                                                               int32_t value);
UJO_TAVIRA_METRICS_API_EXPORT int ujoTavira_addLong64Datapoint(tavira_metric_event_s *event, const char *name,
                                                               int64_t value);
UJO_TAVIRA_METRICS_API_EXPORT int ujoTavira_addStringDatapoint(tavira_metric_event_s *event, const char *name,
                                                               const char *value);
UJO_TAVIRA_METRICS_API_EXPORT int ujoTavira_addDoubleDatapoint(tavira_metric_event_s *event, const char *name,
                                                               double value);
UJO_TAVIRA_METRICS_API_EXPORT int ujoTavira_addBooleanDatapoint(tavira_metric_event_s *event, const char *name,
                                                                bool value);
UJO_TAVIRA_METRICS_API_EXPORT int ujoTavira_addTimestampDatapoint(tavira_metric_event_s *event, const char *name,
                                                                  time_t value);
/* One of the UJO_TAVIRA_PREDEFINED_ codes. */
UJO_TAVIRA_METRICS_API_EXPORT int ujoTavira_addPredefined(tavira_metric_event_s *event, int code);

/* Records the event and frees it, also on failure. */
UJO_TAVIRA_METRICS_API_EXPORT int ujoTavira_recordMetricEvent(tavira_client_s *client, tavira_metric_event_s *event);
/* Frees an event that was not recorded; null and unknown handles are ignored. */
UJO_TAVIRA_METRICS_API_EXPORT void ujoTavira_freeMetricEvent(tavira_metric_event_s *event);

#ifdef __cplusplus
}
#endif

#endif
