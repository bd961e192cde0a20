/* Metrics service: event records and device vitals.
 *
 * Event records: the caller owns a zero-filled `ujoMetric_event_t`, starts
 * it for a program and source, adds counters, timers and strings, and
 * records it. The record only names an open event inside this library, so
 * byte copies of a started record refer to the same event. Recording ends
 * the event (the record reads as not started afterwards); an event that
 * cannot be written is dropped all the same.
 *
 * Every recorded event or vitals record becomes one JSON line appended to
 * port::path("/data/metrics/qmet.jsonl"), readable with
 * ujo_metric_reader.h. Lines from concurrent threads and processes never
 * interleave.
 *
 * Capacity of an event: the second argument of the start call is its size
 * in KiB of names and values (the callers pass 8 or 16); an addition that
 * would exceed it fails with -4. An event holds at most 256 data points
 * (environment variable PORT_METRIC_MAX_DATAPOINTS, read at start, lowers
 * or raises it); one more fails with -3. Both mean "the event is full":
 * record it and start another.
 *
 * Results (ujoMetric_ret_t): 0 success; -3, -4 full; -9 null argument;
 * -10 argument out of range; -11 bad argument; -13 the line could not be
 * written; -18 text too long for the record; -25 record not started (or its
 * event already recorded); -26 record already started. */
#ifndef UJO_METRIC_H
#define UJO_METRIC_H

#include "ujo_metric_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int ujoMetric_ret_t;

/* 88 bytes as on the device. */
typedef struct ujoMetric_event {
    uint32_t magic;
    uint32_t reserved;
    uint64_t id;
    uint8_t opaque[72];
} ujoMetric_event_t;

enum {
    UJO_METRIC_FLAG_HIGH_PRIORITY = 64, /* recorded in the line; nothing else differs here */
};

UJO_METRIC_EXPORT ujoMetric_ret_t ujo_metric_qmet_start_event(ujoMetric_event_t *event, uint32_t size_kib,
                                                              uint32_t event_type, const char *program,
                                                              const char *source);
UJO_METRIC_EXPORT ujoMetric_ret_t ujo_metric_qmet_add_counter(ujoMetric_event_t *event, const char *name,
                                                              int32_t value);
UJO_METRIC_EXPORT ujoMetric_ret_t ujo_metric_qmet_add_timer(ujoMetric_event_t *event, const char *name, int64_t ms);
/* `length` bytes of `value` (they may hold NULs; invalid UTF-8 is stored
 * with replacement characters). */
UJO_METRIC_EXPORT ujoMetric_ret_t ujo_metric_qmet_add_string(ujoMetric_event_t *event, const char *name,
                                                             const char *value, size_t length);
#ifdef __cplusplus
UJO_METRIC_EXPORT ujoMetric_ret_t ujo_metric_qmet_record_event(ujoMetric_event_t *event, uint32_t flags,
                                                               int priority = 0);
#else
UJO_METRIC_EXPORT ujoMetric_ret_t ujo_metric_qmet_record_event(ujoMetric_event_t *event, uint32_t flags, int priority);
#endif

/* Vitals: a metadata record holds named dimensions (texts) in place; it can
 * be copied freely and needs no release. */
#define UJO_METRIC_VITALS_METADATA_BYTES 2048
#define UJO_METRIC_VITALS_METADATA_MAX 64
typedef struct ujoMetric_vitalsMetadata {
    uint32_t magic;
    uint32_t count;
    uint32_t used;
    uint32_t flags;
    char data[UJO_METRIC_VITALS_METADATA_BYTES];
} ujoMetric_vitalsMetadata_t;

/* Dimension values may be null (a dimension without text). A full record
 * gives -3 (too many dimensions) or -4 (no room for the texts). */
UJO_METRIC_EXPORT ujoMetric_ret_t ujo_vitals_init_metadata(ujoMetric_vitalsMetadata_t *metadata, uint32_t flags);
UJO_METRIC_EXPORT ujoMetric_ret_t ujo_vitals_add_metadata(ujoMetric_vitalsMetadata_t *metadata, const char *name,
                                                          const char *value);
/* Records one vitals value. `event` is scratch space the device library
 * uses; it may be null here. `metadata` may be null (no dimensions). */
UJO_METRIC_EXPORT ujoMetric_ret_t ujo_vitals_record_event(ujoMetric_event_t *event, const char *program,
                                                          const char *source, float value, const char *key,
                                                          const ujoMetric_vitalsMetadata_t *metadata, uint32_t flags);

/* The same vitals interface under its other names. */
#define UJO_METRIC_PARAM_TEXT_MAX 128
typedef struct ujoMetric_params {
    uint32_t magic;
    uint32_t set;                               /* bit i: entry i filled */
    char text[2][2][UJO_METRIC_PARAM_TEXT_MAX]; /* [0]: group, schema; [1]: program, metric name */
} ujoMetric_params_t;

UJO_METRIC_EXPORT ujoMetric_ret_t ujoMetric_vitalsInitMetadata(ujoMetric_vitalsMetadata_t *metadata, uint32_t flags);
UJO_METRIC_EXPORT ujoMetric_ret_t ujoMetric_vitalsAddMetadata(ujoMetric_vitalsMetadata_t *metadata, const char *name,
                                                              const char *value);
/* index 0: (group id, schema id); index 1: (program, metric name). Both
 * entries are needed before recording. */
UJO_METRIC_EXPORT ujoMetric_ret_t ujoMetric_initParams(ujoMetric_params_t *params, uint32_t index, const char *first,
                                                       const char *second);
UJO_METRIC_EXPORT ujoMetric_ret_t ujoMetric_vitalsRecordEventWithParams(ujoMetric_event_t *event, uint32_t flags,
                                                                        uint64_t value, const char *key,
                                                                        const ujoMetric_vitalsMetadata_t *metadata,
                                                                        const ujoMetric_vitalsMetadata_t *metadata2,
                                                                        const ujoMetric_params_t *params);

/* One counted value in a call: `flags` (64: high priority), the record's
 * size and event type, the program and the metric (source), then the form
 * of the value and its unit key and dimension text (null for none), a
 * reserved 0, and the value:
 *   UJO_METRIC_VALUE_DOUBLE: a double, nothing more;
 *   UJO_METRIC_VALUE_INT64:  an int64_t, then the group and schema texts.
 * Another form is refused with -11. Recorded as one line of kind "record":
 * {"kind":"record","time_ms","pid","flags","size_kib","event_type",
 *  "program","source","form","key","name","value",["group","schema"]}. */
#define UJO_METRIC_VALUE_DOUBLE 4
#define UJO_METRIC_VALUE_INT64 6
UJO_METRIC_EXPORT ujoMetric_ret_t ujo_metric_record(uint32_t flags, uint32_t size_kib, uint32_t event_type,
                                                    const char *program, const char *source, int form,
                                                    const char *key, const char *name, int reserved, ...);

#ifdef __cplusplus
}
#endif

#endif
