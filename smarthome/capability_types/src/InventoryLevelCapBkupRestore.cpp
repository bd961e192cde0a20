/*
 * Saves the state and property of an inventory level sensor to a database table and loads them
 * back. setCapability has to come first: it attaches the live capability and creates the helper
 * for the common properties, and without a capability the backup and restore calls return false.
 * State travels field by field in a CapDbRecord, while the property goes through the helper, which
 * is given this object. A restore builds a separate object and then assigns it to the live
 * capability.
 */
#include "traitkit/InventoryLevelCapBkupRestore.h"

#include "CapabilityTypesSupport.h"
#include "hearthbase/StringUtils.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

using Sensor = InventoryLevelSensorCapability;
using State = InventoryLevelSensorCapability::State;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("InventoryLevelCapBkupRestore");

// Serves as the blank record that backupState and getBackedUpState copy, so writing and reading
// use the same five columns.
const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CapDbRecord::Columns{
        {InventoryLevelCapBkupRestore::kColumnNameInstance, {CapDbRecord::TYPE_STRING, nullptr}},
        {InventoryLevelCapBkupRestore::kColumnNameType, {CapDbRecord::TYPE_STRING, nullptr}},
        {InventoryLevelCapBkupRestore::kColumnNameValue, {CapDbRecord::TYPE_STRING, nullptr}},
        {InventoryLevelCapBkupRestore::kColumnNameUnit, {CapDbRecord::TYPE_STRING, nullptr}},
        {InventoryLevelCapBkupRestore::kColumnNameTimeOfSample, {CapDbRecord::TYPE_INT64, nullptr}},
    });
    return *columns;
}

// The constructor hands this list to the base class. Merging puts the property columns beside the
// state columns, so both kinds of data share one table.
const CapDbRecord& allColumns() {
    static const CapDbRecord* columns =
        new CapDbRecord(CapDbRecord::merge(stateColumns(), CommonCapabilityPropertiesBkupRestore::getCapDbRecord()));
    return *columns;
}

// The stored level value; 0 for an empty text or one that is no integer.
int32_t storedValue(const std::string& text) {
    if (text.empty()) {
        LOGGER.w("%s:event=unableToRetrieveLevelFromDb,action=useDefaultLevelValue", "getBackedUpState");
        return 0;
    }
    // A text such as "75" gives 75, while "abc" is logged and becomes 0. The caller cannot tell
    // the difference, as 0 can also be a stored level.
    const auto converted = StringUtils::toInt(text);
    if (!converted.first) {
        LOGGER.w("%s:event=unableToConvertToInt,action=useDefaultLevelValue", "getBackedUpState");
        return 0;
    }
    return converted.second;
}

}  // namespace

InventoryLevelCapBkupRestore::InventoryLevelCapBkupRestore(Capability::Protocol protocol, const std::string& label,
                                                           const std::string& instance)
        : CapBkupRestore(protocol, label, instance,
                         Capability::toTableName(Capability::Name::InventoryLevelSensorCapability), allColumns()) {}

InventoryLevelCapBkupRestore::~InventoryLevelCapBkupRestore() = default;

// Makes a fresh helper on each call, so nothing of a previously attached capability stays in it.
// After a null pointer, backups and restores are refused until a capability is set.
void InventoryLevelCapBkupRestore::setCapability(std::shared_ptr<InventoryLevelSensorCapability> capability) {
    mCapability = std::move(capability);
    mCommonPropsBkupRestore = std::make_unique<OrlinCapabilityCommonPropertiesBkupRestore>();
    if (mCapability) {
        mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    }
}

