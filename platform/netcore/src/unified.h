// The unified network status: the state of all interfaces condensed into
// user-level conditions (connected, wrong password, disconnected for a short
// or a long while, bad, local only, good) that subscribers of module 34
// receive in group 3, with the last Wi-Fi network remembered across boots.
#ifndef NETCORE_UNIFIED_H
#define NETCORE_UNIFIED_H

#include <stddef.h>
#include <stdint.h>

#include "ujo_netsvc.h"

namespace netcore {

enum UnifiedCode : uint8_t {
    kUnifiedConnected = 1,
    kUnifiedWrongPassword = 2,
    kUnifiedShortDisconnect = 4,
    kUnifiedLongDisconnect = 8,
    kUnifiedBad = 16,
    kUnifiedLocal = 32,
    kUnifiedGood = 64,
    kUnifiedNone = 255,
};

constexpr uint32_t kUnifiedShortMs = 600000;
constexpr uint32_t kUnifiedLongMs = 3600000;
constexpr uint32_t kUnifiedInetMs = 3600000;
constexpr size_t kUnifiedPayloadSize = 92;
constexpr const char *kLastKnownKey = "last-known-wifi-info";

int unifiedInit();
int unifiedDeinit();
// Every published network state: the interface, the event code (2
// connected, 8 disconnected) and the published buffer (the interface record
// and, for Wi-Fi, the connection information).
void unifiedHandleNetStateEvent(const ujoNetSvc_intf_t &intf, uint32_t code, const uint8_t *data, size_t length);
void unifiedHandleScanDone();
int unifiedHandleGoodConnection();
int unifiedHandleBadConnection();
int unifiedHandleLocalConnection();
// 0, or -1 for 3,600,000 ms and above.
int unifiedSetLongDiscTimeout(uint32_t ms);
// The code of the last broadcast (255 before the first).
uint8_t unifiedLastCode();

}  // namespace netcore

#endif
