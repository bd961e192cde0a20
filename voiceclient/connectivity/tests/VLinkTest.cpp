// The device-messaging link's downchannel and upstream streams over the
// voice client's HTTP/2 connection to the test cloud (TLS on loopback):
// what the cloud receives, what the observer is told, and the retry waits
// on a clock the test releases.
#include <gtest/gtest.h>

#include <random>

#include "CloudFixture.h"
#include "ClientSdkCloud.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "vantor/connectivity/VLinkConnectionManager.h"
#include "vantor/connectivity/VLinkStreamHandlers.h"

namespace corvane {
namespace vantorApp {
namespace {

using cloudtest::kToken;
using std::chrono::milliseconds;
namespace http2 = orlinClientSDK::qvxCommon::utils::http2;
using State = VLinkConnectionManager::State;

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string sha256(const std::vector<uint8_t>& bytes, const std::string& folder) {
    const std::string file = folder + "/sha.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    const auto result = port::testing::runProgram("/usr/bin/sha256sum", {file});
    return result.output.substr(0, 64);
}

// Records what the manager tells it.
class Observer : public VLinkConnectionObserverInterface {
public:
    void onConnectivityChanged(int connectivity) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connectivity.push_back(connectivity);
    }
    void onDownstreamData(const uint8_t* bytes, size_t size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data.insert(m_data.end(), bytes, bytes + size);
    }
    std::vector<int> connectivity() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connectivity;
    }
    std::vector<uint8_t> data() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }
    bool waitForConnectivity(std::vector<int> expected) {
        return port::testing::eventually([&] { return connectivity() == expected; }, cloudtest::kLongWait,
                                         milliseconds(2));
    }
    bool waitForData(size_t size) {
        return port::testing::eventually([&] { return data().size() >= size; }, cloudtest::kLongWait,
                                         milliseconds(2));
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_connectivity;
    std::vector<uint8_t> m_data;
};

// The retry wait's clock: each wait lasts until the test releases it.
class ReleasedWaiter : public VLinkRetryWaiter {
public:
    bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, milliseconds delay,
              const std::function<bool()>& woken) override {
        {
            std::lock_guard<std::mutex> own(m_mutex);
            m_delays.push_back(delay.count());
        }
        while (!woken()) {
            {
                std::lock_guard<std::mutex> own(m_mutex);
                if (m_released > 0) {
                    --m_released;
                    return true;
                }
            }
            condition.wait_for(lock, milliseconds(1));
        }
        return false;
    }
    void release() {
        std::lock_guard<std::mutex> own(m_mutex);
        ++m_released;
    }
    std::vector<int64_t> delays() {
        std::lock_guard<std::mutex> own(m_mutex);
        return m_delays;
    }
    bool waitForWaits(size_t count) {
        return port::testing::eventually([&] { return delays().size() >= count; }, cloudtest::kLongWait,
                                         milliseconds(2));
    }

private:
    std::mutex m_mutex;
    int m_released = 0;
    std::vector<int64_t> m_delays;
};

class VLinkTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        std::ofstream(root_ + "/qzplite.json") << R"({"state":2,"accessToken":")" << kToken << R"("})";
        cloud_ = std::make_unique<cloudtest::TestCloud>(root_ + "/cloud");
        ASSERT_TRUE(cloud_->ready());
        orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::uninitialize();
        auto config = std::make_shared<std::istringstream>(R"({"ozl":{"caFile":")" +
                                                           cloud_->caFile().substr(root_.size()) + "\"}}");
        ASSERT_TRUE(orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::initialize({config}));
        connection_ = orlinClientSDK::qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory::
                          createHTTP2ConnectionFactoryInterface()
                              ->createHTTP2Connection();
        ASSERT_TRUE(connection_);
    }
    void TearDown() override {
        if (manager_) manager_->shutdown();
        if (connection_) connection_->disconnect();
        manager_.reset();
        connection_.reset();
        cloud_.reset();
        orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::uninitialize();
        PortRootTest::TearDown();
    }
    void start() {
        manager_ = VLinkConnectionManager::create(cloud_->url(), auth_, connection_, observer_, waiter_);
        ASSERT_TRUE(manager_);
    }
    bool waitForState(State state) {
        return port::testing::eventually([&] { return manager_->state() == state; }, cloudtest::kLongWait,
                                         milliseconds(2));
    }
    std::string command(const std::string& json) { return cloud_->command(json); }

    std::unique_ptr<cloudtest::TestCloud> cloud_;
    std::shared_ptr<http2::HTTP2ConnectionInterface> connection_;
    std::shared_ptr<cloudtest::FakeAuthDelegate> auth_ = std::make_shared<cloudtest::FakeAuthDelegate>(kToken);
    std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
    std::shared_ptr<ReleasedWaiter> waiter_ = std::make_shared<ReleasedWaiter>();
    std::shared_ptr<VLinkConnectionManager> manager_;
};

