#include "traitkit/ConnCapBkupRestore.h"

#include <limits>

#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("ConnCapBkupRestore");

constexpr int64_t MICROS_PER_MILLI = 1000;

const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CapDbRecord::Columns{
        {ConnCapBkupRestore::kColumnNameIsOnline, {CapDbRecord::TYPE_INT, nullptr}},
        {ConnCapBkupRestore::kColumnNameTimeOfSample, {CapDbRecord::TYPE_INT64, nullptr}},
        {ConnCapBkupRestore::kColumnNameLastContact, {CapDbRecord::TYPE_INT64, nullptr}},
    });
    return *columns;
}

int64_t millisOf(int64_t micros) { return micros / MICROS_PER_MILLI; }

// Stored milliseconds back in microseconds; a column the row did not fill,
// or a count microseconds cannot hold, gives `fallback`.
int64_t microsOf(int64_t millis, int64_t fallback) {
    if (millis == CapDbRecord::kUnsetInt64 || millis > std::numeric_limits<int64_t>::max() / MICROS_PER_MILLI ||
        millis < std::numeric_limits<int64_t>::min() / MICROS_PER_MILLI) {
        return fallback;
    }
    return millis * MICROS_PER_MILLI;
}

}  // namespace

ConnCapBkupRestore::ConnCapBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toTableName(Capability::Name::ConnCapability), stateColumns()) {}

ConnCapBkupRestore::~ConnCapBkupRestore() = default;

void ConnCapBkupRestore::setCapability(std::shared_ptr<ConnCapability> capability) {
    mCapability = std::move(capability);
}

bool ConnCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotBackupState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const auto& state = mCapability->getState();
    CapDbRecord record = stateColumns();
    record.setFieldInt(kColumnNameIsOnline, state.isOnline ? 1 : 0);
    record.setFieldInt64(kColumnNameTimeOfSample, millisOf(state.timeOfSample.time_since_epoch().count()));
    record.setFieldInt64(kColumnNameLastContact, millisOf(state.lastContact));
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    return true;
}

std::unique_ptr<ConnCapability::State> ConnCapBkupRestore::getBackedUpState() const {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    auto state = std::make_unique<ConnCapability::State>();
    const int32_t online = record.getFieldInt(kColumnNameIsOnline);
    state->isOnline = online != CapDbRecord::kUnsetInt && online > 0;
    const int64_t sampled = state->timeOfSample.time_since_epoch().count();
    state->timeOfSample =
        CapTimePoint(std::chrono::microseconds(microsOf(record.getFieldInt64(kColumnNameTimeOfSample), sampled)));
    state->lastContact = microsOf(record.getFieldInt64(kColumnNameLastContact), 0);
    return state;
}

bool ConnCapBkupRestore::restoreState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotRestoreState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    const auto stored = getBackedUpState();
    if (!stored) {
        return false;
    }
    mCapability->getState() = *stored;
    LOGGER.i("%s:event=StateRestored", __func__);
    LOGGER.d("%s:state=%s", __func__, mCapability->getState().toString().c_str());
    return true;
}

}  // namespace smarthome
