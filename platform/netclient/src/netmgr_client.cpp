// The network manager client over the network service's socket IPC: the
// network-level functions of service 1 for interface 0 (the service itself
// or the active interface) or the interface the caller names.
#include "ujo_netmgr.h"

#include "service_link.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr int kFail = -1;
constexpr int kBadArgument = -2;
constexpr uint8_t kFnDefaultInterface = 3;
constexpr uint8_t kFnIpv4Config = 4;
constexpr uint8_t kFnCaptivePortalState = 10;
constexpr uint8_t kFnNetworkState = 11;
constexpr uint8_t kFnEvaluateCaptive = 51;
constexpr size_t kIfRecordSize = 24;
constexpr size_t kIpConfigSize = 124;
constexpr uint8_t kCaptiveUnknown = 3;

netclient::ServiceLink gLink;

int callSync(int network, uint8_t function, void *buffer, uint32_t length) {
    return gLink.sync(netclient::functionId(network, function), buffer, length);
}

bool validNetwork(int network) { return network >= 0 && network <= 5; }

}  // namespace

extern "C" int ujoNetMgr_init(int) { return gLink.connect(); }

extern "C" int ujoNetMgr_deinit(void) {
    gLink.disconnect();
    return 0;
}

extern "C" int ujoNetMgr_getNetworkState(int network, int *state) {
    if (!state || !validNetwork(network)) return kBadArgument;
    uint8_t reply[4] = {};
    const int rc = callSync(network, kFnNetworkState, reply, 1);
    if (rc != 0) return kFail;
    *state = reply[0];
    return 0;
}

extern "C" int ujoNetMgr_getCaptivePortalState(int network, int *state) {
    if (!state || !validNetwork(network)) return kBadArgument;
    uint8_t reply[4] = {};
    const int rc = callSync(network, kFnCaptivePortalState, reply, 1);
    if (rc != 0 || reply[0] == kCaptiveUnknown) return kFail;  // not evaluated yet
    *state = reply[0];
    return 0;
}

extern "C" int ujoNetMgr_evaluateCaptive(int network) {
    if (!validNetwork(network)) return kBadArgument;
    return gLink.async(netclient::functionId(network, kFnEvaluateCaptive), nullptr, 0);
}

extern "C" int ujoNetMgr_getDefaultInterface(ujoNetMgr_defaultInterface_t *record) {
    if (!record) return kBadArgument;
    uint8_t reply[kIfRecordSize] = {};
    if (callSync(0, kFnDefaultInterface, reply, sizeof reply) != 0) return kFail;
    const uint32_t type = uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 |
                          uint32_t(reply[3]) << 24;
    record->type = static_cast<ujoNetMgr_ifType_t>(type);
    std::memcpy(record->name, reply + 4, sizeof record->name);
    record->name[sizeof record->name - 1] = 0;
    return 0;
}

extern "C" int ujoNetMgr_getIpv4Config(int network, ujoNetMgr_ipv4Config_t *config) {
    if (!config || !validNetwork(network)) return kBadArgument;
    uint8_t reply[kIpConfigSize] = {};
    if (callSync(network, kFnIpv4Config, reply, sizeof reply) != 0) return kFail;
    // The IP address record: family (2 IPv4) and its bytes.
    if (reply[4] != 2) return kFail;
    config->family = AF_INET;
    std::memcpy(&config->address, reply + 8, 4);
    return 0;
}
