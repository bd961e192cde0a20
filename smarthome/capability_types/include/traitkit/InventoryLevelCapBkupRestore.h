/* The backup object of one inventory level: the level's type, value and
 * unit as texts and its time of sample, with the common properties, in
 * the "CAP_INVENTORY_LEVEL_SENSOR" table, one row per device label and
 * sensor instance. */
#ifndef TRAITKIT_INVENTORY_LEVEL_CAP_BKUP_RESTORE_H
#define TRAITKIT_INVENTORY_LEVEL_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit/InventoryLevelSensorCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT InventoryLevelCapBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameInstance = "instance";
    static constexpr const char* kColumnNameType = "type";
    static constexpr const char* kColumnNameValue = "value";
    static constexpr const char* kColumnNameUnit = "unit";
    static constexpr const char* kColumnNameTimeOfSample = "timeOfSample";

    InventoryLevelCapBkupRestore(Capability::Protocol protocol, const std::string& label, const std::string& instance);
    ~InventoryLevelCapBkupRestore() override;

    void setCapability(std::shared_ptr<InventoryLevelSensorCapability> capability);

    bool restoreState() override;
    bool backupState() override;
    bool restoreProperty() override;
    bool backupProperty() override;

    std::unique_ptr<InventoryLevelSensorCapability::State> getBackedUpState() const;
    std::unique_ptr<InventoryLevelSensorCapability::Property> getBackedUpProperty();

private:
    std::shared_ptr<InventoryLevelSensorCapability> mCapability;
    std::unique_ptr<OrlinCapabilityCommonPropertiesBkupRestore> mCommonPropsBkupRestore;
};

}  // namespace smarthome

#endif
