// The calling service on the real SIP engine, registering over TLS from
// 127.0.0.1:5061 through kamailio to a sipp registrar: the states and
// notifications its caller gets for a success and for a refused token.
#include <gtest/gtest.h>

#include <fstream>

#include "ServiceFakes.h"
#include "cutils/properties.h"
#include "peers.h"

namespace callcore_test {
namespace {

class ServiceOverTls : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The real engine, not the fixture's fake.
        DeviceCallingService::setSignalingFactoryForTesting(nullptr);
        ASSERT_EQ(property_set("persist.pjsipx.bound_address", "127.0.0.1"), 0);
        std::ofstream(root_ + "/devinfo.json") << R"({"11": "A3VRME03NAXFUB", "1": "6.4.2"})";
        pki.reset(new pjsipx_test::TestPki(root_));
        ASSERT_TRUE(pki->ok());
    }
    void initializeOverTls() {
        DeviceCallingServiceInterface::InitializationParams params;
        params.signalingParams.userAgent = "Calling/1 ";
        params.signalingParams.nameServers.ipv4NameServers = {"127.0.0.53"};
        params.signalingParams.rootCaCertFilePath = pki->caFile();
        params.powerResourceObserver = &power;
        service->initialize(params);
        settle();
        ASSERT_EQ(service->getState(), Unregistered) << log.dump();
    }
    Registrar registrarConfig(int port) {
        Registrar config;
        config.idUri = "sip:device@127.0.0.1";
        config.requestUri = "sip:127.0.0.2:" + std::to_string(port) + ";transport=tls";
        config.expiresInSeconds = 300;
        config.authToken = "token-1";
        config.authTokenIntervalInSecs = 3600;
        config.headers = {{"X-Orlin-CallToken", "ct"}};
        return config;
    }
    bool heardLine(const std::string &line) {
        return port::testing::eventually(
            [&] {
                for (const auto &heard : listener.journal.lines()) {
                    if (heard == line) return true;
                }
                return false;
            },
            std::chrono::seconds(15));
    }
    std::unique_ptr<pjsipx_test::TestPki> pki;
};

TEST_F(ServiceOverTls, TheDeviceRegistersAndShutdownUnregisters) {
    pjsipx_test::Sipp::Options options;
    options.scenario = "reg_twice.xml";
    options.fill = {{"expires", "300"}};
    pjsipx_test::Sipp sipp(options, root_);
    pjsipx_test::Kamailio kamailio(root_, "127.0.0.2", pki->leaf("kamailio", "127.0.0.2"), sipp.port());
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    initializeOverTls();
    service->configureRegistrar(registrarConfig(kamailio.port()));
    ASSERT_TRUE(heardLine("state Registered")) << log.dump() << sipp.errors();
    service->shutdown();
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
    EXPECT_EQ(heard(), Lines({"state Unregistered", "state Registered", "state Uninitialized"}));
    std::vector<std::string> registers = sipp.received("REGISTER");
    ASSERT_EQ(registers.size(), 2u) << sipp.trace();
    EXPECT_EQ(pjsipx_test::headerOf(registers[0], "X-authtoken"), "token-1");
    EXPECT_EQ(pjsipx_test::headerOf(registers[1], "Expires"), "0") << "unregistered at shut-down";
}

TEST_F(ServiceOverTls, ARefusedTokenEndsUnregisteredAndAsksForANewOne) {
    pjsipx_test::Sipp::Options options;
    options.scenario = "reg_refuse.xml";
    options.fill = {{"code", "403"}, {"reason", "Forbidden"}};
    pjsipx_test::Sipp sipp(options, root_);
    pjsipx_test::Kamailio kamailio(root_, "127.0.0.2", pki->leaf("kamailio-403", "127.0.0.2"), sipp.port());
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    initializeOverTls();
    service->configureRegistrar(registrarConfig(kamailio.port()));
    ASSERT_TRUE(heardLine("expiring 0")) << log.dump() << sipp.errors();
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
    EXPECT_EQ(heard(), Lines({"state Unregistered", "error  906/403 Failed to register, internalErrorCode: 403",
                              "state Unregistered", "expiring 0"}));
    EXPECT_EQ(service->getState(), Unregistered);
}

}  // namespace
}  // namespace callcore_test
