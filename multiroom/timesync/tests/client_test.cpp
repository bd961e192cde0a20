#include <arpa/inet.h>
#include <endian.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/SplitbenchManager.h"
#include "oxad/TimeSyncClient.h"
#include "oxad/TimeSyncManager.h"
#include "oxad/TimeSyncServer.h"
#include "oxad/TimeSynchronizer.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;

constexpr int64_t kServerOffsetNs = 7000000000000LL;
constexpr int64_t kClientOffsetNs = 2000000000000LL;

class RecordingManager : public TimeSyncManager {
public:
    RecordingManager() : TimeSyncManager(0) {}
    void onTimeSyncStateChange(TimeSyncState state, const std::string &server) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(CommonUtil::toString(state) + "@" + server);
        estimatesBeforeState.push_back(skews.size());
    }
    void onNewSkewAndDriftAt(int64_t time, double skew, double drift) override {
        std::lock_guard<std::mutex> lock(mutex);
        skews.push_back(skew);
    }
    void onServerTimeMovedBackwards() override { ++backwards; }
    std::vector<std::string> statesCopy() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
    size_t skewCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return skews.size();
    }
    std::mutex mutex;
    std::vector<std::string> states;
    std::vector<double> skews;
    std::vector<size_t> estimatesBeforeState;  // how many estimates came before each state
    std::atomic<int> backwards{0};
};

// A time-sync server in a process of its own, with its own local clock. The
// process is made by exec, never a bare fork of this test: a fork would copy
// locks that the test's own threads hold at that instant, and the server's
// threads could wait on them for ever.
const char kServerFlag[] = "--time-sync-test-server";

int runServer(int port, int64_t offsetNs, int readyFd) {
    test::EngineRuntime runtime(false);
    runtime.os().setLocalClock(offsetNs, 0.0);
    auto device = std::make_shared<Device>("server-0042");
    device->timeSyncPort(port);
    TimeSyncServer server;
    server.run(device);
    // A port that cannot be bound ends the process: the test reads no port.
    if (!eventually([&] { return server.boundPort() != 0; }, 10s)) return 1;
    int bound = server.boundPort();
    (void)!write(readyFd, &bound, sizeof(bound));
    for (;;) pause();
    return 0;
}

class ServerProcess {
public:
    ServerProcess(int port, int64_t offsetNs) {
        int ports[2];
        EXPECT_EQ(pipe(ports), 0);
        child_ = std::make_unique<port::testing::Child>(port::testing::spawnSelf(
            {kServerFlag, std::to_string(port), std::to_string(offsetNs), std::to_string(ports[1])},
            [&] { close(ports[0]); }));
        close(ports[1]);
        EXPECT_EQ(read(ports[0], &port_, sizeof(port_)), ssize_t(sizeof(port_)));
        close(ports[0]);
    }
    ~ServerProcess() { child_->kill(9); }
    int port() const { return port_; }

private:
    std::unique_ptr<port::testing::Child> child_;
    int port_ = 0;
};

// A server in a process of its own on a free loopback UDP port, which
// `serve` answers (it is given the bound socket and runs until the process
// is killed).
class LoopbackServerProcess {
public:
    explicit LoopbackServerProcess(std::function<void(int fd)> serve) {
        int ports[2];
        EXPECT_EQ(pipe(ports), 0);
        child_ = std::make_unique<port::testing::Child>([ports, serve] {
            close(ports[0]);
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return 1;
            socklen_t len = sizeof addr;
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
            int bound = ntohs(addr.sin_port);
            (void)!write(ports[1], &bound, sizeof(bound));
            serve(fd);
            return 0;
        });
        close(ports[1]);
        EXPECT_EQ(read(ports[0], &port_, sizeof(port_)), ssize_t(sizeof(port_)));
        close(ports[0]);
    }
    ~LoopbackServerProcess() { child_->kill(9); }
    int port() const { return port_; }

private:
    std::unique_ptr<port::testing::Child> child_;
    int port_ = 0;
};

