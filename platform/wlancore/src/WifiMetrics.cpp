#include "wlancore/WifiMetrics.h"

#include <cutils/properties.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Log.h"
#include "ujo_metric.h"

namespace wlan {

namespace {

constexpr const char *kModule = "wifi_mgr";
constexpr const char *kProgram = "wifiQZM";
constexpr const char *kNotifyFunction = "void WifiManager::handleWpasupNotify(const std::string &)";
constexpr const char *kUnset = "-";

std::string setting(const char *name, const char *fallback) {
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, fallback);
    return value;
}

bool record(const std::string &metric, const ujoMetric_vitalsMetadata_t &set, ujoMetric_ret_t &result) {
    ujoMetric_params_t params;
    memset(&params, 0, sizeof params);
    ujoMetric_initParams(&params, 0, setting(kMetricsGroupProperty, kDefaultMetricsGroup).c_str(),
                         setting(kMetricsSchemaProperty, kDefaultMetricsSchema).c_str());
    ujoMetric_initParams(&params, 1, kProgram, metric.c_str());
    ujoMetric_event_t event;
    memset(&event, 0, sizeof event);
    result = ujoMetric_vitalsRecordEventWithParams(&event, 0, 1, "count", &set, nullptr, &params);
    return result == 0;
}

// The BSSID's first 8 characters with ':' as '-'.
std::string bssidPrefix(const std::string &bssid) {
    std::string out = bssid.substr(0, 8);
    for (char &c : out)
        if (c == ':') c = '-';
    return out;
}

}  // namespace

void recordDisconnectMetric(const std::string &savedFrequency, int reason, const std::string &bssid, int lastRssiBar,
                            bool local) {
    ujoMetric_vitalsMetadata_t set;
    ujoMetric_vitalsInitMetadata(&set, 0);
    const unsigned frequency = unsigned(atoi(savedFrequency.c_str())) & 0xFFFFu;
    const char *band = frequency > 2400 && frequency < 2500 ? "2G" : frequency > 4900 && frequency < 5900 ? "5G" : nullptr;
    const std::string reasonText = std::to_string(reason), prefix = bssidPrefix(bssid),
                      bar = std::to_string(lastRssiBar);
    const std::pair<const char *, const char *> dimensions[] = {{"key", band},
                                                                {"metadata", reasonText.c_str()},
                                                                {"metadata1", prefix.c_str()},
                                                                {"metadata2", bar.c_str()},
                                                                {"metadata3", local ? "l" : "r"}};
    for (const auto &d : dimensions) {
        const ujoMetric_ret_t status = ujoMetric_vitalsAddMetadata(&set, d.first, d.second);
        if (status != 0) {
            WLAN_LOG(kLogError, "%s: Error:%s:%d Failed to add dimension (%d).", kModule, kNotifyFunction, __LINE__,
                     status);
            return;
        }
    }
    ujoMetric_ret_t status;
    if (!record("wifi-num-disconnects", set, status))
        WLAN_LOG(kLogError, "%s: Error:%s:%d Failed to record Vitals (%d).", kModule, kNotifyFunction, __LINE__, status);
}

void recordAssocRejectMetric(const std::string &bssid, const std::string &statusCode) {
    if (statusCode.empty()) return;
    ujoMetric_vitalsMetadata_t set;
    ujoMetric_vitalsInitMetadata(&set, 0);
    if (ujoMetric_vitalsAddMetadata(&set, "key", statusCode.c_str()) != 0) return;
    if (!bssid.empty()) {
        char prefix[9];
        snprintf(prefix, sizeof prefix, "%s", bssidPrefix(bssid).c_str());
        ujoMetric_vitalsAddMetadata(&set, "metadata", prefix);
    }
    ujoMetric_ret_t status;
    if (!record("wifi-assoc-reject", set, status))
        WLAN_LOG(kLogError, "%s: Error:%s:%d Failed to record Vitals for asso_rej (%d).", kModule, kNotifyFunction,
                 __LINE__, status);
}

void recordTempDisableMetric() {
    ujo_metric_record(0x40, 0x10, 13, kProgram, "wifi-supp-temp-disable", UJO_METRIC_VALUE_DOUBLE, "count", "disable",
                      0, 1.0);
}

void reportSupplicantMetric(std::string text) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[text.size() + 1]);
    if (!copy) {
        WLAN_LOG(kLogError, "%s: Cannot malloc buffer to wpa metrics", kModule);
        return;
    }
    memcpy(copy.get(), text.c_str(), text.size() + 1);
    try {
        std::string operation = kUnset, key = kUnset, metadata = kUnset, metadata1 = kUnset, metadata2 = kUnset,
                    metadata3 = kUnset;
        std::istringstream items(copy.get());
        std::string item;
        while (std::getline(items, item, ';')) {
            const size_t equals = item.find('=');
            const std::string name = item.substr(0, equals);
            const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
            WLAN_LOG(kLogVerbose, "%s: handle wpa_metrics: Adding data points - %s and %s", kModule, name.c_str(),
                     value.c_str());
            auto is = [&](const char *prefix) { return name.compare(0, strlen(prefix), prefix) == 0; };
            bool known = !name.empty() && !value.empty();
            if (!known) {
            } else if (is("operation")) {
                operation = value;
            } else if (is("value")) {
                (void)std::stol(value);
            } else if (is("unit")) {
            } else if (is("key")) {
                key = value;
            } else if (is("metadata1")) {
                metadata1 = value;
            } else if (is("metadata2")) {
                metadata2 = value;
            } else if (is("metadata3")) {
                metadata3 = value;
            } else if (is("metadata")) {
                metadata = value;
            } else {
                known = false;
            }
            if (!known) {
                WLAN_LOG(kLogError, "%s: Failed to record WPA Metric", kModule);
                return;
            }
        }
        if (operation == kUnset) {
            WLAN_LOG(kLogError, "%s: Failed to get WPA Metric operation", kModule);
            return;
        }
        ujoMetric_vitalsMetadata_t set;
        ujoMetric_vitalsInitMetadata(&set, 0);
        const std::pair<const char *, const std::string *> dimensions[] = {
            {"key", &key}, {"metadata", &metadata}, {"metadata1", &metadata1}, {"metadata2", &metadata2},
            {"metadata3", &metadata3}};
        for (const auto &d : dimensions)
            if (*d.second != kUnset) ujoMetric_vitalsAddMetadata(&set, d.first, d.second->c_str());
        ujoMetric_ret_t status;
        if (!record(operation, set, status))
            WLAN_LOG(kLogError, "%s: Error:%s:%d Failed to record Vitals (%d).", kModule,
                     "void reportSupplicantMetric(std::string)", 489, status);
    } catch (const std::out_of_range &) {
        WLAN_LOG(kLogError, "%s: Error: incorrectly formated metric message", kModule);
    } catch (const std::invalid_argument &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "void reportSupplicantMetric(std::string)", __LINE__, e.what());
    }
}

}  // namespace wlan
