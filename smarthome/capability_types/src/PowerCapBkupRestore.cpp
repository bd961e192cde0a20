#include "traitkit/PowerCapBkupRestore.h"

#include "traitkit/CapSmartHomeLogger.h"
#include "CapabilityTypesSupport.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("PowerCapBkupRestore");

const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CapDbRecord::Columns{
        {PowerCapBkupRestore::kColumnNamePowerState, {CapDbRecord::TYPE_INT, nullptr}},
        {PowerCapBkupRestore::kColumnNameTimeOfSample, {CapDbRecord::TYPE_INT64, nullptr}},
    });
    return *columns;
}

const CapDbRecord& allColumns() {
    static const CapDbRecord* columns =
        new CapDbRecord(CapDbRecord::merge(stateColumns(), CommonCapabilityPropertiesBkupRestore::getCapDbRecord()));
    return *columns;
}

}  // namespace

PowerCapBkupRestore::PowerCapBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toTableName(Capability::Name::PowerControllerCapability),
                         allColumns()) {}

PowerCapBkupRestore::~PowerCapBkupRestore() = default;

void PowerCapBkupRestore::setCapability(std::shared_ptr<PowerControllerCapability> capability) {
    mCapability = std::move(capability);
    mCommonPropsBkupRestore = std::make_unique<OrlinCapabilityCommonPropertiesBkupRestore>();
    if (mCapability) {
        mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    }
}

bool PowerCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotBackupState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    CapDbRecord record = stateColumns();
    record.setFieldInt(kColumnNamePowerState, mCapability->state.powerState ? 1 : 0);
    record.setFieldInt64(kColumnNameTimeOfSample, traitkit::storedMillis(mCapability->state.timeOfSample));
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::unique_ptr<PowerControllerCapability::State> PowerCapBkupRestore::getBackedUpState() const {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    auto state = std::make_unique<PowerControllerCapability::State>();
    const int32_t on = record.getFieldInt(kColumnNamePowerState);
    state->powerState = on != CapDbRecord::kUnsetInt && on > 0;
    state->timeOfSample = traitkit::restoredTime(record.getFieldInt64(kColumnNameTimeOfSample), state->timeOfSample);
    return state;
}

bool PowerCapBkupRestore::restoreState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotRestoreState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const auto stored = getBackedUpState();
    if (!stored) {
        return false;
    }
    mCapability->state = *stored;
    LOGGER.i("%s:event=StateRestored", __func__);
    LOGGER.d("%s:state=%s", __func__, mCapability->state.toString().c_str());
    return true;
}

bool PowerCapBkupRestore::backupProperty() {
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

std::unique_ptr<PowerControllerCapability::Property> PowerCapBkupRestore::getBackedUpProperty() {
    const auto stored = mCommonPropsBkupRestore ? mCommonPropsBkupRestore->getBackedUpProperty(*this) : nullptr;
    if (!stored) {
        LOGGER.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", __func__);
        return std::make_unique<PowerControllerCapability::Property>();
    }
    return std::make_unique<PowerControllerCapability::Property>(
        PowerControllerCapability::State::Attribute::getAttributeArray(stored->getSupported()),
        stored->getProactivelyReported(), stored->getRetrievable());
}

bool PowerCapBkupRestore::restoreProperty() {
    if (!mCapability || !mCommonPropsBkupRestore) {
        LOGGER.e("%s:event=cannotBackupProperty,reason=capabilityNull", __func__);
        return false;
    }
    const auto stored = getBackedUpProperty();
    mCapability->property = *stored;
    mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    LOGGER.i("%s:event=PropertyRestored", __func__);
    LOGGER.d("%s:property=%s", __func__, mCapability->property.toString().c_str());
    return true;
}

}  // namespace smarthome
