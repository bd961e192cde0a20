/* The common capability properties in the row of a capability's backup
 * object: eight columns that the backup classes add to their own. The
 * variants differ only in the kind of properties a read gives back. */
#ifndef TRAITKIT_COMMON_CAPABILITY_PROPERTIES_BKUP_RESTORE_H
#define TRAITKIT_COMMON_CAPABILITY_PROPERTIES_BKUP_RESTORE_H

#include <memory>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/CapDbRecord.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT CommonCapabilityPropertiesBkupRestore {
public:
    static constexpr const char* kColumnNamePropSupported = "supported";
    static constexpr const char* kColumnNamePropProactivelyReported = "proactivelyReported";
    static constexpr const char* kColumnNamePropRetrievable = "retrievable";
    static constexpr const char* kColumnNamePropNonControllable = "nonControllable";
    static constexpr const char* kColumnNameInstance = "instance";
    static constexpr const char* kColumnNameConfiguration = "configuration";
    static constexpr const char* kColumnNameCapabilityResources = "capabilityResources";
    static constexpr const char* kColumnNameSemantics = "semantics";

    CommonCapabilityPropertiesBkupRestore() = default;
    virtual ~CommonCapabilityPropertiesBkupRestore();

    // An unset record of the eight columns.
    static CapDbRecord getCapDbRecord();

    void setCapabilityProps(std::shared_ptr<CommonCapabilityProperties> properties);
    // Writes the held properties into the target's row.
    bool backupProperty(const CapBkupRestore& target) const;
    // Reads them back from the source's row (and holds what it read); empty
    // when there is nothing to read.
    virtual std::shared_ptr<CommonCapabilityProperties> getBackedUpProperty(const CapBkupRestore& source);

protected:
    std::shared_ptr<CommonCapabilityProperties> mCommonCapProp;
};

// Gives back the properties of an interface of the voice service.
class TRAITKIT_EXPORT OrlinCapabilityCommonPropertiesBkupRestore : public CommonCapabilityPropertiesBkupRestore {
public:
    std::shared_ptr<CommonCapabilityProperties> getBackedUpProperty(const CapBkupRestore& source) override;
};

// Gives back smart-home interface properties: only the supported names and
// the two reporting flags survive.
class TRAITKIT_EXPORT SmartHomeCapCommonPropertiesBkupRestore : public CommonCapabilityPropertiesBkupRestore {
public:
    std::shared_ptr<CommonCapabilityProperties> getBackedUpProperty(const CapBkupRestore& source) override;
};

}  // namespace smarthome

#endif
