#include "hearthbase/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "hearthbase/SmartHomeLogger.h"
#include "port/port_path.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &FILE_LOGGER = *new SmartHomeLogger("FileIO");
const SmartHomeLogger &DATABASE_LOGGER = *new SmartHomeLogger("DatabaseUtility");

constexpr size_t COPY_CHUNK = 4096;
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr unsigned short DATABASE_DIR_MODE = 0771;
constexpr char SMART_HOME_DIR[] = "SmartHome";
constexpr char DATABASE_FILE[] = "CapabilityInstanceDatabase.db";

// Writes all of `size` bytes, retrying partial and interrupted writes.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool ensureDirectory(const std::string& path) {
    return FileIO::doesDirectoryExist(path) || FileIO::createDirectory(path, DATABASE_DIR_MODE);
}

}  // namespace

bool FileIO::doesDirectoryExist(const std::string& path) {
    struct stat info {};
    const int ret = stat(path.c_str(), &info);
    if (ret != 0) {
        FILE_LOGGER.e("%s:event=DirectoryDoesnotExist, directory=%s, ret=%d", __func__, path.c_str(), ret);
        return false;
    }
    return true;
}

bool FileIO::fileExists(const std::string& path) {
    std::ifstream file(path);
    return file.good();
}

bool FileIO::createDirectory(const std::string& path, unsigned short mode) {
    if (mkdir(path.c_str(), mode) != 0) {
        FILE_LOGGER.e("%s:event=cannotCreateDirectory,dirPath=%s,err=%s", __func__, path.c_str(), strerror(errno));
        return false;
    }
    FILE_LOGGER.i("%s:event=SuccessfullyCreatedDirectory,directory=%s", __func__, path.c_str());
    return true;
}

std::string FileIO::joinPath(const std::string& directory, const std::string& name) {
    return directory + "/" + name;
}

bool FileIO::copyFile(const std::string& destination, const std::string& source, bool overwrite) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        FILE_LOGGER.e("%s:event=cannotOpenSourceFilePath, dirPath=%s, err=%s", __func__, source.c_str(),
                      strerror(errno));
        return false;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int out = open(destination.c_str(), flags, NEW_FILE_MODE);
    if (out < 0) {
        FILE_LOGGER.e("%s:event=cannotOpenDestinationFilePath, dirPath=%s, err=%s", __func__, destination.c_str(),
                      strerror(errno));
        if (close(in) != 0) {
            FILE_LOGGER.w("%s:event=unableToCloseSourceFile, sourcePath=%s, err=%s", __func__, source.c_str(),
                          strerror(errno));
        }
        return false;
    }
    char buffer[COPY_CHUNK];
    ssize_t got = 0;
    bool writeFailed = false;
    while ((got = read(in, buffer, sizeof(buffer))) > 0) {
        if (!writeAll(out, buffer, static_cast<size_t>(got))) {
            FILE_LOGGER.e("%s:event=unableToCopy, sourcePath=%s, destinationPath=%s, err=%s", __func__,
                          source.c_str(), destination.c_str(), strerror(errno));
            writeFailed = true;
        }
    }
    if (got < 0 || writeFailed) {
        const int saved = errno;
        close(out);
        close(in);
        errno = saved;
        return false;
    }
    if (close(out) != 0) {
        FILE_LOGGER.e("%s:event=unableToCloseDestinationFile, destinationPath=%s, err=%s", __func__,
                      destination.c_str(), strerror(errno));
        close(in);
        return false;
    }
    if (close(in) != 0) {
        FILE_LOGGER.w("%s:event=unableToCloseSourceFile, sourcePath=%s, err=%s", __func__, source.c_str(),
                      strerror(errno));
    }
    return true;
}

bool FileIO::removeFile(const std::string& path) {
    if (!doesDirectoryExist(path)) {
        FILE_LOGGER.w("%s:removeFileFailed, reason=FileDoesNotExist.", __func__);
        return false;
    }
    const int result = remove(path.c_str());
    if (result != 0) {
        FILE_LOGGER.e("%s:removeFileFailed, reason=CouldNotRemoveFile, result=%d", __func__, result);
        return false;
    }
    return true;
}

bool FileIO::readFile(const std::string& path, std::vector<unsigned char>& data) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        FILE_LOGGER.e("%s:event=unableToOpenFile, filePath=%s", __func__, path.c_str());
        return false;
    }
    const std::streamoff size = file.tellg();
    file.seekg(0);
    std::vector<unsigned char> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    if (!bytes.empty()) {
        file.read(reinterpret_cast<char*>(bytes.data()), size);
    }
    data.swap(bytes);
    return true;
}

std::string DatabaseUtility::getCapInstanceDatabasePath(const std::string& subdirectory) {
    std::string directory = port::path(SECURED_STORAGE);
    if (!ensureDirectory(directory)) {
        DATABASE_LOGGER.e("%s:event=dataSecuredStorageDirDoesNotExist,action=cannotCreateDatabase,dir=%s", __func__,
                          directory.c_str());
        return "";
    }
    for (const std::string& level : {std::string(SMART_HOME_DIR), subdirectory}) {
        directory = FileIO::joinPath(directory, level);
        if (!ensureDirectory(directory)) {
            DATABASE_LOGGER.e("%s:event=cannotCreateDirectory,action=cannotCreateDatabase,dirPath=%s", __func__,
                              directory.c_str());
            return "";
        }
    }
    return FileIO::joinPath(directory, DATABASE_FILE);
}

}  // namespace smarthome