// One request as such a server receives it: 8 bytes, and whom to answer.
struct Request {
    uint8_t bytes[64];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    bool receive(int fd) {
        fromLength = sizeof from;
        return recvfrom(fd, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr *>(&from), &fromLength) == 8;
    }
    // `length` bytes of answer: the request's 8 (changed when not `echo`)
    // and the big-endian `time`.
    void reply(int fd, size_t length, int64_t time, bool echo) const {
        uint8_t out[24] = {0};
        std::memcpy(out, bytes, 8);
        if (!echo) out[0] ^= 0xff;
        const uint64_t be = htobe64(uint64_t(time));
        std::memcpy(out + 8, &be, 8);
        sendto(fd, out, length, 0, reinterpret_cast<const sockaddr *>(&from), fromLength);
    }
};

// The server process's clock: the steady clock moved by `offsetNs`.
int64_t serverNowNs(int64_t offsetNs) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           offsetNs;
}

// A server that answers every request first with a short reply, a long one
// and one not echoing the request (both of those carrying a time 5 s off),
// and only then with the right 16 bytes.
class BadRepliesServer : public LoopbackServerProcess {
public:
    explicit BadRepliesServer(int64_t offsetNs)
        : LoopbackServerProcess([offsetNs](int fd) {
              for (Request request;;) {
                  if (!request.receive(fd)) continue;
                  const int64_t now = serverNowNs(offsetNs);
                  request.reply(fd, 8, now, true);
                  request.reply(fd, 24, now + 5000000000LL, true);
                  request.reply(fd, 16, now + 5000000000LL, false);
                  request.reply(fd, 16, now, true);
              }
          }) {}
};

// A server that answers the first request and then none until the test
// lets it go on (`answerAll`): the client's first slot then ends with
// exactly one round trip, however fast the machine.
class FirstAnswerThenSilentServer {
public:
    explicit FirstAnswerThenSilentServer(int64_t offsetNs) : release_(makePipe()), server_(serve(release_[0], offsetNs)) {
        close(release_[0]);
    }
    ~FirstAnswerThenSilentServer() { close(release_[1]); }
    int port() const { return server_.port(); }
    void answerAll() { EXPECT_EQ(write(release_[1], "x", 1), 1); }

private:
    static std::array<int, 2> makePipe() {
        std::array<int, 2> ends{-1, -1};
        EXPECT_EQ(pipe(ends.data()), 0);
        return ends;
    }
    static std::function<void(int)> serve(int release, int64_t offsetNs) {
        return [release, offsetNs](int fd) {
            bool answered = false, released = false;
            for (Request request;;) {
                if (!request.receive(fd)) continue;
                pollfd go{release, POLLIN, 0};
                released = released || poll(&go, 1, 0) == 1;
                if (answered && !released) continue;
                answered = true;
                request.reply(fd, 16, serverNowNs(offsetNs), true);
            }
        };
    }

    std::array<int, 2> release_;
    LoopbackServerProcess server_;
};

std::shared_ptr<Device> loopbackDevice(const std::string &id, int port) {
    auto d = std::make_shared<Device>(id);
    d->address(INADDR_LOOPBACK);
    d->timeSyncPort(port);
    d->timeSyncDriftTolerance(100);
    return d;
}

class TimeSyncClientTest : public port::testing::PortRootTest {
protected:
    void start(const std::string &roundRobin = "") {
        if (!roundRobin.empty()) property_set("persist.corvane.oxad.round_robin", roundRobin.c_str());
        runtime_ = std::make_unique<test::EngineRuntime>(false);
        os().setLocalClock(kClientOffsetNs, 0.0);
        Vp::set(Vp::mtsm, std::static_pointer_cast<TimeSyncManager>(manager_));
    }
    void TearDown() override {
        clients_.clear();
        Vp::set(Vp::mtsm, std::shared_ptr<TimeSyncManager>());
        runtime_.reset();
        PortRootTest::TearDown();
    }
    test::TestOSInterface &os() { return runtime_->os(); }
    TimeSyncClient &newClient() {
        clients_.push_back(std::make_unique<TimeSyncClient>());
        clients_.back()->timeSyncPort(0);
        clients_.back()->onInitializationComplete();
        clients_.back()->throttle(0, 0ms);  // no pause between requests
        return *clients_.back();
    }

