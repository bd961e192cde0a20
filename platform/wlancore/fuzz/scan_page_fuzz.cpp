#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ujo_log.h"
#include "wlancore/ScanResults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        ujoLog_setLevel(5);
        return true;
    }();
    (void)quiet;
    wlan::ScanResultList list;
    wlan::wpaParseScanResults(std::string(reinterpret_cast<const char *>(data), size), list);
    for (const wlan::ScanResultItem &item : list) {
        wlan::ScanResultItemExportable out;
        wlan::exportScanResult(item, out, {});
        out.detailedStr();
        item.str(true);
    }
    return 0;
}
