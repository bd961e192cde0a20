#include "traitkit/AESCapBkupRestore.h"

#include <algorithm>

#include "CapabilityTypesSupport.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

using State = AESCapability::State;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("AESCapBkupRestore");

const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CapDbRecord::Columns{
        {AESCapBkupRestore::kColumnNameOverallMode, {CapDbRecord::TYPE_STRING, nullptr}},
        {AESCapBkupRestore::kColumnNameOverallModeTimeOfSample, {CapDbRecord::TYPE_INT64, nullptr}},
        {AESCapBkupRestore::kColumnNameDetectionModes, {CapDbRecord::TYPE_STRING, nullptr}},
        {AESCapBkupRestore::kColumnNameDetectionModesTimeOfSample, {CapDbRecord::TYPE_INT64, nullptr}},
        {AESCapBkupRestore::kColumnNameDetectionState, {CapDbRecord::TYPE_STRING, nullptr}},
    });
    return *columns;
}

const CapDbRecord& allColumns() {
    static const CapDbRecord* columns =
        new CapDbRecord(CapDbRecord::merge(stateColumns(), CommonCapabilityPropertiesBkupRestore::getCapDbRecord()));
    return *columns;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

AESCapBkupRestore::AESCapBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toTableName(Capability::Name::AcousticEventSensorCapability),
                         allColumns()) {}

AESCapBkupRestore::~AESCapBkupRestore() = default;

void AESCapBkupRestore::setCapability(std::shared_ptr<AESCapability> capability) {
    mCapability = std::move(capability);
    mCommonPropsBkupRestore = std::make_unique<OrlinCapabilityCommonPropertiesBkupRestore>();
    if (mCapability) {
        mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    }
}

bool AESCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotBackupState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const State& state = mCapability->state;
    CapDbRecord record = stateColumns();
    record.setFieldStr(kColumnNameOverallMode, AESUtility::toString(state.overallMode));
    record.setFieldInt64(kColumnNameOverallModeTimeOfSample, traitkit::storedMillis(state.timeOfSample));
    record.setFieldStr(kColumnNameDetectionModes, state.detectionModes.toString());
    record.setFieldInt64(kColumnNameDetectionModesTimeOfSample,
                         traitkit::storedMillis(state.detectionModes.getTimeOfSample()));
    record.setFieldStr(kColumnNameDetectionState, state.detectionStates.toString());
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::unique_ptr<State> AESCapBkupRestore::getBackedUpState() {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    const auto property = getBackedUpProperty();
    if (!property) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorGettingBackedupProperty", __func__);
        return nullptr;
    }
    const auto& supported = property->getCommonProperties()->getSupported();
    const AESEventSet events = AESEventStore::getInstance().getSupportedEvents(
        std::unordered_set<std::string>(supported.begin(), supported.end()));
    auto state = std::make_unique<State>(events);
    const auto mode = AESUtility::validModeFromString(record.getFieldStr(kColumnNameOverallMode));
    if (!mode) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=AESDetectionModeTypeInvalid", __func__);
        return nullptr;
    }
    state->overallMode = *mode;
    state->timeOfSample =
        traitkit::restoredTime(record.getFieldInt64(kColumnNameOverallModeTimeOfSample), state->timeOfSample);
    state->detectionModes = AESDetectionModes::fromStringRep(record.getFieldStr(kColumnNameDetectionModes), events);
    state->detectionStates = AESDetectionStates::fromStringRep(record.getFieldStr(kColumnNameDetectionState), events);
    state->detectionModes.setTimeOfSample(traitkit::restoredTime(
        record.getFieldInt64(kColumnNameDetectionModesTimeOfSample), state->detectionModes.getTimeOfSample()));
    return state;
}

bool AESCapBkupRestore::restoreState() {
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

bool AESCapBkupRestore::backupProperty() {
    if (!mCapability || !mCommonPropsBkupRestore) {
        LOGGER.e("%s:event=cannotBackupProperty,reason=capabilityNull", __func__);
        return false;
    }
    if (!mCommonPropsBkupRestore->backupProperty(*this)) {
        LOGGER.e("%s:event=cannotBackupProperty,reason=orlinCapCommonPropsBkupRestoreFailed", __func__);
        return false;
    }
    mBackedUpSupportedAttributes = sorted(mCapability->property.getCommonProperties()->getSupported());
    return true;
}

std::unique_ptr<AESCapability::Property> AESCapBkupRestore::getBackedUpProperty() {
    const auto stored = mCommonPropsBkupRestore ? mCommonPropsBkupRestore->getBackedUpProperty(*this) : nullptr;
    if (!stored) {
        LOGGER.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", __func__);
        return std::make_unique<AESCapability::Property>();
    }
    mBackedUpSupportedAttributes = sorted(stored->getSupported());
    auto names = mBackedUpSupportedAttributes;
    const auto live = mCapability ? mCapability->property.getCommonProperties()->getConfiguration() : nullptr;
    if (live && live->IsObject()) {
        for (const auto& member : live->GetObject()) {
            const std::string attribute = std::string(member.name.GetString()) + AESEventStore::kStateAttributeSuffix;
            if (std::find(names.begin(), names.end(), attribute) == names.end()) {
                names.push_back(attribute);
                LOGGER.i("%s:DatabaseOutOfSync, updatingMissingAttribute=%s", __func__, attribute.c_str());
            }
        }
    }
    return std::make_unique<AESCapability::Property>(State::Attribute::getAttributeList(names),
                                                     stored->getConfiguration(), stored->getProactivelyReported(),
                                                     stored->getRetrievable());
}

bool AESCapBkupRestore::restoreProperty() {
    if (!mCapability || !mCommonPropsBkupRestore) {
        LOGGER.e("%s:event=cannotRestore,reason=capabilityNull", __func__);
        return false;
    }
    const auto stored = getBackedUpProperty();
    if (!stored) {
        return false;
    }
    mCapability->property = *stored;
    mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    LOGGER.i("%s:event=PropertyRestored", __func__);
    LOGGER.d("%s:property=%s", __func__, mCapability->property.toString().c_str());
    return true;
}

}  // namespace smarthome
