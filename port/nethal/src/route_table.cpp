#include "route_table.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace nethal {
namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

}  // namespace

bool defaultGateway(const std::string &table, const char *ifname, uint32_t *gateway) {
    if (!ifname || !gateway) return false;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        char name[32] = {};
        unsigned destination = 0, via = 0, flags = 0;
        if (std::sscanf(line.c_str(), "%31s %x %x %x", name, &destination, &via, &flags) != 4) continue;
        if (std::strcmp(name, ifname) != 0 || destination != 0 || via == 0) continue;
        if ((flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
        // The table prints the address as a host-order word of the bytes in
        // network order: on this little-endian reading its bytes come back
        // in network order.
        *gateway = via;
        return true;
    }
    return false;
}

}  // namespace nethal
