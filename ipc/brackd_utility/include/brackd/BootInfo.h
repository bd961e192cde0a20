/* Boot state published by the system service "com.kiln42.system" on the
 * D-Bus property IPC. */
#ifndef BRACKD_BOOTINFO_H
#define BRACKD_BOOTINFO_H

#include "brackd-utility_export.h"

#include "mipc.h"

namespace util {

class BRACKD_UTILITY_EXPORT BootInfo {
public:
    static BootInfo &getBootInfo();

    /* Reads whether this boot was started by a software update
     * ("updateTriggeredBoot") and whether the update boot is active
     * ("updateBootActive"). Both are false when the service does not
     * report a boot in progress. `handle` is the caller's open handle. */
    void collectBootParameters(MipcHandleStruct *handle, bool &updateTriggeredBoot, bool &updateBootActive);
    /* An update-started boot whose update boot is not active. */
    bool isSilentBoot(MipcHandleStruct *handle);

private:
    BootInfo() = default;
};

}  // namespace util

#endif
