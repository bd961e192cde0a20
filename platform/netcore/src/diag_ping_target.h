// One target of the diagnostics' ping round: its log lines, its report
// entry and its byte of the test result word.
#ifndef NETCORE_DIAG_PING_TARGET_H
#define NETCORE_DIAG_PING_TARGET_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace netcore {

// An address as the network HAL keeps it: family (2 IPv4, 10 IPv6) and 16
// address bytes.
struct DiagAddress {
    uint32_t family = 0;
    uint8_t bytes[16] = {};
};
constexpr size_t kDiagAddressSize = 20;
DiagAddress decodeDiagAddress(const uint8_t *in);  // 20 bytes, little-endian family

// The ping the round uses: 0 or -1 with the lost count and average (the
// raw-socket one by default; tests put their own).
typedef int (*DiagPingFn)(const char *address, int timeoutSeconds, uint8_t count, uint8_t *lost, uint64_t *average);
void diagSetPing(DiagPingFn ping);
// Where the round reads the default interface's IP information (the
// network HAL by default; tests put their own).
typedef int (*DiagIpInfoFn)(const char *ifname, uint8_t *out);
void diagSetIpInfoSource(DiagIpInfoFn source);
int diagReadIpInfo(const char *ifname, uint8_t *out);
// The name servers the platform preconfigures, which are not pinged.
void diagSetPreconfiguredResolvers(std::vector<std::string> addresses);

void diagPingTarget(int target, const DiagAddress &address, const DiagAddress &gateway);

}  // namespace netcore

#endif
