/* The backup object of the mode indicator: the security mode and its time
 * of sample, with the common properties, in the "CAP_MODE_INDICATOR"
 * table. Every state write is forced to storage: the speaker's own
 * database file and its folder are synced. */
#ifndef TRAITKIT_MODE_INDICATOR_CAP_BKUP_RESTORE_H
#define TRAITKIT_MODE_INDICATOR_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit/ModeIndicatorCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT ModeIndicatorCapBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameSecurityMode = "securityMode";
    static constexpr const char* kColumnNameTimeOfSample = "timeOfSample";
    // The database synced after each state write (a device path), whatever
    // the protocol: the mode indicator is the speaker's own.
    static constexpr const char* kSyncedDatabaseFolder = "/data/securedStorageLocation/SmartHome/PROT_TESSEL/";
    static constexpr const char* kSyncedDatabaseFile =
        "/data/securedStorageLocation/SmartHome/PROT_TESSEL/CapabilityInstanceDatabase.db";

    ModeIndicatorCapBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~ModeIndicatorCapBkupRestore() override;

    void setCapability(std::shared_ptr<ModeIndicatorCapability> capability);

    bool restoreState() override;
    bool backupState() override;
    bool restoreProperty() override;
    bool backupProperty() override;

    std::unique_ptr<ModeIndicatorCapability::State> getBackedUpState() const;
    std::unique_ptr<ModeIndicatorCapability::Property> getBackedUpProperty();

private:
    std::shared_ptr<ModeIndicatorCapability> mCapability;
    std::unique_ptr<OrlinCapabilityCommonPropertiesBkupRestore> mCommonPropsBkupRestore;
};

}  // namespace smarthome

#endif
