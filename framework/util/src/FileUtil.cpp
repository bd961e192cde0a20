#include "vantorutil/FileUtil.h"

#include "vantorutil/Log.h"

#include <dirent.h>
#include <ftw.h>
#include <libgen.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

namespace corvane {
namespace util {

std::mutex UmaskLocker::globalUmaskLock;

namespace {

bool isDirectory(const std::string& path, bool& exists) {
    struct stat st;
    exists = ::stat(path.c_str(), &st) == 0;
    return exists && S_ISDIR(st.st_mode);
}

// Restores the process umask and releases the umask lock when it goes.
class ZeroUmask {
public:
    ZeroUmask() : m_lock(UmaskLocker::globalUmaskLock), m_old(::umask(0)) {}
    ~ZeroUmask() { ::umask(m_old); }

private:
    std::lock_guard<std::mutex> m_lock;
    mode_t m_old;
};

}  // namespace

bool FileUtil::exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool FileUtil::makeDirectory(const std::string& path, uint16_t mode) {
    VU_LOGD("Path %s", path.c_str());
    if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) {
        VU_LOGE("Attempting to create filepath with \"/../\" or \"/./\": %s", path.c_str());
        errno = EINVAL;
        return false;
    }
    if (path.empty()) {
        VU_LOGE("Empty input path, unable to create directory");
        errno = EINVAL;
        return false;
    }
    bool present = false;
    if (isDirectory(path, present)) return true;
    if (present) {
        VU_LOGE("Failed to create directory %s, a file with the same name already exists", path.c_str());
        errno = ENOTDIR;
        return false;
    }

    ZeroUmask zeroUmask;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        bool prefixPresent = false;
        if (isDirectory(prefix, prefixPresent)) continue;
        if (prefixPresent) {
            VU_LOGE("Failed to create directory %s, a file with the same name already exists", prefix.c_str());
            errno = ENOTDIR;
            return false;
        }
        if (::mkdir(prefix.c_str(), mode) != 0) {
            int error = errno;
            if (error != EEXIST) {
                VU_LOGE("Failed to create parent directory %s, error = %d, %s", prefix.c_str(), error, strerror(error));
                errno = error;
                return false;
            }
            // Made meanwhile by someone else: give it the mode asked for.
            if (::chmod(prefix.c_str(), mode) != 0) {
                error = errno;
                VU_LOGE("Failed to set permissions on directory %s, error = %d, %s", prefix.c_str(), error,
                        strerror(error));
                errno = error;
                return false;
            }
        }
        VU_LOGI("Created parent directory %s", prefix.c_str());
    }
    if (!exists(path) && ::mkdir(path.c_str(), mode) != 0) {
        int error = errno;
        if (error != EEXIST) {
            VU_LOGE("Failed to create directory %s, error = %d, %s", path.c_str(), error, strerror(error));
            errno = error;
            return false;
        }
    }
    VU_LOGI("Created final directory %s", path.c_str());
    return true;
}

std::vector<std::string> FileUtil::list(const std::string& directory, FileGroup group) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems do not report the type with the entry.
            struct stat st;
            std::string child = directory + "/" + entry->d_name;
            if (::lstat(child.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) type = DT_DIR;
                else if (S_ISREG(st.st_mode)) type = DT_REG;
            }
        }
        bool take = (type == DT_DIR && (group == DIRECTORIES || group == ALL)) ||
                    (type == DT_REG && (group == FILES || group == ALL));
        if (take) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

bool FileUtil::move(const std::string& source, const std::string& destination) {
    VU_LOGI("Source %s, Dest %s", source.c_str(), destination.c_str());
    int result = ::rename(source.c_str(), destination.c_str());
    if (result != 0) {
        int error = errno;
        VU_LOGE("Move failed, %d, error = %d, %s", result, error, strerror(error));
        return false;
    }
    return true;
}

std::string FileUtil::basenameOf(const std::string& path) {
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return ::basename(copy.data());
}

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    if (::remove(path) != 0) {
        VANTORUTIL_LOG_STEM(UJO_LOG_ERROR, "FileUtil", "Failed to delete file %s", path);
        return -1;
    }
    return 0;
}
}  // namespace

bool FileUtil::removeAll(const std::string& path) {
    VU_LOGI("Removing %s", path.c_str());
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        VU_LOGD("Path does not exists, %s", path.c_str());
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        return ::nftw(path.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS) == 0;
    }
    if (::remove(path.c_str()) != 0) {
        VU_LOGE("Failed to delete file %s", path.c_str());
        return false;
    }
    return true;
}

namespace {
uint32_t sizeOfDirectory(const std::string& root, const struct stat& rootStat) {
    uint32_t total = 0;
    std::set<std::pair<dev_t, ino_t>> walked{{rootStat.st_dev, rootStat.st_ino}};
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        std::string directory = std::move(stack.back());
        stack.pop_back();
        DIR* dir = ::opendir(directory.c_str());
        if (!dir) continue;
        while (struct dirent* entry = ::readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            std::string child = directory + "/" + entry->d_name;
            struct stat st;
            if (::stat(child.c_str(), &st) != 0) {
                VU_LOGE("Path does not exists, %s", child.c_str());
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (walked.insert({st.st_dev, st.st_ino}).second) stack.push_back(child);
            } else {
                total += static_cast<uint32_t>(st.st_size);
            }
        }
        ::closedir(dir);
    }
    return total;
}
}  // namespace

uint32_t FileUtil::sizeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        VU_LOGE("Path does not exists, %s", path.c_str());
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        VU_LOGD("Size of file %s = %ld", path.c_str(), static_cast<long>(st.st_size));
        return static_cast<uint32_t>(st.st_size);
    }
    uint32_t total = sizeOfDirectory(path, st);
    VU_LOGD("Size of directory %s = %ld", path.c_str(), static_cast<long>(total));
    return total;
}

uint32_t FileUtil::availableSpace(const std::string& path) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) {
        VU_LOGE("Failed to get free space from system using path %s", path.c_str());
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(st.f_bsize) * st.f_bavail);
}

bool FileUtil::pathContainsPrefix(const std::string& path, const std::string& prefix) {
    char resolved[PATH_MAX] = {};
    if (!::realpath(path.c_str(), resolved)) {
        int error = errno;
        if (error != ENOENT && error != ENOTDIR) {
            VU_LOGE("Unable to resolve path %s, error %d", path.c_str(), error);
            return false;
        }
        // The part resolved up to the missing component is left in the buffer.
    }
    return strncmp(resolved, prefix.c_str(), prefix.size()) == 0 && strlen(resolved) >= prefix.size();
}

std::string FileReader::get_contents() const {
    std::ifstream file(m_path, std::ios::binary);
    if (!file.is_open()) return std::string();
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool FileReader::exists() const { return FileUtil::exists(m_path); }

bool FileReader::deleteAll() const { return FileUtil::removeAll(m_path); }

}  // namespace util
}  // namespace corvane
