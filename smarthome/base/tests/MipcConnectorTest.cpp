#include "hearthbase/MipcConnector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mipc.h>
#include <sys/wait.h>
#include <ujo_metric_reader.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace smarthome {
namespace {

using namespace ConnectorConstants;
using port::testing::eventually;
using port::testing::LogCapture;

constexpr char PEER[] = "com.kiln42.test.peer";
constexpr char SELF[] = "com.kiln42.test.self";

std::string str(const std::vector<char>& v) {
    return std::string(v.begin(), v.end());
}

// The peer process, serving under PEER until the test ends it.
class Peer {
public:
    explicit Peer(const std::string& name = PEER) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
            execl(HEARTHBASE_PEER, HEARTHBASE_PEER, name.c_str(), nullptr);
            _exit(127);
        }
        close(fds[0]);
        m_stdin = fds[1];
    }
    ~Peer() { stop(); }
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        closeInput();
    }
    void stop() {
        closeInput();
        if (m_pid > 0) {
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    void closeInput() {
        if (m_stdin >= 0) {
            close(m_stdin);
            m_stdin = -1;
        }
    }
    pid_t m_pid = -1;
    int m_stdin = -1;
};

class MipcConnectorTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        m_connector = std::make_unique<MipcConnector>(SELF);
        m_peer = std::make_unique<Peer>();
        ASSERT_TRUE(eventually([&] { return request("echo", "x").first == REQUEST_SUCCESS; }));
    }
    void TearDown() override {
        m_connector.reset();
        m_peer.reset();
        PortRootTest::TearDown();
    }
    std::pair<RequestRC, std::vector<char>> request(const std::string& name, const std::string& data) {
        return m_connector->makeSyncRequest(PEER, name, data.data(), static_cast<unsigned int>(data.size()));
    }
    std::vector<std::string> metricNames() {
        std::vector<std::string> names;
        for (const auto& doc : port::metrics::readRecords(port::metrics::qmetFile())) {
            EXPECT_STREQ((*doc)["program"].GetString(), "SmartHome");
            EXPECT_STREQ((*doc)["source"].GetString(), "MipcConnector");
            names.push_back((*doc)["datapoints"][0]["name"].GetString());
        }
        return names;
    }

    std::unique_ptr<MipcConnector> m_connector;
    std::unique_ptr<Peer> m_peer;
};

TEST_F(MipcConnectorTest, SyncRequests) {
    auto echo = request("echo", "hello");
    EXPECT_EQ(echo.first, REQUEST_SUCCESS);
    EXPECT_EQ(str(echo.second), "echo:hello");

    LogCapture capture;
    auto missing = request("nothing", "x");
    EXPECT_EQ(missing.first, REQUEST_NOT_SUPPORTED);
    EXPECT_TRUE(missing.second.empty());
    EXPECT_TRUE(capture.contains("makeSyncRequest:service=com.kiln42.test.peer,request=nothing,rc=mipcErrNoSuchProperty", 4))
            << capture.dump();

    EXPECT_EQ(request("echo", "").first, REQUEST_FAILURE);  // the library refuses empty data
}

TEST_F(MipcConnectorTest, ResponseAboveTheFirstBufferArrivesWholeAndTheHandlerRunsOnce) {
    // The library answers "buffer too small" with a second, larger buffer;
    // the connector keeps the first response for it.
    auto big = request("big", "100000");
    ASSERT_EQ(big.first, REQUEST_SUCCESS);
    EXPECT_EQ(big.second, std::vector<char>(100000, 'b'));
    EXPECT_EQ(str(request("bigCalls", "?").second), "1");
    EXPECT_EQ(request("big", "100").second.size(), 100u);
    EXPECT_EQ(str(request("bigCalls", "?").second), "2");
}

TEST(MipcConnectorStatus, StatusesMapToRequestResults) {
    EXPECT_EQ(MipcConnector::mipcStatusToRequestRC(mipcErrOperationNotSupported), REQUEST_NOT_SUPPORTED);
    EXPECT_EQ(MipcConnector::mipcStatusToRequestRC(mipcErrNoSuchProperty), REQUEST_NOT_SUPPORTED);
    EXPECT_EQ(MipcConnector::mipcStatusToRequestRC(mipcErrTimedOut), REQUEST_TIMEOUT);
    EXPECT_EQ(MipcConnector::mipcStatusToRequestRC(mipcErrBufferTooSmall), REQUEST_BUFFER_TOO_SMALL);
    EXPECT_EQ(MipcConnector::mipcStatusToRequestRC(mipcErrNoSuchSource), REQUEST_FAILURE);
    EXPECT_EQ(MipcConnector::mipcStatusToRequestRC(mipcErrNone), REQUEST_FAILURE);
}

