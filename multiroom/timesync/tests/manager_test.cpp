/*
 * Drives a TimeSyncManager through elections, convergence reports, network loss, playback offers
 * and cache restores, and checks the outcome through its getters and through the logs, metrics and
 * published estimates that the test OS interface records. The fixture builds an engine runtime,
 * registers a fake cluster manager and the manager in Vp, and then tests elect among devices
 * placed on loopback. Peers mostly point at a UDP socket that never replies, so tests inject the
 * convergence states by hand. One test uses a real serving engine instead: this same binary
 * started again with a special first argument, which main must recognise before GoogleTest takes
 * over.
 */
#include <arpa/inet.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "oxad/BootTimeClock.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/KeyValueSettings.h"
#include "oxad/TimeSyncCacher.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/TimeSyncManager.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

namespace Oxad {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;
using State = TimeSyncState;

// The two offsets are 5000 s apart (7000 s less 2000 s, or 5e12 ns), while the cross-process test
// accepts an error of 1 ms. A client still running on its own clock therefore cannot pass by
// chance.
constexpr int64_t kServerOffsetNs = 7000000000000LL;
constexpr int64_t kClientOffsetNs = 2000000000000LL;
// Keeps the rapid exchange going for the whole test: a finished one would
// move the next slot up to fifteen seconds away.
constexpr const char *kLongRapidExchange = "-1:-1:-1:100000000";

// Stands in for the cluster side of the engine: it hands out the device and cluster a test assigns
// and counts the calls the manager makes back.
class FakeClusterManager : public DeviceClusterManager {
public:
    std::shared_ptr<Device> localDevice() override { return local; }
    std::shared_ptr<DeviceCluster> activeCluster() override { return active; }
    // No test here assigns a cluster, so the manager sees a null cluster of size 0. The
    // ClusterSize of 2 expected in the moved-backwards test therefore comes from the elected
    // members, not from this method.
    int activeClusterSize() override { return active ? int(active->devices().size()) : 0; }
    void sendTimeToPlayabilityMetric() override { ++playabilityMetrics; }
    void reportReadyToJoin() override { ++readyToJoin; }

    std::shared_ptr<Device> local;
    std::shared_ptr<DeviceCluster> active;
    // The counters are atomic so that a test can read them while a report arrives on another
    // thread.
    std::atomic<int> playabilityMetrics{0};
    std::atomic<int> readyToJoin{0};
};

// Keeps the skew of every callback in order of arrival and ignores time and drift. The mutex
// covers callbacks that arrive while the test thread is reading.
class RecordingListener : public TimeSyncManager::EventListener {
public:
    void onNewSkewAndDrift(int64_t time, double skew, double drift) override {
        std::lock_guard<std::mutex> lock(mutex);
        skews.push_back(skew);
    }
    // Returns a snapshot taken under the lock, so callers can look at the last element without
    // racing a callback that grows the vector.
    std::vector<double> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return skews;
    }
    std::mutex mutex;
    std::vector<double> skews;
};

// Changes the given device in place and returns the same pointer, so that calls can be chained.
// The address is passed in host byte order here, whereas the socket code below converts it with
// htonl.
std::shared_ptr<Device> onLoopback(std::shared_ptr<Device> d, int port, uint8_t timeSyncScore) {
    d->address(INADDR_LOOPBACK);
    d->timeSyncPort(port);
    d->timeSyncDriftTolerance(100);
    d->timeSyncServerScore(timeSyncScore);
    return d;
}

// The local device is the highest audio-source scorer, so it is set aside
// and the election runs among the peers.
std::shared_ptr<Device> localDevice(const std::string &id, int port = 0) {
    // The time sync score of 0 and the audio source score of 100 work together: the second sets
    // this device aside, so a peer wins even with a score of 1.
    auto d = onLoopback(std::make_shared<LocalDevice>(id), port, 0);
    d->audioSourceDeviceScore(100);
    return d;
}

std::shared_ptr<Device> peer(const std::string &id, int port, uint8_t score) {
    return onLoopback(std::make_shared<Device>(id), port, score);
}

// Makes a self-signed certificate, valid for an hour from now, in which the serial is what the
// tests tell apart. The key is new on each call, so two certificates differ in more than the
// serial.
std::shared_ptr<X509> certificate(long serial) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    // The certificate takes its own reference to the key, so the key pointer may release its
    // reference on return.
    X509_set_pubkey(cert.get(), key.get());
    // Signing comes last because the signature covers the serial, the validity and the public key
    // set above.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return cert;
}

