/* File-system helpers: directories, listing, moving, removal, sizes, free
 * space and path containment; whole-file reading. */
#ifndef VANTORUTIL_FILE_UTIL_H
#define VANTORUTIL_FILE_UTIL_H

#include "vantorutil_base_export.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {
namespace util {

// Held by every code path that changes the process umask, for as long as the
// changed umask is in force.
class VANTORUTIL_BASE_EXPORT UmaskLocker {
public:
    static std::mutex globalUmaskLock;
};

class VANTORUTIL_BASE_EXPORT FileUtil {
public:
    enum FileGroup { DIRECTORIES = 0, FILES = 1, ALL = 2 };

    static bool exists(const std::string& path);
    // Creates the directory and its missing parents, each with exactly `mode`.
    // Refusals leave errno at EINVAL or ENOTDIR, other failures at the failing
    // call's value.
    static bool makeDirectory(const std::string& path, uint16_t mode);
    // Names (not paths) of the entries, in the order the directory yields them.
    static std::vector<std::string> list(const std::string& directory, FileGroup group);
    static bool move(const std::string& source, const std::string& destination);
    static std::string basenameOf(const std::string& path);
    // Removes a file or a whole tree; symbolic links are removed, not followed.
    static bool removeAll(const std::string& path);
    static uint32_t sizeOf(const std::string& path);
    static uint32_t availableSpace(const std::string& path);
    // Whether the resolved path begins with `prefix` (byte comparison).
    static bool pathContainsPrefix(const std::string& path, const std::string& prefix);
};

class VANTORUTIL_BASE_EXPORT FileReader {
public:
    explicit FileReader(const std::string& path) : m_path(path) {}
    // The whole content; empty when the file cannot be opened.
    std::string get_contents() const;
    bool exists() const;
    bool deleteAll() const;

private:
    std::string m_path;
};

}  // namespace util
}  // namespace corvane

#endif
