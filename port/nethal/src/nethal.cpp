// Interface facts from the kernel (getifaddrs, SIOCGIFHWADDR, the routing
// table's default gateway); DNS servers recorded in a file, where the
// system's resolver settings would be written, and read back from it.
#include "ujo_nethal.h"

#include "port/port_fs.h"
#include "port/port_path.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "route_table.h"

namespace {

constexpr int kOk = 0;
constexpr int kFail = -1;
constexpr int kNotFound = -8;
constexpr int kNull = -9;
constexpr int kInvalid = -11;
constexpr const char *kDnsFolder = "/data/nethal";
constexpr const char *kDnsFile = "dns";
constexpr uint32_t kFamilyIpv4 = 2;
constexpr uint32_t kFamilyIpv6 = 10;
constexpr size_t kGatewayOffset = 44;
constexpr size_t kDnsOffset = 64;
constexpr const char *kRouteTable = "/proc/net/route";
constexpr size_t kMacText = 18;

void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putIpv4(uint8_t *record, const sockaddr *sa) {
    putU32(record, kFamilyIpv4);
    const auto *in = reinterpret_cast<const sockaddr_in *>(sa);
    std::memcpy(record + 4, &in->sin_addr, 4);
}

std::string readAll(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "re");
    if (!f) return std::string();
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The interface's default-route gateway, from the kernel's routing table.
void putGateway(const char *ifname, uint8_t *record) {
    uint32_t gateway = 0;
    if (!nethal::defaultGateway(readAll(kRouteTable), ifname, &gateway)) return;
    putU32(record, kFamilyIpv4);
    std::memcpy(record + 4, &gateway, 4);
}

// The name servers last recorded by ujoNetHal_setDnsServers, in order.
void putRecordedDns(uint8_t *records) {
    std::istringstream lines(readAll(port::path(kDnsFolder) + "/" + kDnsFile));
    std::string line;
    for (size_t i = 0; i < UJO_NETHAL_DNS_COUNT && std::getline(lines, line);) {
        uint8_t *r = records + i * UJO_NETHAL_ADDR_SIZE;
        if (inet_pton(AF_INET, line.c_str(), r + 4) == 1) {
            putU32(r, kFamilyIpv4);
            ++i;
        } else if (inet_pton(AF_INET6, line.c_str(), r + 4) == 1) {
            putU32(r, kFamilyIpv6);
            ++i;
        } else {
            std::memset(r, 0, UJO_NETHAL_ADDR_SIZE);
        }
    }
}

}  // namespace

extern "C" int ujoNetHal_getIpInfo(const char *ifname, uint8_t out[UJO_NETHAL_IPINFO_SIZE]) {
    if (!ifname || !out) return kNull;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return kFail;
    int rc = kNotFound;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (std::strcmp(a->ifa_name, ifname) != 0) continue;
        std::memset(out, 0, UJO_NETHAL_IPINFO_SIZE);
        putIpv4(out + 4, a->ifa_addr);
        if (a->ifa_netmask) putIpv4(out + 24, a->ifa_netmask);
        rc = kOk;
        break;
    }
    freeifaddrs(list);
    if (rc != kOk) return rc;
    putGateway(ifname, out + kGatewayOffset);
    putRecordedDns(out + kDnsOffset);
    return rc;
}

extern "C" int ujoNetHal_getMacAddress(const char *ifname, char *out, size_t size) {
    if (!ifname || !out) return kNull;
    if (size < kMacText) return kInvalid;
    if (std::strlen(ifname) >= IFNAMSIZ) return kNotFound;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kFail;
    ifreq req{};
    std::strncpy(req.ifr_name, ifname, IFNAMSIZ - 1);
    const int rc = ioctl(fd, SIOCGIFHWADDR, &req);
    close(fd);
    if (rc != 0) return kNotFound;
    const auto *m = reinterpret_cast<const unsigned char *>(req.ifr_hwaddr.sa_data);
    std::snprintf(out, size, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return kOk;
}

extern "C" int ujoNetHal_setDnsServers(const uint8_t *records, size_t count) {
    if (!records && count) return kNull;
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *r = records + i * UJO_NETHAL_ADDR_SIZE;
        static const uint8_t zero[16] = {};
        if (std::memcmp(r + 4, zero, 16) == 0) continue;
        const uint32_t family = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
        char buf[INET6_ADDRSTRLEN] = {};
        if (!inet_ntop(family == 10 ? AF_INET6 : AF_INET, r + 4, buf, sizeof buf)) continue;
        text += buf;
        text += '\n';
    }
    const std::string folder = port::path(kDnsFolder);
    if (!port::makeFolders(folder)) return kFail;
    return port::replaceFile(folder, kDnsFile, text.data(), text.size(), 0644, false) == 0 ? kOk : kFail;
}
