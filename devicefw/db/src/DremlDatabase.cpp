#include "dreml/DremlDatabase.h"

#include "dreml/STMetric.h"
#include "dreml/StringUtils.h"
#include "dreml/UUIDGenerator.h"
#include "dreml/Utils.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr char kCapabilities[] = "DiscoveredCapabilities";
constexpr char kCapabilityName[] = "CapabilityName";
constexpr char kDiscoveryPayload[] = "DiscoveryPayload";
constexpr char kPropertyValues[] = "CapabilityPropertyValues";
constexpr char kCapabilityProperty[] = "CapabilityProperty";
constexpr char kPropertyValueHash[] = "PropertyValueHash";
constexpr char kEndpointInfo[] = "EndpointInfo";
constexpr char kEndpointId[] = "EndpointID";
constexpr char kEndpointData[] = "EndpointData";
constexpr char kSource[] = "Util";

ColumnSpecs twoColumns(const char* key, const char* value) {
    return {{key, {"TEXT", "PRIMARY KEY"}}, {value, {"TEXT", "NOT NULL"}}};
}

std::string capabilityKey(const std::string& capability, const std::string& instance) {
    if (capability.empty()) {
        return "";
    }
    return instance.empty() ? capability : capability + ":" + instance;
}

std::string propertyKey(const CapPropertyValueRecord& record) {
    if (record.getCapabilityName().empty() || record.getPropertyName().empty()) {
        return "";
    }
    std::string key = record.getCapabilityName() + "." + record.getPropertyName();
    if (!record.getInstanceName().empty()) {
        key += ":" + record.getInstanceName();
    }
    return key;
}

Dimensions capabilityDimensions(const std::string& capability, const std::string& instance) {
    return {{"CapName", capability}, {"ServiceName", instance}};
}

}  // namespace

DremlDatabase::DremlDatabase(const std::string& databaseName)
        : mDb(DremlDbManager::getInstance(databaseName)), mLogger("DremlDB:" + databaseName) {}

int32_t DremlDatabase::initialize() {
    constexpr char kName[] = "initialize";
    if (!mDb) {
        mLogger.e("%s:msg=failedToGetDatabaseMgrInstance", kName);
        return DREML_STATUS_EFATAL;
    }
    int32_t status = createCapabilitiesTable();
    if (status != DREML_STATUS_OK) {
        mLogger.e("%s:msg=failedToCreateCapTable, error=%d", kName, status);
        return status;
    }
    status = createCapPropertyValueTable();
    if (status != DREML_STATUS_OK) {
        mLogger.e("%s:msg=failedToCreateCapPropValueTable, error=%d", kName, status);
        return status;
    }
    status = createEndpointInfoTable();
    if (status != DREML_STATUS_OK) {
        mLogger.e("%s:msg=failedToCreateEndpointInfoTable, error=%d", kName, status);
        return status;
    }
    mLogger.i("%s:msg=databaseInitSuccess", kName);
    return DREML_STATUS_OK;
}

int32_t DremlDatabase::createCapabilitiesTable() {
    const int32_t status =
        mDb->createTableIfNotExists(kCapabilities, twoColumns(kCapabilityName, kDiscoveryPayload), false, "");
    if (status != DREML_STATUS_OK) {
        DremlMetricsHelper::recordCounter("MetricCreateCapTableFailed", kSource);
        mLogger.e("%s:msg=failedToCreateCapTable, error=%d", "createCapabilitiesTable", status);
    }
    return status;
}

int32_t DremlDatabase::createCapPropertyValueTable() {
    const int32_t status =
        mDb->createTableIfNotExists(kPropertyValues, twoColumns(kCapabilityProperty, kPropertyValueHash), false, "");
    if (status != DREML_STATUS_OK) {
        DremlMetricsHelper::recordCounter("MetricCreateCapPropValTableFailed", kSource);
        mLogger.e("%s:msg=failedToCreateCapValueTable, error=%d", "createCapPropertyValueTable", status);
    }
    return status;
}

int32_t DremlDatabase::createEndpointInfoTable() {
    const int32_t status =
        mDb->createTableIfNotExists(kEndpointInfo, twoColumns(kEndpointId, kEndpointData), false, "");
    if (status != DREML_STATUS_OK) {
        DremlMetricsHelper::recordCounter("MetricCreateEndptInfoTableFailed", kSource);
        mLogger.e("%s:msg=failedToCreateEndpointInfoTable, error=%d", "createEndpointInfoTable", status);
    }
    return status;
}