// A UDP socket on loopback that never answers: a peer whose server is
// silent, so that its client reports nothing on its own.
class MuteServer {
public:
    MuteServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is still zero, which asks the kernel to choose a free one; getsockname
        // then reads the choice back into the same structure.
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~MuteServer() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Binds a socket just to learn a free port number. The number is read before the probe's
// destructor closes the socket, so by the time the caller has it the serving engine can bind the
// port itself.
int freeUdpPort() {
    MuteServer probe;
    return probe.port();
}

// A second engine in a process of its own, with its own clock, whose
// manager elects its own device and so serves time on `port`. The process is
// made by exec, never a bare fork of this test: a fork would copy locks that
// the test's own threads hold at that instant, and the engine's threads
// could wait on them for ever.
const char kServingEngineFlag[] = "--serving-engine";

// Body of the child process. It returns 1 when the election does not choose its own device and 2
// when the server does not start listening in time; on success it never returns and the parent
// kills it. An early return ends the process, which closes the pipe and lets the parent's read
// finish without a byte.
int runServingEngine(const std::string &id, int port, int64_t offsetNs, int readyFd) {
    test::EngineRuntime runtime(false);
    runtime.os().setLocalClock(offsetNs, 0.0);
    auto clusters = std::make_shared<FakeClusterManager>();
    // The score of 200 wins because the other member is set aside, so this engine ends up serving
    // on the given port.
    auto self = onLoopback(std::make_shared<LocalDevice>(id), port, 200);
    auto other = peer("client-1", 0, 0);
    other->audioSourceDeviceScore(100);  // set aside: the election is among the rest
    clusters->local = self;
    Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
    auto manager = std::make_shared<TimeSyncManager>(port);
    Vp::set(Vp::mtsm, manager);
    manager->onInitializationComplete();
    if (manager->onDomainMembersChanged(self, {self, other}, false, nullptr) != self) return 1;
    if (!runtime.os().waitForLog("TimeSyncServer:serverThread:reason=listening")) return 2;
    // The byte goes out only after the listening line was logged, so the parent does not start a
    // client against a port nobody serves yet.
    char byte = 1;
    (void)!write(readyFd, &byte, 1);
    // Returning would destroy the runtime and the manager, and with them the server the client is
    // talking to.
    for (;;) pause();
}

// Owns the child process that runs runServingEngine. The constructor blocks until the child
// reports that it is listening, or until it exits.
class ServingEngine {
public:
    ServingEngine(const std::string &id, int port, int64_t offsetNs) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        // The child gets five arguments, which with the program name make the argc of 6 that main
        // checks for. The last one is the number of the pipe's write end, which has to stay open
        // across exec; the child closes the read end, which it does not need.
        child_ = std::make_unique<port::testing::Child>(port::testing::spawnSelf(
            {kServingEngineFlag, id, std::to_string(port), std::to_string(offsetNs), std::to_string(ready[1])},
            [&] { close(ready[0]); }));
        // The parent's copy of the write end must be closed before the read. While it is open, a
        // child that dies without writing would leave the read blocked instead of returning 0.
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the serving engine did not start";
        close(ready[0]);
    }
    // Signal 9 is used because the child sits in an endless pause loop and has no orderly way out.
    ~ServingEngine() { child_->kill(9); }

private:
    std::unique_ptr<port::testing::Child> child_;
};

// Holds one engine runtime and, one after another, the managers that run in it. A test calls
// start() first; os() and manager_ are null pointers behind the scenes until then.
class TimeSyncManagerTest : public port::testing::PortRootTest {
protected:
    // The property is written before the runtime and the manager exist, so that the override is
    // already there when the client's settings are read.
    void start(const std::string &roundRobin = "") {
        if (!roundRobin.empty()) property_set("persist.corvane.oxad.round_robin", roundRobin.c_str());
        runtime_ = std::make_unique<test::EngineRuntime>(false);
        os().setLocalClock(kClientOffsetNs, 0.0);
        Vp::set(Vp::mkvs,
                std::make_shared<KeyValueSettings>(os().getWritableSettingsDirectory() + KeyValueSettings::kFileName));
        clusters_ = std::make_shared<FakeClusterManager>();
        clusters_->local = local_;
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters_);
        newManager();
    }
    // Imitates a restart of the manager alone. Both references to the old one are dropped before
    // the new one is built, so the two do not overlap. The runtime stays, and so do its logs,
    // metrics, settings and cache file; tests that call this more than once must compare counts
    // with an earlier value.
    void newManager() {
        Vp::set(Vp::mtsm, std::shared_ptr<TimeSyncManager>());
        manager_.reset();
        manager_ = std::make_shared<TimeSyncManager>(0);
        Vp::set(Vp::mtsm, manager_);
        manager_->onInitializationComplete();
    }
    // The manager goes before the runtime, whose OS interface it uses while it lives.
    void TearDown() override {
        Vp::set(Vp::mtsm, std::shared_ptr<TimeSyncManager>());
        manager_.reset();
        runtime_.reset();
        PortRootTest::TearDown();
    }
    test::TestOSInterface &os() { return runtime_->os(); }
    size_t listening() { return os().countLogged("TimeSyncServer:serverThread:reason=listening"); }
    // Elects among `members` and, when that starts the local server, waits
    // until it listens: its reports (fully converged, the identity clock)
    // have come in by then.
    std::shared_ptr<Device> elect(const std::set<std::shared_ptr<Device>> &members, bool maybeMoreDevicesJoined = false,
                                  std::shared_ptr<Device> forced = nullptr) {
        // Logs pile up over the whole test, so the count is taken before the election; otherwise
        // the listening line of an earlier server would end the wait at once.
        const size_t before = listening();
        std::shared_ptr<Device> elected = manager_->onDomainMembersChanged(local_, members, maybeMoreDevicesJoined, forced);
        // A new serving line means this election started the local server. servingLines_ holds the
        // number already seen and is not lowered by clearLogs(), so after clearing the logs the
        // tests call onDomainMembersChanged directly instead of this helper.
        if (os().countLogged("reason=deviceIsTimeSyncServer") > servingLines_) {
            servingLines_ = os().countLogged("reason=deviceIsTimeSyncServer");
            EXPECT_TRUE(eventually([&] { return listening() > before; }, 3s)) << os().dumpLogs();
        }
        return elected;
    }
    std::vector<std::string> activationReasons() {
        std::vector<std::string> out;
        // Metrics come in the order they were recorded, so back() on the result is the latest
        // activation. The at() call throws if an activation lacks a Reason.
        for (const auto &m : os().metricsNamed("TimeMasterActivated")) out.push_back(m.dimensions.at("Reason"));
        return out;
    }
    // Elects `server` (a peer on a silent socket), sets both sessions'
    // states and activates it.
    void activatePeer(const std::shared_ptr<Device> &server) {
        // Only the peer's state is reported below, because elect has already waited for the local
        // server to be fully converged. Afterwards the peer is active and nothing is pending. A
        // failed ASSERT leaves this helper but not the calling test.
        ASSERT_EQ(elect({local_, server}), server);
        manager_->onTimeSyncStateChange(State::FullyConverged, server->uniqueId());
        ASSERT_EQ(manager_->onOkayToSwitchTimeSyncServer(), server->uniqueId());
    }

    // Created with the fixture, before start(), so a test can use it in member sets and change its
    // properties between managers.
    std::shared_ptr<Device> local_ = localDevice("client-1");
    std::unique_ptr<test::EngineRuntime> runtime_;
    std::shared_ptr<FakeClusterManager> clusters_;
    std::shared_ptr<TimeSyncManager> manager_;
    size_t servingLines_ = 0;
};

