#include "port/testing/temp_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace port {
namespace testing {

namespace {

// The folder temporary roots go in: $TMPDIR when set (the test command points
// it at a folder of its run, which it empties), else /tmp. The child of a
// death test runs the test afresh in a new process, its fixture making its
// own root: that one goes inside the root of its parent (PORT_ROOT, which
// it inherits), so the parent's removal takes it along however the child
// ended (by a signal, before its exit handler runs).
std::string tempBase() {
    const char *dir = std::getenv("TMPDIR");
    const std::string base = dir && *dir ? dir : "/tmp";
    const char *parent = std::getenv("PORT_ROOT");
    std::error_code ignored;
    if (::testing::internal::InDeathTestChild() && parent && std::string(parent).rfind(base + "/", 0) == 0 &&
        std::filesystem::is_directory(parent, ignored))
        return parent;
    return base;
}

// The roots still there, with the process that made each. A process that
// ends by exit() without destroying its roots (the freshly executed child
// of a death test, whose fixture's destructor never runs) removes its own
// as it exits; a forked child leaves its parent's alone.
struct LiveRoots {
    std::mutex mutex;
    std::map<std::string, pid_t> owners;
};

LiveRoots &liveRoots() {
    static auto *roots = new LiveRoots;  // never destroyed: used at exit
    return *roots;
}

void removeLeftRoots() {
    std::vector<std::string> own;
    {
        std::lock_guard<std::mutex> lock(liveRoots().mutex);
        for (const auto &entry : liveRoots().owners) {
            if (entry.second == getpid()) own.push_back(entry.first);
        }
    }
    for (const auto &path : own) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

void track(const std::string &path) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(removeLeftRoots); });
    std::lock_guard<std::mutex> lock(liveRoots().mutex);
    liveRoots().owners[path] = getpid();
}

void untrack(const std::string &path) {
    std::lock_guard<std::mutex> lock(liveRoots().mutex);
    liveRoots().owners.erase(path);
}

}  // namespace

TempRoot::TempRoot(const std::string &prefix) : owner_(getpid()) {
    std::string pattern = tempBase() + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = buffer.data();
    track(path_);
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
    untrack(path_);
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
