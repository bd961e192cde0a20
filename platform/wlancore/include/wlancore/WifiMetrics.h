// The Wi-Fi daemon's metrics, recorded with the platform metrics service
// under the program "wifiQZM". The Wi-Fi metrics group and schema are
// settings: the properties "ujo.wifi.metrics.group" and
// "ujo.wifi.metrics.schema" (defaults below), shared with the network
// service.
#ifndef WLANCORE_WIFIMETRICS_H
#define WLANCORE_WIFIMETRICS_H

#include <string>

namespace wlan {

constexpr const char *kMetricsGroupProperty = "ujo.wifi.metrics.group";
constexpr const char *kMetricsSchemaProperty = "ujo.wifi.metrics.schema";
constexpr const char *kDefaultMetricsGroup = "wifiqzm";
constexpr const char *kDefaultMetricsSchema = "wifiqzm/1/0";

// One "CTRL-EVENT-METRIC " text between its bars: name=value items
// separated by ";" (operation, value, unit, key, metadata, metadata1-3).
void reportSupplicantMetric(std::string text);
// "wifi-num-disconnects": band of the saved frequency, the supplicant's
// reason, the BSSID's first 8 characters, the last RSSI bar, and whether
// the reason was rewritten to the daemon's own.
void recordDisconnectMetric(const std::string &savedFrequency, int reason, const std::string &bssid, int lastRssiBar,
                            bool local);
// "wifi-assoc-reject" with the status code (nothing without one).
void recordAssocRejectMetric(const std::string &bssid, const std::string &statusCode);
// "wifi-supp-temp-disable".
void recordTempDisableMetric();

}  // namespace wlan

#endif
