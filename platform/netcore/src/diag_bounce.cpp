#include "diag_bounce.h"

#include "netsvc_internal.h"

namespace netcore {
namespace {

constexpr const char *kMod = "ujoWifiDiags";
constexpr uint64_t kDisabledForMs = 1800000;
constexpr uint64_t kMinGapMs = 180000;
constexpr uint64_t kSequenceGapMs = 600000;
constexpr long kMaxBounces = 3;

uint64_t since(uint64_t then, uint64_t now) { return now > then ? now - then : 0; }

}  // namespace

bool diagShouldBounce(BounceState &s, uint64_t now) {
    if (s.disabled) {
        if (since(s.disabledAtMs, now) < kDisabledForMs) {
            ujoLog_log(0, kLogInfo, kTag, "%s: event=disableNetworkBounceTimeoutActive, action=null", kMod);
            return false;
        }
        ujoLog_log(0, kLogInfo, kTag, "%s: event=disableNetworkBounceTimeoutExpired, action=performNetworkBounce",
                   kMod);
        s.counter = 0;
        s.disabled = false;
        return true;
    }
    if (s.counter >= kMaxBounces) {
        ujoLog_log(0, kLogInfo, kTag, "%s: event=maxNetworkBounceAttemptsExceeded, action=disableNetworkBounce", kMod);
        s.disabledAtMs = now;
        s.disabled = true;
        return false;
    }
    if (s.bouncedBefore && since(s.lastBounceMs, now) < kMinGapMs) {
        ujoLog_log(0, kLogInfo, kTag, "%s: event=recentlyPerformedNetworkBounce, action=null", kMod);
        return false;
    }
    return true;
}

void diagCountBounce(BounceState &s, uint64_t now) {
    if (s.bouncedBefore && since(s.lastBounceMs, now) < kSequenceGapMs) {
        ++s.counter;
        ujoLog_log(0, kLogInfo, kTag, "%s: event=networkBounce,action=continueNetBounceSequence,networkbounceCounter=%ld",
                   kMod, s.counter);
    } else {
        s.counter = 1;
        ujoLog_log(0, kLogInfo, kTag, "%s: event=networkBounce,action=newNetBounceSequence", kMod);
    }
    s.lastBounceMs = now;
    s.bouncedBefore = true;
}

}  // namespace netcore