TEST_F(VLinkTest, TheDownchannelConnectsCarriesBytesAndIsRetriedWithGrowingWaits) {
    start();
    ASSERT_TRUE(observer_->waitForConnectivity({1}));
    ASSERT_TRUE(cloud_->waitForRecords(vlink::DOWNCHANNEL_PATH, 1));
    const auto downs = cloud_->recordsOf(vlink::DOWNCHANNEL_PATH);
    const auto& down = *downs[0];
    EXPECT_STREQ(down["method"].GetString(), "GET");
    EXPECT_EQ(std::string(down["headers"]["authorization"].GetString()), std::string("Bearer ") + kToken);
    EXPECT_STREQ(down["headers"]["x-zp-comm-tuning"].GetString(), "P");

    const std::vector<uint8_t> pushed{0, 1, 2, 0xff, 0x80, 'v', 'l'};
    EXPECT_NE(command(R"({"cmd":"messagingPush","base64":")" + base64(pushed) + "\"}").find("\"pushed\": 1"),
              std::string::npos);
    ASSERT_TRUE(observer_->waitForData(pushed.size()));
    EXPECT_EQ(observer_->data(), pushed);

    // A close: not connected, the first retry waits attempt 0's 500 ms.
    command(R"({"cmd":"messagingClose"})");
    ASSERT_TRUE(observer_->waitForConnectivity({1, 0}));
    ASSERT_TRUE(waiter_->waitForWaits(1));
    EXPECT_EQ(waiter_->delays(), (std::vector<int64_t>{500}));
    waiter_->release();
    ASSERT_TRUE(observer_->waitForConnectivity({1, 0, 1}));
    EXPECT_EQ(cloud_->recordsOf(vlink::DOWNCHANNEL_PATH).size(), 2u);
    // The attempt counter goes on across connections.
    command(R"({"cmd":"messagingClose"})");
    ASSERT_TRUE(waiter_->waitForWaits(2));
    EXPECT_EQ(waiter_->delays(), (std::vector<int64_t>{500, 2000}));
}

TEST_F(VLinkTest, ADownchannelAnsweredOtherThanOkNeverConnects) {
    port::testing::LogCapture log;
    ASSERT_NE(command(R"({"cmd":"messagingDownstream","status":503})").find("true"), std::string::npos);
    start();
    ASSERT_TRUE(cloud_->waitForRecords(vlink::DOWNCHANNEL_PATH, 1));
    // Open but not connected: sends are dropped.
    const uint8_t message[] = {1, 2, 3};
    manager_->handleSendingData(message, sizeof message);
    EXPECT_TRUE(log.contains("notConnnected"));
    EXPECT_EQ(manager_->state(), State::VLINK_CONNECTING);
    command(R"({"cmd":"messagingClose"})");
    ASSERT_TRUE(waitForState(State::VLINK_WAITING_TO_RETRY_CONNECTING));
    ASSERT_TRUE(waiter_->waitForWaits(1));
    EXPECT_TRUE(observer_->connectivity().empty());
    EXPECT_TRUE(cloud_->recordsOf(vlink::UPSTREAM_PATH).empty());

    // A shutdown while waiting ends the wait at once, without another try.
    manager_->shutdown();
    EXPECT_EQ(manager_->state(), State::SHUTDOWN);
    EXPECT_EQ(cloud_->recordsOf(vlink::DOWNCHANNEL_PATH).size(), 1u);
    EXPECT_EQ(waiter_->delays().size(), 1u);
}

TEST_F(VLinkTest, UpstreamMessagesGoOutInOrderOnePostEachAndTheirAnswersComeDownstream) {
    const std::vector<uint8_t> answer{'a', 'c', 'k', 0};
    command(R"({"cmd":"messagingUpstream","status":200,"base64":")" + base64(answer) + "\"}");
    start();
    ASSERT_TRUE(observer_->waitForConnectivity({1}));
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> messages{{'f', 'i', 'r', 's', 't'}, std::vector<uint8_t>(1 << 20), {0}};
    for (auto& b : messages[1]) b = uint8_t(random());
    for (const auto& m : messages) manager_->handleSendingData(m.data(), m.size());
    ASSERT_TRUE(cloud_->waitForRecords(vlink::UPSTREAM_PATH, messages.size()));
    // Recorded as they end; opened (HTTP/2 stream ids) in the queue's order.
    auto posts = cloud_->recordsOf(vlink::UPSTREAM_PATH);
    ASSERT_EQ(posts.size(), messages.size());
    std::sort(posts.begin(), posts.end(), [](const auto& a, const auto& b) {
        return (*a)["stream"].GetInt() < (*b)["stream"].GetInt();
    });
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& post = *posts[i];
        EXPECT_STREQ(post["method"].GetString(), "POST");
        EXPECT_EQ(std::string(post["headers"]["authorization"].GetString()), std::string("Bearer ") + kToken);
        EXPECT_STREQ(post["headers"]["content-type"].GetString(), "application/octet-stream");
        EXPECT_EQ(post["bodySize"].GetUint64(), messages[i].size());
        EXPECT_EQ(post["bodySha256"].GetString(), sha256(messages[i], root_)) << i;
    }
    // Each answer's body reaches the observer like downchannel data.
    ASSERT_TRUE(observer_->waitForData(answer.size() * messages.size()));
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < messages.size(); ++i) expected.insert(expected.end(), answer.begin(), answer.end());
    EXPECT_EQ(observer_->data(), expected);
}

