#include "port/testing/temp_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace port {
namespace testing {

namespace {

// The folder temporary roots go in: $TMPDIR when set (the test command points
// it at a folder of its run, which it empties), else /tmp.
std::string tempBase() {
    const char *dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

}  // namespace

TempRoot::TempRoot(const std::string &prefix) : owner_(getpid()) {
    std::string pattern = tempBase() + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = buffer.data();
    if (const char *old = std::getenv("PORT_ROOT")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("PORT_ROOT", path_.c_str(), 1);
    makeDir("/dev/vipc");
}

TempRoot::~TempRoot() {
    if (getpid() != owner_) return;
    if (hadPrevious_)
        setenv("PORT_ROOT", previous_.c_str(), 1);
    else
        unsetenv("PORT_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempRoot::hostPath(const std::string &devicePath) const {
    // "data/x" is taken as "/data/x": joined bare, it named a sibling of the
    // root in the temporary folder, which outlived the root.
    if (!devicePath.empty() && devicePath.front() == '/') return path_ + devicePath;
    return path_ + "/" + devicePath;
}

std::string TempRoot::at(const std::string &devicePath) const {
    std::filesystem::path host = hostPath(devicePath);
    std::error_code ignored;
    std::filesystem::create_directories(host.parent_path(), ignored);
    return host.string();
}

std::string TempRoot::makeDir(const std::string &devicePath, mode_t mode) const {
    std::string host = hostPath(devicePath);
    std::error_code ignored;
    std::filesystem::create_directories(host, ignored);
    chmod(host.c_str(), mode);
    return host;
}

std::string TempRoot::writeFile(const std::string &devicePath, const std::string &content) const {
    std::string host = at(devicePath);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + host);
    return host;
}

void PortRootTest::SetUp() {
    temp_ = new TempRoot();
    root_ = temp_->path();
}

void PortRootTest::TearDown() {
    delete temp_;
    temp_ = nullptr;
}

}  // namespace testing
}  // namespace port