// A first election has two results: the local device becomes active straight away, and the winning
// peer is only pending until a switch is allowed. Both peers can share one silent port, since only
// the winner, 9 against 5, is contacted.
TEST_F(TimeSyncManagerTest, FirstElectionServesItselfThenPendsTheElectedPeer) {
    start();
    MuteServer silent;
    auto low = peer("peer-low", silent.port(), 5), high = peer("peer-high", silent.port(), 9);
    high->deviceInfoDigest("digest-high");
    RecordingListener listener;
    manager_->addEventListener(&listener);
    EXPECT_EQ(listener.copy(), std::vector<double>{0.0}) << "the current estimate at once, zeros before any";

    EXPECT_EQ(elect({local_, low, high}), high);
    EXPECT_TRUE(os().logged(
        "TimeSyncManager:onDomainMembersChanged:no active TSS yet, initialize local device as TSS", 3));
    EXPECT_TRUE(os().logged("TimeSyncManager:onDomainMembersChanged:reason=deviceIsTimeSyncServer", 3));
    EXPECT_TRUE(os().logged("TimeSyncManager:onDomainMembersChanged:reason=deviceIsTimeSyncClient,TSS=", 3));
    EXPECT_TRUE(os().logged("TimeSyncManager:activatePendingTimeSyncServerLocked:reason=FirstTimeMaster,"));
    EXPECT_EQ(manager_->activeTimeSyncServerId(), "client-1");
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "peer-high");
    EXPECT_EQ(manager_->pendingTimeSyncServerDigest(), "digest-high");
    EXPECT_EQ(manager_->lastTSSDigest(), "digest-high");
    // The last server is the one elected, not the one active: it already names peer-high while
    // client-1 still serves.
    EXPECT_EQ(manager_->getLastTssState(), std::make_pair(std::string("peer-high"), State::NotConverged));
    EXPECT_TRUE(os().metricsNamed("TimeMasterActivated").empty()) << "the first server is activated silently";
    EXPECT_TRUE(os().metricsNamed("UnexpectedPendingElectedMismatch").empty());
    EXPECT_TRUE(os().metricsNamed("SynchronizerElectedMismatch").empty());
    // The first activation publishes the identity clock; the pending session nothing.
    auto published = os().publishedEstimates();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().skew, 0.0);
    // The same election again changes nothing.
    EXPECT_EQ(manager_->onDomainMembersChanged(local_, {local_, low, high}, false, nullptr), high);
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "peer-high");
    // A pending server that stays unconverged is kept pending.
    EXPECT_EQ(manager_->onOkayToSwitchTimeSyncServer(), "client-1");
    auto selected = os().metricsNamed("CachedTimeSyncReferenceSelected");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].source, "TimeSyncCache");
    EXPECT_EQ(selected[0].dimensions.at("Method"), "onOkayToSwitchTimeMaster");
    EXPECT_EQ(selected[0].dimensions.at("CacheRestoreState"), "RestoreInactive");
    // The listener lives on this test's stack while the manager lives until TearDown, so it has to
    // be unregistered before the test returns.
    manager_->removeEventListener(&listener);
}

// An address of 0 and an empty member set are both turned away with nullptr before the local
// device is made a server, which is why no active id exists afterwards.
TEST_F(TimeSyncManagerTest, NoAddressOrNoMembersStopsEverything) {
    start();
    auto addressless = localDevice("client-1");
    addressless->address(0);
    EXPECT_EQ(manager_->onDomainMembersChanged(addressless, {addressless}, false, nullptr), nullptr);
    EXPECT_EQ(manager_->onDomainMembersChanged(local_, {}, false, nullptr), nullptr);
    EXPECT_TRUE(os().logged("TimeSyncManager:onDomainMembersChanged:reason=noDevices", 2));
    EXPECT_EQ(manager_->onOkayToSwitchTimeSyncServer(), "");
    EXPECT_TRUE(os().logged("TimeSyncManager:onOkayToSwitchTimeSyncServer:no time sync server", 1));
    EXPECT_EQ(manager_->getLastTssState(), std::make_pair(std::string(), State::NotConverged));
}

