#include "traitkit/OtaCapBkupRestore.h"

#include <limits>

#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("OtaCapBkupRestore");

constexpr int64_t MICROS_PER_MILLI = 1000;

const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns = [] {
        CapDbRecord::Columns set;
        for (const char* key : OtaCapability::UpdateAttributes::kKeys) {
            set[key] = {CapDbRecord::TYPE_STRING, nullptr};
        }
        set[OtaCapBkupRestore::kColumnNameTimeOfSample] = {CapDbRecord::TYPE_INT64, nullptr};
        return new CapDbRecord(set);
    }();
    return *columns;
}

}  // namespace

// The table is named by the class name, not the table name, of the type:
// stored rows live under "OtaCapability".
OtaCapBkupRestore::OtaCapBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toClassName(Capability::Name::OtaCapability), stateColumns()) {}

OtaCapBkupRestore::~OtaCapBkupRestore() = default;

void OtaCapBkupRestore::setCapability(std::shared_ptr<OtaCapability> capability) {
    mCapability = std::move(capability);
}

bool OtaCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotBackupState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const auto& state = mCapability->getState();
    const OtaCapability::UpdateAttributes attributes = state.getUpdateAttributes();
    CapDbRecord record = stateColumns();
    for (const char* key : OtaCapability::UpdateAttributes::kKeys) {
        record.setFieldStr(key, attributes.getAttribute(key));
    }
    record.setFieldInt64(kColumnNameTimeOfSample, state.timeOfSample.time_since_epoch().count() / MICROS_PER_MILLI);
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::unique_ptr<OtaCapability::State> OtaCapBkupRestore::getBackedUpState() const {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    auto state = std::make_unique<OtaCapability::State>();
    OtaCapability::UpdateAttributes attributes;
    for (const char* key : OtaCapability::UpdateAttributes::kKeys) {
        attributes.setAttribute(key, record.getFieldStr(key));
    }
    state->setUpdateAttributes(attributes);
    const int64_t millis = record.getFieldInt64(kColumnNameTimeOfSample);
    if (millis != CapDbRecord::kUnsetInt64 && millis <= std::numeric_limits<int64_t>::max() / MICROS_PER_MILLI &&
        millis >= std::numeric_limits<int64_t>::min() / MICROS_PER_MILLI) {
        state->timeOfSample = CapTimePoint(std::chrono::microseconds(millis * MICROS_PER_MILLI));
    }
    return state;
}

bool OtaCapBkupRestore::restoreState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotRestoreState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const auto stored = getBackedUpState();
    if (!stored) {
        return false;
    }
    // The whole state: the update states are those of a fresh one.
    mCapability->getState() = *stored;
    LOGGER.i("%s:event=StateRestored", __func__);
    LOGGER.d("%s:state=%s", __func__, mCapability->getState().toString().c_str());
    return true;
}

}  // namespace smarthome
