// The false-wake summary operations of the AFE.
#include "generic_afe.h"

namespace voxdsp {

// The summary is worked out afresh on each call. Without a prevention block, summarise gets null
// and skips the diagnostics.
void GenericAFE::getVADInfo(VadInfo *out) { falseWakeWindow.summarise(falseWWPrevention.get(), out); }

float GenericAFE::getFalseWakeLevel() {
    VadInfo info;
    getVADInfo(&info);
    return info.averageLevel;
}

int32_t GenericAFE::getFalseWakeDecision() {
    VadInfo info;
    getVADInfo(&info);
    return info.wakeDecision != 0 ? 1 : 0;
}

int32_t GenericAFE::getSBDTDFlag() { return falseWWPrevention ? falseWWPrevention->dtdFlag() : 0; }

// Keeps the low byte: 256 is stored as 0 and -1 as 255.
void GenericAFE::setFlagValue(int32_t value, uint8_t *destination) {
    if (destination) *destination = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace voxdsp
