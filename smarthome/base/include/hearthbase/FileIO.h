/* File operations with uniform logging, and the path of the per-protocol
 * capability-instance database. */
#ifndef HEARTHBASE_FILE_IO_H
#define HEARTHBASE_FILE_IO_H

#include <string>
#include <vector>

#include "hearthbase_export.h"

namespace smarthome {

class HEARTHBASE_EXPORT FileIO {
public:
    // True when stat succeeds, whatever kind of file the path names.
    static bool doesDirectoryExist(const std::string& path);
    // True when the file can be opened for reading.
    static bool fileExists(const std::string& path);
    static bool createDirectory(const std::string& path, unsigned short mode);
    // Always inserts a separator.
    static std::string joinPath(const std::string& directory, const std::string& name);
    static bool copyFile(const std::string& destination, const std::string& source, bool overwrite);
    static bool removeFile(const std::string& path);
    static bool readFile(const std::string& path, std::vector<unsigned char>& data);
};

class HEARTHBASE_EXPORT DatabaseUtility {
public:
    // Device path of the secured storage root (redirected under PORT_ROOT).
    static constexpr const char* SECURED_STORAGE = "/data/securedStorageLocation";
    // ".../SmartHome/<subdirectory>/CapabilityInstanceDatabase.db", its
    // folders made (mode 0771); "" when one cannot be made.
    static std::string getCapInstanceDatabasePath(const std::string& subdirectory);
};

}  // namespace smarthome

#endif
