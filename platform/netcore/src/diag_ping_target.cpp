// Addresses go to the log masked: the device's network layout is not
// something a log should carry.
#include "diag_ping_target.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "diag_report.h"
#include "netsvc_internal.h"
#include "ping.h"
#include "ujo_nethal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "ujoWifiDiags";
constexpr const char *kMasked = "xxx.xxx.xxx";
constexpr int kTimeoutSeconds = 1;
constexpr uint8_t kEchoes = 5;
constexpr uint32_t kFamilyIpv4 = 2;
constexpr uint32_t kFamilyIpv6 = 10;
constexpr size_t kTextSize = 16;
constexpr const char *kTargetNames[kTargetCount] = {"LOCALHOST", "GATEWAY", "NAMESERVER1", "NAMESERVER2",
                                                    "NAMESERVER3"};

std::mutex gConfigMutex;
DiagPingFn gPing = diagPingMultiple;
std::vector<std::string> gResolvers;
DiagIpInfoFn gIpInfo = ujoNetHal_getIpInfo;

bool sameAddress(const DiagAddress &a, const DiagAddress &b) {
    return a.family == b.family && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

bool toText(const DiagAddress &address, char *text) {
    if (address.family == kFamilyIpv4) return inet_ntop(AF_INET, address.bytes, text, kTextSize) != nullptr;
    if (address.family == kFamilyIpv6) return inet_ntop(AF_INET6, address.bytes, text, kTextSize) != nullptr;
    return false;
}

}  // namespace

DiagAddress decodeDiagAddress(const uint8_t *in) {
    DiagAddress a;
    a.family = readU32(in);
    std::memcpy(a.bytes, in + 4, sizeof a.bytes);
    return a;
}

void diagSetPing(DiagPingFn ping) {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    gPing = ping ? ping : diagPingMultiple;
}

void diagSetIpInfoSource(DiagIpInfoFn source) {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    gIpInfo = source ? source : ujoNetHal_getIpInfo;
}

int diagReadIpInfo(const char *ifname, uint8_t *out) {
    DiagIpInfoFn source;
    {
        std::lock_guard<std::mutex> lock(gConfigMutex);
        source = gIpInfo;
    }
    return source(ifname, out);
}

void diagSetPreconfiguredResolvers(std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    gResolvers = std::move(addresses);
}

void diagPingTarget(int target, const DiagAddress &address, const DiagAddress &gateway) {
    if (target < 0 || target >= kTargetCount) return;
    const char *name = kTargetNames[target];
    ujoLog_log(0, kLogInfo, kTag, "%s: event=pingTest, TARGET_TYPE=%s", kMod, name);
    diagClearPing(target);
    if (readU32(address.bytes) == 0) {
        if (target == kTargetGateway)
            ujoLog_log(0, kLogError, kTag, "%s: error=PingTestFailed, gateway address unavailable", kMod);
        else
            ujoLog_log(0, kLogInfo, kTag, "%s: event=noEntryFoundFor: %s, action=skippingPingTest", kMod, name);
        return;
    }
    char text[kTextSize] = {};
    if (!toText(address, text)) {
        ujoLog_log(0, kLogError, kTag, "%s: Failed on _inet_ntop, do not run ping", kMod);
        return;
    }
    DiagPingFn ping;
    {
        std::lock_guard<std::mutex> lock(gConfigMutex);
        if (std::find(gResolvers.begin(), gResolvers.end(), text) != gResolvers.end()) {
            ujoLog_log(0, kLogInfo, kTag,
                       "%s: event=preConfiguredDNSDetected, action=skipPingTest, nameserver=%s", kMod, kMasked);
            return;
        }
        ping = gPing;
    }
    uint8_t lost = 0;
    uint64_t average = 0;
    if (ping(text, kTimeoutSeconds, kEchoes, &lost, &average) == -1) {
        ujoLog_log(0, kLogError, kTag, "%s: error=PingTestFailed, destination=%s", kMod, kMasked);
        return;
    }
    const uint8_t received = static_cast<uint8_t>(lost > kEchoes ? 0 : kEchoes - lost);
    ujoLog_log(0, kLogInfo, kTag,
               "%s: event=pingsComplete, TARGET_TYPE=%s, IP=%s, PKTS_TX=%d, PKTS_RX=%d, PKT_LOSS=%d%%, AVG_TIME=%llu",
               kMod, name, kMasked, kEchoes, received, lost * 20, static_cast<unsigned long long>(average));
    diagSetPingStats(target, received, lost, average);
    diagRecordPing(target, lost * 100 / kEchoes <= 80, sameAddress(address, gateway));
}

}  // namespace netcore