    std::unique_ptr<test::EngineRuntime> runtime_;
    std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
    std::vector<std::unique_ptr<TimeSyncClient>> clients_;
};

TEST_F(TimeSyncClientTest, ConvergesAcrossProcessesReportingStatesInOrder) {
    ServerProcess server(0, kServerOffsetNs);
    // The rapid exchange outlasts the test: a finished one would move the
    // next slot up to fifteen seconds away.
    start("-1:-1:-1:100000000");
    auto local = loopbackDevice("client-1", 0), serverDevice = loopbackDevice("server-0042", server.port());
    serverDevice->type("W8F3NC5VJQ7ZH2");
    serverDevice->timeCrystalId("crystal-7");
    local->timeDomainClusterId("domain-1");
    serverDevice->timeDomainClusterId("domain-1");
    auto sync = std::make_shared<TimeSynchronizer>(local, serverDevice);
    TimeSyncClient &client = newClient();
    client.run(local, serverDevice, {}, nullptr, sync, false);
    ASSERT_TRUE(eventually([&] { return manager_->statesCopy().size() >= 2; }, 20s)) << os().dumpLogs();
    EXPECT_EQ(manager_->statesCopy(),
              (std::vector<std::string>{"PartiallyConverged@server-0042", "MostlyConverged@server-0042"}));
    // Estimates reach the manager at the end of each slot. With no pause
    // between requests the round trips of both states fit in the first
    // slot, but neither state comes before an estimate: a server taken into
    // use on it would have no clock to publish.
    {
        std::lock_guard<std::mutex> lock(manager_->mutex);
        ASSERT_FALSE(manager_->skews.empty());
        EXPECT_NEAR(manager_->skews.back(), double(kServerOffsetNs - kClientOffsetNs), 200e3);
        for (size_t i = 0; i < manager_->states.size(); ++i) {
            EXPECT_GT(manager_->estimatesBeforeState[i], 0u) << manager_->states[i] << " came before any estimate";
        }
    }
    // Five minutes of boot time later the estimate counts as fully converged.
    os().bootClock().advance(301s);
    ASSERT_TRUE(eventually([&] { return manager_->statesCopy().size() >= 3; }, 5s));
    EXPECT_EQ(manager_->statesCopy().back(), "FullyConverged@server-0042");
    client.stop();  // the synchroniser belongs to the client thread while it runs
    EXPECT_TRUE(os().logged("TimeSyncClient:clientThread:reason=exiting,remote="));
    // Full convergence is counted once, with the pair's description.
    auto drift = os().metricsNamed("DriftConvergence");
    ASSERT_EQ(1u, drift.size());
    EXPECT_EQ("TimeSynchronization", drift[0].source);
    EXPECT_EQ(1, drift[0].value) << "a drift inside the tolerance";
    EXPECT_EQ("W8F3NC5VJQ7ZH2", drift[0].dimensions.at("RemoteDeviceType"));
    EXPECT_EQ("crystal-7", drift[0].dimensions.at("RemoteCrystalId"));
    EXPECT_EQ("unknown", drift[0].dimensions.at("LocalCrystalId"));
    EXPECT_EQ("1", drift[0].dimensions.at("InTimeDomain"));
    EXPECT_EQ("1", drift[0].dimensions.at("InSameTimeDomain"));
    EXPECT_EQ("100.000000", drift[0].dimensions.at("RemoteDriftTolerance"));
    EXPECT_LT(1000, std::stoll(drift[0].dimensions.at("Exchanges")));
    EXPECT_TRUE(os().logged("TimeSyncClient:clientThread:fullyConverged, isDriftTolerable=1, driftEstimatePPM=", 3));
    // One reading of the local clock: two would differ by however long a loaded machine takes between them.
    const int64_t localNow = os().currentLocalTimeNs();
    int64_t common = sync->commonTimeFromLocalTimeNs(localNow);
    EXPECT_NEAR(double(common - localNow), double(kServerOffsetNs - kClientOffsetNs), 1e6);
}

