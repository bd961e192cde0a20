// The firmware update commands of the service host against the real
// manager: requests cross the host's pipe and the answers come back as the
// client callbacks' lines.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "mesh_host_base.h"

namespace {

class DfuHost : public meshtest::MeshHostBase {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startAir());
        startHost("c0:00:00:00:00:ab");
        host_->send("start");
        host_->send("init");
        ASSERT_EQ(host_->waitFor("init-status", meshtest::kHostInitLimit), "init-status 0");
    }
    void TearDown() override {
        if (host_) {
            host_->send("quit");
            host_->finish();
        }
        stopHostAndAir();
        PortRootTest::TearDown();
    }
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