TEST_F(MipcConnectorTest, AsyncRequestsWithTrueAndFalseAnswers) {
    std::promise<std::string> later;
    ASSERT_EQ(m_connector->makeAsyncRequest(PEER, "later", "q1", 2,
                                            [&](bool ok, const char* d, unsigned int s) {
                                                later.set_value((ok ? "T:" : "F:") + std::string(d, s));
                                            }),
              REQUEST_SUCCESS);
    auto laterAnswer = later.get_future();
    ASSERT_EQ(laterAnswer.wait_for(port::testing::scaled(std::chrono::seconds(5))), std::future_status::ready);
    EXPECT_EQ(laterAnswer.get(), "T:later:q1");

    std::promise<std::string> fail;
    ASSERT_EQ(m_connector->makeAsyncRequest(PEER, "fail", "q", 1,
                                            [&](bool ok, const char* d, unsigned int s) {
                                                fail.set_value((ok ? "T:" : "F:") + std::string(d, s));
                                            }),
              REQUEST_SUCCESS);
    auto failAnswer = fail.get_future();
    ASSERT_EQ(failAnswer.wait_for(port::testing::scaled(std::chrono::seconds(5))), std::future_status::ready);
    EXPECT_EQ(failAnswer.get(), "F:nope");

    EXPECT_EQ(m_connector->makeAsyncRequest(PEER, "unknown", "q", 1, [](bool, const char*, unsigned int) {}),
              REQUEST_NOT_SUPPORTED);
    const auto names = metricNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "MetricDirectiveCount"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "MetricRequestDeliveryFailure_mipcErrNoSuchProperty"), 1);
}

TEST_F(MipcConnectorTest, TwoPendingRequestsFromOneCallSiteReachTheirOwnCallbacks) {
    std::mutex mutex;
    std::vector<std::string> answers[2];
    for (int i = 0; i < 2; ++i) {
        const std::string payload = "r" + std::to_string(i);
        // One call site: the callback object lives at the same address both times.
        ASSERT_EQ(m_connector->makeAsyncRequest(PEER, "later", payload.data(), 2,
                                                [&, i](bool, const char* d, unsigned int s) {
                                                    std::lock_guard<std::mutex> lock(mutex);
                                                    answers[i].emplace_back(d, s);
                                                }),
                  REQUEST_SUCCESS);
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return answers[0].size() == 1 && answers[1].size() == 1;
    }));
    EXPECT_EQ(answers[0][0], "later:r0");
    EXPECT_EQ(answers[1][0], "later:r1");
}

TEST_F(MipcConnectorTest, EventsOfAPeerReachSubscribers) {
    std::mutex mutex;
    std::vector<std::string> seen;
    auto record = [&](const std::string& tag) {
        return [&, tag](const char* d, unsigned int s) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(tag + "=" + (d == nullptr ? std::string("<null>") : std::string(d, s)));
        };
    };
    ASSERT_TRUE(m_connector->subscribeForEvent(PEER, "ev", record("ev")));
    ASSERT_TRUE(m_connector->subscribeForEvent(PEER, "ev_text", record("text")));
    ASSERT_TRUE(m_connector->subscribeForEvent(PEER, "ev_none", record("none")));
    EXPECT_FALSE(m_connector->subscribeForEvent(PEER, "ev", record("again")));  // duplicate: first stays
    ASSERT_EQ(request("publish", "ev").first, REQUEST_SUCCESS);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size() == 3;
    }));
    std::sort(seen.begin(), seen.end());
    // A string parameter carries no bytes for subscribers.
    EXPECT_EQ(seen, (std::vector<std::string>{"ev=data:ev", "none=<null>", "text=<null>"}));
}

