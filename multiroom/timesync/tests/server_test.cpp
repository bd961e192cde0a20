/*
 * Runs a real time-sync server on a loopback UDP port and checks its replies, its reports to the
 * manager and the behavior of its wake lock. The fixture registers a recording manager and asks
 * for a free port, start() launches the server and waits for the port, and a client socket then
 * exchanges datagrams with it. The server works on threads of its own, so the tests synchronize on
 * replies, on log lines or by polling before they check a result. A reply is 16 bytes: the first
 * eight of the request, then the server's local time in big-endian order.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oxad/Device.h"
#include "oxad/TimeSyncManager.h"
#include "oxad/TimeSyncServer.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"

namespace Oxad {
namespace {

using port::testing::eventually;

// Stands in for the real manager and keeps what the server reports. The reports can arrive on a
// server thread while the test reads, so the two vectors may be touched only under mMutex.
class RecordingManager : public TimeSyncManager {
public:
    RecordingManager() : TimeSyncManager(0) {}
    void onTimeSyncStateChange(TimeSyncState state, const std::string &server) override {
        std::lock_guard<std::mutex> lock(mMutex);
        states.emplace_back(state, server);
    }
    void onNewSkewAndDriftAt(int64_t time, double skew, double drift) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // The time becomes a double so that one estimate can be compared as a whole with a single
        // vector.
        estimates.push_back({double(time), skew, drift});
    }
    void reportMostlyTimeSync() override { ++mostly; }

    std::mutex mMutex;
    std::vector<std::pair<TimeSyncState, std::string>> states;
    std::vector<std::vector<double>> estimates;
    std::atomic<int> mostly{0};
};

constexpr std::chrono::milliseconds kReplyBound{5000};

// A client socket on loopback.
class Client {
public:
    // The socket is neither bound nor connected: the first sendto() gives it a local port, and the
    // server's replies come back to that port.
    explicit Client(int port) : mFd(socket(AF_INET, SOCK_DGRAM, 0)) {
        mServer.sin_family = AF_INET;
        mServer.sin_port = htons(uint16_t(port));
        mServer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Client() { close(mFd); }
    void send(const std::vector<uint8_t> &bytes) {
        // A fatal assertion leaves only this helper, and the calling test runs on. An empty vector
        // is fine here: it goes out as a datagram of length 0.
        ASSERT_EQ(sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&mServer), sizeof(mServer)),
                  ssize_t(bytes.size()));
    }
    // The next reply, or empty when none came within the (scaled) bound.
    std::vector<uint8_t> receive() {
        pollfd p{mFd, POLLIN, 0};
        // A timeout (0) and a poll error (-1) both end as an empty vector, which the callers' size
        // checks then report.
        if (poll(&p, 1, int(port::testing::scaled(kReplyBound).count())) != 1) return {};
        // Larger than the 16 bytes expected, so that a reply that is too long shows in the size
        // instead of being cut to fit.
        std::vector<uint8_t> buffer(64);
        ssize_t n = recv(mFd, buffer.data(), buffer.size(), 0);
        buffer.resize(n < 0 ? 0 : size_t(n));
        return buffer;
    }

private:
    int mFd;
    sockaddr_in mServer{};
};

// Needs eight readable bytes at p. Collecting in an unsigned value keeps the shifts well defined
// when the top bit is set; bytes 0, 0, 0, 0, 0, 0, 1, 2 give 258.
int64_t bigEndian(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return int64_t(v);
}

class TimeSyncServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Puts local time 5e12 ns (5000 s) ahead of the monotonic clock. The Python test passes
        // the same number to its script, so the two must change together.
        os().setLocalClock(int64_t(5e12), 0.0);
        // Must come before run(): the server is never handed the manager directly and reports to
        // the one registered here.
        Vp::set(Vp::mtsm, std::static_pointer_cast<TimeSyncManager>(manager_));
        device_->timeSyncPort(0);  // the system picks a free port
    }
    void TearDown() override {
        // The server goes first, while its manager is still registered.
        server_.reset();
        Vp::set(Vp::mtsm, std::shared_ptr<TimeSyncManager>());
    }
    int start() {
        server_->run(device_);
        // The port stays 0 until the server has bound its socket, which may be after run()
        // returns. If that never happens, the expectation fails and start() returns 0.
        EXPECT_TRUE(eventually([&] { return server_->boundPort() != 0; }));
        return server_->boundPort();
    }

    // Declared first, so it is built before the manager, device and server and destroyed after
    // them.
    test::EngineRuntime runtime_;
    test::TestOSInterface &os() { return runtime_.os(); }
    std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
    std::shared_ptr<Device> device_ = std::make_shared<Device>("server-0001");
    std::unique_ptr<TimeSyncServer> server_ = std::make_unique<TimeSyncServer>();
};

TEST_F(TimeSyncServerTest, AnswersWithEchoAndBigEndianLocalTime) {
    Client client(start());
    // The port is known before the estimate and this line come.
    EXPECT_TRUE(os().waitForLog("TimeSyncServer:serverThread:reason=listening,port=" + std::to_string(server_->boundPort())));
    {
        std::lock_guard<std::mutex> lock(manager_->mMutex);
        // The log line awaited above is the signal that the reports are in. A server is its own
        // reference, so it is fully converged at once, with a skew and drift of zero.
        ASSERT_EQ(manager_->states.size(), 1u);
        EXPECT_EQ(manager_->states[0].first, TimeSyncState::FullyConverged);
        EXPECT_EQ(manager_->states[0].second, "server-0001");
        ASSERT_EQ(manager_->estimates.size(), 1u);
        EXPECT_EQ(manager_->estimates[0], (std::vector<double>{0, 0, 0}));
    }
    // The echo must be byte for byte, so the requests include zeros and bytes with the top bit
    // set, which text or sign handling would alter.
    const std::vector<uint8_t> requests[] = {
        {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0}, {0xff, 0xfe, 0, 0x80, 0x7f, 1, 0, 0xaa}};
    for (const auto &request : requests) {
        // Reading the clock before sending and after receiving brackets the moment at which the
        // server took its own time.
        int64_t before = os().currentLocalTimeNs();
        client.send(request);
        std::vector<uint8_t> reply = client.receive();
        int64_t after = os().currentLocalTimeNs();
        ASSERT_EQ(reply.size(), 16u);
        EXPECT_TRUE(std::equal(request.begin(), request.end(), reply.begin()));
        int64_t serverTime = bigEndian(reply.data() + 8);
        EXPECT_GE(serverTime, before);
        EXPECT_LE(serverTime, after);
    }
}

// A datagram too short for a request gets no answer: the server reads its
// socket in order, so the answer to a request sent right after it is the
// next datagram the client receives.
TEST_F(TimeSyncServerTest, DatagramsOfEveryLength) {
    Client client(start());
    const std::vector<uint8_t> witness(8, 0xee);
    // Lengths 0 to 7 are refused. From 8 up to 64 the reply keeps its 16 bytes and echoes just the
    // first eight, ignoring the rest.
    for (size_t length = 0; length <= 64; ++length) {
        std::vector<uint8_t> datagram(length);
        // Gives bytes 1, 38, 75 and so on, which cannot be confused with the witness's 0xee in the
        // echo.
        for (size_t i = 0; i < length; ++i) datagram[i] = uint8_t(i * 37 + 1);
        client.send(datagram);
        if (length < 8) {
            client.send(witness);
            std::vector<uint8_t> reply = client.receive();
            ASSERT_EQ(reply.size(), 16u) << length;
            EXPECT_TRUE(std::equal(witness.begin(), witness.end(), reply.begin())) << length << " bytes were answered";
            continue;
        }
        std::vector<uint8_t> reply = client.receive();
        ASSERT_EQ(reply.size(), 16u) << length;
        EXPECT_TRUE(std::equal(datagram.begin(), datagram.begin() + 8, reply.begin())) << length;
    }
    EXPECT_EQ(os().countLogged("TimeSyncServer:serverThread:failedToReadOrInvalidRequest"), 8u);
    // An empty datagram is a successful read of length 0, not a socket error, hence "Success".
    EXPECT_TRUE(os().logged("failedToReadOrInvalidRequest,error=Success,len=0,client=", 1));
}

// An independent client: Python's own socket and struct modules.
TEST_F(TimeSyncServerTest, PythonClientSeesEchoAndServerTime) {
    int port = start();
    // The script packs its request little-endian but unpacks the server's time big-endian: the
    // echo is opaque to the server, and only the second half has a byte order of its own. The
    // eight short datagrams go first, so an answer to one of them would be taken for the first
    // real reply and fail the echo check.
    const char *script = R"PY(
import socket, struct, sys, time
port, offset = int(sys.argv[1]), int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(float(sys.argv[3]))
for n in range(8):
    s.sendto(b"\x5a" * n, ("127.0.0.1", port))
for i in range(20):
    sent = struct.pack("<q", time.monotonic_ns() + i)
    before = time.monotonic_ns() + offset
    s.sendto(sent, ("127.0.0.1", port))
    data, _ = s.recvfrom(64)
    after = time.monotonic_ns() + offset
    assert len(data) == 16, len(data)
    assert data[:8] == sent, (data[:8], sent)
    (server,) = struct.unpack(">q", data[8:])
    assert before <= server <= after, (before, server, after)
print("ok")
)PY";
    // The script takes its timeout in seconds, so the scaled 5000 ms are divided by 1000.0. A
    // failed assert in it shows as a nonzero exit code.
    auto result = port::testing::runProgram(
        "/usr/bin/python3",
        {"-c", script, std::to_string(port), std::to_string(int64_t(5e12)),
         std::to_string(port::testing::scaled(kReplyBound).count() / 1000.0)},
        "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(result.output, "ok\n");
    EXPECT_EQ(os().countLogged("failedToReadOrInvalidRequest"), 8u);
}

TEST_F(TimeSyncServerTest, RunTwiceStopTwiceAndRestartOnSamePort) {
    int port = start();
    server_->run(device_);
    EXPECT_TRUE(os().logged("TimeSyncServer:run:Server thread should already be running. Not re-initializing."));
    server_->stop();
    // Checked without waiting: both threads must have logged their exit by the time stop()
    // returns.
    EXPECT_TRUE(os().logged("TimeSyncServer:serverThread:reason=exiting"));
    EXPECT_TRUE(os().logged("TimeSyncServer:wakeLockThread:reason=exiting"));
    server_->stop();
    EXPECT_TRUE(os().logged("TimeSyncServer:stop:Server thread shouldn't be running."));

    // Asks for the old port by number instead of 0, so the start succeeds only if the first server
    // has given up its socket.
    device_->timeSyncPort(port);
    server_ = std::make_unique<TimeSyncServer>();
    EXPECT_EQ(start(), port);
    Client client(port);
    client.send({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(client.receive().size(), 16u);
}

TEST_F(TimeSyncServerTest, DynamicJoinTriggeredOnceOnThe1001stRequest) {
    Client client(start());
    // Waiting for each reply keeps the requests from piling up in the socket buffer, where a lost
    // one would spoil the count.
    for (int i = 0; i < 1000; ++i) {
        client.send({uint8_t(i), 0, 0, 0, 0, 0, 0, 0});
        ASSERT_EQ(client.receive().size(), 16u);
    }
    EXPECT_EQ(manager_->mostly.load(), 0);
    // The first of these is request 1001 and triggers the join; the other four show that it is not
    // repeated.
    for (int i = 0; i < 5; ++i) {
        client.send({1, 0, 0, 0, 0, 0, 0, 0});
        ASSERT_EQ(client.receive().size(), 16u);
    }
    EXPECT_EQ(manager_->mostly.load(), 1);
    EXPECT_EQ(os().countLogged("TimeSyncServer:serverThread:trigger dynamic join"), 1u);
}

TEST_F(TimeSyncServerTest, WakeLockReleasedWhenIdleAndRetakenOnRequest) {
    Client client(start());
    ASSERT_TRUE(os().waitForLog("TimeSyncServer:wakeLockThread:wakeLockThread entering suspend",
                                std::chrono::seconds(5)));
    // Rules out an earlier wake-up, so that the one awaited below must come from the request.
    EXPECT_FALSE(os().logged("was interrupted in suspend"));
    client.send({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(client.receive().size(), 16u);
    EXPECT_TRUE(os().waitForLog("TimeSyncServer:wakeLockThread:wakeLockThread was interrupted in suspend; waking up"));
    EXPECT_TRUE(os().logged("TimeSyncServer:serverThread:interrupting wakeLockThread that should be asleep"));
}

TEST_F(TimeSyncServerTest, BindFailureKeepsSpeakerAwakeUntilStop) {
    // Occupies a port for the server to fail on. With sin_port left at 0 the system picks one, and
    // getsockname() reads back which.
    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length);
    device_->timeSyncPort(ntohs(address.sin_port));
    // Not start(), which waits for a bound port that will not come here.
    server_->run(device_);
    EXPECT_TRUE(os().waitForLog("TimeSyncServer:serverThread:reason=failedToBind,port="));
    // The server thread starts first and may fail its bind before the
    // wake-lock thread has named itself; until that thread's first line the
    // only thread with the name could be the failing server thread.
    ASSERT_TRUE(os().waitForLog("TimeSyncServer:wakeLockThread:reason=starting"));
    // The server thread has ended: the one left with the name is the
    // wake-lock thread, which loops on short sleeps while it keeps the
    // speaker awake and would block for good once it let it suspend.
    ASSERT_TRUE(eventually([] { return port::testing::threadsNamed(getpid(), "TimeSyncServer").size() == 1; }));
    const pid_t keeper = port::testing::threadsNamed(getpid(), "TimeSyncServer").at(0);
    // Idle for an hour on the boot clock, which idleness is measured on.
    os().bootClock().advance(std::chrono::hours(1));
    const unsigned long long before = port::testing::sleepsOf(getpid(), keeper);
    // Three more rounds: at least two of them began after the move, each
    // deciding anew whether the speaker may suspend.
    EXPECT_TRUE(eventually([&] { return port::testing::sleepsOf(getpid(), keeper) >= before + 3; }))
        << os().dumpLogs();
    server_->stop();
    // A suspend would have been logged before the thread's exit.
    EXPECT_TRUE(os().logged("TimeSyncServer:wakeLockThread:reason=exiting"));
    EXPECT_FALSE(os().logged("entering suspend"));
    // Held until after stop(), so that the port stays taken for the server's whole run.
    close(taken);
}

}  // namespace
}  // namespace Oxad
