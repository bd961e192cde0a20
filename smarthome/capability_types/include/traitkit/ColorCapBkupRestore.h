/* The backup object of the colour controller: hue, saturation and
 * brightness as decimal texts, the time of sample and the colour mode,
 * with the common properties, in the "CAP_COLOR_CONTROLLER" table. */
#ifndef TRAITKIT_COLOR_CAP_BKUP_RESTORE_H
#define TRAITKIT_COLOR_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/ColorControllerCapability.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT ColorCapBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameHue = "hue";
    static constexpr const char* kColumnNameSaturation = "saturation";
    static constexpr const char* kColumnNameBrightness = "brightness";
    static constexpr const char* kColumnNameTimeOfSample = "timeOfSample";
    static constexpr const char* kColumnNameColorMode = "colorMode";

    ColorCapBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~ColorCapBkupRestore() override;

    void setCapability(std::shared_ptr<ColorControllerCapability> capability);

    bool restoreState() override;
    bool backupState() override;
    bool restoreProperty() override;
    bool backupProperty() override;

    std::unique_ptr<ColorControllerCapability::State> getBackedUpState() const;
    std::unique_ptr<ColorControllerCapability::Property> getBackedUpProperty();

private:
    std::shared_ptr<ColorControllerCapability> mCapability;
    std::unique_ptr<OrlinCapabilityCommonPropertiesBkupRestore> mCommonPropsBkupRestore;
};

}  // namespace smarthome

#endif
