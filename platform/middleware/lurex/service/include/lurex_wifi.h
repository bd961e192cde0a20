/* lurexd's analyzers of the Wi-Fi link. */
#ifndef LUREX_WIFI_H
#define LUREX_WIFI_H

#include "lurex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The instant signal reading of the Wi-Fi manager, judged by its bars. */
extern const lurexAnalyzer_t lurexWifiSignalStrengthAnalyzer;
/* Histories sampled every five minutes while a Wi-Fi network is connected
 * (the polls start at its connect and stop at its disconnect), each
 * reported and started afresh by an analysis: RSSI letters, latency
 * statistics and packet-loss letters from the network manager's
 * diagnostics report (one poll, owned by the latency analyzer's hooks),
 * connection-status letters. */
extern const lurexAnalyzer_t lurexWifiDiagsAnalyzer;
extern const lurexAnalyzer_t lurexWifiLatencyAnalyzer;
extern const lurexAnalyzer_t lurexWifiPacketLossAnalyzer;
extern const lurexAnalyzer_t lurexConnectionStatusAnalyzer;

#ifdef __cplusplus
}
#endif

#endif
