// Wi-Fi link metrics: while connected, the driver's link statistics are
// sampled every two minutes into smoothed values, and once an hour they
// become device metrics (signal, noise, SNR, band, PHY rates, transmit
// opportunity, heartbeat, security, static and hidden network, vendor).
#ifndef NETCORE_WIFI_METRICS_H
#define NETCORE_WIFI_METRICS_H

#include <stdint.h>

namespace netcore {

constexpr uint32_t kMetricsPeriodMs = 120000;
constexpr uint32_t kMetricsRetryMs = 10000;
constexpr uint32_t kMsgLogMetricsType = 14;

// The rate in Mbit/s of a driver rate code; 0 when it is not counted.
uint32_t rateOfCode(uint16_t code);

void wifiMetricsInit();
void wifiMetricsStart();
void wifiMetricsStop();
void wifiMetricsDeinit();
// One sample (message 14 and each connection).
void wifiMetricsLogMetrics();

// Where samples come from (the Wi-Fi HAL by default; tests put their own).
typedef int (*StatsFn)(uint8_t out[44]);
typedef int (*CapabilityFn)(uint8_t out[20]);
void wifiMetricsSetSources(StatsFn stats, CapabilityFn capability);

}  // namespace netcore

#endif
