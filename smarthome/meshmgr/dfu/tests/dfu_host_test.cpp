// The firmware update commands of the service host against the real
// manager: requests cross the host's pipe and the answers come back as the
// client callbacks' lines.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::ProgramSession;

class DfuHost : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        socket_ = root_ + "/air.sock";
        air_ = std::make_unique<ProgramSession>(MESHAIR_PROGRAM, std::vector<std::string>{"--socket", socket_});
        ASSERT_FALSE(air_->waitFor("ready").empty());
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
        setenv("BLEMESH_BDADDR", "c0:00:00:00:00:ab", 1);
        setenv("BLEMESH_VIRTUAL_TIME", "1", 1);
        host_ = std::make_unique<ProgramSession>(MESHHOST_PROGRAM, std::vector<std::string>{"--lib", MESHMGR_LIBRARY});
        unsetenv("MESHAIR_SOCKET");
        unsetenv("BLEMESH_BDADDR");
        unsetenv("BLEMESH_VIRTUAL_TIME");
        host_->send("start");
        host_->send("init");
        ASSERT_EQ(host_->waitFor("init-status", std::chrono::milliseconds(10000)), "init-status 0");
    }
    void TearDown() override {
        if (host_) {
            host_->send("quit");
            host_->finish();
        }
        if (air_ && air_->running()) air_->send("quit"), air_->finish();
        PortRootTest::TearDown();
    }
    std::string ask(const std::string &line, const std::string &answer) {
        host_->send(line);
        return host_->waitFor(answer);
    }
    std::string socket_;
    std::unique_ptr<ProgramSession> air_, host_;
};

TEST_F(DfuHost, RequestsWithNoNetworkAreAnsweredThroughTheCallbacks) {
    EXPECT_EQ(ask("dfu-register 1", "dfu-registered"), "dfu-registered 0 1");
    EXPECT_EQ(ask("dfu-register 1", "dfu-register "), "dfu-register 0");  // posted; no second registration
    EXPECT_EQ(ask("dfu-start 1 0x0040 /no/image.bin 0102", "dfu-status"), "dfu-status -11 0x0040 0 0");
    EXPECT_EQ(ask("dfu-info-get 1 0x0040", "dfu-info "), "dfu-info -11 0x0040 0");
    EXPECT_EQ(ask("dfu-cancel 1", "dfu-status"), "dfu-status -8 0x0000 0 0");
    EXPECT_EQ(ask("dfu-get 1", "dfu-status"), "dfu-status 0 0x0000 0 0");
    EXPECT_EQ(ask("dfu-start 1", "error"), "error dfu-start");
    EXPECT_EQ(ask("dfu-deregister 1", "dfu-deregister"), "dfu-deregister 0");
    // The second registration of type 1, handled before the later requests, got no callback.
    int registered = 0;
    for (const std::string &line : host_->lines()) registered += line.rfind("dfu-registered", 0) == 0;
    EXPECT_EQ(registered, 1);
}

}  // namespace
