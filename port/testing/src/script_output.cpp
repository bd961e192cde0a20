#include "port/testing/script_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "port/testing/child.h"

namespace port {
namespace testing {
namespace {

const char kOutSuffix[] = ".out";

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the output depends on: the script and the modules it loads.
std::string fingerprint(const std::string &script, const std::vector<std::string> &dependsOn) {
    std::string contents = readAll(script);
    for (const auto &file : dependsOn) contents += readAll(file);
    return std::to_string(std::hash<std::string>()(contents));
}

void removeTree(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool isDirectory(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether `entry` is an output folder of the script `name` for a fingerprint
// other than `keep`: "NAME.DIGITS.out", or the "NAME.out" of older builds.
bool isStaleOutput(const std::string &entry, const std::string &name, const std::string &keep) {
    if (entry == keep) return false;
    if (entry == name + kOutSuffix) return true;
    const std::string head = name + ".";
    const size_t tail = std::strlen(kOutSuffix);
    if (entry.size() <= head.size() + tail || entry.compare(0, head.size(), head) != 0 || !endsWith(entry, kOutSuffix))
        return false;
    const std::string stamp = entry.substr(head.size(), entry.size() - head.size() - tail);
    return stamp.find_first_not_of("0123456789") == std::string::npos;
}

// Outputs of earlier versions of the script, so the cache does not grow with
// every edit. A process still reading one runs against sources that changed
// under it; the present version's folder is never touched.
void removeStaleOutputs(const std::string &cacheDir, const std::string &name, const std::string &keep) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(cacheDir, error)) {
        const std::string file = entry.path().filename().string();
        if (isStaleOutput(file, name, keep)) removeTree(entry.path().string());
    }
}

}  // namespace

// Each version of the output has its own folder, named by the fingerprint,
// that appears only by renaming a complete folder onto that name. A reader
// that finds the folder therefore finds all of it, a published folder is
// never replaced or removed while its version is current, and processes that
// compute the same new version at once each make a private copy of which the
// first renamed wins and the others are dropped.
std::string scriptOutput(const std::string &python, const std::string &script,
                         const std::vector<std::string> &dependsOn, const std::string &cacheDir) {
    const std::string name = std::filesystem::path(script).filename().string();
    const std::string folder = name + "." + fingerprint(script, dependsOn) + kOutSuffix;
    const std::string cache = cacheDir + "/" + folder;
    if (isDirectory(cache)) return cache;

    std::string pattern = cacheDir + "/" + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern << ": " << std::strerror(errno);
        return "";
    }
    const std::string fresh = buffer.data();
    const ProgramResult result = runProgram(python, {script, fresh}, "", true);
    if (result.code != 0) {
        ADD_FAILURE() << script << " failed (" << result.code << "):\n" << result.output;
        removeTree(fresh);
        return "";
    }
    if (std::rename(fresh.c_str(), cache.c_str()) != 0) {
        const int error = errno;
        removeTree(fresh);
        // Another process published the same version first; either will do.
        if (!isDirectory(cache)) {
            ADD_FAILURE() << "cannot publish " << cache << ": " << std::strerror(error);
            return "";
        }
        return cache;
    }
    removeStaleOutputs(cacheDir, name, folder);
    return cache;
}

}  // namespace testing
}  // namespace port