TEST_F(TimeSyncClientTest, ServerDeathRestartAndTimeGoingBackwards) {
    auto server = std::make_unique<ServerProcess>(0, kServerOffsetNs);
    int port = server->port();
    start();
    auto local = loopbackDevice("client-1", 0), serverDevice = loopbackDevice("server-0042", port);
    auto sync = std::make_shared<TimeSynchronizer>(local, serverDevice);
    TimeSyncClient &client = newClient();
    client.run(local, serverDevice, {}, nullptr, sync, false);
    ASSERT_TRUE(eventually([&] { return sync->totalRoundTrips() > 50; }, 10s));

    // Dies (reaped once this returns): the client's next request goes to a
    // port nobody listens on, and its wait for the reply runs out whether
    // or not the new server is up by then; no sleep is needed for that.
    server.reset();
    int before = sync->totalRoundTrips();
    server = std::make_unique<ServerProcess>(port, kServerOffsetNs);  // back on the same port
    ASSERT_TRUE(eventually([&] { return sync->totalRoundTrips() > before + 50; }, 10s)) << os().dumpLogs();
    EXPECT_EQ(manager_->backwards.load(), 0);

    server.reset();
    server = std::make_unique<ServerProcess>(port, kServerOffsetNs - 1000000000000LL);  // its clock went back
    ASSERT_TRUE(eventually([&] { return manager_->backwards.load() > 0; }, 10s)) << os().dumpLogs();
    EXPECT_TRUE(os().logged("TimeSyncClient:clientThread:reason=serverTimeMovedBackwards,prevTime2=", 2));
    ASSERT_TRUE(os().waitForLog("TimeSyncClient:clientThread:reason=restartingDueToError,remote="));
    EXPECT_TRUE(eventually([&] {
        auto states = manager_->statesCopy();
        return !states.empty() && states.back() == "NotConverged@server-0042";
    }));
    // After the restart the synchroniser starts over against the new clock.
    ASSERT_TRUE(eventually([&] { return sync->totalRoundTrips() > 20; }, 10s));
    client.stop();  // the synchroniser belongs to the client thread while it runs
    const int64_t localNow = os().currentLocalTimeNs();
    int64_t common = sync->commonTimeFromLocalTimeNs(localNow);
    EXPECT_NEAR(double(common - localNow), double(kServerOffsetNs - 1000000000000LL - kClientOffsetNs), 1e6);
}

TEST_F(TimeSyncClientTest, ShortLongAndUnmatchedRepliesAreIgnored) {
    BadRepliesServer server(kServerOffsetNs);
    start();
    auto local = loopbackDevice("client-1", 0), serverDevice = loopbackDevice("server-0042", server.port());
    auto sync = std::make_shared<TimeSynchronizer>(local, serverDevice);
    TimeSyncClient &client = newClient();
    client.run(local, serverDevice, {}, nullptr, sync, false);
    ASSERT_TRUE(eventually([&] { return sync->totalRoundTrips() > 50; }, 10s)) << os().dumpLogs();
    client.stop();  // the synchroniser belongs to the client thread while it runs
    EXPECT_TRUE(os().logged("TimeSyncClient:clientThread:invalidRequest,len=8,remote=", 1));
    EXPECT_TRUE(os().logged("TimeSyncClient:clientThread:invalidRequest,len=24,remote=", 1));
    EXPECT_TRUE(os().logged("TimeSyncClient:clientThread:time1DoesntMatch,sent=", 5));
    EXPECT_EQ(manager_->backwards.load(), 0);
    // Only the right replies count: a 5 s error would show here.
    const int64_t localNow = os().currentLocalTimeNs();
    EXPECT_NEAR(double(sync->commonTimeFromLocalTimeNs(localNow) - localNow), double(kServerOffsetNs - kClientOffsetNs),
                1e6);
}