TEST_F(MipcConnectorTest, TablesChangedWhileCallbacksRun) {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    ASSERT_TRUE(m_connector->subscribeForEvent(PEER, "ev", [&](const char*, unsigned int) {
        m_connector->unsubscribeForEvent(PEER, "ev");
        m_connector->subscribeForEvent(PEER, "ev_none", [&](const char*, unsigned int) { ++second; });
        // Counted once the tables changed: the next publication must not
        // overtake the new subscription.
        ++first;
    }));
    ASSERT_EQ(request("publish", "ev").first, REQUEST_SUCCESS);
    ASSERT_TRUE(eventually([&] { return first.load() == 1; }));
    ASSERT_EQ(request("publish", "ev").first, REQUEST_SUCCESS);
    ASSERT_TRUE(eventually([&] { return second.load() >= 1; }));
    EXPECT_EQ(first.load(), 1);
}

TEST_F(MipcConnectorTest, UnsubscribingFromAPublisherKeepsPublishersWithLongerNames) {
    const std::string longer = std::string(PEER) + "x";
    Peer other(longer);
    ASSERT_TRUE(eventually([&] {
        return m_connector->makeSyncRequest(longer, "echo", "x", 1).first == REQUEST_SUCCESS;
    }));
    std::atomic<int> fromPeer{0};
    std::atomic<int> fromOther{0};
    ASSERT_TRUE(m_connector->subscribeForEvent(PEER, "ev", [&](const char*, unsigned int) { ++fromPeer; }));
    ASSERT_TRUE(m_connector->subscribeForEvent(longer, "ev", [&](const char*, unsigned int) { ++fromOther; }));
    EXPECT_TRUE(m_connector->unsubscribeFromPublisher(PEER));
    // Subscribing again works: the library subscription went too.
    EXPECT_TRUE(m_connector->subscribeForEvent(PEER, "ev_none", [&](const char*, unsigned int) { ++fromPeer; }));
    ASSERT_EQ(m_connector->makeSyncRequest(longer, "publish", "ev", 2).first, REQUEST_SUCCESS);
    ASSERT_EQ(request("publish", "ev").first, REQUEST_SUCCESS);
    ASSERT_TRUE(eventually([&] { return fromOther.load() == 1 && fromPeer.load() == 1; }));
    LogCapture capture;
    EXPECT_TRUE(m_connector->unsubscribeFromPublisher("com.kiln42.nobody"));
    EXPECT_TRUE(capture.contains("unsubscribeFromPublisher:noHandlerFoundForPublisher=com.kiln42.nobody", 3));
}

TEST_F(MipcConnectorTest, VanishedPeerFailsTheRequestAndCountsIt) {
    m_peer->kill();
    LogCapture capture;
    EXPECT_NE(m_connector->makeAsyncRequest(PEER, "later", "q", 1, [](bool, const char*, unsigned int) {}),
              REQUEST_SUCCESS);
    EXPECT_TRUE(capture.contains("recordMetricsForRequestDeliveryFailure:serviceName=com.kiln42.test.peer,requestName=later"))
            << capture.dump();
    const auto names = metricNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("MetricRequestDeliveryFailure_mipcErr", 0), 0u) << names[0];
    EXPECT_NE(request("echo", "x").first, REQUEST_SUCCESS);
}

TEST_F(MipcConnectorTest, CallsToAConnectorWithoutItsServiceNameAreRefused) {
    LogCapture capture;
    MipcConnector duplicate(PEER);  // the peer owns the name: no handle
    char out[16];
    unsigned int outSize = sizeof(out);
    EXPECT_EQ(MipcConnector::mipcSyncRequestHandler(nullptr, "echo", "x", 1, out, &outSize, &duplicate),
              mipcErrNoSuchSource);
    EXPECT_EQ(MipcConnector::mipcAsyncRequestHandler(nullptr, "later", "x", 1, &duplicate), mipcErrNoSuchSource);
    EXPECT_EQ(MipcConnector::mipcAsyncResponseHandler(nullptr, "r", "T", 1, &duplicate), mipcErrNoSuchSource);
    EXPECT_TRUE(capture.contains("event=IncorrectServiceName, expected=com.kiln42.test.peer,actual="));
}

