// How a diagnostics round's results become a connection status.
#ifndef NETCORE_DIAG_CLASSIFY_H
#define NETCORE_DIAG_CLASSIFY_H

#include <stdint.h>

namespace netcore {

struct DiagVerdict {
    uint32_t status;      // DiagStatus
    int nameServer;       // 1-3: the first reachable name server that is not the gateway, 0 none
    bool httpPassed;
};

// `resultWord` as diagTestResult gives it; `captivePortal` true when the
// network manager's verdict is a captive portal; `forceBad` when the
// watchdog's emulation asks for a bad connection.
DiagVerdict diagClassify(uint64_t resultWord, bool captivePortal, bool forceBad);

}  // namespace netcore

#endif
