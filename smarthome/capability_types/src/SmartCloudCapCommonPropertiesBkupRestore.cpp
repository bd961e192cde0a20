#include "traitkit/SmartCloudCapCommonPropertiesBkupRestore.h"

namespace smarthome {

std::shared_ptr<CommonCapabilityProperties> SmartCloudCapCommonPropertiesBkupRestore::getBackedUpProperty(
    const CapBkupRestore& backup) {
    const auto stored = CommonCapabilityPropertiesBkupRestore::getBackedUpProperty(backup);
    if (!stored) {
        return nullptr;
    }
    return SmartCloudCapCommonProperties::restore(stored->getSupported(), stored->getProactivelyReported(),
                                                  stored->getRetrievable());
}

}  // namespace smarthome
