// The library's own instantiations of the single-value templates (text and
// bool states), and what the template backup keeps out of its header.
#include "traitkit/SmartHomeCapCommonProperties.h"
#include "traitkit/TemplateAction.h"
#include "traitkit/TemplateBackupRestore.h"

namespace smarthome {

namespace traitkit {

std::unique_ptr<CommonCapabilityPropertiesBkupRestore> makeCommonPropsBackup(
    const CommonCapabilityProperties& properties, const CapSmartHomeLogger& logger, const char* operation) {
    const std::string type = properties.getType();
    if (type == OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE) {
        return std::make_unique<OrlinCapabilityCommonPropertiesBkupRestore>();
    }
    if (type == SmartHomeCapCommonProperties::TYPE_SMARTHOME_INTERFACE) {
        return std::make_unique<SmartHomeCapCommonPropertiesBkupRestore>();
    }
    if (type == SmartCloudCapCommonProperties::TYPE_SMARTCLOUD_INTERFACE) {
        return std::make_unique<SmartCloudCapCommonPropertiesBkupRestore>();
    }
    logger.e("%s:event=CannotSetProperties,reason=InvalidType,type=%s", operation, type.c_str());
    return nullptr;
}

}  // namespace traitkit

template class TemplateState<std::string>;
template class TemplateState<bool>;
template class TemplateState<long long>;
template class TemplateBackupRestore<std::string>;
template class TemplateBackupRestore<bool>;
template class TemplateBackupRestore<long long>;
// The request without parameters of the identify, lock and toggle controllers.
template class TemplateAction<bool(std::shared_ptr<CapActionContext>), ICapabilityAction>;

}  // namespace smarthome
