#include "port/testing/script_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "port/testing/child.h"

namespace port {
namespace testing {
namespace {

const char kStampName[] = "/stamp";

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

}  // namespace

std::string scriptOutput(const std::string &python, const std::string &script,
                         const std::vector<std::string> &dependsOn, const std::string &cacheDir) {
    const std::string name = std::filesystem::path(script).filename().string();
    const std::string cache = cacheDir + "/" + name + ".out";
    const std::string stamp = fingerprint(script, dependsOn);
    if (readAll(cache + kStampName) == stamp) return cache;

    std::string pattern = cacheDir + "/" + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        return "";
    }
    const std::string fresh = buffer.data();
    const ProgramResult result = runProgram(python, {script, fresh}, "", true);
    if (result.code != 0) {
        ADD_FAILURE() << script << " failed (" << result.code << "):\n" << result.output;
        removeTree(fresh);
        return "";
    }
    std::ofstream(fresh + kStampName) << stamp;
    // Another test process may have finished first; either result will do.
    if (readAll(cache + kStampName) != stamp) removeTree(cache);
    if (std::rename(fresh.c_str(), cache.c_str()) != 0) removeTree(fresh);
    return cache;
}

}  // namespace testing
}  // namespace port