TEST_F(TimeSyncManagerTest, ForcedServerIsTakenWithoutElection) {
    start();
    MuteServer silent;
    auto strong = peer("peer-strong", silent.port(), 9), weak = peer("peer-weak", silent.port(), 1);
    // The local device forced: it serves although a peer scores higher.
    EXPECT_EQ(elect({local_, strong, weak}, false, local_), local_);
    EXPECT_EQ(manager_->activeTimeSyncServerId(), "client-1");
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "");
    EXPECT_FALSE(os().logged("no active TSS yet"));
    EXPECT_EQ(manager_->getLastTssState(), std::make_pair(std::string("client-1"), State::FullyConverged));
    // A weak peer forced: it becomes the pending server.
    EXPECT_EQ(manager_->onDomainMembersChanged(local_, {local_, strong, weak}, false, weak), weak);
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "peer-weak");
    EXPECT_TRUE(os().logged("reason=deviceIsTimeSyncClient,TSS=", 3));
    // A forced choice that differs from the election's winner must not be counted as a mismatch.
    for (const char *name : {"UnexpectedPendingElectedMismatch", "UnexpectedActiveElectedMismatch",
                             "SynchronizerElectedMismatch"}) {
        EXPECT_TRUE(os().metricsNamed(name).empty()) << name;
    }
}

// Which server playback may switch to, from the two sessions' states.
TEST_F(TimeSyncManagerTest, SwitchDecisionByConvergedStates) {
    struct Case {
        State active;
        State pending;
        bool maybeMoreDevicesJoined;
        const char *reason;  // empty: the pending server stays pending
    };
    // The first four rows switch and the last three do not. The extra-devices flag lowers the bar:
    // with a fully converged active server, a mostly converged pending one is taken when it is
    // set. It does not help a pending server that has not converged at all, as the last two rows
    // show. Two unconverged servers do switch, in favour of the pending one.
    const Case cases[] = {
        {State::FullyConverged, State::FullyConverged, false, "PendingTimeMasterFullyConverged"},
        {State::NotConverged, State::NotConverged, false, "ActiveTimeMasterNotConverged"},
        {State::MostlyConverged, State::PartiallyConverged, false, "BothTimeMastersPartiallyConverged"},
        {State::FullyConverged, State::MostlyConverged, true, "MaybeMoreDevicesJoined"},
        {State::FullyConverged, State::PartiallyConverged, false, ""},
        {State::PartiallyConverged, State::NotConverged, true, ""},
        {State::FullyConverged, State::NotConverged, true, ""},
    };
    start();
    MuteServer silent;
    auto server = peer("peer-9", silent.port(), 9);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("active ") + std::to_string(int(c.active)) + ", pending " +
                     std::to_string(int(c.pending)) + ", reason " + c.reason);
        // A fresh manager for each row keeps the sessions and states of the row before from
        // leaking in. The metrics are not reset with it, hence the count taken next.
        newManager();
        const size_t activationsBefore = activationReasons().size();
        ASSERT_EQ(elect({local_, server}, c.maybeMoreDevicesJoined), server);
        // The states are injected after elect has returned. The local server's own report of full
        // convergence has come in by then and cannot overwrite the value set here.
        manager_->onTimeSyncStateChange(c.active, "client-1");
        manager_->onTimeSyncStateChange(c.pending, "peer-9");
        const std::string expected = *c.reason ? "peer-9" : "client-1";
        EXPECT_EQ(manager_->onOkayToSwitchTimeSyncServer(), expected);
        auto reasons = activationReasons();
        // Tests the first character, so an empty reason selects the branch in which nothing
        // switches.
        if (*c.reason) {
            ASSERT_EQ(reasons.size(), activationsBefore + 1);
            EXPECT_EQ(reasons.back(), c.reason);
            auto m = os().metricsNamed("TimeMasterActivated").back();
            EXPECT_EQ(m.source, "TimeSyncFlywheeling");
            EXPECT_EQ(m.dimensions.at("PendingTSSSyncState"), std::to_string(int(c.pending)));
            EXPECT_EQ(m.dimensions.at("ActiveTSSSyncState"), std::to_string(int(c.active)));
            // Exactly one is right although metrics pile up over the rows, because each reason
            // occurs in just one row. A second row with the same reason would need a count taken
            // beforehand.
            EXPECT_EQ(os().metricsNamed(std::string("TimeMasterActivated_") + c.reason).size(), 1u);
            EXPECT_EQ(manager_->pendingTimeSyncServerId(), "");
            // After a switch the platform is told the time is synchronized unless the new server
            // is unconverged, so only the second row expects false.
            EXPECT_EQ(os().timeSynchronizedReports().back(), c.pending != State::NotConverged);
        } else {
            EXPECT_EQ(reasons.size(), activationsBefore);
            EXPECT_EQ(manager_->pendingTimeSyncServerId(), "peer-9");
        }
    }
}

