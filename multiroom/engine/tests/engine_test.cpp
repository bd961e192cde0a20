/*
 * Runs the whole engine object in the test process against a recording platform interface and real
 * loopback sockets. The tests follow one path: construct the engine, look at the slots it filled
 * in Vp, run it, use a service from outside, stop it and check that the service is gone. Time sync
 * is probed with UDP datagrams and the audio port with plain HTTP. Since the locator is
 * process-wide, only one engine lives at a time, and the fixture unregisters the platform
 * interface after each test.
 */
#include <arpa/inet.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "oxad/AsynchWorkManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/Device.h"
#include "oxad/KeyValueSettings.h"
#include "oxad/HttpServerCivetWeb.h"
#include "oxad/OxadLib.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/TimeSyncManager.h"
#include "oxad/Timer.h"
#include "oxad/Vp.h"
#include "oxad/WakeLock.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

// A loopback UDP port nobody uses at the moment.
int freeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname() reads
    // it back. The socket is then closed so that the engine can bind that number itself.
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// One time-sync request to 127.0.0.1:port; the reply's length, or -1 with
// the error in `*error` (ECONNREFUSED at once when nothing listens there:
// the socket is connected, so the port's refusal reaches it).
ssize_t exchange(int port, uint8_t reply[16], int *error = nullptr) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Two seconds at most, so that a lost reply ends in -1 instead of hanging the test.
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Distinct bytes let the caller recognise its request in the reply: the test expects 1 at
    // index 0 and 8 at index 7.
    const uint8_t request[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    send(fd, request, sizeof request, 0);
    ssize_t n = recv(fd, reply, 16, 0);
    // Saved before close(), which may change errno.
    if (n < 0 && error) *error = errno;
    close(fd);
    return n;
}

// Returns the raw reply, status line and headers included, or an empty string when the connection
// fails. It reads until the peer closes, which ends only because the server runs without
// keep-alive; the request itself does not ask for the connection to be closed.
std::string httpGet(int port, const std::string &path) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        send(s, request.data(), request.size(), 0);
        char buffer[4096];
        for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(n));
    }
    close(s);
    return reply;
}

class OxadLibTest : public port::testing::PortRootTest {
protected:
    void TearDown() override {
        // The engine's destructor leaves this pointer set, and the object it points to dies with
        // the fixture, so it must not stay registered beyond the test.
        Vp::mosi = nullptr;
        PortRootTest::TearDown();
    }
    test::TestOSInterface os_;
};

