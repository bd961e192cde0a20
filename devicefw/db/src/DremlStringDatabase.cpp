#include "dreml/DremlStringDatabase.h"

#include <cerrno>
#include <cstdlib>

#include "dreml/DremlLogger.h"
#include "dreml/STMetric.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int32_t kFatal = 6;
constexpr char kId[] = "ID";
constexpr char kData[] = "Data";
constexpr char kFetchTime[] = "FetchTime";
constexpr char kVersion[] = "Version";
// Seconds a microsecond time point holds without overflowing.
constexpr long long kMaxSeconds = 9000000000000LL;

const DremlLogger& log() {
    static const DremlLogger logger("DremlStringDatabase");
    return logger;
}

}  // namespace

std::unique_ptr<DremlStringDatabase> DremlStringDatabase::create(std::string base, std::string name,
                                                                 std::string table) {
    if (name.empty() || table.empty()) {
        log().e("%s:Invalid args: dbName=%s, tableName=%s", "create", name.c_str(), table.c_str());
        return nullptr;
    }
    auto database = std::make_unique<DremlStringDatabase>(std::move(base), name, std::move(table));
    const int32_t status = database->initialize();
    if (status != 0) {
        DremlMetricsHelper::recordCounter("CreateStringDatabaseFailed", Dimensions{{"StringDatabaseName", name}},
                                          "Util");
        log().e("%s:msg=dbInitializationFailed, error=%d", "create", status);
        return nullptr;
    }
    return database;
}

DremlStringDatabase::DremlStringDatabase(std::string base, std::string name, std::string table)
        : mTable(std::move(table)), mName(std::move(name)), mBase(std::move(base)) {}

int32_t DremlStringDatabase::initialize() {
    mDb = mBase.empty() ? DremlDbManager::getInstance(mName) : DremlDbManager::getInstance(mBase, mName);
    if (!mDb) {
        log().e("%s:msg=databaseManagerUnavailable", "initialize");
        return kFatal;
    }
    const ColumnSpecs columns = {{kId, {"TEXT", "PRIMARY KEY"}},
                                 {kData, {"TEXT", "NOT NULL"}},
                                 {kFetchTime, {"TEXT", "NOT NULL"}},
                                 {kVersion, {"TEXT", "NOT NULL"}}};
    const int32_t status = mDb->createTableIfNotExists(mTable, columns, true, "");
    if (status != 0) {
        log().e("%s:msg=failedToCreateTable, error=%d", "initialize", status);
    }
    return status;
}

int32_t DremlStringDatabase::addOrUpdate(TimePoint fetchTime, const std::string& id, const std::string& data,
                                         const std::string& version) {
    if (!mDb) {
        log().e("%s:msg=databaseManagerUnavailable", "addOrUpdate");
        return kFatal;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(fetchTime.time_since_epoch()).count();
    const int32_t status = mDb->updateTableRecord(
        mTable, {{kId, id}, {kData, data}, {kFetchTime, std::to_string(seconds)}, {kVersion, version}});
    if (status != 0) {
        log().e("%s:msg=failedToUpdate, error=%d", "addOrUpdate", status);
    }
    return status;
}

std::string DremlStringDatabase::getData(const std::string& id, const std::string& column) {
    const TableRow row = mDb ? mDb->findColumnsForPrimaryKey(mTable, kId, id, {column}) : TableRow();
    if (row.empty()) {
        log().e("%s:msg=noRecordFound,Filter=%s", "getData", column.c_str());
        return "";
    }
    return row.front().second;
}

std::string DremlStringDatabase::getData(const std::string& id) { return getData(id, kData); }

DremlStringDatabase::TimePoint DremlStringDatabase::getFetchTime(const std::string& id) {
    const std::string text = getData(id, kFetchTime);
    if (text.empty()) {
        return TimePoint();
    }
    errno = 0;
    char* end = nullptr;
    const long long seconds = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || seconds > kMaxSeconds || seconds < -kMaxSeconds) {
        return TimePoint();
    }
    return TimePoint(std::chrono::seconds(seconds));
}

int32_t DremlStringDatabase::deleteAll() {
    if (!mDb) {
        log().e("%s:msg=databaseManagerUnavailable", "deleteAll");
        return kFatal;
    }
    return mDb->deleteAllTableRecords(mTable);
}

}  // namespace dreml
}  // namespace devicefw
