/* The backup object of the motion sensor: the detection and its time of
 * sample, with the common properties, in the "CAP_MOTION_SENSOR" table. */
#ifndef TRAITKIT_MOTION_CAP_BKUP_RESTORE_H
#define TRAITKIT_MOTION_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit/MotionSensorCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT MotionCapBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameDetectionState = "detectionState";
    static constexpr const char* kColumnNameTimeOfSample = "timeOfSample";

    MotionCapBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~MotionCapBkupRestore() override;

    // The capability whose state and property are saved (restores write into it).
    void setCapability(std::shared_ptr<MotionSensorCapability> capability);

    bool restoreState() override;
    bool backupState() override;
    bool restoreProperty() override;
    bool backupProperty() override;

    // What is stored, or empty (no row, or the read failed).
    std::unique_ptr<MotionSensorCapability::State> getBackedUpState() const;
    // What is stored; the default property when nothing is.
    std::unique_ptr<MotionSensorCapability::Property> getBackedUpProperty();

private:
    std::shared_ptr<MotionSensorCapability> mCapability;
    std::unique_ptr<OrlinCapabilityCommonPropertiesBkupRestore> mCommonPropsBkupRestore;
};

}  // namespace smarthome

#endif
