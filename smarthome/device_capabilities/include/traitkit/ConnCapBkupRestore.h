/* The backup object of the connectivity capability: the online flag, the
 * time of sample and the last contact in the "CAP_CONN" table. It has no
 * property columns: the property is the same for every device. */
#ifndef TRAITKIT_CONN_CAP_BKUP_RESTORE_H
#define TRAITKIT_CONN_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/ConnCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT ConnCapBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameIsOnline = "isOnline";
    static constexpr const char* kColumnNameTimeOfSample = "timeOfSample";
    static constexpr const char* kColumnNameLastContact = "lastContact";

    ConnCapBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~ConnCapBkupRestore() override;

    // The capability whose state is saved and restored (restores write into it).
    void setCapability(std::shared_ptr<ConnCapability> capability);

    bool restoreState() override;
    bool backupState() override;

    // What is stored, or empty (no row, or the read failed).
    std::unique_ptr<ConnCapability::State> getBackedUpState() const;

private:
    std::shared_ptr<ConnCapability> mCapability;
};

}  // namespace smarthome

#endif
