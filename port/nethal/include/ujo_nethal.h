/* Network HAL: addresses and MAC of a network interface, and the DNS
 * servers the system should use.
 *
 * IP information (136 bytes, little-endian): mode byte (0 dynamic) padded to
 * 4, six 20-byte address records at 4, 24, 44, 64, 84, 104 (IP address,
 * netmask, gateway, DNS 1-3; each a 32-bit family, 2 IPv4 or 10 IPv6, then
 * 16 address bytes), lease time (32 bit, seconds) at 124 and renewal time
 * at 128. DNS writes are recorded in "/data/nethal/dns" (one address a line,
 * replaced as a whole). */
#ifndef UJO_NETHAL_H
#define UJO_NETHAL_H

#include "ujo_nethal_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_NETHAL_IPINFO_SIZE 136
#define UJO_NETHAL_ADDR_SIZE 20
#define UJO_NETHAL_DNS_COUNT 3

/* The interface's IPv4 address and netmask, the gateway of its default
 * route, and the name servers last recorded by ujoNetHal_setDnsServers
 * (records left zero when there are none). -9 null, -8 no such interface
 * or no IPv4 address on it. */
UJO_NETHAL_EXPORT int ujoNetHal_getIpInfo(const char *ifname, uint8_t out[UJO_NETHAL_IPINFO_SIZE]);
/* The MAC address as "aa:bb:cc:dd:ee:ff" (18 bytes with the terminator);
 * -11 when `size` is too small, -8 no such interface. */
UJO_NETHAL_EXPORT int ujoNetHal_getMacAddress(const char *ifname, char *out, size_t size);
/* `count` address records (20 bytes each); empty records (all address
 * bytes zero) are skipped. 0, or -1 when the record cannot be written. */
UJO_NETHAL_EXPORT int ujoNetHal_setDnsServers(const uint8_t *records, size_t count);

#ifdef __cplusplus
}
#endif

#endif