// A connection that records the configurations it is given and refuses
// them when told to.
class RecordingConnection : public http2::HTTP2ConnectionInterface {
public:
    bool refuse = false;
    std::vector<http2::HTTP2RequestConfig> configs;
    std::shared_ptr<http2::HTTP2RequestInterface> createAndSendRequest(const http2::HTTP2RequestConfig& config) override {
        std::lock_guard<std::mutex> lock(mutex);
        configs.push_back(config);
        if (refuse) return nullptr;
        return std::make_shared<Request>(config.getId());
    }
    void disconnect() override {}
    std::mutex mutex;

private:
    struct Request : http2::HTTP2RequestInterface {
        explicit Request(std::string id) : id(std::move(id)) {}
        bool cancel() override { return false; }
        std::string getId() const override { return id; }
        std::string id;
    };
};

TEST(VLinkHandlers, CreationRefusesBadArgumentsInOrderAndAFailedSend) {
    port::testing::LogCapture log;
    auto auth = std::make_shared<cloudtest::FakeAuthDelegate>(kToken);
    auto connection = std::make_shared<RecordingConnection>();
    connection->refuse = true;
    auto waiter = std::make_shared<ReleasedWaiter>();
    auto manager = VLinkConnectionManager::create("https://cloud", auth, connection, nullptr, waiter);
    ASSERT_TRUE(manager);
    ASSERT_TRUE(waiter->waitForWaits(1));  // the refused downchannel became a retry
    EXPECT_TRUE(log.containsAll({"VLinkDownchannelHandler", "createFailed", "createAndSendRequestFailed"}));
    EXPECT_TRUE(log.contains("createHandlerFailed"));

    struct Case {
        std::string endpoint;
        bool auth, manager, data;
        const char* reason;
    } cases[] = {
        {"", false, false, false, "emptyEndpoint"},
        {"https://cloud", false, false, false, "nullAuthDelegate"},
        {"https://cloud", true, false, false, "nullConnMgr"},
        {"https://cloud", true, true, false, "emptyDataVector"},
        {"https://cloud", true, true, true, "createAndSendRequestFailed"},
    };
    for (const Case& c : cases) {
        log.clear();
        auto a = c.auth ? auth : nullptr;
        auto m = c.manager ? manager : nullptr;
        EXPECT_FALSE(VLinkUpstreamHandler::create(c.endpoint, a, m, c.data ? std::vector<uint8_t>{1} : std::vector<uint8_t>{}));
        EXPECT_TRUE(log.containsAll({"VLinkUpstreamHandler", "createFailed", c.reason})) << c.reason << log.dump();
        if (c.data) continue;
        log.clear();
        EXPECT_FALSE(VLinkDownchannelHandler::create(c.endpoint, a, m));
        const char* downReason = std::string(c.reason) == "emptyDataVector" ? "createAndSendRequestFailed" : c.reason;
        EXPECT_TRUE(log.containsAll({"VLinkDownchannelHandler", "createFailed", downReason})) << log.dump();
    }
    const struct {
        std::shared_ptr<VLinkConnectionManager::AuthDelegate> auth;
        std::shared_ptr<VLinkConnectionManager::Connection> connection;
        std::string endpoint;
        const char* reason;
    } managers[] = {{auth, connection, "", "emptyEndpoint"},
                    {nullptr, connection, "x", "nullAuthDelegate"},
                    {auth, nullptr, "x", "nullConnection"}};
    for (const auto& c : managers) {
        log.clear();
        EXPECT_FALSE(VLinkConnectionManager::create(c.endpoint, c.auth, c.connection, nullptr));
        EXPECT_TRUE(log.containsAll({"VLinkConnectionManager", "createFailed", c.reason})) << log.dump();
    }
    manager->shutdown();
    // A finish after the shutdown is refused and only logged.
    log.clear();
    manager->onDownchannelFinished();
    EXPECT_TRUE(log.containsAll({"setStateFailed", "notAllowed", "SHUTDOWN", "VLINK_WAITING_TO_RETRY_CONNECTING"}));
    EXPECT_EQ(manager->state(), State::SHUTDOWN);
    connection->configs.clear();  // they hold the handlers, which hold the manager
}

