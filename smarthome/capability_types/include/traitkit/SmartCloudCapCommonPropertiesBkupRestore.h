/* The common-properties backup of a capability of the smart-cloud kind: a
 * read gives back smart-cloud properties with the stored supported names
 * and reporting flags. */
#ifndef TRAITKIT_SMART_CLOUD_CAP_COMMON_PROPERTIES_BKUP_RESTORE_H
#define TRAITKIT_SMART_CLOUD_CAP_COMMON_PROPERTIES_BKUP_RESTORE_H

#include <memory>

#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT SmartCloudCapCommonPropertiesBkupRestore : public CommonCapabilityPropertiesBkupRestore {
public:
    SmartCloudCapCommonPropertiesBkupRestore() = default;
    std::shared_ptr<CommonCapabilityProperties> getBackedUpProperty(const CapBkupRestore& backup) override;
};

}  // namespace smarthome

#endif
