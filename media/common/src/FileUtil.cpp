#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "media/common/FileDateUtil.h"

namespace Media {
namespace Common {

namespace {
constexpr mode_t kDirMode = 0777;

// Finds `chunk` at or after `position`; at the position itself unless a
// "*" came before it. Returns npos when it does not fit.
size_t findChunk(const std::string &name, const std::string &chunk, size_t position, bool starSeen) {
    if (position > name.size() || name.size() - position < chunk.size()) return std::string::npos;
    const size_t found = name.find(chunk, position);
    if (found == std::string::npos || (found > position && !starSeen)) return std::string::npos;
    return found;
}
}  // namespace

bool FileUtil::exists(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool FileUtil::makeDir(const std::string &path) { return mkdir(path.c_str(), kDirMode) == 0; }

bool FileUtil::list(const std::string &dir, std::vector<std::string> *names) {
    if (!names) return false;
    names->clear();
    DIR *handle = opendir(dir.c_str());
    if (!handle) return false;
    while (dirent *entry = readdir(handle)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    closedir(handle);
    return true;
}

bool FileUtil::removeDir(const std::string &dir) {
    std::vector<std::string> names;
    list(dir, &names);
    for (const auto &name : names) std::remove((dir + "/" + name).c_str());
    return rmdir(dir.c_str()) == 0;
}

void FileUtil::remove(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        removeDir(path);
        return;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        std::remove(path.c_str());
        return;
    }
    const std::string dir = path.substr(0, slash + 1);
    const std::string pattern = path.substr(slash + 1);
    std::vector<std::string> names;
    list(dir, &names);
    for (const auto &name : names) {
        if (asteriskWildcardOnlyRegexMatch(name, pattern)) std::remove((dir + name).c_str());
    }
}

bool FileUtil::asteriskWildcardOnlyRegexMatch(std::string name, std::string pattern) {
    std::string chunk;
    size_t position = 0;
    bool starSeen = false;
    for (char c : pattern) {
        if (c != '*') {
            chunk.push_back(c);
            continue;
        }
        if (chunk.empty()) {
            starSeen = true;
            continue;
        }
        const size_t found = findChunk(name, chunk, position, starSeen);
        if (found == std::string::npos) return false;
        position = found + chunk.size() + 1;  // a "*" between chunks stands for at least one character
        chunk.clear();
        starSeen = true;
    }
    if (chunk.empty()) return true;
    const size_t found = findChunk(name, chunk, position, starSeen);
    return found != std::string::npos && found + chunk.size() == name.size();
}

int32_t FileUtil::size(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return -1;
    return static_cast<int32_t>(in.tellg());
}

bool FileUtil::write(const std::string &path, const std::string &data) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return (std::fclose(file) == 0) && written;
}

bool FileUtil::read(const std::string &path, std::string *data) {
    if (!data) return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff length = in.tellg();
    if (length < 0) return false;
    std::string bytes(static_cast<size_t>(length), '\0');
    in.seekg(0);
    in.read(&bytes[0], length);
    if (!in) return false;
    *data = std::move(bytes);
    return true;
}

}  // namespace Common
}  // namespace Media