TEST(VLinkHandlers, RequestConfigurationsAndTheUpstreamBodyInChunks) {
    auto auth = std::make_shared<cloudtest::FakeAuthDelegate>(kToken);
    auto connection = std::make_shared<RecordingConnection>();
    auto waiter = std::make_shared<ReleasedWaiter>();
    auto manager = VLinkConnectionManager::create("https://cloud:1", auth, connection, nullptr, waiter);
    ASSERT_TRUE(port::testing::eventually([&] {
        std::lock_guard<std::mutex> lock(connection->mutex);
        return !connection->configs.empty();
    }));
    std::vector<uint8_t> body(10);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i + 1);
    auto up = VLinkUpstreamHandler::create("https://cloud:1", auth, manager, body);
    ASSERT_TRUE(up);
    std::lock_guard<std::mutex> lock(connection->mutex);
    ASSERT_EQ(connection->configs.size(), 2u);
    const auto& down = connection->configs[0];
    EXPECT_EQ(down.getRequestType(), http2::HTTP2RequestType::GET);
    EXPECT_EQ(down.getUrl(), "https://cloud:1/messaging/v1/downstream");
    EXPECT_EQ(down.getId().rfind("VLinkDownChannel-", 0), 0u);
    EXPECT_EQ(down.getConnectionTimeout(), milliseconds(60000));
    EXPECT_EQ(down.getTransferTimeout(), milliseconds(0));
    EXPECT_EQ(down.getActivityTimeout(), milliseconds(0));
    EXPECT_TRUE(down.isIntermittentTransferExpected());
    EXPECT_EQ(down.getSource()->getRequestHeaderLines(),
              (std::vector<std::string>{std::string("Authorization: Bearer ") + kToken, "x-zp-comm-tuning: P"}));
    char none[4];
    EXPECT_EQ(down.getSource()->onSendData(none, sizeof none).status, http2::HTTP2SendStatus::COMPLETE);
    const auto& post = connection->configs[1];
    EXPECT_EQ(post.getRequestType(), http2::HTTP2RequestType::POST);
    EXPECT_EQ(post.getUrl(), "https://cloud:1/messaging/v1/upstream");
    EXPECT_EQ(post.getId().rfind("VLinkUpStream-", 0), 0u);
    EXPECT_EQ(post.getTransferTimeout(), milliseconds(150000));
    EXPECT_EQ(post.getConnectionTimeout(), milliseconds(0));
    EXPECT_FALSE(post.isIntermittentTransferExpected());
    // Ids come from one counter going up by 2.
    const long downNumber = std::stol(down.getId().substr(17)), upNumber = std::stol(post.getId().substr(14));
    EXPECT_EQ(downNumber % 2, 1);
    EXPECT_GT(upNumber, downNumber);
    EXPECT_EQ((upNumber - downNumber) % 2, 0);
    EXPECT_EQ(post.getSource()->getRequestHeaderLines(),
              (std::vector<std::string>{std::string("Authorization: Bearer ") + kToken,
                                        "Content-Type: application/octet-stream"}));
    std::vector<uint8_t> sent;
    char chunk[4];
    for (;;) {
        const auto result = post.getSource()->onSendData(chunk, sizeof chunk);
        if (result.status == http2::HTTP2SendStatus::COMPLETE) break;
        ASSERT_EQ(result.status, http2::HTTP2SendStatus::CONTINUE);
        ASSERT_LE(result.size, sizeof chunk);
        sent.insert(sent.end(), chunk, chunk + result.size);
    }
    EXPECT_EQ(sent, body);
    manager->shutdown();
    connection->configs.clear();
}

TEST(VLinkHandlers, SendsOfNothingAreRefused) {
    port::testing::LogCapture log;
    auto connection = std::make_shared<RecordingConnection>();
    auto manager = VLinkConnectionManager::create("https://cloud", std::make_shared<cloudtest::FakeAuthDelegate>(kToken),
                                                  connection, nullptr, std::make_shared<ReleasedWaiter>());
    const uint8_t byte = 1;
    manager->handleSendingData(nullptr, 3);
    manager->handleSendingData(&byte, 0);
    EXPECT_TRUE(log.containsAll({"handleSendingData", "nullBytes"}));
    EXPECT_TRUE(log.containsAll({"handleSendingData", "invalidSize", "size=0"})) << log.dump();
    manager->shutdown();
    std::lock_guard<std::mutex> lock(connection->mutex);
    connection->configs.clear();
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
