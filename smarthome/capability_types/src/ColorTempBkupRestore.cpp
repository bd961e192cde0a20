/*
 * Saves the state and the properties of a colour temperature capability in a database table and
 * loads them back. setCapability has to come first, since the backup and restore calls log an
 * error and return false while no capability is set. State travels through a record of three
 * columns; properties go through a helper that is handed this object for its database work. A
 * failed state read leaves the live state as it was, whereas a failed property read ends in
 * default properties.
 */
#include "traitkit/ColorTempBkupRestore.h"

#include "CapabilityTypesSupport.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

using State = ColorTemperatureControllerCapability::State;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("ColorTempBkupRestore");

// A template whose columns hold no values yet. Backup and retrieval each copy it into a record of
// their own before filling it, so the shared one stays unchanged.
const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CapDbRecord::Columns{
        {ColorTempBkupRestore::kColumnNameColorTemperature, {CapDbRecord::TYPE_INT, nullptr}},
        {ColorTempBkupRestore::kColumnNameTimeOfSample, {CapDbRecord::TYPE_INT64, nullptr}},
        {ColorTempBkupRestore::kColumnNameColorMode, {CapDbRecord::TYPE_STRING, nullptr}},
    });
    return *columns;
}

// State and common property columns share one table, so the base class gets the merged set, while
// the state methods work with the three state columns alone.
const CapDbRecord& allColumns() {
    static const CapDbRecord* columns =
        new CapDbRecord(CapDbRecord::merge(stateColumns(), CommonCapabilityPropertiesBkupRestore::getCapDbRecord()));
    return *columns;
}

}  // namespace

ColorTempBkupRestore::ColorTempBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toTableName(Capability::Name::ColorTemperatureControllerCapability),
                         allColumns()) {}

ColorTempBkupRestore::~ColorTempBkupRestore() = default;

void ColorTempBkupRestore::setCapability(std::shared_ptr<ColorTemperatureControllerCapability> capability) {
    mCapability = std::move(capability);
    // Created even for a null capability, but then without properties; backupProperty and
    // restoreProperty stop at the null capability before they reach it.
    mCommonPropsBkupRestore = std::make_unique<OrlinCapabilityCommonPropertiesBkupRestore>();
    if (mCapability) {
        mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    }
}

bool ColorTempBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotBackupState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const State& state = mCapability->state;
    CapDbRecord record = stateColumns();
    record.setFieldInt(kColumnNameColorTemperature, state.colorTemperatureInKelvin);
    // Written with storedMillis and read back with restoredTime in getBackedUpState; the two must
    // agree on the stored form.
    record.setFieldInt64(kColumnNameTimeOfSample, traitkit::storedMillis(state.timeOfSample));
    // Kept as text, so stored rows do not depend on the numeric values of the enum.
    record.setFieldStr(kColumnNameColorMode, ColorControllerManager::toString(state.colorMode));
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::unique_ptr<State> ColorTempBkupRestore::getBackedUpState() const {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    // Supplies the fallbacks for missing columns: the lower bound of the range as temperature and
    // the present as sample time.
    const State fresh;
    // An unset column reads as kUnsetInt, a marker and not a temperature, so it is swapped for the
    // default before the constructor could clamp it.
    const int32_t kelvin = record.getFieldInt(kColumnNameColorTemperature);
    // Through the constructor: a stored value outside the range is clamped.
    return std::make_unique<State>(kelvin == CapDbRecord::kUnsetInt ? fresh.colorTemperatureInKelvin : kelvin,
                                   traitkit::restoredTime(record.getFieldInt64(kColumnNameTimeOfSample), fresh.timeOfSample),
                                   ColorControllerManager::toColorMode(record.getFieldStr(kColumnNameColorMode)));
}

bool ColorTempBkupRestore::restoreState() {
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

bool ColorTempBkupRestore::backupProperty() {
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

// Does not return null: with no helper or no stored row it logs and hands back default properties,
// which lets restoreProperty dereference the result unchecked and succeed on a first start.
std::unique_ptr<ColorTemperatureControllerCapability::Property> ColorTempBkupRestore::getBackedUpProperty() {
    const auto stored = mCommonPropsBkupRestore ? mCommonPropsBkupRestore->getBackedUpProperty(*this) : nullptr;
    if (!stored) {
        LOGGER.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", __func__);
        return std::make_unique<ColorTemperatureControllerCapability::Property>();
    }
    return std::make_unique<ColorTemperatureControllerCapability::Property>(
        State::Attribute::getAttributeArray(stored->getSupported()), stored->getProactivelyReported(),
        stored->getRetrievable());
}

bool ColorTempBkupRestore::restoreProperty() {
    if (!mCapability || !mCommonPropsBkupRestore) {
        LOGGER.e("%s:event=cannotBackupProperty,reason=capabilityNull", __func__);
        return false;
    }
    mCapability->property = *getBackedUpProperty();
    // The assignment above replaced the common properties, so the helper is pointed at the new
    // ones; otherwise later backups would work on the old object.
    mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    LOGGER.i("%s:event=PropertyRestored", __func__);
    LOGGER.d("%s:property=%s", __func__, mCapability->property.toString().c_str());
    return true;
}

}  // namespace smarthome
