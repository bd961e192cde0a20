// The link controller between the messaging library (its stand-in played
// in this process) and the voice client's transport to the test cloud, and
// the messaging service's account events from another process.
#include <gtest/gtest.h>

#include <ujo_messaging.h>
#include <ujo_messaging_control.h>

#include "CloudFixture.h"
#include "ClientSdkCloud.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "vantor/connectivity/VLinkController.h"
#include "vantorutil/TaskClock.h"

namespace corvane {
namespace vantorApp {
namespace {

using cloudtest::kToken;
using std::chrono::milliseconds;
namespace acl = orlinClientSDK::acl;
namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;

class NoConsumer : public acl::MessageConsumerInterface {
public:
    void consumeMessage(const std::string&, const std::string&) override {}
};
class NoObserver : public acl::TransportObserverInterface {
public:
    void onConnected(std::shared_ptr<acl::TransportInterface>) override {}
    void onDisconnected(std::shared_ptr<acl::TransportInterface>, VLinkController::ChangedReason) override {}
    void onServerSideDisconnect(std::shared_ptr<acl::TransportInterface>) override {}
};
class NoConnections : public orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface {
public:
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::http2::HTTP2ConnectionInterface> createHTTP2Connection() override {
        return nullptr;
    }
};

class AccountObserver : public RuvoAccountObserverInterface {
public:
    explicit AccountObserver(size_t size) : m_size(size) {}
    void onRuvoAccountEventReceived(const void* payload) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_payloads.emplace_back(static_cast<const char*>(payload), m_size);
    }
    std::vector<std::string> payloads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_payloads;
    }

private:
    const size_t m_size;
    std::mutex m_mutex;
    std::vector<std::string> m_payloads;
};

class VLinkControllerTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ujoMessagingControl_reset();
        executor_ = util::ScheduledExecutor::create(clock_);
    }
    void TearDown() override {
        if (transport_) transport_->shutdown();
        transport_.reset();
        controller_.reset();
        cloud_.reset();
        executor_->terminate();
        orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::uninitialize();
        PortRootTest::TearDown();
    }
    void startCloud() {
        std::ofstream(root_ + "/qzplite.json") << R"({"state":2,"accessToken":")" << kToken << R"("})";
        cloud_ = std::make_unique<cloudtest::TestCloud>(root_ + "/cloud");
        ASSERT_TRUE(cloud_->ready());
        configure(R"("endpoint":")" + cloud_->url() + "\"");
    }
    void configure(const std::string& entries) {
        orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::uninitialize();
        std::string caFile = cloud_ ? R"("caFile":")" + cloud_->caFile().substr(root_.size()) + "\"" : "";
        if (!caFile.empty() && !entries.empty()) caFile += ",";
        auto config = std::make_shared<std::istringstream>(R"({"ozl":{)" + caFile + entries + "}}");
        ASSERT_TRUE(orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::initialize({config}));
    }
    // A transport made by the link's factory with an empty gateway.
    std::shared_ptr<acl::TransportInterface> makeTransport() {
        VLinkHTTP2TransportFactory factory(
            nullptr,
            orlinClientSDK::qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory::
                createHTTP2ConnectionFactoryInterface(),
            nullptr, controller_);
        return factory.createTransport(auth_,
                                       orlinClientSDK::qvxCommon::qvx::attachment::AttachmentManager::
                                           createInProcessAttachmentManagerInterface(),
                                       "", std::make_shared<NoConsumer>(), std::make_shared<NoObserver>(),
                                       std::make_shared<acl::SynchronizedMessageRequestQueue>());
    }
    // The messaging stand-in's record: "call value" or "call hex" lines.
    std::vector<std::string> record() {
        std::vector<std::string> lines;
        std::ifstream in(root_ + "/messaging/vlink.jsonl");
        for (std::string line; std::getline(in, line);) {
            rapidjson::Document d;
            d.Parse(line.c_str());
            if (d.HasParseError()) continue;
            const std::string call = d["call"].GetString();
            lines.push_back(call + " " + (d.HasMember("value") ? std::to_string(d["value"].GetInt()) : d["hex"].GetString()));
        }
        return lines;
    }
    bool waitForRecord(const std::string& line) {
        return port::testing::eventually(
            [&] {
                auto all = record();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            cloudtest::kLongWait, milliseconds(2));
    }

    std::shared_ptr<util::ManualTaskClock> clock_ = std::make_shared<util::ManualTaskClock>();
    std::shared_ptr<util::ScheduledExecutor> executor_;
    std::unique_ptr<cloudtest::TestCloud> cloud_;
    std::shared_ptr<cloudtest::FakeAuthDelegate> auth_ = std::make_shared<cloudtest::FakeAuthDelegate>(kToken);
    std::shared_ptr<VLinkController> controller_;
    std::shared_ptr<acl::TransportInterface> transport_;
};

