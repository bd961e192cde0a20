#include "traitkit/ColorCapBkupRestore.h"

#include "CapabilityTypesSupport.h"
#include "hearthbase/StringUtils.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

using State = ColorControllerCapability::State;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("ColorCapBkupRestore");

const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CapDbRecord::Columns{
        {ColorCapBkupRestore::kColumnNameHue, {CapDbRecord::TYPE_STRING, nullptr}},
        {ColorCapBkupRestore::kColumnNameSaturation, {CapDbRecord::TYPE_STRING, nullptr}},
        {ColorCapBkupRestore::kColumnNameBrightness, {CapDbRecord::TYPE_STRING, nullptr}},
        {ColorCapBkupRestore::kColumnNameTimeOfSample, {CapDbRecord::TYPE_INT64, nullptr}},
        {ColorCapBkupRestore::kColumnNameColorMode, {CapDbRecord::TYPE_STRING, nullptr}},
    });
    return *columns;
}

const CapDbRecord& allColumns() {
    static const CapDbRecord* columns =
        new CapDbRecord(CapDbRecord::merge(stateColumns(), CommonCapabilityPropertiesBkupRestore::getCapDbRecord()));
    return *columns;
}

// A stored component into `out`; a text that is no number leaves it.
void readComponent(const CapDbRecord& record, const char* column, double& out, const char* name) {
    double value = 0;
    if (!StringUtils::stringToDouble(record.getFieldStr(column).c_str(), &value)) {
        LOGGER.e("%s:error=FailedToGet%s", "getBackedUpState", name);
        return;
    }
    out = value;
}

}  // namespace

ColorCapBkupRestore::ColorCapBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toTableName(Capability::Name::ColorControllerCapability),
                         allColumns()) {}

ColorCapBkupRestore::~ColorCapBkupRestore() = default;

void ColorCapBkupRestore::setCapability(std::shared_ptr<ColorControllerCapability> capability) {
    mCapability = std::move(capability);
    mCommonPropsBkupRestore = std::make_unique<OrlinCapabilityCommonPropertiesBkupRestore>();
    if (mCapability) {
        mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    }
}

bool ColorCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotRestoreState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const State& state = mCapability->state;
    CapDbRecord record = stateColumns();
    record.setFieldStr(kColumnNameHue, std::to_string(state.color.hue));
    record.setFieldStr(kColumnNameSaturation, std::to_string(state.color.saturation));
    record.setFieldStr(kColumnNameBrightness, std::to_string(state.color.brightness));
    record.setFieldInt64(kColumnNameTimeOfSample, traitkit::storedMillis(state.timeOfSample));
    record.setFieldStr(kColumnNameColorMode, ColorControllerManager::toString(state.colorMode));
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::unique_ptr<State> ColorCapBkupRestore::getBackedUpState() const {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    readComponent(record, kColumnNameHue, state->color.hue, "Hue");
    readComponent(record, kColumnNameSaturation, state->color.saturation, "Saturation");
    readComponent(record, kColumnNameBrightness, state->color.brightness, "Brightness");
    state->timeOfSample = traitkit::restoredTime(record.getFieldInt64(kColumnNameTimeOfSample), state->timeOfSample);
    state->colorMode = ColorControllerManager::toColorMode(record.getFieldStr(kColumnNameColorMode));
    return state;
}

bool ColorCapBkupRestore::restoreState() {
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

bool ColorCapBkupRestore::backupProperty() {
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

std::unique_ptr<ColorControllerCapability::Property> ColorCapBkupRestore::getBackedUpProperty() {
    const auto stored = mCommonPropsBkupRestore ? mCommonPropsBkupRestore->getBackedUpProperty(*this) : nullptr;
    if (!stored) {
        LOGGER.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", __func__);
        return std::make_unique<ColorControllerCapability::Property>();
    }
    return std::make_unique<ColorControllerCapability::Property>(
        State::Attribute::getAttributeArray(stored->getSupported()), stored->getProactivelyReported(),
        stored->getRetrievable());
}

bool ColorCapBkupRestore::restoreProperty() {
    if (!mCapability || !mCommonPropsBkupRestore) {
        LOGGER.e("%s:event=cannotBackupProperty,reason=capabilityNull", __func__);
        return false;
    }
    mCapability->property = *getBackedUpProperty();
    mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    LOGGER.i("%s:event=PropertyRestored", __func__);
    LOGGER.d("%s:property=%s", __func__, mCapability->property.toString().c_str());
    return true;
}

}  // namespace smarthome
