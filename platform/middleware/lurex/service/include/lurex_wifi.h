/* lurexd's analyzers of the Wi-Fi link. */
#ifndef LUREX_WIFI_H
#define LUREX_WIFI_H

#include "lurex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The instant signal reading of the Wi-Fi manager, judged by its bars. */
extern const lurexAnalyzer_t lurexWifiSignalStrengthAnalyzer;

#ifdef __cplusplus
}
#endif

#endif