int32_t DremlDatabase::addOrUpdateCapability(const CapabilityRecord& record) {
    if (!mDb) {
        mLogger.e("%s:msg=noDatabase", "addOrUpdateCapability");
        return DREML_STATUS_EFATAL;
    }
    constexpr char kName[] = "addOrUpdateCapability";
    const std::string key = capabilityKey(record.getCapabilityName(), record.getInstanceName());
    const std::string payload = record.getDiscoveryPayload();
    if (key.empty() || payload.empty()) {
        mLogger.e("%s:msg=invalidArgs", kName);
        return DREML_STATUS_EINVAL;
    }
    const int32_t status = mDb->updateTableRecord(kCapabilities, {{kCapabilityName, key}, {kDiscoveryPayload, payload}});
    if (status != DREML_STATUS_OK) {
        mLogger.e("%s:msg=failedToUpdateCap, capName=%s", kName, key.c_str());
        DremlMetricsHelper::recordCounter(
            "MetricAddOrUpdateCapFailed", capabilityDimensions(record.getCapabilityName(), record.getInstanceName()),
            kSource);
        return status;
    }
    mLogger.d("%s:msg=capUpdateSuccess, capName=%s", kName, key.c_str());
    return DREML_STATUS_OK;
}

int32_t DremlDatabase::deleteCapability(const CapabilityRecord& record) {
    if (!mDb) {
        mLogger.e("%s:msg=noDatabase", "deleteCapability");
        return DREML_STATUS_EFATAL;
    }
    constexpr char kName[] = "deleteCapability";
    const std::string key = capabilityKey(record.getCapabilityName(), record.getInstanceName());
    if (key.empty()) {
        mLogger.e("%s:msg=invalidArgs", kName);
        return DREML_STATUS_EINVAL;
    }
    const int32_t status = mDb->deleteTableRecord(kCapabilities, {{kCapabilityName, key}});
    if (status != DREML_STATUS_OK) {
        mLogger.e("%s:msg=failedToDeleteCap, capName=%s", kName, key.c_str());
        DremlMetricsHelper::recordCounter(
            "MetricDeleteCapFailed", capabilityDimensions(record.getCapabilityName(), record.getInstanceName()),
            kSource);
        return status;
    }
    return DREML_STATUS_OK;
}

int32_t DremlDatabase::hasCapability(const CapabilityRecord& record, bool& payloadEqual, bool& exists) {
    if (!mDb) {
        mLogger.e("%s:msg=noDatabase", "hasCapability");
        return DREML_STATUS_EFATAL;
    }
    constexpr char kName[] = "hasCapability";
    payloadEqual = false;
    exists = false;
    const std::string key = capabilityKey(record.getCapabilityName(), record.getInstanceName());
    const std::string payload = record.getDiscoveryPayload();
    if (key.empty() || payload.empty()) {
        mLogger.e("%s:msg=invalidArgs", kName);
        return DREML_STATUS_EINVAL;
    }
    mLogger.d("%s:msg=searchingCap, key=%s", kName, key.c_str());
    const TableRow row = mDb->findColumnsForPrimaryKey(kCapabilities, kCapabilityName, key, {kDiscoveryPayload});
    if (row.empty()) {
        mLogger.d("%s:msg=noRecordFound, key=%s", kName, key.c_str());
        return DREML_STATUS_OK;
    }
    exists = true;
    payloadEqual = row[0].second == payload;
    return DREML_STATUS_OK;
}

int32_t DremlDatabase::getAllCapabilities(std::vector<CapabilityRecord>& records) {
    return listCapabilities(nullptr, nullptr, records);
}

int32_t DremlDatabase::getAllCapabilitiesExcept(const CapabilityRecord& leftOut,
                                                std::vector<CapabilityRecord>& records) {
    const std::string key = capabilityKey(leftOut.getCapabilityName(), leftOut.getInstanceName());
    return listCapabilities(&key, &leftOut, records);
}

