/* The backup object of a single-value capability: the state's value and
 * time in the capability type's table, and the common capability
 * properties through the common-properties backup of their kind. It shares
 * the state and the properties with the capability instance, so restores
 * write into the objects the instance publishes. Header code. */
#ifndef TRAITKIT_TEMPLATE_BACKUP_RESTORE_H
#define TRAITKIT_TEMPLATE_BACKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/Capability.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit/SmartCloudCapCommonPropertiesBkupRestore.h"
#include "traitkit/SmartHomeCapCommonProperties.h"
#include "traitkit/TemplateState.h"
#include "traitkit_export.h"

namespace smarthome {

namespace traitkit {

// The common-properties backup for the properties' type; empty (logged
// under `operation`) for an unknown type.
TRAITKIT_EXPORT std::unique_ptr<CommonCapabilityPropertiesBkupRestore> makeCommonPropsBackup(
    const CommonCapabilityProperties& properties, const CapSmartHomeLogger& logger, const char* operation);

}  // namespace traitkit

template <typename T>
class TRAITKIT_EXPORT TemplateBackupRestore : public CapBkupRestore {
public:
    using Properties = std::shared_ptr<CommonCapabilityProperties>;
    using State = std::shared_ptr<ITemplateState<T>>;

    TemplateBackupRestore(Capability::Protocol protocol, const std::string& label, Capability::Name name,
                          Properties properties, State state)
            : CapBkupRestore(protocol, label, Capability::toTableName(name), columnsOf(state)),
              mLogger(Capability::toClassName(name) + "BackupRestore"),
              mStateRecord(state ? state->getColumnRecord() : CapDbRecord()),
              mCommonProps(std::move(properties)),
              mState(std::move(state)) {
        chooseCommonPropsBackup();
    }
    // A multi-instance table, keyed by label and instance.
    TemplateBackupRestore(Capability::Protocol protocol, const std::string& label, const std::string& instance,
                          Capability::Name name, Properties properties, State state)
            : CapBkupRestore(protocol, label, instance, Capability::toTableName(name), columnsOf(state)),
              mLogger(Capability::toClassName(name) + "BackupRestore"),
              mStateRecord(state ? state->getColumnRecord() : CapDbRecord()),
              mCommonProps(std::move(properties)),
              mState(std::move(state)) {
        chooseCommonPropsBackup();
    }
    ~TemplateBackupRestore() override = default;

    bool restoreState() override {
        if (!mState) {
            mLogger.e("%s:event=CannotRestoreState,reason=mStateIsNull", __func__);
            return false;
        }
        CapDbRecord record = mStateRecord;
        if (!retrieveFromDb(record)) {
            mLogger.e("%s:event=ErrorGettingBackedUpState,reason=errorRetrieving from database", __func__);
            return false;
        }
        mState->restoreFromRecord(record);
        mLogger.i("%s:event=StateRestored", __func__);
        mLogger.d("%s:state=%s", __func__, mState->toString().c_str());
        return true;
    }

    bool backupState() override {
        if (!mState) {
            mLogger.e("%s:event=CannotRestoreState,reason=mStateIsNull", __func__);
            return false;
        }
        CapDbRecord record = mStateRecord;
        if (!mState->backupToRecord(record) || !updateOrInsertToDb(record)) {
            mLogger.e("%s:event=CannotBackupState,reason=UpdateOrInsertToDbfailed", __func__);
            return false;
        }
        return true;
    }

    // What is stored; when nothing is, the live properties are kept as they
    // are (they are the capability's own start-up properties, which a
    // default set would wipe: its supported list, instance and
    // configuration).
    bool restoreProperty() override {
        if (!mCommonProps || !mCommonPropsBkupRestore) {
            mLogger.e("%s:event=cannotBackupProperty,reason=mCommonPropsIsNull", __func__);
            return false;
        }
        const auto stored = mCommonPropsBkupRestore->getBackedUpProperty(*this);
        if (!stored) {
            mLogger.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", "getBackedUpProperty");
        } else {
            stored->setInterface(mCommonProps->getInterface());
            *mCommonProps = static_cast<const CommonCapabilityProperties&>(*stored);
        }
        mCommonPropsBkupRestore->setCapabilityProps(mCommonProps);
        mLogger.i("%s:event=PropertyRestored", __func__);
        mLogger.d("%s:property=%s", __func__, mCommonProps->toString().c_str());
        return true;
    }

    // The stored common properties; when nothing is stored, a default of the
    // Orlin kind for the Orlin and smart-home interfaces, empty for others.
    std::shared_ptr<CommonCapabilityProperties> getBackedUpProperty() {
        if (!mCommonProps || !mCommonPropsBkupRestore) {
            return nullptr;
        }
        if (auto stored = mCommonPropsBkupRestore->getBackedUpProperty(*this)) {
            return stored;
        }
        mLogger.e("%s:event=noPropertyInformationFound,action=useDefaultProperty", __func__);
        const std::string type = mCommonProps->getType();
        if (type == OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE ||
            type == SmartHomeCapCommonProperties::TYPE_SMARTHOME_INTERFACE) {
            return std::make_shared<OrlinCapabilityCommonProperties>();
        }
        mLogger.e("%s:event=CannotCreateDefaultProperty,reason=InvalidType,type=%s", __func__, type.c_str());
        return nullptr;
    }

    bool backupProperty() override {
        if (!mCommonProps || !mCommonPropsBkupRestore) {
            mLogger.e("%s:event=cannotBackupProperty,reason=mCommonPropsIsNull", __func__);
            return false;
        }
        if (!mCommonPropsBkupRestore->backupProperty(*this)) {
            mLogger.e("%s:event=cannotBackupProperty,reason=orlinCapCommonPropsBkupRestoreFailed", __func__);
            return false;
        }
        return true;
    }

private:
    static CapDbRecord columnsOf(const State& state) {
        const CapDbRecord stateColumns = state ? state->getColumnRecord() : CapDbRecord();
        return CapDbRecord::merge(stateColumns, CommonCapabilityPropertiesBkupRestore::getCapDbRecord());
    }

    void chooseCommonPropsBackup() {
        if (!mCommonProps) {
            mLogger.e("%s:event=CannotSetProperties,reason=InvalidType,type=%s", "TemplateBackupRestore", "");
            return;
        }
        mCommonPropsBkupRestore = traitkit::makeCommonPropsBackup(*mCommonProps, mLogger, "TemplateBackupRestore");
        if (mCommonPropsBkupRestore) {
            mCommonPropsBkupRestore->setCapabilityProps(mCommonProps);
        }
    }

    CapSmartHomeLogger mLogger;
    CapDbRecord mStateRecord;
    Properties mCommonProps;
    State mState;
    std::unique_ptr<CommonCapabilityPropertiesBkupRestore> mCommonPropsBkupRestore;
};

extern template class TemplateBackupRestore<std::string>;
extern template class TemplateBackupRestore<bool>;
extern template class TemplateBackupRestore<long long>;
extern template class TemplateBackupRestore<int>;

}  // namespace smarthome

#endif
