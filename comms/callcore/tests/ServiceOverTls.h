// The calling service on the real SIP engine over TLS from 127.0.0.1:5061,
// registering through kamailio: the fixtures of the end-to-end tests.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "RegistrarPeers.h"
#include "ServiceFakes.h"
#include "cutils/properties.h"
#include "peers.h"

namespace callcore_test {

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
        if (wavAudio) {
            // The stack's WAV sound devices: the device sends what it reads
            // from capture.wav and writes what it hears to playback.wav.
            params.signalingParams.captureDevice = {"wav", "capture"};
            params.signalingParams.playbackDevice = {"wav", "playback"};
        }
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
    bool wavAudio = false;
};

// Incoming calls: sipp calls the device through kamailio as registrar,
// which reaches the device over the connection its REGISTER opened.
class IncomingThroughTheService : public ServiceOverTls {
protected:
    void registerAt(const std::string &name) {
        kamailio = registrarKamailio(root_, *pki, name);
        ASSERT_TRUE(kamailio->ready()) << kamailio->log();
        initializeOverTls();
        Registrar config = registrarConfig(kamailio->port());
        registerAsDevice(config, *kamailio);
        service->configureRegistrar(config);
        ASSERT_TRUE(heardLine("state Registered")) << log.dump() << kamailio->log();
        listener.journal.clear();
    }
    std::unique_ptr<pjsipx_test::Sipp> caller(const std::string &scenario, SippFill fill) {
        return callerThrough(*kamailio, root_, scenario, std::move(fill));
    }
    // The call the service admitted, its listener registered.
    SharedPtr<CallInterface> awaitCall(const std::string &callId) {
        EXPECT_TRUE(heardLine("added " + callId)) << log.dump() << kamailio->log();
        SharedPtr<CallInterface> call = service->getCallByCallId(callId);
        if (call) call->registerCallListener(&callListener);
        return call;
    }
    bool callHeard(const std::string &line) {
        return port::testing::eventually(
            [&] {
                for (const auto &heard : callListener.journal.lines()) {
                    if (heard == line) return true;
                }
                return false;
            },
            std::chrono::seconds(15));
    }
    std::unique_ptr<pjsipx_test::Kamailio> kamailio;
    RecordingCallListener callListener;
};

}  // namespace callcore_test