TEST_F(VLinkControllerTest, TheLinkRidesTheTransportsConnectionBetweenLibraryAndCloud) {
    startCloud();
    controller_ = VLinkController::create(executor_);
    ASSERT_TRUE(controller_);
    // Before any transport: a query answers 0, data is dropped.
    EXPECT_EQ(ujoMessagingControl_queryConnectivity(), 0);
    EXPECT_EQ(record(), (std::vector<std::string>{"sendConnectivity 0"}));
    const uint8_t early[] = {9, 9};
    EXPECT_EQ(ujoMessagingControl_sendUpstream(sizeof early, early), 0);

    transport_ = makeTransport();  // the gateway from "ozl"/"endpoint"
    ASSERT_TRUE(transport_);
    ASSERT_TRUE(transport_->connect());
    ASSERT_TRUE(waitForRecord("sendConnectivity 1"));
    EXPECT_TRUE(controller_->hasConnectionManager());
    ASSERT_TRUE(cloud_->waitForRecords("/messaging/v1/downstream", 1));

    cloud_->command(R"({"cmd":"messagingPush","base64":"AP8Q"})");
    ASSERT_TRUE(waitForRecord("sendDownstreamData 00ff10"));
    const uint8_t message[] = {'h', 'i', 0};
    EXPECT_EQ(ujoMessagingControl_sendUpstream(sizeof message, message), 0);
    ASSERT_TRUE(cloud_->waitForRecords("/messaging/v1/upstream", 1));
    EXPECT_EQ((*cloud_->recordsOf("/messaging/v1/upstream")[0])["bodySize"].GetInt(), 3);

    // Link ready: 2 answers later queries and is not pushed.
    EXPECT_EQ(ujoMessagingControl_vlinkReady(), 0);
    EXPECT_EQ(ujoMessagingControl_lastConnectivity(), 1);
    EXPECT_EQ(VLinkController::connectivity(), 2);
    EXPECT_EQ(ujoMessagingControl_queryConnectivity(), 0);
    EXPECT_EQ(ujoMessagingControl_lastConnectivity(), 2);

    // A second connected notice for the same transport changes nothing.
    port::testing::LogCapture log;
    controller_->onConnected(transport_);
    EXPECT_TRUE(log.contains("already created"));
    // A disconnect of another transport changes nothing; of the held one
    // ends the manager, which says 0.
    controller_->onDisconnected(nullptr, VLinkController::ChangedReason::OZL_CLIENT_REQUEST);
    EXPECT_TRUE(controller_->hasConnectionManager());
    transport_->disconnect();
    ASSERT_TRUE(port::testing::eventually([&] { return !controller_->hasConnectionManager(); }));
    EXPECT_EQ(ujoMessagingControl_lastConnectivity(), 0);
    const auto all = record();
    EXPECT_EQ(std::count(all.begin(), all.end(), "sendConnectivity 2"), 1);  // the query's answer alone
}

TEST_F(VLinkControllerTest, ATransportThatNeverConnectsGetsAManagerTenSecondsAfterItWasMade) {
    startCloud();
    controller_ = VLinkController::create(executor_);
    ASSERT_TRUE(controller_);
    transport_ = makeTransport();
    ASSERT_TRUE(transport_);
    clock_->advance(milliseconds(9999));
    EXPECT_FALSE(controller_->hasConnectionManager());
    clock_->advance(milliseconds(1));
    ASSERT_TRUE(port::testing::eventually([&] { return controller_->hasConnectionManager(); }));
    // Its downchannel opens on the transport's connection.
    ASSERT_TRUE(waitForRecord("sendConnectivity 1"));
    // Shut down before it ever connected, the transport lets the controller
    // go with its last owner (the manager's thread may hold it a moment
    // while it tells its connectivity), and the manager's retries with it.
    const std::weak_ptr<VLinkController> weak = controller_;
    transport_->shutdown();
    transport_.reset();
    controller_.reset();
    EXPECT_TRUE(port::testing::eventually([&] { return weak.expired(); }));
}

