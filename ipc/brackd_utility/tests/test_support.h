// Shared test helpers: a fixture with a fresh device tree and a capture of
// the device-log lines.
#ifndef BRACKD_TEST_SUPPORT_H
#define BRACKD_TEST_SUPPORT_H

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" uint32_t g_kiln42_log_mask;

namespace brackdtest {

/* A fixture whose device paths land in a fresh temporary tree; files are
 * named by their device path. */
class DeviceTreeTest : public ::testing::Test {
protected:
    void write(const std::string &devicePath, const std::string &content) const {
        std::ofstream(root_.at(devicePath)) << content;
    }
    std::string read(const std::string &devicePath) const {
        std::ifstream in(root_.path() + devicePath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    port::testing::TempRoot root_{"brackd"};
};

/* The device log with the library's own category mask opened to `mask`
 * while it lives. */
class LogCapture : public port::testing::LogCapture {
public:
    explicit LogCapture(uint32_t mask = 0xFFFFFFFFu) : savedMask_(g_kiln42_log_mask) { g_kiln42_log_mask = mask; }
    ~LogCapture() { g_kiln42_log_mask = savedMask_; }
    // Lines that start with `prefix`.
    std::vector<std::string> starting(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const auto &text : texts())
            if (text.rfind(prefix, 0) == 0) out.push_back(text);
        return out;
    }

private:
    uint32_t savedMask_;
};

}  // namespace brackdtest

#endif