int32_t DremlDatabase::listCapabilities(const std::string* excludeKey, const CapabilityRecord* leftOut,
                                        std::vector<CapabilityRecord>& records) {
    if (!mDb) {
        mLogger.e("%s:msg=noDatabase", "listCapabilities");
        return DREML_STATUS_EFATAL;
    }
    const char* name = excludeKey != nullptr ? "getAllCapabilitiesExcept" : "getAllCapabilities";
    records.clear();
    TableCursor cursor(0, 1);
    bool ascending = true;
    for (;;) {
        TableRow row;
        const int32_t status = mDb->getNextRecordInTable(kCapabilities, kCapabilityName, ascending, cursor, row);
        if (status != DREML_STATUS_OK) {
            if (leftOut != nullptr) {
                DremlMetricsHelper::recordCounter(
                    "MetricGetNextRecordFailed",
                    capabilityDimensions(leftOut->getCapabilityName(), leftOut->getInstanceName()), kSource);
            } else {
                DremlMetricsHelper::recordCounter("MetricGetNextRecordFailed", kSource);
            }
            mLogger.e("%s:msg=failedToGetNextRecord, table=%s, column=%s, error=%d", name, kCapabilities,
                      kCapabilityName, status);
            return DREML_STATUS_EFATAL;
        }
        if (row.empty()) {
            return DREML_STATUS_OK;
        }
        cursor.setRowOffset(cursor.getRowOffset() + 1);
        std::string key;
        std::string payload;
        for (const auto& column : row) {
            (column.first == kCapabilityName ? key : payload) = column.second;
        }
        if (excludeKey != nullptr && key == *excludeKey) {
            continue;
        }
        const auto parts = StringUtils::split(key, ':', 2);
        const std::string capability = parts.empty() ? "" : parts[0];
        const std::string instance = parts.size() > 1 ? parts[1] : "";
        mLogger.d("%s:capName=%s, instanceName=%s", name, capability.c_str(), instance.c_str());
        if (capability.empty()) {
            if (excludeKey != nullptr) {
                mLogger.e("%s:msg=invalidCapNameObtained, excludeKey=%s", name, excludeKey->c_str());
            } else {
                mLogger.e("%s:msg=invalidCapNameObtained", name);
            }
            return DREML_STATUS_EFATAL;
        }
        records.emplace_back(capability, instance, payload);
    }
}

int32_t DremlDatabase::addOrUpdateCapabilityPropertyValue(const CapPropertyValueRecord& record) {
    if (!mDb) {
        mLogger.e("%s:msg=noDatabase", "addOrUpdateCapabilityPropertyValue");
        return DREML_STATUS_EFATAL;
    }
    constexpr char kName[] = "addOrUpdateCapabilityPropertyValue";
    const std::string key = propertyKey(record);
    const std::string hash = Uuid::nameUUIDFromString(record.getPropertyValue());
    if (key.empty() || hash.empty()) {
        mLogger.e("%s:msg=invalidArgs", kName);
        return DREML_STATUS_EINVAL;
    }
    const int32_t status = mDb->updateTableRecord(kPropertyValues, {{kCapabilityProperty, key}, {kPropertyValueHash, hash}});
    if (status != DREML_STATUS_OK) {
        DremlMetricsHelper::recordCounter("MetricAddOrUpdateCapPropValFailed",
                                          Dimensions{{"CapName", record.getCapabilityName()},
                                                     {"ServiceName", record.getInstanceName()},
                                                     {"ServicePropertyName", record.getPropertyName()}},
                                          kSource);
        mLogger.e("%s:msg=failedToUpdatePropValue, property=%s, error=%d", kName, key.c_str(), status);
        return DREML_STATUS_EFATAL;
    }
    mLogger.d("%s:msg=propValueUpdateSuccess, property=%s", kName, key.c_str());
    return DREML_STATUS_OK;
}

int32_t DremlDatabase::hasCapabilityPropertyValue(const CapPropertyValueRecord& record, bool& equal) {
    if (!mDb) {
        mLogger.e("%s:msg=noDatabase", "hasCapabilityPropertyValue");
        return DREML_STATUS_EFATAL;
    }
    constexpr char kName[] = "hasCapabilityPropertyValue";
    equal = false;
    const std::string key = propertyKey(record);
    if (key.empty()) {
        mLogger.e("%s:msg=invalidArgs", kName);
        return DREML_STATUS_EINVAL;
    }
    const std::string hash = Uuid::nameUUIDFromString(record.getPropertyValue());
    if (hash.empty()) {
        mLogger.e("%s:msg=failedToHashPropVal", kName);
        return DREML_STATUS_EINVAL;
    }
    const TableRow row = mDb->findColumnsForPrimaryKey(kPropertyValues, kCapabilityProperty, key, {kPropertyValueHash});
    if (row.empty()) {
        mLogger.d("%s:msg=noRecordFound, key=%s", kName, key.c_str());
        return DREML_STATUS_OK;
    }
    equal = row[0].second == hash;
    return DREML_STATUS_OK;
}