TEST_F(VLinkControllerTest, CreationAndTheFactoryRefuseWhatTheyCannotUse) {
    port::testing::LogCapture log;
    EXPECT_FALSE(VLinkController::create(nullptr));
    EXPECT_TRUE(log.containsAll({"createFailed", "nullScheduledExecutor"}));
    const struct {
        int which;
        const char* reason;
    } cases[] = {{UJO_MESSAGING_CONTROL_CONNECTIVITY_CB, "failedToRegisterGetConnectivityCb"},
                 {UJO_MESSAGING_CONTROL_READY_CB, "failedToRegisterVLinkReadyCb"},
                 {UJO_MESSAGING_CONTROL_UPSTREAM_CB, "failedToRegisterSendUpstreamDataCb"}};
    for (const auto& c : cases) {
        ujoMessagingControl_reset();
        ujoMessagingControl_failRegistration(c.which, -5);
        log.clear();
        EXPECT_FALSE(VLinkController::create(executor_));
        EXPECT_TRUE(log.containsAll({"createFailed", c.reason, "errorCode=-5"})) << log.dump();
    }
    // What a failed controller left registered calls nothing.
    EXPECT_EQ(ujoMessagingControl_vlinkReady(), 0);
    ujoMessagingControl_reset();

    controller_ = VLinkController::create(executor_);
    ASSERT_TRUE(controller_);
    log.clear();
    VLinkHTTP2TransportFactory none(nullptr, std::make_shared<NoConnections>(), nullptr, controller_);
    EXPECT_FALSE(none.createTransport(auth_, nullptr, "https://x", nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.containsAll({"VLinkHTTP2TransportFactory", "createFailed", "nullConnection"}));
    // The form with a message observer uses the same connection factory.
    log.clear();
    VLinkHTTP2TransportFactory noneObserved(
        nullptr, std::make_shared<NoConnections>(), nullptr, controller_,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageObserverInterface>());
    EXPECT_FALSE(noneObserved.createTransport(auth_, nullptr, "https://x", nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.containsAll({"VLinkHTTP2TransportFactory", "createFailed", "nullConnection"}));
    VLinkHTTP2TransportFactory factory(
        nullptr,
        orlinClientSDK::qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory::createHTTP2ConnectionFactoryInterface(),
        nullptr, controller_);
    EXPECT_FALSE(factory.createTransport(nullptr, nullptr, "https://x", nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.containsAll({"VLinkHTTP2TransportFactory", "createFailed", "nullAuthDelegate"}));
    controller_->registerRuvoAccountObserver(nullptr);
    controller_->deregisterRuvoAccountObserver(nullptr);
    controller_->registerTodoAccountObserver(nullptr);
    controller_->deregisterTodoAccountObserver(nullptr);
    for (const char* failure : {"registerRuvoAccountObserverFailed", "deregisterRuvoAccountObserverFailed",
                                "registerTodoAccountObserverFailed", "deregisterTodoAccountObserverFailed"})
        EXPECT_TRUE(log.containsAll({failure, "nullObserver"})) << failure;
}

TEST_F(VLinkControllerTest, AnAccountEventFromAnotherProcessReachesEachObserverOnceIntact) {
    controller_ = VLinkController::create(executor_);
    ASSERT_TRUE(controller_);
    const std::string payload = "account:42;todo=groceries";
    auto first = std::make_shared<AccountObserver>(payload.size());
    auto second = std::make_shared<AccountObserver>(payload.size());
    auto gone = std::make_shared<AccountObserver>(payload.size());
    controller_->registerRuvoAccountObserver(first);
    controller_->registerRuvoAccountObserver(first);  // once is enough
    // Either name of the calls registers the same observers.
    controller_->registerTodoAccountObserver(second);
    controller_->registerRuvoAccountObserver(second);
    controller_->registerTodoAccountObserver(gone);
    controller_->deregisterRuvoAccountObserver(gone);
    auto goneToo = std::make_shared<AccountObserver>(payload.size());
    controller_->registerRuvoAccountObserver(goneToo);
    controller_->deregisterTodoAccountObserver(goneToo);
    // Another group or event of the module is not subscribed.
    EXPECT_EQ(port::testing::runProgram(RUVO_EVENT_PUBLISHER, {"11", "2", "1", "other"}).code, 0);
    EXPECT_EQ(port::testing::runProgram(RUVO_EVENT_PUBLISHER, {"11", "1", "1", payload}).code, 0);
    ASSERT_TRUE(port::testing::eventually([&] { return first->payloads().size() >= 1 && second->payloads().size() >= 1; }));
    EXPECT_EQ(first->payloads(), std::vector<std::string>{payload});
    EXPECT_EQ(second->payloads(), std::vector<std::string>{payload});
    EXPECT_TRUE(gone->payloads().empty());
    EXPECT_TRUE(goneToo->payloads().empty());
}

// An event shorter than the account record reaches observers as a whole
// record, what came followed by zeros: an observer reading the record's
// last field (the transfer flag) stays inside it.
TEST_F(VLinkControllerTest, AShortAccountEventReachesObserversAsAZeroFilledRecord) {
    controller_ = VLinkController::create(executor_);
    ASSERT_TRUE(controller_);
    const std::string payload = "hdr..CRED";
    auto observer = std::make_shared<AccountObserver>(VLinkController::ACCOUNT_RECORD_SIZE);
    controller_->registerRuvoAccountObserver(observer);
    EXPECT_EQ(port::testing::runProgram(RUVO_EVENT_PUBLISHER, {"11", "1", "1", payload}).code, 0);
    ASSERT_TRUE(port::testing::eventually([&] { return !observer->payloads().empty(); }));
    std::string expected = payload;
    expected.resize(VLinkController::ACCOUNT_RECORD_SIZE, '\0');
    EXPECT_EQ(observer->payloads(), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
