/* A small store of texts fetched from the cloud: one table of a named
 * database file, each row an id, the text, when it was fetched (whole
 * seconds) and its version. Several stores on one database name share the
 * file and its manager. */
#ifndef DREML_DREML_STRING_DATABASE_H
#define DREML_DREML_STRING_DATABASE_H

#include <chrono>
#include <memory>
#include <string>

#include "dreml/DremlDbManager.h"
#include "dremldb_export.h"

namespace devicefw {
namespace dreml {

class DREMLDB_EXPORT DremlStringDatabase {
public:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    // Initialised, or empty (logged, and counted when the file or the table
    // could not be made).
    static std::unique_ptr<DremlStringDatabase> create(std::string base, std::string name, std::string table);
    // An empty base means the device's "/data".
    DremlStringDatabase(std::string base, std::string name, std::string table);

    int32_t initialize();
    // Replaces the row of the id as a whole.
    int32_t addOrUpdate(TimePoint fetchTime, const std::string& id, const std::string& data,
                        const std::string& version);
    // Empty when there is no such row (logged).
    std::string getData(const std::string& id, const std::string& column);
    std::string getData(const std::string& id);
    // The epoch when there is no such row or its time does not read.
    TimePoint getFetchTime(const std::string& id);
    int32_t deleteAll();
    std::shared_ptr<IDremlDbManager> getDatabaseMgr() const { return mDb; }

private:
    std::string mTable;
    std::shared_ptr<IDremlDbManager> mDb;
    std::string mName;
    std::string mBase;
};

}  // namespace dreml
}  // namespace devicefw

#endif
