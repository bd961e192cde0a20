/* File-system helpers of the framework's database layer. Stateless; a
 * failure is a false or empty result and a log line. */
#ifndef DREML_FILE_IO_H
#define DREML_FILE_IO_H

#include <cstdint>
#include <string>

#include "dremldb_export.h"

namespace devicefw {
namespace dreml {

// The framework's data directory below a base directory.
constexpr char kDremlDataDirectory[] = "dreml";

class DREMLDB_EXPORT FileIO {
public:
    // Whether the path exists (of any kind).
    static bool doesDirectoryExist(const std::string& path);
    // One level, the parent must exist.
    static bool createDirectory(const std::string& path, uint16_t mode);
    // first + "/" + second, always one separator added.
    static std::string joinPath(const std::string& first, const std::string& second);
    static bool fileExists(const std::string& path);
    static bool removeFile(const std::string& path);
};

class DREMLDB_EXPORT DremlDbUtils {
public:
    // base/dreml/name when the data directory exists (it is not created);
    // empty otherwise.
    static std::string getFullDatabasePath(const std::string& base, const std::string& name);
};

}  // namespace dreml
}  // namespace devicefw

#endif