TEST_F(TimeSyncManagerTest, StateReportsReachTheClusterManager) {
    start();
    MuteServer silent;
    auto server = peer("peer-9", silent.port(), 9);
    ASSERT_EQ(elect({local_, server}), server);
    // The local server's reports during elect may have been counted already, so the checks below
    // are relative to this value.
    const int before = clusters_->playabilityMetrics.load();
    manager_->onTimeSyncStateChange(State::NotConverged, "peer-9");
    EXPECT_EQ(clusters_->playabilityMetrics.load(), before);
    manager_->onTimeSyncStateChange(State::MostlyConverged, "peer-9");
    EXPECT_EQ(clusters_->playabilityMetrics.load(), before + 1);
    // Checked without a baseline: the local server's own convergence must not announce readiness
    // to join, only that of the elected peer.
    EXPECT_EQ(clusters_->readyToJoin.load(), 1);
    EXPECT_EQ(manager_->getLastTssState(), std::make_pair(std::string("peer-9"), State::MostlyConverged));
    // A report for a server that is neither active nor pending changes nothing.
    manager_->onTimeSyncStateChange(State::PartiallyConverged, "someone-else");
    EXPECT_EQ(manager_->getLastTssState(), std::make_pair(std::string("peer-9"), State::MostlyConverged));
}

TEST_F(TimeSyncManagerTest, NetworkLossSuspendAndCertificatesDecideANewSession) {
    start();
    MuteServer silent;
    auto server = peer("peer-9", silent.port(), 9);
    // The serial 42 shows up in the log as 0x2a, and the later 43 as 0x2b.
    server->controlPlaneCertificate(certificate(42));
    activatePeer(server);
    const std::set<std::shared_ptr<Device>> members{local_, server};

    // A short loss: the same server again changes nothing.
    manager_->onNetworkConnectionLost();
    EXPECT_TRUE(os().logged("TimeSyncManager:onNetworkConnectionLost:stopping time sync", 3));
    EXPECT_EQ(manager_->onDomainMembersChanged(local_, members, false, nullptr), server);
    EXPECT_FALSE(os().logged("network loss for more than"));
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "");

    // A long loss with the same certificate: the running session is kept.
    manager_->onNetworkConnectionLost();
    // The limit is 60 seconds and the boot clock is moved by hand, so 61 s passes it without any
    // real waiting.
    os().bootClock().advance(61s);
    EXPECT_EQ(manager_->onDomainMembersChanged(local_, members, false, nullptr), server);
    EXPECT_TRUE(os().logged(
        "TimeSyncManager:onDomainMembersChanged:network loss for more than 60 seconds, reset last TSS", 3));
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "");
    EXPECT_FALSE(os().logged("Create new time session"));

    // A long loss after which the server shows another certificate: a new
    // session with the same server, switched to once it converges.
    server->controlPlaneCertificate(certificate(43));
    manager_->onNetworkConnectionLost();
    os().bootClock().advance(61s);
    EXPECT_EQ(manager_->onDomainMembersChanged(local_, members, false, nullptr), server);
    // The strings are compared with the log as it is written, run-together words included, so the
    // expectation has to change along with the message.
    EXPECT_TRUE(os().logged("TimeSyncManager:onDomainMembersChanged:Create new time session becauseeither device "
                            "went into STR, or TSS control plane certs don't match; forceRestartTimeSyncClient=0, "
                            "oldSerial=0x2a, newSerial=0x2b",
                            3))
        << os().dumpLogs();
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "peer-9");
    // Partial convergence is enough here because both sessions have the same server. In the table
    // of SwitchDecisionByConvergedStates a partially converged pending server does not replace a
    // fully converged active one.
    manager_->onTimeSyncStateChange(State::PartiallyConverged, "peer-9");
    EXPECT_EQ(manager_->onOkayToSwitchTimeSyncServer(), "peer-9");
    EXPECT_EQ(activationReasons().back(), "PotentialOneMasterForTwoSessions");

    // More than a minute in suspend-to-RAM forces a new session too.
    const int64_t nowMs = BootTimeClock::now().time_since_epoch().count() / 1000000;
    KeyValueSettings::saveSetting("enteringSTRTimeSinceEpoch", std::to_string(nowMs - 61000));
    // The previous step logged similar lines; without clearing them the checks below could match
    // those.
    os().clearLogs();
    EXPECT_EQ(manager_->onDomainMembersChanged(local_, members, false, nullptr), server);
    EXPECT_TRUE(os().logged("TimeSyncManager:onDomainMembersChanged:Found STR timestamp in KVSettings; strMs=", 3));
    EXPECT_TRUE(os().logged("Device has been in STR for more than 60 seconds; force restart time sync", 3));
    // Both serials are 0x2b, so the certificates give no cause for a new session and the suspend
    // flag alone does.
    EXPECT_TRUE(os().logged("forceRestartTimeSyncClient=1, oldSerial=0x2b, newSerial=0x2b", 3));
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "peer-9");
    std::string unused;
    EXPECT_FALSE(KeyValueSettings::getSetting("enteringSTRTimeSinceEpoch", &unused)) << "read once";
    os().clearLogs();
    EXPECT_EQ(manager_->onDomainMembersChanged(local_, members, false, nullptr), server);
    EXPECT_TRUE(os().logged("No indication of STR entrance in KVSettings", 3));
}

