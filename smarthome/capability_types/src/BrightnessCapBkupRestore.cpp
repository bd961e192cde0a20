#include "traitkit/BrightnessCapBkupRestore.h"

#include "traitkit/CapSmartHomeLogger.h"
#include "CapabilityTypesSupport.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("BrightnessCapBkupRestore");

const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CapDbRecord::Columns{
        {BrightnessCapBkupRestore::kColumnNameBrightness, {CapDbRecord::TYPE_INT, nullptr}},
        {BrightnessCapBkupRestore::kColumnNameTimeOfSample, {CapDbRecord::TYPE_INT64, nullptr}},
    });
    return *columns;
}

const CapDbRecord& allColumns() {
    static const CapDbRecord* columns =
        new CapDbRecord(CapDbRecord::merge(stateColumns(), CommonCapabilityPropertiesBkupRestore::getCapDbRecord()));
    return *columns;
}

}  // namespace

BrightnessCapBkupRestore::BrightnessCapBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toTableName(Capability::Name::BrightnessControllerCapability),
                         allColumns()) {}

BrightnessCapBkupRestore::~BrightnessCapBkupRestore() = default;

void BrightnessCapBkupRestore::setCapability(std::shared_ptr<BrightnessControllerCapability> capability) {
    mCapability = std::move(capability);
    mCommonPropsBkupRestore = std::make_unique<OrlinCapabilityCommonPropertiesBkupRestore>();
    if (mCapability) {
        mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    }
}

bool BrightnessCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotBackupState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    CapDbRecord record = stateColumns();
    record.setFieldInt(kColumnNameBrightness, mCapability->state.currentBrightness);
    record.setFieldInt64(kColumnNameTimeOfSample, traitkit::storedMillis(mCapability->state.timeOfSample));
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::unique_ptr<BrightnessControllerCapability::State> BrightnessCapBkupRestore::getBackedUpState() const {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    auto state = std::make_unique<BrightnessControllerCapability::State>();
    // Columns the row does not fill (a row written only by the property
    // backup) read as 0: brightness 0 at the epoch.
    const int32_t brightness = record.getFieldInt(kColumnNameBrightness);
    state->currentBrightness = brightness == CapDbRecord::kUnsetInt ? 0 : brightness;
    const int64_t millis = record.getFieldInt64(kColumnNameTimeOfSample);
    state->timeOfSample = traitkit::restoredTime(millis == CapDbRecord::kUnsetInt64 ? 0 : millis, CapTimePoint());
    return state;
}

bool BrightnessCapBkupRestore::restoreState() {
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

bool BrightnessCapBkupRestore::backupProperty() {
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

std::unique_ptr<BrightnessControllerCapability::Property> BrightnessCapBkupRestore::getBackedUpProperty() {
    const auto stored = mCommonPropsBkupRestore ? mCommonPropsBkupRestore->getBackedUpProperty(*this) : nullptr;
    if (!stored) {
        LOGGER.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", __func__);
        return std::make_unique<BrightnessControllerCapability::Property>();
    }
    return std::make_unique<BrightnessControllerCapability::Property>(
        BrightnessControllerCapability::State::Attribute::getAttributeArray(stored->getSupported()),
        stored->getProactivelyReported(), stored->getRetrievable());
}

bool BrightnessCapBkupRestore::restoreProperty() {
    if (!mCapability || !mCommonPropsBkupRestore) {
        LOGGER.e("%s:event=cannotRestoreProperty,reason=capabilityNull", __func__);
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
