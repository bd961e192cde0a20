#include "traitkit/PrinterCapBkupRestore.h"

#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("PrinterCapBkupRestore");

const CapDbRecord& allColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CommonCapabilityPropertiesBkupRestore::getCapDbRecord());
    return *columns;
}

std::unique_ptr<PrinterControllerCapability::Property> emptyConfigurationProperty() {
    return std::make_unique<PrinterControllerCapability::Property>(std::make_shared<JsonValue>(rapidjson::kObjectType));
}

}  // namespace

PrinterCapBkupRestore::PrinterCapBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toTableName(Capability::Name::PrinterControllerCapability),
                         allColumns()) {}

PrinterCapBkupRestore::~PrinterCapBkupRestore() = default;

void PrinterCapBkupRestore::setCapability(std::shared_ptr<PrinterControllerCapability> capability) {
    mCapability = std::move(capability);
    mCommonPropsBkupRestore = std::make_unique<OrlinCapabilityCommonPropertiesBkupRestore>();
    if (mCapability) {
        mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    }
}

bool PrinterCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotBackupState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    return true;
}

bool PrinterCapBkupRestore::restoreState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotRestoreState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    return true;
}

bool PrinterCapBkupRestore::backupProperty() {
    if (!mCapability || !mCommonPropsBkupRestore) {
        LOGGER.e("%s:event=cannotBackupProperty,reason=capabilityNull", __func__);
        return false;
    }
    if (!mCommonPropsBkupRestore->backupProperty(*this)) {
        LOGGER.e("%s:event=cannotBackupProperty,reason=orlinCapCommonPropsBkupRestoreFailed", __func__);
        return false;
    }
    return true;
}

std::unique_ptr<PrinterControllerCapability::Property> PrinterCapBkupRestore::getBackedUpProperty() {
    const auto stored = mCommonPropsBkupRestore ? mCommonPropsBkupRestore->getBackedUpProperty(*this) : nullptr;
    if (!stored) {
        LOGGER.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", __func__);
        return emptyConfigurationProperty();
    }
    if (!stored->getConfiguration()) {
        LOGGER.e("%s:event=noConfigurationInformationFound,action=useDefaultProperty", __func__);
        return emptyConfigurationProperty();
    }
    return std::make_unique<PrinterControllerCapability::Property>(
        stored->getConfiguration(), stored->getProactivelyReported(), stored->getRetrievable());
}

bool PrinterCapBkupRestore::restoreProperty() {
    if (!mCapability || !mCommonPropsBkupRestore) {
        LOGGER.e("%s:event=cannotRestoreProperty,reason=capabilityNull", __func__);
        return false;
    }
    const auto stored = getBackedUpProperty();
    if (!stored) {
        LOGGER.e("%s:event=cannotRestoreProperty,reason=cannotRetrieveProperty", __func__);
        return false;
    }
    mCapability->property = *stored;
    mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    LOGGER.i("%s:event=PropertyRestored,property=%s", __func__, mCapability->property.toString().c_str());
    return true;
}

}  // namespace smarthome
