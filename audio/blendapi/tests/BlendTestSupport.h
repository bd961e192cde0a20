// Every test of the library runs under its own device root with its own
// shared-memory service process.
#ifndef BLENDAPI_TESTS_SUPPORT_H
#define BLENDAPI_TESTS_SUPPORT_H

#include "blendapi/DataTrans.h"
#include "mipc.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace blendtest {

class ShmdTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        port::testing::Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_};
        shmd_ = std::make_unique<port::testing::Process>(std::vector<std::string>{SHMD_PATH}, options);
        const std::string socket = root_ + "/dev/socket/binder/kiln42.service.shm";
        ASSERT_TRUE(port::testing::waitForUnixSocket(socket));
        savedMask_ = g_kiln42_log_mask;
        g_kiln42_log_mask = 0xFFFFFFFFu;  // every line, debug ones too
    }
    void TearDown() override {
        g_kiln42_log_mask = savedMask_;
        shmd_.reset();
        PortRootTest::TearDown();
    }
    // A fresh region name for this test.
    static std::string regionName(const std::string &tag = "q") {
        static int counter = 0;
        return "/mstream" + std::to_string(::getpid()) + "_" + tag + std::to_string(++counter);
    }

    std::unique_ptr<port::testing::Process> shmd_;
    uint32_t savedMask_ = 0;
};

}  // namespace blendtest

#endif