TEST_F(TimeSyncClientTest, TwoClientsShareTheSlots) {
    ServerProcess server(0, kServerOffsetNs);
    start("2:-1:-1:1000000");  // two slots per cycle during a rapid exchange that lasts
    auto a = loopbackDevice("client-a", 0), b = loopbackDevice("client-b", 0);
    auto serverDevice = loopbackDevice("server-0042", server.port());
    auto syncA = std::make_shared<TimeSynchronizer>(a, serverDevice);
    auto syncB = std::make_shared<TimeSynchronizer>(b, serverDevice);
    newClient().run(a, serverDevice, {a, b}, nullptr, syncA, false);
    newClient().run(b, serverDevice, {a, b}, nullptr, syncB, false);
    EXPECT_TRUE(os().waitForLog("slotsPerCycle=2, slotIndex=1", 3s)) << os().dumpLogs();
    EXPECT_TRUE(os().waitForLog("slotsPerCycle=2, slotIndex=0", 3s));
    ASSERT_TRUE(eventually([&] { return syncA->totalRoundTrips() > 10 && syncB->totalRoundTrips() > 10; }, 6s));
    // Each owns every other second of the wall clock.
    auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    auto startA = clients_[0]->getNextSlotStartTime(now), startB = clients_[1]->getNextSlotStartTime(now);
    int64_t apart = std::llabs((startA - startB).count());
    EXPECT_EQ(apart, 1000000) << os().dumpLogs();
}

TEST_F(TimeSyncClientTest, HighResolutionExperimentsTuneTheSchedule) {
    start();
    auto experiments = std::make_shared<SplitbenchManager>();
    Vp::set(Vp::mwlbm, experiments);
    TimeSyncClient::SplitbenchHandler handler;
    EXPECT_EQ(7u, handler.slotsPerCycleForHighResAudioSync(7)) << "no observers yet";
    EXPECT_EQ(1000ms, handler.slotLengthForHighResAudioSync());
    EXPECT_FALSE(handler.getAndClearDidTreatmentsChange());
    handler.initSplitbenchs();
    EXPECT_TRUE(os().logged("SimpleSplitbenchObserver:init:registering TUPLE_TIME_SYNC_SLOT_LENGTH_328106"));
    EXPECT_TRUE(os().logged("SimpleSplitbenchObserver:init:registering TUPLE_TIME_SYNC_CYCLE_LENGTH_328109"));
    const struct {
        const char *treatment;
        unsigned slots;
        std::chrono::milliseconds length;
        bool complaint;
    } cases[] = {{"C", 7, 1000ms, false},
                 {"T1", 2, 5000ms, false},
                 {"T2", 3, 10000ms, false},
                 {"T3", 4, 15000ms, false},
                 {"T4", 7, 1000ms, true}};
    for (const auto &c : cases) {
        os().clearLogs();
        handler.cycleLengthObserver()->onNewTreatment(c.treatment);
        handler.slotLengthObserver()->onNewTreatment(c.treatment);
        EXPECT_TRUE(handler.getAndClearDidTreatmentsChange()) << c.treatment;
        EXPECT_FALSE(handler.getAndClearDidTreatmentsChange()) << c.treatment;
        EXPECT_EQ(c.slots, handler.slotsPerCycleForHighResAudioSync(7)) << c.treatment;
        EXPECT_EQ(c.length, handler.slotLengthForHighResAudioSync()) << c.treatment;
        EXPECT_EQ(c.complaint,
                  os().logged(std::string("TimeSyncClient:slotsPerCycleForHighResAudioSync:unrecognized treatment: ") +
                                  c.treatment,
                              1))
            << c.treatment;
    }

    // A bonded pair that both play: after the rapid exchange the treatments
    // set the cycle and the slot length.
    ServerProcess server(0, kServerOffsetNs);
    auto left = loopbackDevice("client-l", 0), right = loopbackDevice("client-r", 0);
    left->assignedChannels({SpeakerChannel::Left});
    right->assignedChannels({SpeakerChannel::Right});
    auto serverDevice = loopbackDevice("server-0042", server.port());
    auto pair = std::make_shared<DeviceCluster>(ClusterType::Bonded, DeviceSet{left, right}, DeviceSet{left, right});
    TimeSyncClient &client = newClient();
    client.splitbenchHandler().cycleLengthObserver()->onNewTreatment("T2");
    client.splitbenchHandler().slotLengthObserver()->onNewTreatment("T1");
    client.run(left, serverDevice, {left, right}, pair, std::make_shared<TimeSynchronizer>(left, serverDevice), false);
    EXPECT_TRUE(os().waitForLog("rapidExchangeFinished=0, clients=2, slotsPerCycle=1, slotIndex=0, "
                                "highResolutionAudioSyncRequired=1",
                                10s))  // a bound for a loaded machine; it comes in well under a second
        << os().dumpLogs();
    client.stop();
    // The same pair with the local speaker muted is no high-resolution group.
    left->assignedChannels({SpeakerChannel::None});
    client.run(left, serverDevice, {left, right}, pair, std::make_shared<TimeSynchronizer>(left, serverDevice), false);
    EXPECT_TRUE(os().waitForLog("highResolutionAudioSyncRequired=0", 10s));
    client.stop();
    Vp::set(Vp::mwlbm, std::shared_ptr<SplitbenchManager>());
}

