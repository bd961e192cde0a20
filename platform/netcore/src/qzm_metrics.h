// The network service's metric recording: count and vitals records of the
// platform metrics service under the program name "wifiQZM".
#ifndef NETCORE_QZM_METRICS_H
#define NETCORE_QZM_METRICS_H

#include "ujo_metric.h"

namespace netcore {

// Adds the "key=value" items of the formatted text (separated by ";") to
// `set`; an item without key or value ends the parsing (logged). 0, or the
// first failing status.
int qzmAddMetadata(ujoMetric_vitalsMetadata_t *set, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// A vitals record of `operation` with the value (truncated to an integer),
// the key ("count" when null) and the metadata set.
int qzmRecord(const char *operation, double value, const char *key, const ujoMetric_vitalsMetadata_t *set);
// A counted record of `operation` with its metadata text.
int qzmVlog(const char *operation, double value, const char *key, const char *metadata);

// Settings: the Wi-Fi metrics group and schema of the metrics service.
constexpr const char *kPropMetricsGroup = "persist.netsvc.metrics_group";
constexpr const char *kPropMetricsSchema = "persist.netsvc.metrics_schema";

}  // namespace netcore

#endif
