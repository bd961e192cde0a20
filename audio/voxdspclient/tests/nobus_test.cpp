// Without a bus the transport cannot open its handle: every operation that
// needs the bus answers -19 and nothing else happens.
#include "voxdspclient/AspClient.h"

#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace aspclient;

// The bus address has to be replaced before the first getInstance(), and the log capture has to
// exist by then too, because the failure to open is logged from the transport's constructor.
TEST(AspClientWithoutBus, OperationsAnswerNoTransport) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    port::testing::LogCapture log;
    AspClient &client = AspClient::getInstance();
    Parameter p(4);
    EXPECT_EQ(kAspNoTransport, client.executeCommand(p));
    EXPECT_TRUE(log.contains("AspClientMipc(): InitMipcFailed, reason=mipcOpenFailed"));
    EXPECT_EQ(kAspNoTransport, client.startCapture(1, ""));
    EXPECT_EQ(kAspNoTransport, client.stopCapture(1));
    EXPECT_EQ(kAspNoTransport, client.setVoipConfig({1, 2, 3, 4}));
    EXPECT_EQ(kAspNoTransport, client.getUltrasoundMetadata(1, 0));
    AspEventHandler handler;
    EXPECT_EQ(kAspNoTransport, client.addAspEventHandler(&handler));
    EXPECT_EQ(kAspNoTransport, client.removeAspEventHandler(&handler));
    // A null handler is turned down before the transport is considered, so the answer is
    // kAspInvalid even without a bus.
    EXPECT_EQ(kAspInvalid, client.addAspEventHandler(nullptr));
    // The refused handler must not have caused a subscription attempt.
    EXPECT_EQ(0u, log.count("Subscribe for MIPC message"));
}

}  // namespace
