/* What the discovery side last handled, to tell whether something changed:
 * each capability's discovery payload, a hash of each capability property
 * value, each endpoint's information; three tables of one database file. */
#ifndef DREML_DREML_DATABASE_H
#define DREML_DREML_DATABASE_H

#include <memory>
#include <string>
#include <vector>

#include "dreml/DremlDbManager.h"
#include "dreml/DremlLogger.h"
#include "dremldb_export.h"

namespace devicefw {
namespace dreml {

// Plain value records go into DremlDatabase, which keeps them through a shared IDremlDbManager.
// The has methods compare a record with what is stored, and the addOrUpdate methods store the new
// one, so a caller that wants to detect a change compares before it updates. Records have no
// setters and their getters return copies. The returned integers are statuses; answers come back
// through reference parameters.
class DREMLDB_EXPORT CapabilityRecord {
public:
    CapabilityRecord(const std::string& capabilityName, const std::string& instanceName, const std::string& payload)
            : mCapabilityName(capabilityName), mInstanceName(instanceName), mPayload(payload) {}
    CapabilityRecord(const std::string& capabilityName, const std::string& payload)
            : CapabilityRecord(capabilityName, "", payload) {}
    std::string getCapabilityName() const { return mCapabilityName; }
    std::string getInstanceName() const { return mInstanceName; }
    std::string getDiscoveryPayload() const { return mPayload; }

private:
    std::string mCapabilityName;
    std::string mInstanceName;
    std::string mPayload;
};

// A value is identified by capability, instance and property name together. The record carries the
// full value, though the table keeps only its hash, so a stored value can be compared but not read
// back.
class DREMLDB_EXPORT CapPropertyValueRecord {
public:
    CapPropertyValueRecord(const std::string& capabilityName, const std::string& instanceName,
                           const std::string& propertyName, const std::string& value)
            : mCapabilityName(capabilityName), mInstanceName(instanceName), mPropertyName(propertyName), mValue(value) {}
    // Leaving out the instance is the same as passing an empty instance name; both give equal
    // records.
    CapPropertyValueRecord(const std::string& capabilityName, const std::string& propertyName, const std::string& value)
            : CapPropertyValueRecord(capabilityName, "", propertyName, value) {}
    std::string getCapabilityName() const { return mCapabilityName; }
    std::string getInstanceName() const { return mInstanceName; }
    std::string getPropertyName() const { return mPropertyName; }
    std::string getPropertyValue() const { return mValue; }

private:
    std::string mCapabilityName;
    std::string mInstanceName;
    std::string mPropertyName;
    std::string mValue;
};

// The endpoint data is held as one opaque text; this class neither parses nor checks it.
class DREMLDB_EXPORT EndpointInfoRecord {
public:
    EndpointInfoRecord(const std::string& endpointId, const std::string& endpointData)
            : mEndpointId(endpointId), mEndpointData(endpointData) {}
    std::string getEndpointId() const { return mEndpointId; }
    std::string getEndpointData() const { return mEndpointData; }

private:
    std::string mEndpointId;
    std::string mEndpointData;
};

class DREMLDB_EXPORT DremlDatabase {
public:
    // The file "/data"/dreml/<name>; usable once initialize answered 0.
    explicit DremlDatabase(const std::string& databaseName);

    int32_t initialize();
    int32_t addOrUpdateCapability(const CapabilityRecord& record);
    int32_t deleteCapability(const CapabilityRecord& record);
    // Two answers, because a capability can be known with a different payload: exists tells
    // whether it is stored, payloadEqual whether its payload matches. The return value is neither
    // of them, and 0 means success, so it must not be tested as a boolean.
    int32_t hasCapability(const CapabilityRecord& record, bool& payloadEqual, bool& exists);
    // In ascending order of the capability key.
    int32_t getAllCapabilities(std::vector<CapabilityRecord>& records);
    int32_t getAllCapabilitiesExcept(const CapabilityRecord& leftOut, std::vector<CapabilityRecord>& records);
    // Only a hash of the value is kept.
    int32_t addOrUpdateCapabilityPropertyValue(const CapPropertyValueRecord& record);
    // Takes the plain value in the record, not a hash made by the caller. Unlike hasCapability it
    // has no separate flag for existence.
    int32_t hasCapabilityPropertyValue(const CapPropertyValueRecord& record, bool& equal);
    int32_t addOrUpdateEndpointInfo(const EndpointInfoRecord& record);
    int32_t hasEndpointInfo(const EndpointInfoRecord& record, bool& equal);
    int32_t clearAllTables();
    // Hands out shared ownership, so the manager stays valid for the holder even after this object
    // is gone. Work done through it acts on the same database file as the methods here, including
    // any transaction begun on it.
    std::shared_ptr<IDremlDbManager> getDatabaseMgr() const { return mDb; }

private:
    // One creation and one clearing helper per table; a new table needs both, and a place in
    // initialize and clearAllTables.
    int32_t createCapabilitiesTable();
    int32_t createCapPropertyValueTable();
    int32_t createEndpointInfoTable();
    int32_t clearCapabilitiesTable();
    int32_t clearCapPropertyValueTable();
    int32_t clearEndpointInfoTable();
    // Both listings; `excludeKey` null for the full one.
    int32_t listCapabilities(const std::string* excludeKey, const CapabilityRecord* leftOut,
                             std::vector<CapabilityRecord>& records);

    std::shared_ptr<IDremlDbManager> mDb;
    DremlLogger mLogger;
};

}  // namespace dreml
}  // namespace devicefw

#endif
