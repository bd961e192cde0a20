#include "traitkit/ModeIndicatorCapBkupRestore.h"

#include <fcntl.h>
#include <unistd.h>

#include "CapabilityTypesSupport.h"
#include "port/port_path.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

using State = ModeIndicatorCapability::State;

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("ModeIndicatorCapBkupRestore");

const CapDbRecord& stateColumns() {
    static const CapDbRecord* columns = new CapDbRecord(CapDbRecord::Columns{
        {ModeIndicatorCapBkupRestore::kColumnNameSecurityMode, {CapDbRecord::TYPE_STRING, nullptr}},
        {ModeIndicatorCapBkupRestore::kColumnNameTimeOfSample, {CapDbRecord::TYPE_INT64, nullptr}},
    });
    return *columns;
}

const CapDbRecord& allColumns() {
    static const CapDbRecord* columns =
        new CapDbRecord(CapDbRecord::merge(stateColumns(), CommonCapabilityPropertiesBkupRestore::getCapDbRecord()));
    return *columns;
}

// Forces what was written to storage; a failure changes nothing for the
// caller (the row is written either way).
void syncToStorage(const std::string& path, int flags) {
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    ::fsync(descriptor);
    ::close(descriptor);
}

}  // namespace

ModeIndicatorCapBkupRestore::ModeIndicatorCapBkupRestore(Capability::Protocol protocol, const std::string& label)
        : CapBkupRestore(protocol, label, Capability::toTableName(Capability::Name::ModeIndicatorCapability),
                         allColumns()) {}

ModeIndicatorCapBkupRestore::~ModeIndicatorCapBkupRestore() = default;

void ModeIndicatorCapBkupRestore::setCapability(std::shared_ptr<ModeIndicatorCapability> capability) {
    mCapability = std::move(capability);
    mCommonPropsBkupRestore = std::make_unique<OrlinCapabilityCommonPropertiesBkupRestore>();
    if (mCapability) {
        mCommonPropsBkupRestore->setCapabilityProps(mCapability->property.getCommonProperties());
    }
}

bool ModeIndicatorCapBkupRestore::backupState() {
    if (!mCapability) {
        LOGGER.e("%s:event=CannotRestoreState,reason=mCapabilityIsNull", __func__);
        return false;
    }
    CapDbRecord record = stateColumns();
    record.setFieldStr(kColumnNameSecurityMode, State::toString(mCapability->state.securityState));
    record.setFieldInt64(kColumnNameTimeOfSample, traitkit::storedMillis(mCapability->state.timeOfSample));
    if (!updateOrInsertToDb(record)) {
        LOGGER.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
        return false;
    }
    syncToStorage(port::path(kSyncedDatabaseFile), O_RDWR);
    syncToStorage(port::path(kSyncedDatabaseFolder), O_RDONLY | O_DIRECTORY);
    return true;
}

std::unique_ptr<State> ModeIndicatorCapBkupRestore::getBackedUpState() const {
    CapDbRecord record = stateColumns();
    if (!retrieveFromDb(record)) {
        LOGGER.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->securityState = State::stringToState(record.getFieldStr(kColumnNameSecurityMode));
    state->timeOfSample = traitkit::restoredTime(record.getFieldInt64(kColumnNameTimeOfSample), state->timeOfSample);
    return state;
}

bool ModeIndicatorCapBkupRestore::restoreState() {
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

bool ModeIndicatorCapBkupRestore::backupProperty() {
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

std::unique_ptr<ModeIndicatorCapability::Property> ModeIndicatorCapBkupRestore::getBackedUpProperty() {
    const auto stored = mCommonPropsBkupRestore ? mCommonPropsBkupRestore->getBackedUpProperty(*this) : nullptr;
    if (!stored) {
        LOGGER.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", __func__);
        return std::make_unique<ModeIndicatorCapability::Property>();
    }
    return std::make_unique<ModeIndicatorCapability::Property>(State::Attribute::getAttributeArray(stored->getSupported()),
                                                               stored->getProactivelyReported(),
                                                               stored->getRetrievable());
}

bool ModeIndicatorCapBkupRestore::restoreProperty() {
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
