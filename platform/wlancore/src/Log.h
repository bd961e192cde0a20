// Every line of the Wi-Fi daemon goes to the platform log, buffer 0, under
// the module tag "ujo_wifi"; the first "%s" of a format is the component.
#ifndef WLANCORE_LOG_H
#define WLANCORE_LOG_H

#include "ujo_log.h"

namespace wlan {

constexpr const char *kLogTag = "ujo_wifi";
constexpr int kLogVerbose = 1;
constexpr int kLogProgress = 2;
constexpr int kLogWarning = 3;
constexpr int kLogError = 4;

#define WLAN_LOG(level, ...) ujoLog_log(0, (level), ::wlan::kLogTag, __VA_ARGS__)

}  // namespace wlan

#endif
