// The history blocks the analyzers fill between analyses, in the layouts
// their metadata carries (little-endian). Every history keeps four
// networks: a new one drops the oldest; a full entry drops its oldest
// letter or event before taking a new one.
#ifndef LUREX_HISTORY_H
#define LUREX_HISTORY_H

#include <stddef.h>
#include <stdint.h>

#include "lurex.h"

namespace lurex {

// Letter history (1220 bytes): the entry count is 16 bits wide for packet
// loss (`wideCount`), 8 bits for the connection status.
// Appends `letter` to the last entry when it is the connection's network,
// else to a new entry.
void addLetter(uint8_t *block, bool wideCount, const lurexConnection_t &connection, char letter);
size_t letterEntries(const uint8_t *block, bool wideCount);

// RSSI history (1320 bytes): as above, with the entry's start and end times
// (ms).
void addRssiLetter(uint8_t *block, const lurexConnection_t &connection, char letter, uint64_t nowMs);

// Event history (136 bytes): eight {time, letter} events.
void addEvent(uint8_t *block, uint64_t time, char letter);

// Network event history (2152 bytes): 32 events per network, the entry
// found among all entries by its network id.
void addNetworkEvent(uint8_t *block, const lurexConnection_t &connection, uint64_t time, char letter);

uint64_t nowMs();

}  // namespace lurex

#endif
