#include "diag_classify.h"

#include "diag_report.h"
#include "netsvc_internal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "ujoWifiDiags";
constexpr uint8_t kTested = 1;
constexpr uint8_t kPassed = 3;            // tested and passed / reachable
constexpr uint8_t kReachableAlone = 7;    // the bits that say "reachable and not the gateway"

uint8_t byteOf(uint64_t word, int index) { return static_cast<uint8_t>(word >> (8 * index)); }
uint8_t pingOf(uint64_t word, int target) { return byteOf(word, 1 + target); }
bool tested(uint8_t b) { return (b & kTested) != 0; }
bool unreachable(uint8_t b) { return tested(b) && (b & kPassed) != kPassed; }

}  // namespace

DiagVerdict diagClassify(uint64_t word, bool captivePortal, bool forceBad) {
    DiagVerdict v{kDiagBad, 0, false};
    const uint8_t http = byteOf(word, 0);
    v.httpPassed = (http & kPassed) == kPassed;
    for (int n = 0; n < 3 && v.nameServer == 0; ++n)
        if ((pingOf(word, kTargetNs1 + n) & kReachableAlone) == kPassed) v.nameServer = n + 1;
    if (forceBad) {
        v.httpPassed = false;
        v.nameServer = 0;
        return v;
    }
    const uint8_t gateway = pingOf(word, kTargetGateway);
    if (!tested(gateway) && !tested(pingOf(word, kTargetNs1)) && !tested(pingOf(word, kTargetNs2)) && !tested(http))
        ujoLog_log(0, kLogError, kTag, "%s: error=UnableToDetermineConnectionStatus", kMod);
    if (v.nameServer != 0 || v.httpPassed) {
        for (int n = 0; n < 3; ++n)
            if (unreachable(pingOf(word, kTargetNs1 + n))) {
                ujoLog_log(0, kLogWarn, kTag, "%s: warning=AtLeastOneDNSPingFailed", kMod);
                break;
            }
        v.status = kDiagGood;
    } else if ((gateway & kPassed) == kPassed) {
        v.status = kDiagLocal;
    } else if (!tested(http)) {
        v.status = kDiagUnknown;
    } else {
        v.status = captivePortal ? kDiagLocal : kDiagBad;
    }
    return v;
}

}  // namespace netcore
