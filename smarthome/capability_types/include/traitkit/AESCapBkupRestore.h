/* The backup object of the acoustic event sensor: the overall mode, the
 * detection modes and the detection states in their stored text forms
 * with their times, and the common properties, in the
 * "CAP_ACOUSTIC_EVENT_SENSOR" table. */
#ifndef TRAITKIT_AES_CAP_BKUP_RESTORE_H
#define TRAITKIT_AES_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>
#include <vector>

#include "traitkit/AESCapability.h"
#include "traitkit/CapBkupRestore.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT AESCapBkupRestore : public CapBkupRestore {
public:
    static constexpr const char* kColumnNameOverallMode = "overallMode";
    static constexpr const char* kColumnNameOverallModeTimeOfSample = "overallModeTimeOfSample";
    static constexpr const char* kColumnNameDetectionModes = "detectionModes";
    static constexpr const char* kColumnNameDetectionModesTimeOfSample = "detectModesTimesOfSample";
    static constexpr const char* kColumnNameDetectionState = "DetectionState";

    AESCapBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~AESCapBkupRestore() override;

    void setCapability(std::shared_ptr<AESCapability> capability);

    bool restoreState() override;
    bool backupState() override;
    bool restoreProperty() override;
    bool backupProperty() override;

    // Also renews the remembered supported attributes.
    std::unique_ptr<AESCapability::State> getBackedUpState();
    // The stored property; attributes of events the live configuration has
    // and the stored list lacks are added.
    std::unique_ptr<AESCapability::Property> getBackedUpProperty();
    // Sorted: those of the last property backup or read.
    const std::vector<std::string>& getBackedUpSupportedAttributes() const { return mBackedUpSupportedAttributes; }

private:
    std::shared_ptr<AESCapability> mCapability;
    std::unique_ptr<OrlinCapabilityCommonPropertiesBkupRestore> mCommonPropsBkupRestore;
    std::vector<std::string> mBackedUpSupportedAttributes;
};

}  // namespace smarthome

#endif
