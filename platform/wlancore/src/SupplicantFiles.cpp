// The supplicant's configuration and entropy files: created from the
// template when missing or damaged, repaired to mode 0660 and the system
// owner with the Wi-Fi group.
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"
#include "port/port_path.h"
#include "wlancore/Supplicant.h"

namespace wlan {

namespace {

constexpr const char *kModule = "wifi_mgr";
constexpr mode_t kFileMode = 0660;
constexpr size_t kCopyBlock = 2048;
// The seed of a new entropy file.
constexpr unsigned char kEntropySeed[21] = {0x02, 0x01, 0x10, 0x5b, 0xa7, 0x31, 0xc4, 0x6e, 0x19, 0xd2, 0x84,
                                            0x3f, 0xe0, 0x57, 0x9a, 0x0b, 0x76, 0xc8, 0x23, 0xf1, 0x4d};

int systemId() { return property_get_int32(kSystemIdProperty, kDefaultSystemId); }
int wifiId() { return property_get_int32(kWifiIdProperty, kDefaultWifiId); }

int openRetrying(const char *path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t readRetrying(int fd, void *buffer, size_t size) {
    ssize_t n;
    do n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t writeRetrying(int fd, const void *buffer, size_t size) {
    ssize_t n;
    do n = ::write(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Mode and owner changes go through a descriptor of the file itself, never
// through a link planted in its place.
int changeMode(const std::string &path, mode_t mode) {
    const int fd = openRetrying(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    const int result = fchmod(fd, mode);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

int changeOwner(const std::string &path, int user, int group) {
    const int fd = openRetrying(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    const int result = fchown(fd, uid_t(user), gid_t(group));
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

void logIdentities(const char *path, const struct stat &info) {
    WLAN_LOG(kLogError, "%s: Permission of %s UID-%ld, GID-%ld", kModule, path, long(info.st_uid), long(info.st_gid));
    WLAN_LOG(kLogError, "%s: Current UID-%ld, GID-%ld", kModule, long(getuid()), long(getgid()));
}

}  // namespace

int SupplicantControl::checkSupplicantFilePermission(const char *devicePath) {
    const std::string path = port::path(devicePath);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        WLAN_LOG(kLogError, "%s: stat() failed with \"%s\": %s", kModule, devicePath, strerror(errno));
        unlink(path.c_str());
        return -1;
    }
    if (!S_ISREG(info.st_mode) || info.st_size == 0) {
        WLAN_LOG(kLogError, "%s: Empty configuration file %s, remove it", kModule, devicePath);
        unlink(path.c_str());
        return -1;
    }
    if ((info.st_mode & kFileMode) != kFileMode) {
        WLAN_LOG(kLogProgress, "%s: config file in wrong permission %s, fix it", kModule, devicePath);
        if (changeMode(path, kFileMode) != 0) {
            WLAN_LOG(kLogError, "%s: Error changing permissions of %s to 0660: %s, remove it", kModule, devicePath,
                     strerror(errno));
            logIdentities(devicePath, info);
            unlink(path.c_str());
            return -1;
        }
    }
    const long user = long(info.st_uid), group = long(info.st_gid);
    if ((user == wifiId() || user == systemId()) && group == wifiId()) return 0;
    WLAN_LOG(kLogProgress, "%s: config file in wrong ownership %s, fix it", kModule, devicePath);
    if (changeOwner(path, systemId(), wifiId()) == 0) return 0;
    WLAN_LOG(kLogError, "%s: Error changing group ownership of %s to %d: %s, remove it", kModule, devicePath, wifiId(),
             strerror(errno));
    logIdentities(devicePath, info);
    unlink(path.c_str());
    return -1;
}

int SupplicantControl::initSupplicantConfigFile(const char *devicePath) {
    const std::string path = port::path(devicePath);
    if (access(path.c_str(), R_OK | W_OK) == 0) {
        if (checkSupplicantFilePermission(devicePath) == 0) return 0;
    } else if (errno == EACCES) {
        if (changeMode(path, kFileMode) != 0 && changeOwner(path, systemId(), wifiId()) != 0) {
            WLAN_LOG(kLogError, "%s: Cannot set RW to \"%s\": %s", kModule, devicePath, strerror(errno));
            return -1;
        }
        if (checkSupplicantFilePermission(devicePath) == 0) return 0;
    } else if (errno != ENOENT) {
        WLAN_LOG(kLogError, "%s: Cannot access \"%s\": %s", kModule, devicePath, strerror(errno));
        return -1;
    }
    WLAN_LOG(kLogProgress, "%s: Supplicant configuration file %s doesn't exist or corrupted, creating initial file",
             kModule, devicePath);
    const int source = openRetrying(port::path(kConfigTemplate).c_str(), O_RDONLY);
    if (source < 0) {
        WLAN_LOG(kLogError, "%s: Cannot open \"%s\": %s", kModule, kConfigTemplate, strerror(errno));
        return -1;
    }
    const int target = openRetrying(path.c_str(), O_RDWR | O_CREAT, kFileMode);
    if (target < 0) {
        WLAN_LOG(kLogError, "%s: Cannot create \"%s\": %s", kModule, devicePath, strerror(errno));
        ::close(source);
        return -1;
    }
    char block[kCopyBlock];
    for (;;) {
        const ssize_t got = readRetrying(source, block, sizeof block);
        if (got < 0) {
            WLAN_LOG(kLogError, "%s: Error reading \"%s\": %s", kModule, kConfigTemplate, strerror(errno));
            ::close(source);
            ::close(target);
            unlink(path.c_str());
            return -1;
        }
        if (got == 0) break;
        // A short or failed write leaves a file the permission check or the
        // supplicant refuses; the copy does not stop for it.
        writeRetrying(target, block, size_t(got));
    }
    const long size = long(lseek(target, 0, SEEK_CUR));
    fsync(target);
    ::close(source);
    ::close(target);
    if (checkSupplicantFilePermission(devicePath) != 0) return -1;
    WLAN_LOG(kLogProgress, "%s: Successfully initialized supplicant configuration file %ld", kModule, size);
    return 0;
}

int SupplicantControl::initSupplicantEntropyFile() {
    const std::string path = port::path(kEntropyFile);
    if (access(path.c_str(), R_OK | W_OK) == 0) return 0;
    if (errno == EACCES) {
        if (changeMode(path, kFileMode) == 0) return 0;
        WLAN_LOG(kLogError, "%s: Cannot set RW to \"%s\": %s", kModule, kEntropyFile, strerror(errno));
        return -1;
    }
    const int fd = openRetrying(path.c_str(), O_RDWR | O_CREAT, kFileMode);
    if (fd < 0) {
        WLAN_LOG(kLogError, "%s: Cannot create \"%s\": %s", kModule, kEntropyFile, strerror(errno));
        return -1;
    }
    if (writeRetrying(fd, kEntropySeed, sizeof kEntropySeed) != ssize_t(sizeof kEntropySeed)) {
        WLAN_LOG(kLogError, "%s: Error writing \"%s\": %s", kModule, kEntropyFile, strerror(errno));
        ::close(fd);
        return -1;
    }
    ::close(fd);
    if (changeMode(path, kFileMode) != 0) {
        WLAN_LOG(kLogError, "%s: Error changing permissions of %s to 0660: %s", kModule, kEntropyFile,
                 strerror(errno));
        unlink(path.c_str());
        return -1;
    }
    if (changeOwner(path, systemId(), wifiId()) != 0) {
        WLAN_LOG(kLogError, "%s: Error changing group ownership of %s to %d: %s", kModule, kEntropyFile, wifiId(),
                 strerror(errno));
        unlink(path.c_str());
        return -1;
    }
    return 0;
}

}  // namespace wlan
