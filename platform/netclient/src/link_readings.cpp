// The readings a connectivity analyzer polls, as the network service's
// clients: the signal records from the Wi-Fi interface's link statistics,
// and the active interface's diagnostics report.
#include "ujo_netmgr.h"
#include "ujo_wifimgr.h"

#include "service_link.h"

#include <cstring>

namespace {

constexpr int kFail = -1;
constexpr int kBadArgument = -2;

// The link statistics record of the service: RSSI (signed 8 bits) and the
// signal bar it computed from it.
constexpr size_t kLinkRssi = 36;
constexpr size_t kLinkBar = 42;

// The service's own diagnostics report, asked of the service itself
// (interface 0): the report is of its active interface.
constexpr int kServiceItself = 0;
constexpr uint8_t kFnDiagsReport = 8;

}  // namespace

extern "C" int ujoWifiMgr_getStatisticsDataInfo(uint8_t statistics[UJO_WIFIMGR_STATISTICS_SIZE],
                                                uint8_t signal[UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE]) {
    if (!statistics || !signal) return kBadArgument;
    std::memset(statistics, 0, UJO_WIFIMGR_STATISTICS_SIZE);
    std::memset(signal, 0, UJO_WIFIMGR_SIGNAL_STATISTICS_SIZE);
    uint8_t link[UJO_WIFIMGR_STATISTIC_SIZE] = {};
    // Without a connection (or a link the driver cannot read) the service
    // refuses: the records stay zero.
    if (ujoWifiMgr_getStatisticInfo(link) != 0) return kFail;
    signal[UJO_WIFIMGR_STATISTICS_RSSI] = link[kLinkRssi];
    signal[UJO_WIFIMGR_STATISTICS_BARS] = link[kLinkBar];
    return 0;
}

extern "C" int ujoNetMgr_getDiagsReport(int interfaceType, uint8_t report[UJO_NETMGR_DIAGS_REPORT_SIZE]) {
    if (!report) return kBadArgument;
    // Only for an initialised manager, as its other calls: its state is
    // always known to a connected client.
    int state = 0;
    if (ujoNetMgr_getNetworkState(0, &state) != 0) return kFail;
    // The report is the active interface's: another type has none.
    ujoNetMgr_defaultInterface_t active{};
    if (ujoNetMgr_getDefaultInterface(&active) == 0 && int(active.type) != interfaceType) return kFail;
    // A connection of its own for this one call, so it never outlives the
    // manager's (the manager's own is private to its calls).
    netclient::ServiceLink link;
    if (link.connect() != 0) return kFail;
    uint8_t reply[UJO_NETMGR_DIAGS_REPORT_SIZE] = {};
    uint32_t length = sizeof reply;
    const int rc = link.sync(netclient::functionId(kServiceItself, kFnDiagsReport), reply, &length);
    link.disconnect();
    if (rc != 0 || length != sizeof reply) return kFail;
    std::memcpy(report, reply, sizeof reply);
    return 0;
}
