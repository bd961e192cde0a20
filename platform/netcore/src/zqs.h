// Zero-touch setup hooks: candidates that may join a hidden soft access
// point the speaker runs for them, their expiry and the provisionee events
// published to Wi-Fi service clients (kinds 7-10).
#ifndef NETCORE_ZQS_H
#define NETCORE_ZQS_H

#include <stddef.h>
#include <stdint.h>

namespace netcore {

int zqsInit();
// Removes every candidate of the table, then ends the candidate handling.
int zqsDeinit();
int zqsGetCandidateTable(uint8_t *out, size_t size);
// The client's add request: SSID at 0, MAC text at 98, expiry (ms) at 144,
// three more texts at 33, 116 and 148 handed to the driver unchanged.
int zqsAdd(const uint8_t *request, uint32_t length);
int zqsRemove(const char *mac);
// The HAL's zero-touch events (on its thread) and soft AP states.
void zqsOnProvisioneeFound(const uint8_t *record);
void zqsOnProvisioneeConnected(const char *mac);
void zqsOnProvisioneeDisconnected(const char *mac);
void zqsOnApState(uint32_t state);
uint8_t zqsConnectedCount();

}  // namespace netcore

#endif
