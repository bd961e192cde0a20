#include "dreml/FileIO.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "dreml/DremlLogger.h"

namespace devicefw {
namespace dreml {

namespace {

const DremlLogger& fileLogger() {
    static const DremlLogger instance("FileIO");
    return instance;
}

const DremlLogger& utilsLogger() {
    static const DremlLogger instance("DremlDbUtils");
    return instance;
}

}  // namespace

bool FileIO::doesDirectoryExist(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool FileIO::createDirectory(const std::string& path, uint16_t mode) {
    if (mkdir(path.c_str(), mode) != 0) {
        const int error = errno;
        fileLogger().e("%s:event=cannotCreateDirectory,dirPath=%s,err=%s", "createDirectory", path.c_str(),
                       strerror(error));
        return false;
    }
    fileLogger().i("%s:event=SuccessfullyCreatedDirectory,directory=%s", "createDirectory", path.c_str());
    return true;
}

std::string FileIO::joinPath(const std::string& first, const std::string& second) {
    return first + "/" + second;
}

bool FileIO::fileExists(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

bool FileIO::removeFile(const std::string& path) {
    if (!fileExists(path)) {
        fileLogger().w("%s:removeFileFailed: File does not exist.", "removeFile");
        return false;
    }
    const int result = remove(path.c_str());
    if (result != 0) {
        fileLogger().e("%s:removeFileFailed: could not remove file, result=%d", "removeFile", result);
        return false;
    }
    return true;
}

std::string DremlDbUtils::getFullDatabasePath(const std::string& base, const std::string& name) {
    if (name.empty()) {
        utilsLogger().e("%s:msg=invalidDbName", "getFullDatabasePath");
        return "";
    }
    const std::string directory = FileIO::joinPath(base, kDremlDataDirectory);
    if (FileIO::doesDirectoryExist(directory)) {
        return FileIO::joinPath(directory, name);
    }
    utilsLogger().e("%s:msg=dataStorageDirDoesNotExist, action=cannotCreateDatabase, dir=%s", "getFullDatabasePath",
                    directory.c_str());
    return "";
}

}  // namespace dreml
}  // namespace devicefw
