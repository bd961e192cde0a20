// Shared test helpers: a fresh device-path root and a capture of the
// device-log lines.
#ifndef BRACKD_TEST_SUPPORT_H
#define BRACKD_TEST_SUPPORT_H

#include "ujo_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" uint32_t g_kiln42_log_mask;

namespace brackdtest {

class Root {
public:
    Root() {
        char tmpl[] = "/tmp/brackd.XXXXXX";
        path_ = ::mkdtemp(tmpl);
        ::setenv("PORT_ROOT", path_.c_str(), 1);
    }
    ~Root() {
        ::unsetenv("PORT_ROOT");
        std::string cmd = "rm -rf '" + path_ + "'";
        (void)!std::system(cmd.c_str());
    }
    // Host path of a device path; makes the parent folders.
    std::string at(const std::string &devicePath, bool makeParents = true) const {
        std::string p = path_ + devicePath;
        if (makeParents) {
            for (size_t i = path_.size() + 1; i < p.size(); ++i)
                if (p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0755);
        }
        return p;
    }
    void write(const std::string &devicePath, const std::string &content) const {
        std::ofstream(at(devicePath)) << content;
    }
    std::string read(const std::string &devicePath) const {
        std::ifstream in(path_ + devicePath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

class LogCapture {
public:
    explicit LogCapture(uint32_t mask = 0xFFFFFFFFu) : savedMask_(g_kiln42_log_mask) {
        g_kiln42_log_mask = mask;
        ujoLog_setLevel(0);
        ujoLog_setSink(
            [](int, const char *, const char *text, void *ctx) {
                static_cast<LogCapture *>(ctx)->lines.push_back(text);
            },
            this);
    }
    ~LogCapture() {
        ujoLog_setSink(nullptr, nullptr);
        ujoLog_setLevel(-1);
        g_kiln42_log_mask = savedMask_;
    }
    // Lines that start with `prefix`.
    std::vector<std::string> starting(const std::string &prefix) const {
        std::vector<std::string> out;
        for (auto &l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    std::vector<std::string> lines;

private:
    uint32_t savedMask_;
};

}  // namespace brackdtest

#endif