TEST_F(MipcConnectorTest, RequestBuffersWhoseLengthsLieAreRefused) {
    // Written straight to the peer's property, as a broken or hostile peer would.
    MipcHandleStruct* raw = MipcOpen("com.kiln42.test.raw");
    ASSERT_NE(raw, nullptr);
    std::vector<char> lying = AsyncRequestBuffer::build("com.kiln42.test.raw", "resp", "payload", 7);
    lying[0] = static_cast<char>(0xff);  // requester length far beyond the buffer
    EXPECT_EQ(MipcSetCharArrayProperty(raw, PEER, "later", lying.data(), static_cast<unsigned int>(lying.size())),
              mipcErrInvalidArg);
    const char shortBuffer[] = {1, 0, 0};
    EXPECT_EQ(MipcSetCharArrayProperty(raw, PEER, "later", shortBuffer, sizeof(shortBuffer)), mipcErrInvalidArg);
    MipcClose(raw);
    EXPECT_EQ(request("echo", "alive").first, REQUEST_SUCCESS);
}

TEST(AsyncRequestBuffer, LayoutAndBounds) {
    auto buffer = AsyncRequestBuffer::build("svc", "resp_1", "ab", 2);
    const std::string expected = std::string("\x03\0\0\0\x06\0\0\0", 8) + "svcresp_1ab";
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);
    AsyncRequestBuffer parsed;
    ASSERT_TRUE(AsyncRequestBuffer::parse(buffer.data(), static_cast<unsigned int>(buffer.size()), &parsed));
    EXPECT_EQ(parsed.requester, "svc");
    EXPECT_EQ(parsed.responseProperty, "resp_1");
    EXPECT_EQ(std::string(parsed.payload, parsed.payloadSize), "ab");
    // Lengths that claim one byte too many, or wrap around 32 bits.
    for (int i = 0; i < 2; ++i) {
        auto bad = buffer;
        bad[i * 4] = static_cast<char>(bad[i * 4] + 3);
        EXPECT_FALSE(AsyncRequestBuffer::parse(bad.data(), static_cast<unsigned int>(bad.size()), &parsed));
    }
    auto wrap = buffer;
    wrap[4] = wrap[5] = wrap[6] = wrap[7] = static_cast<char>(0xff);
    EXPECT_FALSE(AsyncRequestBuffer::parse(wrap.data(), static_cast<unsigned int>(wrap.size()), &parsed));
    EXPECT_FALSE(AsyncRequestBuffer::parse(buffer.data(), 7, &parsed));
    EXPECT_TRUE(AsyncRequestBuffer::parse(buffer.data(), 17, &parsed));  // no payload
    EXPECT_EQ(parsed.payloadSize, 0u);
}

}  // namespace
}  // namespace smarthome

namespace smarthome {
namespace {

std::string busAddress() {
    const char* address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address != nullptr ? address : "";
}

TEST_F(MipcConnectorTest, PlainDBusToolsSeeTheTraffic) {
    // A synchronous request is a plain method call: busctl reaches the handler.
    auto call = port::testing::runProgram(
            "/usr/bin/busctl", {"--address=" + busAddress(), "call", PEER, "/default", PEER, "stgechoCha", "ay", "2",
                                "104", "105"},
            "", true);
    ASSERT_EQ(call.code, 0) << call.output;
    // Status 0, then the bytes of "echo:hi".
    EXPECT_EQ(call.output, "uay 0 7 101 99 104 111 58 104 105\n");

    // Events are plain signals of the publishing service.
    const std::string capture = std::string(root_) + "/monitor.txt";
    // Made before the fork: the connector's threads run, so the child only
    // makes system calls until the exec.
    const std::string address = busAddress();
    const int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0) << capture;
    port::testing::Child monitor([&] {
        if (dup2(out, STDOUT_FILENO) < 0) return 1;
        execl("/usr/bin/dbus-monitor", "dbus-monitor", "--address", address.c_str(),
              "type='signal',interface='com.kiln42.test.peer'", nullptr);
        return 127;
    });
    close(out);
    std::string seen;
    ASSERT_TRUE(eventually([&] {
        request("publish", "watched");
        std::ifstream in(capture);
        seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return seen.find("member=watched") != std::string::npos;
    })) << seen;
    EXPECT_NE(seen.find("interface=com.kiln42.test.peer"), std::string::npos);
    monitor.kill();
}

}  // namespace
}  // namespace smarthome
