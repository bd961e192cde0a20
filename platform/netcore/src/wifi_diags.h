// Wi-Fi diagnostics: while connected, a round of reachability tests every
// five minutes (pings of the local host, gateway and name servers, then the
// HTTP connection tests), the connection's classification and, when it is
// bad, a bounded network bounce. Every step runs on the network manager's
// thread; the diagnostics only post message types to its queue.
#ifndef NETCORE_WIFI_DIAGS_H
#define NETCORE_WIFI_DIAGS_H

#include <stdint.h>

namespace netcore {

// Network manager messages of the diagnostics.
constexpr uint32_t kMsgEvaluateCaptive = 3;
constexpr uint32_t kMsgRunPingTest = 7;
constexpr uint32_t kMsgBounceTimeout = 12;

constexpr uint32_t kDiagRoundMs = 300000;
constexpr uint32_t kDiagBounceMs = 180000;

// Clears every state and the report.
void diagInit();
// After a captive-portal verdict while connected: the first round at once.
void diagStartMonitoring();
// At disconnection: no further rounds.
void diagStopMonitoring();
uint8_t diagInMonitoring();
// Message 7: pings the five targets, then asks for the primary HTTP test.
void diagRunPingTest();
// Message 13: classifies the round, acts on it and arms the next round.
void diagReportNetworkStatistics();
// Message 12: a bounce that was not followed by a good connection.
void diagOnBounceTimeout();
// Deletes the timers (the service stops).
void diagDeinit();

}  // namespace netcore

#endif
