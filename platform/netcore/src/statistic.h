// Link statistics for Wi-Fi clients and the signal bars derived from them.
#ifndef NETCORE_STATISTIC_H
#define NETCORE_STATISTIC_H

#include <stddef.h>
#include <stdint.h>

namespace netcore {

// Parses the RSSI and noise thresholds; failed parses leave zero thresholds.
void wifiStatisticInit();
// Parses `count` thresholds from `text` into `out`; false on a malformed text.
bool parseThresholds(const char *text, int8_t *out, size_t count);
// RSSI: -1 for 0 or above, else the first threshold above it (0-3), or 4.
int calRssiBar(int rssi);
// Noise: 0 for 0 or above, else the first threshold above it (0-10), or 11.
int calNoiseBar(int noise);
// SNR: the first of 5, 10, 15, 20, 25, 30 above it (0-5), or 6.
int calSnrBar(int snr);
// The statistics reply (at least 44 bytes).
int doGetStatisticInfo(uint8_t *reply, uint32_t *length);

}  // namespace netcore

#endif