int32_t DremlDatabase::addOrUpdateEndpointInfo(const EndpointInfoRecord& record) {
    if (!mDb) {
        mLogger.e("%s:msg=noDatabase", "addOrUpdateEndpointInfo");
        return DREML_STATUS_EFATAL;
    }
    constexpr char kName[] = "addOrUpdateEndpointInfo";
    const std::string id = record.getEndpointId();
    const std::string data = record.getEndpointData();
    if (id.empty() || data.empty()) {
        mLogger.e("%s:msg=invalidArgs", kName);
        return DREML_STATUS_EINVAL;
    }
    const int32_t status = mDb->updateTableRecord(kEndpointInfo, {{kEndpointId, id}, {kEndpointData, data}});
    if (status != DREML_STATUS_OK) {
        DremlMetricsHelper::recordCounter("MetricAddOrUpdateEndptInfoFailed", Dimensions{{"EndpointId", id}}, kSource);
        mLogger.e("%s:msg=failedToUpdateEndpointInfo, endpointId=%s, error=%d", kName,
                  mLogger.obfuscateEndptId(id).c_str(), status);
        return DREML_STATUS_EFATAL;
    }
    mLogger.d("%s:msg=endpointInfoUpdateSuccess, endpointId=%s", kName, mLogger.obfuscateEndptId(id).c_str());
    return DREML_STATUS_OK;
}

int32_t DremlDatabase::hasEndpointInfo(const EndpointInfoRecord& record, bool& equal) {
    if (!mDb) {
        mLogger.e("%s:msg=noDatabase", "hasEndpointInfo");
        return DREML_STATUS_EFATAL;
    }
    constexpr char kName[] = "hasEndpointInfo";
    equal = false;
    const std::string id = record.getEndpointId();
    if (id.empty() || record.getEndpointData().empty()) {
        mLogger.e("%s:msg=invalidArgs", kName);
        return DREML_STATUS_EINVAL;
    }
    const TableRow row = mDb->findColumnsForPrimaryKey(kEndpointInfo, kEndpointId, id, {kEndpointData});
    if (row.empty()) {
        mLogger.d("%s:msg=noRecordFound, key=%s", kName, mLogger.obfuscateEndptId(id).c_str());
        return DREML_STATUS_OK;
    }
    equal = row[0].second == record.getEndpointData();
    return DREML_STATUS_OK;
}

int32_t DremlDatabase::clearAllTables() {
    if (!mDb) {
        mLogger.e("%s:msg=noDatabase", "clearAllTables");
        return DREML_STATUS_EFATAL;
    }
    if (clearCapabilitiesTable() != DREML_STATUS_OK || clearCapPropertyValueTable() != DREML_STATUS_OK ||
        clearEndpointInfoTable() != DREML_STATUS_OK) {
        mLogger.e("%s:msg=failedToClearAllTables", "clearAllTables");
        return DREML_STATUS_EFATAL;
    }
    return DREML_STATUS_OK;
}

int32_t DremlDatabase::clearCapabilitiesTable() {
    const int32_t status = mDb->deleteAllTableRecords(kCapabilities);
    if (status != DREML_STATUS_OK) {
        mLogger.e("%s:msg=Cleanup discovery capability table failed, error=%d", "clearCapabilitiesTable", status);
    }
    return status;
}

int32_t DremlDatabase::clearCapPropertyValueTable() {
    const int32_t status = mDb->deleteAllTableRecords(kPropertyValues);
    if (status != DREML_STATUS_OK) {
        mLogger.e("%s:msg=Cleanup capability value table failed, error=%d", "clearCapPropertyValueTable", status);
    }
    return status;
}

int32_t DremlDatabase::clearEndpointInfoTable() {
    const int32_t status = mDb->deleteAllTableRecords(kEndpointInfo);
    if (status != DREML_STATUS_OK) {
        mLogger.e("%s:msg=Cleanup discovery endpoint info table failed, error=%d", "clearEndpointInfoTable", status);
    }
    return status;
}

}  // namespace dreml
}  // namespace devicefw