// One round trip gives the synchroniser no estimate: a slot that ends
// after one reports nothing (a busy machine ends slots so), and the first
// estimate the manager gets is the one of the next slot.
TEST_F(TimeSyncClientTest, ASlotWithOneRoundTripReportsNoEstimate) {
    FirstAnswerThenSilentServer server(kServerOffsetNs);
    start();
    auto local = loopbackDevice("client-1", 0), serverDevice = loopbackDevice("server-0042", server.port());
    TimeSyncClient &client = newClient();
    client.run(local, serverDevice, {}, nullptr, std::make_shared<TimeSynchronizer>(local, serverDevice), false);
    ASSERT_TRUE(os().waitForLog("TimeSyncClient:clientThread:time1=", 10s)) << os().dumpLogs();
    // Past the statistics log's due time, every slot's end is logged: the
    // first one logged ended with that one round trip, or after it with none.
    const auto slotEnds = [&] { return os().countLogged("TimeSyncClient:clientThread:total"); };
    const auto endsBefore = slotEnds();
    os().bootClock().advance(24h);
    ASSERT_TRUE(eventually([&] { return slotEnds() > endsBefore; }, 10s)) << os().dumpLogs();
    EXPECT_EQ(0u, manager_->skewCount()) << "an estimate of one round trip was reported";
    server.answerAll();
    ASSERT_TRUE(eventually([&] { return manager_->skewCount() > 0; }, 20s)) << os().dumpLogs();
    {
        std::lock_guard<std::mutex> lock(manager_->mutex);
        for (double skew : manager_->skews) {
            EXPECT_TRUE(std::isfinite(skew)) << skew;
            // A reply is taken only within the client's 1 s receive limit,
            // so an estimate is off by at most half of that.
            EXPECT_NEAR(skew, double(kServerOffsetNs - kClientOffsetNs), 0.5e9);
        }
    }
    client.stop();
}

TEST_F(TimeSyncClientTest, HighResolutionMaintenanceUsesTheTreatments) {
    start("-1:-1:-1:20");  // the rapid exchange ends after twenty round trips
    auto experiments = std::make_shared<SplitbenchManager>();
    Vp::set(Vp::mwlbm, experiments);
    ServerProcess server(0, kServerOffsetNs);
    auto left = loopbackDevice("client-l", 0), right = loopbackDevice("client-r", 0);
    left->assignedChannels({SpeakerChannel::Left});
    right->assignedChannels({SpeakerChannel::Right});
    auto serverDevice = loopbackDevice("server-0042", server.port());
    auto pair = std::make_shared<DeviceCluster>(ClusterType::Bonded, DeviceSet{left, right}, DeviceSet{left, right});
    TimeSyncClient &client = newClient();
    client.splitbenchHandler().cycleLengthObserver()->onNewTreatment("T2");
    client.splitbenchHandler().slotLengthObserver()->onNewTreatment("T1");
    client.run(left, serverDevice, {left, right}, pair, std::make_shared<TimeSynchronizer>(left, serverDevice), false);
    EXPECT_TRUE(os().waitForLog("rapidExchangeFinished=1, clients=2, slotsPerCycle=3, slotIndex=0, "
                                "highResolutionAudioSyncRequired=1, slotLengthMs=5000",
                                5s))
        << os().dumpLogs();
    client.stop();
    Vp::set(Vp::mwlbm, std::shared_ptr<SplitbenchManager>());
}

}  // namespace
}  // namespace Oxad

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], Oxad::kServerFlag) == 0)
        return Oxad::runServer(atoi(argv[2]), strtoll(argv[3], nullptr, 10), atoi(argv[4]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
