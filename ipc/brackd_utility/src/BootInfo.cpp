#include "brackd/BootInfo.h"

#include "brackd_log.h"
#include "mipcprop/MipcUtil.h"

namespace util {

namespace {
constexpr const char *kSystemService = "com.kiln42.system";
}

BootInfo &BootInfo::getBootInfo() {
    static BootInfo instance;
    return instance;
}

void BootInfo::collectBootParameters(MipcHandleStruct *handle, bool &updateTriggeredBoot, bool &updateBootActive) {
    using MipcProp::MipcUtil;
    if (!MipcUtil::mipcPropMatches(handle, kSystemService, "booting", "inprogress")) {
        BRACKD_LOG(brackd::LOG_ERROR, "E BootInfo:collectBootParametersFailed:reason=bootPropertyLost:");
        updateTriggeredBoot = false;
        updateBootActive = false;
        return;
    }
    updateTriggeredBoot = MipcUtil::mipcPropMatches(handle, kSystemService, "updateTriggeredBoot", "yes");
    updateBootActive = MipcUtil::mipcPropMatches(handle, kSystemService, "updateBootActive", "yes");
    BRACKD_LOG(brackd::LOG_INFO, "I BootInfo:collectBootParameters:updateTrigeredBoot=%d,upDateBootActive=%d:",
               updateTriggeredBoot ? 1 : 0, updateBootActive ? 1 : 0);
}

bool BootInfo::isSilentBoot(MipcHandleStruct *handle) {
    bool updateTriggeredBoot = false;
    bool updateBootActive = false;
    collectBootParameters(handle, updateTriggeredBoot, updateBootActive);
    return updateTriggeredBoot && !updateBootActive;
}

}  // namespace util
