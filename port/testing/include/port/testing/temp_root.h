// A private device tree for one test: a fresh temporary folder that
// PORT_ROOT points at while the object lives, so every device path the code
// under test opens lands inside it. The socket-IPC folder "/dev/vipc" is
// made up front, since most daemons expect it.
#ifndef PORT_TESTING_TEMP_ROOT_H
#define PORT_TESTING_TEMP_ROOT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

namespace port {
namespace testing {

class TempRoot {
public:
    // `prefix` names the folder under $TMPDIR (or /tmp), to tell leftovers apart. Keep it
    // short: socket paths under the root must fit in 107 characters.
    explicit TempRoot(const std::string &prefix = "ujo");
    // Removes the folder, only in the process that made it (forked children
    // leave it alone), and restores the previous PORT_ROOT.
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &path() const { return path_; }
    // Device paths are absolute; one without its leading "/" is taken as if
    // it had it. The host path of a device path, with its parent folders made.
    std::string at(const std::string &devicePath) const;
    // Makes a device folder (and its parents) and returns its host path.
    std::string makeDir(const std::string &devicePath, mode_t mode = 0755) const;
    // Writes a file at a device path (folders made) and returns its host path.
    std::string writeFile(const std::string &devicePath, const std::string &content) const;

private:
    std::string hostPath(const std::string &devicePath) const;
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
    pid_t owner_;
};

// A fixture whose every test runs under its own TempRoot; `root_` is its path.
class PortRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string root_;

private:
    TempRoot *temp_ = nullptr;
};

}  // namespace testing
}  // namespace port

#endif