// When the active server's clock jumps back, a second session to the same server is opened beside
// the first. The server id then no longer tells the two apart, and the offered time decides
// between them.
TEST_F(TimeSyncManagerTest, ServerTimeMovingBackwardsOpensASecondSession) {
    start();
    MuteServer silent;
    auto server = peer("peer-9", silent.port(), 9);
    activatePeer(server);
    // Set before the report because the metric carries the playing state at that moment.
    local_->isPlaying(true);
    manager_->onServerTimeMovedBackwards();
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "peer-9");
    EXPECT_EQ(os().metricsNamed("OneMasterForTwoSessions_2").size(), 1u);
    auto counted = os().metricsNamed("OneMasterForTwoSessions");
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(counted[0].dimensions.at("IsPlaying"), "1");
    EXPECT_EQ(counted[0].dimensions.at("ClusterSize"), "2");
    EXPECT_EQ(counted[0].dimensions.at("IsTimeMasterInActiveCluster"), "0");
    // A second report while the second session is pending changes nothing.
    manager_->onServerTimeMovedBackwards();
    EXPECT_EQ(os().metricsNamed("OneMasterForTwoSessions").size(), 1u);

    // Playback offers naming the server of both sessions. One close to the
    // active session's clock goes on with that session.
    const int64_t now = os().currentCommonTimeNs();
    TimeSyncManager::TSSInfo info = manager_->selectTimeSyncServer("peer-9", now, "", 0);
    EXPECT_EQ(info.status, TimeSyncManager::TSSInfo::kUsable);
    EXPECT_EQ(info.uniqueId, "peer-9");
    EXPECT_EQ(info.commonTimeNs, now);
    EXPECT_TRUE(os().logged("TimeSyncManager:useTimeSyncServer:oneServerForTwoSessions:continuingActiveSession,", 3));
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "peer-9");
    // One far from it takes the pending session, whose time then lies far
    // from the local clock.
    const int64_t early = 1000000000;
    info = manager_->selectTimeSyncServer("peer-9", early, "", 0);
    EXPECT_TRUE(os().logged("TimeSyncManager:useTimeSyncServer:oneServerForTwoSessions:usingPendingSession,", 3));
    EXPECT_EQ(activationReasons().back(), "UseTimeMaster");
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "");
    // A divergent result still names the server that was chosen; callers have to look at the
    // status and not just at the id.
    EXPECT_EQ(info.status, TimeSyncManager::TSSInfo::kDivergent);
    EXPECT_EQ(info.uniqueId, "peer-9");
}

TEST_F(TimeSyncManagerTest, PlaybackOffersAreCheckedAgainstBothServers) {
    start();
    MuteServer silent;
    auto server = peer("peer-9", silent.port(), 9);
    ASSERT_EQ(elect({local_, server}), server);
    // Read once, and the offers below are built from it. The extra half second in the 31.5 s offer
    // leaves room for time passing before the check, so the difference still truncates to 31.
    const int64_t now = os().currentCommonTimeNs();
    struct Case {
        const char *activeId;
        int64_t activeTime;
        const char *pendingId;
        int64_t pendingTime;
        int32_t status;
        const char *chosen;
    };
    // The active server of the offer is tried first and the pending one after it: in the last row
    // the first is unknown and the second is usable, being 1 s away. The active and pending
    // servers of the manager stay as they are through all four rows.
    const Case cases[] = {
        {"stranger", now, "", 0, TimeSyncManager::TSSInfo::kUnknownServer, ""},
        {"", now, "", 0, TimeSyncManager::TSSInfo::kUnknownServer, ""},
        {"client-1", now + 31500000000LL, "", 0, TimeSyncManager::TSSInfo::kDivergent, "client-1"},
        {"stranger", now, "client-1", now + 1000000000LL, TimeSyncManager::TSSInfo::kUsable, "client-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.activeId) + "/" + c.pendingId);
        TimeSyncManager::TSSInfo info = manager_->selectTimeSyncServer(c.activeId, c.activeTime, c.pendingId, c.pendingTime);
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.uniqueId, c.chosen);
    }
    EXPECT_TRUE(os().logged("TimeSyncManager:checkDivergence:divergentPlayAtDelay TSS:", 2));
    EXPECT_TRUE(os().logged("delta_secs=31, isDivergent=1", 3));
    EXPECT_TRUE(os().logged("TimeSyncManager:mayUseTimeSyncServer:selected TSS:", 5));
    // The pending server named by a playback offer becomes the active one.
    TimeSyncManager::TSSInfo info = manager_->selectTimeSyncServer("peer-9", now, "", 0);
    EXPECT_EQ(info.status, TimeSyncManager::TSSInfo::kUsable);
    EXPECT_EQ(manager_->activeTimeSyncServerId(), "peer-9");
    EXPECT_EQ(activationReasons().back(), "UseTimeMaster");
    auto selected = os().metricsNamed("CachedTimeSyncReferenceSelected");
    ASSERT_FALSE(selected.empty());
    EXPECT_EQ(selected.back().dimensions.at("Method"), "useTimeMaster");
}

