/* lurexd's analyzers that judge from events between analyses: captive
 * portal checks and the network service's unified events (platform event
 * manager), network connects and disconnects, and the voice client's
 * connection to its cloud (property/event IPC). Event callbacks only post;
 * the histories change on the dispatcher thread. */
#ifndef LUREX_EVENTS_H
#define LUREX_EVENTS_H

#include "lurex.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lurexAnalyzer_t lurexConnectivityAnalyzer;
extern const lurexAnalyzer_t lurexCaptivePortalAnalyzer;
extern const lurexAnalyzer_t lurexCorvaneReachabilityAnalyzer;
extern const lurexAnalyzer_t lurexTtsAnalyzer;

#ifdef __cplusplus
}
#endif

#endif
