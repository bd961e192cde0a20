/* The backup object of the colour temperature controller: the
 * temperature, its time of sample and the colour mode, with the common
 * properties, in the "CAP_COLOR_TEMPERATURE_CONTROLLER" table. */
#ifndef TRAITKIT_COLOR_TEMP_BKUP_RESTORE_H
#define TRAITKIT_COLOR_TEMP_BKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/ColorTemperatureControllerCapability.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT ColorTempBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameColorTemperature = "colorTemperatureInKelvin";
    static constexpr const char* kColumnNameTimeOfSample = "timeOfSample";
    static constexpr const char* kColumnNameColorMode = "colorMode";

    ColorTempBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~ColorTempBkupRestore() override;

    void setCapability(std::shared_ptr<ColorTemperatureControllerCapability> capability);

    bool restoreState() override;
    bool backupState() override;
    bool restoreProperty() override;
    bool backupProperty() override;

    std::unique_ptr<ColorTemperatureControllerCapability::State> getBackedUpState() const;
    std::unique_ptr<ColorTemperatureControllerCapability::Property> getBackedUpProperty();

private:
    std::shared_ptr<ColorTemperatureControllerCapability> mCapability;
    std::unique_ptr<OrlinCapabilityCommonPropertiesBkupRestore> mCommonPropsBkupRestore;
};

}  // namespace smarthome

#endif