TEST_F(OxadLibTest, StartsTimeSyncWithTheOverridesOfTheOSInterface) {
    // The four fields come back in this order in the log line expected after run(): 3 and 5 slots
    // per cycle, 250 ms slot length and a threshold of 400.
    ASSERT_EQ(0, property_set("persist.corvane.oxad.round_robin", "3:5:250:400"));
    ASSERT_EQ(0, property_set("persist.corvane.oxad.ts_debug", "kpi=1"));
    PortNumberContainer ports;
    ports.timeSyncPort = freeUdpPort();
    // Port 0 lets the system choose, so the test asks the server for the real port further down.
    ports.dataPort = 0;
    {
        // The inner scope ends the engine before the test does, so that the destructor's log lines
        // and the emptied slots can be checked afterwards. The shared pointers taken inside are
        // declared later than the engine and are therefore released before it.
        OxadLib engine(&os_, false, 1024, 0, &ports);
        EXPECT_EQ(Vp::mosi, &os_);
        EXPECT_TRUE(Vp::get(Vp::mbootTimeClock));
        EXPECT_TRUE(Vp::get(Vp::mtm));
        EXPECT_TRUE(Vp::get(Vp::mwlkm));
        EXPECT_TRUE(Vp::get(Vp::macsm));
        EXPECT_TRUE(Vp::get(Vp::mkvs));
        EXPECT_TRUE(Vp::get(Vp::mtsdc));
        std::shared_ptr<TimeSyncManager> manager = Vp::get(Vp::mtsm);
        ASSERT_TRUE(manager);
        EXPECT_TRUE(TimeSyncDebugConfig::disableCache()) << "the debug text of the OS interface is read";
        EXPECT_GT(OxadLib::createTime().time_since_epoch().count(), 0);

        engine.run();
        EXPECT_TRUE(os_.logged("TimeSyncClient:onInitializationComplete:reason=checkedRoundRobinOverrides,"
                               "rapidExchangeSlotsPerCycleOverride=3,maintenanceSlotsPerCycleOverride=5,"
                               "slotLengthMsOverride=250,rapidExchangeSampleThreshold=400",
                               3))
            << os_.dumpLogs();
        EXPECT_GE(OxadLib::readyTime(), OxadLib::createTime());
        engine.timeSyncThrottle(0, 0ms);

        // The pipelines' audio is served on the data-plane port.
        std::shared_ptr<HttpServerCivetWeb> server = Vp::get(Vp::mdpsrv);
        ASSERT_TRUE(server);
        ASSERT_GT(server->port(), 0);
        // No pipeline has been created, so the number in the path matches nothing. The log line
        // checked next shows that the request got as far as the pipeline manager and was not
        // turned away by the server alone.
        EXPECT_EQ(httpGet(server->port(), "/audio/1"), "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(os_.logged("AudioPipelineManager:onNotFound:handleGet: reason=noPipeline", 1));

        // Elected alone, the speaker serves time on the engine's time-sync port.
        auto self = std::make_shared<LocalDevice>("speaker-1");
        // The device takes the address in host byte order, unlike the socket calls above, which
        // need htonl().
        self->address(INADDR_LOOPBACK);
        self->timeSyncPort(ports.timeSyncPort);
        EXPECT_EQ(manager->onDomainMembersChanged(self, {self}, false, nullptr), self);
        // The server listens on a thread of its own; a request sent before this line is logged
        // could be refused.
        ASSERT_TRUE(os_.waitForLog("TimeSyncServer:serverThread:reason=listening,port=" +
                                   std::to_string(ports.timeSyncPort)));
        uint8_t reply[16] = {0};
        ASSERT_EQ(exchange(ports.timeSyncPort, reply), 16);
        EXPECT_EQ(reply[0], 1);
        EXPECT_EQ(reply[7], 8);
        EXPECT_EQ(manager->activeTimeSyncServerId(), "speaker-1");
        EXPECT_FALSE(os_.timeSynchronizedReports().empty());

        engine.stop();
        int error = 0;
        EXPECT_EQ(exchange(ports.timeSyncPort, reply, &error), -1) << "stopped with the engine";
        // Tells a closed socket from a silent one: had the port stayed open without answering, the
        // receive would have timed out with a different error after two seconds.
        EXPECT_EQ(error, ECONNREFUSED) << "nothing listens on the port";
        EXPECT_EQ(server->port(), 0) << "the data-plane server too";
    }
    EXPECT_TRUE(os_.logged("OxadLib:Destructor:started", 3));
    EXPECT_TRUE(os_.logged("OxadLib:Destructor:finished", 3));
    EXPECT_FALSE(Vp::get(Vp::mtsm));
    EXPECT_FALSE(Vp::get(Vp::macsm));
    EXPECT_FALSE(Vp::get(Vp::mtsdc));
    EXPECT_FALSE(Vp::get(Vp::mtm));
    EXPECT_FALSE(Vp::get(Vp::mkvs));
    EXPECT_FALSE(Vp::get(Vp::mbootTimeClock));
    EXPECT_EQ(Vp::mosi, &os_) << "the OS interface stays registered";
}

TEST_F(OxadLibTest, DefaultsWithoutOverridesOrPorts) {
    // With null for the ports, the defaults of PortNumberContainer apply. No property is set here,
    // so three of the logged values are -1, while the threshold shows 6000.
    OxadLib engine(&os_, false, 1024, 0, nullptr);
    engine.run();
    EXPECT_TRUE(os_.logged("rapidExchangeSlotsPerCycleOverride=-1,maintenanceSlotsPerCycleOverride=-1,"
                           "slotLengthMsOverride=-1,rapidExchangeSampleThreshold=6000",
                           3))
        << os_.dumpLogs();
    EXPECT_FALSE(TimeSyncDebugConfig::disableCache());
    engine.stop();
}

TEST_F(OxadLibTest, PublishesThePipelineManagerWithItsSizesAndStopsItsPipelines) {
    // Held by pointer so that the test can destroy the engine midway and then look at the locator.
    auto engine = std::make_unique<OxadLib>(&os_, false, 2048, 256, nullptr);
    std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm);
    ASSERT_TRUE(manager);
    // The sizes go in as KiB and come out as bytes: 2048 becomes 2097152 and 256 becomes 262144.
    // The high mark of 3072 KiB is not passed in; the manager sets it itself.
    EXPECT_EQ(manager->watermarkThresholds().medium, 2048u * 1024);
    EXPECT_EQ(manager->watermarkThresholds().low, 256u * 1024);
    EXPECT_EQ(manager->watermarkThresholds().high, 3072u * 1024);
    engine->run();
    AudioPipeline::Identity id;
    id.contentId = "track";
    auto pipeline = manager->newAudioPipeline(AudioSource::fromUrl("file:///a.flac"), id, CryptoKeyData(),
                                              CryptoKeyData());
    ASSERT_TRUE(pipeline);
    EXPECT_EQ(manager->audioPipelines().size(), 1u);
    engine->stop();
    // stop() takes the pipeline out of both lookups, the full list and the one by content. The
    // test's own reference keeps the object alive, so its state can still be asked for.
    EXPECT_TRUE(manager->audioPipelines().empty());
    EXPECT_TRUE(manager->audioPipelineForContentId("track").empty());
    EXPECT_TRUE(pipeline->isStopping());
    engine.reset();
    // Shows that the slot was emptied, not that the manager was destroyed: the local pointer still
    // holds it.
    EXPECT_FALSE(Vp::get(Vp::mapm));
}

TEST_F(OxadLibTest, RunsAndStopsTheAsynchronousWorkManager) {
    auto engine = std::make_unique<OxadLib>(&os_, false, 1024, 0, nullptr);
    std::shared_ptr<AsynchWorkManager> work = Vp::get(Vp::maswm);
    ASSERT_TRUE(work);
    EXPECT_FALSE(work->isRunning());
    engine->run();
    EXPECT_TRUE(work->isRunning());
    std::atomic<bool> ran{false};
    // Waiting on the result makes sure the task has finished before the flag is read and before
    // the local it refers to goes out of scope.
    work->asyncRun([&] { ran = true; }).wait();
    EXPECT_TRUE(ran);
    engine->stop();
    EXPECT_FALSE(work->isRunning());
    engine.reset();
    EXPECT_FALSE(Vp::get(Vp::maswm));
}

}  // namespace
}  // namespace Oxad
