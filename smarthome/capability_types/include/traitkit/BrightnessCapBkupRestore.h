/* The backup object of the brightness controller: the brightness and its
 * time of sample, with the common properties, in the
 * "CAP_BRIGHTNESS_CONTROLLER" table. */
#ifndef TRAITKIT_POWER_CAP_BKUP_RESTORE_H
#define TRAITKIT_POWER_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit/BrightnessControllerCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT BrightnessCapBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameBrightness = "brightness";
    static constexpr const char* kColumnNameTimeOfSample = "timeOfSample";

    BrightnessCapBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~BrightnessCapBkupRestore() override;

    // The capability whose state and property are saved (restores write into it).
    void setCapability(std::shared_ptr<BrightnessControllerCapability> capability);

    bool restoreState() override;
    bool backupState() override;
    bool restoreProperty() override;
    bool backupProperty() override;

    // What is stored, or empty (no row, or the read failed).
    std::unique_ptr<BrightnessControllerCapability::State> getBackedUpState() const;
    // What is stored; the default property when nothing is.
    std::unique_ptr<BrightnessControllerCapability::Property> getBackedUpProperty();

private:
    std::shared_ptr<BrightnessControllerCapability> mCapability;
    std::unique_ptr<OrlinCapabilityCommonPropertiesBkupRestore> mCommonPropsBkupRestore;
};

}  // namespace smarthome

#endif
