/* The backup object of the basic capability: the state (friendly name,
 * software version, display categories, cookie) and the device properties
 * in the "CAP_BASIC_CAPABILITY" table, all as text columns. */
#ifndef TRAITKIT_BASIC_CAP_BKUP_RESTORE_H
#define TRAITKIT_BASIC_CAP_BKUP_RESTORE_H

#include <map>
#include <memory>
#include <string>

#include "traitkit/BasicCapability.h"
#include "traitkit/CapBkupRestore.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT BasicCapBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameStateSwVersion = "swVersion";
    static constexpr const char* kColumnNameStateFriendlyName = "friendlyName";
    static constexpr const char* kColumnNameStateDispCategories = "displayCategories";
    static constexpr const char* kColumnNameStateCookie = "cookie";
    static constexpr const char* kColumnNamePropEndpointTypeId = "endpointTypeId";
    static constexpr const char* kColumnNamePropManufacturerName = "manufacturerName";
    static constexpr const char* kColumnNamePropManufacturerModel = "manufacturerModel";
    static constexpr const char* kColumnNamePropProtocolVersion = "protocolVersion";
    static constexpr const char* kColumnNamePropHwVersion = "hwVersion";
    static constexpr const char* kColumnNamePropManufacturedDate = "manufacturedDate";
    static constexpr const char* kColumnNamePropPowerSource = "powerSource";
    static constexpr const char* kColumnNamePropDescription = "description";
    static constexpr const char* kColumnNamePropAdditionalAttributes = "additionalAttributes";
    static constexpr const char* kColumnNamePropConnections = "connections";
    static constexpr const char* kColumnNamePropRelationships = "relationships";

    BasicCapBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~BasicCapBkupRestore() override;

    // The capability whose data is saved and restored (restores write into it).
    void setCapability(std::shared_ptr<BasicCapability> capability);

    bool restoreState() override;
    bool backupState() override;
    bool restoreProperty() override;
    bool backupProperty() override;

    // What is stored, or empty (no row, or the read failed).
    std::shared_ptr<BasicCapability::State> getBackedUpState() const;
    std::shared_ptr<BasicCapability::Property> getBackedUpProperty() const;

    // The cookie text: a JSON object of strings, or the older form of
    // comma-separated key:value pieces.
    static BasicCapability::Cookie getDeserialisedMap(const std::string& text);

private:
    std::shared_ptr<BasicCapability> mCapability;
};

}  // namespace smarthome

#endif
