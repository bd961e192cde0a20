/* The backup object of the software-update capability: the five update
 * attributes and the time of sample in the "OtaCapability" table. The
 * update states are not stored: a restored state starts from a fresh one.
 * No property columns. */
#ifndef TRAITKIT_OTA_CAP_BKUP_RESTORE_H
#define TRAITKIT_OTA_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/OtaCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT OtaCapBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameTimeOfSample = "timeOfSample";

    OtaCapBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~OtaCapBkupRestore() override;

    // The capability whose state is saved and restored (restores write into it).
    void setCapability(std::shared_ptr<OtaCapability> capability);

    bool restoreState() override;
    bool backupState() override;

    // What is stored, or empty (no row, or the read failed).
    std::unique_ptr<OtaCapability::State> getBackedUpState() const;

private:
    std::shared_ptr<OtaCapability> mCapability;
};

}  // namespace smarthome

#endif