bool InventoryLevelCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotBackupState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const State& state = mCapability->state;
    const int64_t millis = traitkit::storedMillis(state.timeOfSample);
    LOGGER.d("%s:action=backupState,instance=%s,mCurrentLevel=%d,mTime=%llu", __func__, state.instance.c_str(),
             state.level.value, static_cast<unsigned long long>(millis));
    CapDbRecord record = stateColumns();
    // The row's key: the sensor this object was made for.
    record.setFieldStr(kColumnNameInstance, getInstance());
    // Type and unit are stored as the texts that getBackedUpState maps back: 12 pounds is saved as
    // "Weight", "12" and "lbs".
    record.setFieldStr(kColumnNameType, Sensor::toString(state.level.type));
    record.setFieldStr(kColumnNameValue, std::to_string(state.level.value));
    record.setFieldStr(kColumnNameUnit, Sensor::toString(state.level.unit));
    record.setFieldInt64(kColumnNameTimeOfSample, millis);
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

// Fills a state of its own and leaves the live capability alone. A failed read gives nullptr,
// whereas a level text that is no integer in a row that was found becomes 0.
std::unique_ptr<State> InventoryLevelCapBkupRestore::getBackedUpState() const {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    // The level and the name are placeholders that the lines below replace; the current time is
    // passed on to restoredTime along with the stored one.
    auto state = std::make_unique<State>(Sensor::Level(Sensor::Percentage, 0, Sensor::NoUnit), "", CapClock::now());
    state->instance = record.getFieldStr(kColumnNameInstance);
    state->level.type = Sensor::toMeasurementTypeEnum(record.getFieldStr(kColumnNameType));
    state->level.value = storedValue(record.getFieldStr(kColumnNameValue));
    state->level.unit = Sensor::toMeasurementUnitEnum(record.getFieldStr(kColumnNameUnit));
    state->timeOfSample = traitkit::restoredTime(record.getFieldInt64(kColumnNameTimeOfSample), state->timeOfSample);
    return state;
}

// Replaces the live state as a whole, instance name included, or leaves it untouched and returns
// false when no row could be read.
bool InventoryLevelCapBkupRestore::restoreState() {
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

bool InventoryLevelCapBkupRestore::backupProperty() {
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

// Both paths return an object, so a sensor with nothing stored yet gets the default attributes and
// flags under its own instance name.
std::unique_ptr<InventoryLevelSensorCapability::Property> InventoryLevelCapBkupRestore::getBackedUpProperty() {
    const auto stored = mCommonPropsBkupRestore ? mCommonPropsBkupRestore->getBackedUpProperty(*this) : nullptr;
    if (!stored) {
        LOGGER.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", __func__);
        // The default property, but of this object's sensor: one without a
        // name would write its properties beside the sensor's own row.
        const InventoryLevelSensorCapability::Property defaults;
        return std::make_unique<InventoryLevelSensorCapability::Property>(
            State::Attribute::getAttributeArray(defaults.getSupported()), getInstance(),
            defaults.getProactivelyReported(), defaults.getRetrievable());
    }
    // Attributes, name and flags come from the stored data; the Property constructor builds the
    // configuration and friendly names anew.
    return std::make_unique<InventoryLevelSensorCapability::Property>(
        State::Attribute::getAttributeArray(stored->getSupported()), stored->getInstance(),
        stored->getProactivelyReported(), stored->getRetrievable());
}

bool InventoryLevelCapBkupRestore::restoreProperty() {
    if (!mCapability || !mCommonPropsBkupRestore) {
        LOGGER.e("%s:event=cannotRestoreProperty,reason=capabilityNull", __func__);
        return false;
    }
    const auto stored = getBackedUpProperty();
    if (!stored) {
        LOGGER.e("%s:event=cannotRestoreProperty,reason=noPropertyInformationFound", __func__);
        return false;
    }
    mCapability->property = *stored;
    // The helper still has the common properties it got in setCapability. Without this second
    // handover a later backup would work on the set from before the restore.
    mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    LOGGER.i("%s:event=PropertyRestored", __func__);
    LOGGER.d("%s:property=%s", __func__, mCapability->property.toString().c_str());
    return true;
}

}  // namespace smarthome
