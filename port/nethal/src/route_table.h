// The kernel's IPv4 routing table as /proc/net/route shows it: the default
// route's gateway of one interface.
#ifndef PORT_NETHAL_ROUTE_TABLE_H
#define PORT_NETHAL_ROUTE_TABLE_H

#include <stdint.h>

#include <string>

namespace nethal {

// The gateway (network byte order, as the table holds it) of the first
// usable default route of `ifname`; false when there is none.
bool defaultGateway(const std::string &table, const char *ifname, uint32_t *gateway);

}  // namespace nethal

#endif