// Two engines on loopback: the client's manager switches to the peer once
// its estimate converges, publishes the peer's clock through the OS
// interface and keeps it in the cache, from which a restarted manager
// takes it up at once.
// The shared-memory service, and the device adapter's side of the common
// clock in a process of its own: each estimate the OS interface publishes
// is written into the clock that other processes read.
class CommonClockService {
public:
    // The order matters: the service must have its socket up before the publisher starts, and the
    // publisher must have said it is ready before estimates are sent to it.
    explicit CommonClockService(const std::string &socket) {
        // execl returns only when it fails, and the child then ends with 127, the shell's code for
        // a command that cannot be run.
        shmd_ = std::make_unique<port::testing::Child>([] {
            execl(SHMD_PATH, SHMD_PATH, nullptr);
            return 127;
        });
        EXPECT_TRUE(port::testing::waitForUnixSocket(socket));
        port::testing::Process::Options options;
        options.setEnv = {"SHMLIB_DISABLE_ONLOAD=1"};
        publisher_ = std::make_shared<port::testing::Process>(std::vector<std::string>{PROBE_PATH, "publish", "0"},
                                                              options);
        EXPECT_EQ(publisher_->waitLine("ready"), "ready");
    }
    ~CommonClockService() { shmd_->kill(15); }
    // What the OS interface's publication hook calls.
    std::function<void(long long, double, double)> publish() {
        // The hook captures the publisher itself and not this object, so it keeps the process
        // handle alive for as long as the hook is installed.
        std::shared_ptr<port::testing::Process> publisher = publisher_;
        return [publisher](long long time, double skew, double drift) {
            char line[96];
            // The skew is cut to whole nanoseconds, so 5e12 is sent as 5000000000000, while the
            // drift keeps nine decimals.
            std::snprintf(line, sizeof line, "%lld %lld %.9f", time, (long long)skew, drift);
            publisher->writeLine(line);
        };
    }
    // The skew a third process reads from the common clock.
    static double skewSeenElsewhere() {
        port::testing::ProgramResult shown = port::testing::runProgram(
            "/usr/bin/env", {"SHMLIB_DISABLE_ONLOAD=1", PROBE_PATH, "show", "0"});
        long long base = 0, skew = 0;
        double drift = 0;
        // Any failure reads as a skew of 0, which is 5000 s away from the expected value, so a
        // polling caller simply tries again.
        if (shown.code != 0 || std::sscanf(shown.output.c_str(), "%lld %lld %lf", &base, &skew, &drift) != 3) return 0;
        return double(skew);
    }

private:
    std::unique_ptr<port::testing::Child> shmd_;
    std::shared_ptr<port::testing::Process> publisher_;
};

// The serving engine and the common clock are up before the client starts, so its first requests
// find a listening server and its first estimates find a publisher once the hook is set.
TEST_F(TimeSyncManagerTest, SwitchesToThePeerAcrossProcessesAndRestoresFromCache) {
    const int port = freeUdpPort();
    ServingEngine engine("server-0042", port, kServerOffsetNs);
    CommonClockService commonClock(root_ + "/dev/socket/binder/kiln42.service.shm");
    start(kLongRapidExchange);
    os().setPublishHook(commonClock.publish());
    EXPECT_TRUE(os().logged("rapidExchangeSampleThreshold=100000000", 3)) << "the override reached the client";
    // The id and the port must be those given to the serving engine above, since this device is
    // the client's only description of it.
    auto server = peer("server-0042", port, 200);
    manager_->timeSyncThrottle(0, 0ms);  // no pause between requests
    RecordingListener listener;
    manager_->addEventListener(&listener);
    // Passing true lets the switch happen as soon as the peer is mostly converged, which is the
    // reason checked below.
    ASSERT_EQ(elect({local_, server}, true), server);
    const double trueSkew = double(kServerOffsetNs - kClientOffsetNs);
    // The call being polled is also the one that performs the switch, so the loop ends on the
    // first call that finds the peer converged enough.
    ASSERT_TRUE(eventually([&] { return manager_->onOkayToSwitchTimeSyncServer() == "server-0042"; }, 20s))
        << os().dumpLogs();
    EXPECT_EQ(activationReasons(), std::vector<std::string>{"MaybeMoreDevicesJoined"});
    EXPECT_EQ(os().metricsNamed("TimeMasterActivated").back().dimensions.at("ActiveTSSSyncState"), "3");
    EXPECT_TRUE(eventually([&] { return clusters_->readyToJoin.load() >= 1; }, 10s)) << "once mostly converged";
    // The peer's clock is the common clock now, for the platform and for listeners.
    ASSERT_TRUE(eventually([&] {
        // Common time less local time is the skew, so what remains after subtracting the true one
        // is the error of the estimate, allowed to be under 1 ms.
        const int64_t local = os().currentLocalTimeNs();
        return std::llabs(os().commonTimeFromLocalTimeNs(local) - local - int64_t(trueSkew)) < 1000000;
    }, 5s)) << os().dumpLogs();
    ASSERT_TRUE(eventually([&] {
        auto skews = listener.copy();
        return !skews.empty() && std::abs(skews.back() - trueSkew) < 1e6;
    }, 5s));
    manager_->removeEventListener(&listener);
    EXPECT_TRUE(eventually([&] { return std::abs(CommonClockService::skewSeenElsewhere() - trueSkew) < 1e6; }, 5s))
        << "the common clock of other processes";
    // The estimate is cached for the peer (never for the local server).
    const std::string cache = os().getWritableSettingsDirectory() + "tscache.json";
    ASSERT_TRUE(eventually([&] {
        // With -e, jq fails when the comparison is false, and it also fails on a missing or
        // incomplete file, so the loop waits until a cache for the peer has been written.
        auto r = port::testing::runProgram("/usr/bin/jq", {"-e", R"(.timeMasterId == "server-0042")", cache}, "", true);
        return r.code == 0;
    }, 5s));

    // A restarted engine takes the cached estimate up before any election.
    newManager();
    EXPECT_EQ(manager_->activeTimeSyncServerId(), "server-0042");
    EXPECT_EQ(activationReasons().back(), "PendingTimeMasterReadFromCache");
    const int64_t local = os().currentLocalTimeNs();
    EXPECT_NEAR(double(os().commonTimeFromLocalTimeNs(local) - local), trueSkew, 1e6);
    EXPECT_TRUE(eventually([&] { return std::abs(CommonClockService::skewSeenElsewhere() - trueSkew) < 1e6; }, 5s));
    // The runtime lives on until TearDown while commonClock ends with this scope, so the hook is
    // taken out first.
    os().setPublishHook(nullptr);
}

