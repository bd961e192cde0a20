// The diagnostics' ping: echoes over a raw ICMP socket, one at a time.
#ifndef NETCORE_PING_H
#define NETCORE_PING_H

#include <stdint.h>

namespace netcore {

// Sends `count` echoes to the IPv4 `address`, each waiting at most
// `timeoutSeconds`. `lost` counts unanswered echoes, `average` the mean
// round trip of the answered ones in milliseconds. 0 when the sequence ran
// through, -1 when an error (bad address, socket, send, receive) stopped it.
int diagPingMultiple(const char *address, int timeoutSeconds, uint8_t count, uint8_t *lost, uint64_t *average);

}  // namespace netcore

#endif