// The feature is read from the local device when a manager is initialized, which is why each
// change of it is followed by newManager().
TEST_F(TimeSyncManagerTest, KpiFeatureOfTheLocalDeviceForcesKpiMode) {
    start();
    Vp::set(Vp::mtsdc, std::make_shared<TimeSyncDebugConfig>());
    EXPECT_FALSE(TimeSyncDebugConfig::disableCache());
    local_->niceNameUtil(std::make_shared<NiceNameUtil>(std::map<std::string, std::string>{{"FORCE_KPI_MODE", "true"}}));
    newManager();
    EXPECT_TRUE(os().logged("TimeSyncManager:onInitializationComplete:Setting KPI mode based on NiceNameHack", 3));
    EXPECT_TRUE(TimeSyncDebugConfig::disableCache()) << "KPI mode runs without the cache";
    // A value other than true must switch the mode off again, not leave the earlier setting in
    // force.
    local_->niceNameUtil(std::make_shared<NiceNameUtil>(std::map<std::string, std::string>{{"FORCE_KPI_MODE", "no"}}));
    newManager();
    EXPECT_FALSE(TimeSyncDebugConfig::disableCache());
    // TearDown clears only the manager's own slot in Vp, so this test takes its config out itself.
    Vp::set(Vp::mtsdc, std::shared_ptr<TimeSyncDebugConfig>());
}

// A cache written before the local clock restarted gives only its drift,
// which the first election drops: the local device, serving first, is not
// the cached server.
TEST_F(TimeSyncManagerTest, DriftOnlyCacheIsDroppedWhenAnotherServerIsActivated) {
    start();
    // The cache is written with the local clock at an offset of 3000 s, and the clock is then set
    // back to 2000 s. To the next manager the entry seems to come from a later time than now,
    // which is how a restarted clock shows.
    os().setLocalClock(kClientOffsetNs + 1000000000000LL, 0.0);
    ASSERT_TRUE(TimeSyncCacher().writeCache("peer-9", State::FullyConverged, 5000000000, 1234.5, -3.25));
    os().setLocalClock(kClientOffsetNs, 0.0);
    newManager();
    EXPECT_TRUE(os().logged("Restored time sync drift only from cache. server=", 3));
    // With only the drift restored there is no usable estimate, so no server is activated, unlike
    // the full restore in the cross-process test.
    EXPECT_EQ(manager_->activeTimeSyncServerId(), "");
    EXPECT_TRUE(os().metricsNamed("TimeMasterActivated").empty());
    MuteServer silent;
    auto server = peer("peer-9", silent.port(), 9);
    ASSERT_EQ(elect({local_, server}), server);
    EXPECT_TRUE(os().logged("TimeSyncManager:void Oxad::TimeSyncManager::activatePendingTimeSyncServerLocked(const "
                            "string &):Time Sync Server has changed since reboot, so the cache is unusable.",
                            2));
    // The local server's identity clock is published, not the foreign drift.
    EXPECT_EQ(os().publishedEstimates().back().drift, 0.0);
}

TEST_F(TimeSyncManagerTest, ClearForgetsTheServers) {
    start();
    MuteServer silent;
    auto server = peer("peer-9", silent.port(), 9);
    ASSERT_EQ(elect({local_, server}), server);
    manager_->clear();
    EXPECT_TRUE(os().logged("TimeSyncManager:clear:clearing time sync server state", 3));
    EXPECT_EQ(manager_->activeTimeSyncServerId(), "");
    EXPECT_EQ(manager_->pendingTimeSyncServerId(), "");
    EXPECT_EQ(manager_->lastTSSDigest(), "");
    // The next election starts over from serving itself.
    os().clearLogs();
    // Calls the manager directly because the check needs only the log line, not a listening
    // server. The peer is returned even though the local device is activated first.
    ASSERT_EQ(manager_->onDomainMembersChanged(local_, {local_, server}, false, nullptr), server);
    EXPECT_TRUE(os().logged("no active TSS yet, initialize local device as TSS"));
}

}  // namespace
}  // namespace Oxad

int main(int argc, char **argv) {
    // The six are the program name, the flag, the id, the port, the clock offset and the pipe
    // descriptor, in the order ServingEngine passes them. The offset is parsed with strtoll since
    // 7e12 does not fit an int.
    if (argc == 6 && strcmp(argv[1], Oxad::kServingEngineFlag) == 0)
        return Oxad::runServingEngine(argv[2], atoi(argv[3]), strtoll(argv[4], nullptr, 10), atoi(argv[5]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
