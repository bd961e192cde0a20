// A client connector and the service host in one process over the real
// socket: every call reaches the daemon's implementation, every callback
// comes back to the client's; malformed packets are dropped.
#include "port/dreml/DremlConnectors.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "../src/DremlWire.h"
#include "../src/ProtoFields.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace port {
namespace dreml {
namespace {

using port::testing::eventually;

// Answers as a daemon would: init 0, advertise with the modes and 0,
// discovery with one result, subscriptions at once and on notify().
class FakeDiscovery : public discovery::ServiceConnector {
public:
    DremlStatus init(InitCallback callback) override {
        callback(DREML_STATUS_OK);
        return DREML_STATUS_OK;
    }
    DremlStatus discover(const std::string& client, const std::string& service,
                         std::shared_ptr<discovery::DiscoveryBuilder> builder, int32_t type,
                         discovery::DiscoveryCallback callback) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back("discover " + client + " " + service + " " + std::to_string(builder->getModes()) + " " +
                            std::to_string(builder->getDiscoveryFilter().at(0)) + " " + std::to_string(type));
        }
        auto address = ServiceAddress::getBuilder().setPort(DREML_IP_PORT_UDP, 5353).build();
        auto connectivity = std::make_shared<discovery::ServiceConnectivity>(
            "peer", service, DREML_PROTOCOL_IPV4, std::make_shared<DeviceAddress>(DREML_PROTOCOL_IPV4, "10.0.0.7"),
            address);
        auto results = std::make_shared<discovery::DiscoveryResults>(
            std::vector<std::shared_ptr<discovery::DiscoveryResult>>{
                std::make_shared<discovery::DiscoveryResult>(connectivity, "data", true)});
        callback(DREML_STATUS_OK,
                 std::make_shared<discovery::DiscoveryResultContext>(
                     2, std::make_shared<discovery::BatchResultContext>(1, 1)),
                 results);
        return DREML_STATUS_OK;
    }
    DremlStatus subscribe(const std::string& client, const std::string& service,
                          discovery::SubscriptionCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("subscribe " + client + " " + service);
        subscription = callback;
        return DREML_STATUS_OK;
    }
    DremlStatus unsubscribe(const std::string& client, const std::string& service) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("unsubscribe " + client + " " + service);
        return DREML_STATUS_OK;
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    discovery::SubscriptionCallback subscription;
};

class FakeAdvertise : public advertise::ServiceConnector {
public:
    DremlStatus init(InitCallback callback) override {
        callback(DREML_STATUS_TRY_AGAIN);
        return DREML_STATUS_OK;
    }
    DremlStatus advertise(const std::string& service, std::shared_ptr<advertise::AdvertiseBuilder> builder,
                          advertise::AdvertiseCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(service);
        ports = builder->getServiceAddress() ? builder->getServiceAddress()->getPorts() : std::vector<ServicePort>();
        data = builder->getServiceData();
        callback(builder->getModes(), DREML_STATUS_ENOTCONN);
        return DREML_STATUS_OK;
    }
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<ServicePort> ports;
    std::string data;
};

// The hosts are process-wide: one root and one start for the whole suite.
class ConnectorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new port::testing::TempRoot("dremlconn");
        ASSERT_EQ(DREML_STATUS_OK, advertise::ServiceHost::getInstance()->start(advertiser));
        ASSERT_EQ(DREML_STATUS_OK, discovery::ServiceHost::getInstance()->start(discoverer));
    }
    static port::testing::TempRoot* root;
    static std::shared_ptr<FakeAdvertise> advertiser;
    static std::shared_ptr<FakeDiscovery> discoverer;
};
port::testing::TempRoot* ConnectorsTest::root = nullptr;
std::shared_ptr<FakeAdvertise> ConnectorsTest::advertiser = std::make_shared<FakeAdvertise>();
std::shared_ptr<FakeDiscovery> ConnectorsTest::discoverer = std::make_shared<FakeDiscovery>();

template <typename T>
struct Box {
    std::mutex mutex;
    std::vector<T> values;
    void add(T value) {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(std::move(value));
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return values.size();
    }
};

TEST_F(ConnectorsTest, AHostTakesOneImplementation) {
    EXPECT_EQ(DREML_STATUS_EINVAL, advertise::ServiceHost::getInstance()->start(advertiser));
    EXPECT_EQ(DREML_STATUS_EINVAL, discovery::ServiceHost::getInstance()->start(nullptr));
}

TEST_F(ConnectorsTest, AdvertiseCallsAndTheirAnswers) {
    auto client = advertise::ClientConnector::connect();
    ASSERT_TRUE(client);
    Box<int32_t> answers;
    ASSERT_EQ(DREML_STATUS_OK, client->init([&](DremlStatus status) { answers.add(status); }));
    auto address = ServiceAddress::getBuilder().setPort(DREML_IP_PORT_TCP, 80).setPort(DREML_IP_PORT_UDP, 53).build();
    ASSERT_EQ(DREML_STATUS_OK,
              client->advertise("printer", std::make_shared<advertise::AdvertiseBuilder>(2, address, "it's \"me\""),
                                [&](int32_t modes, DremlStatus status) { answers.add(modes * 100 + status); }));
    ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.values, (std::vector<int32_t>{7, 204}));
    std::lock_guard<std::mutex> lock(advertiser->mutex);
    EXPECT_EQ(advertiser->names, std::vector<std::string>{"printer"});
    EXPECT_EQ(advertiser->ports, (std::vector<ServicePort>{{DREML_IP_PORT_TCP, 80}, {DREML_IP_PORT_UDP, 53}}));
    EXPECT_EQ(advertiser->data, "it's \"me\"");
}

TEST_F(ConnectorsTest, DiscoveryAnswersAndNotifications) {
    auto client = discovery::ClientConnector::connect();
    ASSERT_TRUE(client);
    Box<std::string> answers;
    auto builder = std::make_shared<discovery::DiscoveryBuilder>(2, std::vector<int32_t>{3, 9});
    ASSERT_EQ(DREML_STATUS_OK,
              client->discover("client-a", "printer", builder, 5,
                               [&](DremlStatus status, std::shared_ptr<discovery::DiscoveryResultContext> context,
                                   std::shared_ptr<discovery::DiscoveryResults> results) {
                                   const auto& result = results->getResults().at(0);
                                   const auto connectivity = result->getServiceConnectivity();
                                   answers.add(std::to_string(status) + " " +
                                               std::to_string(context->getBatchResultContext()->getCount()) + " " +
                                               connectivity->getDeviceAddress()->getAddress() + " " +
                                               std::to_string(connectivity->getServiceAddress()->getPorts()[0].number) +
                                               " " + result->getServiceData());
                               }));
    ASSERT_EQ(DREML_STATUS_OK,
              client->subscribe("client-a", "printer",
                                [&](DremlStatus status, std::shared_ptr<discovery::SubscriptionResultContext> context,
                                    std::shared_ptr<discovery::DiscoveryResults> results) {
                                    answers.add("notified " + std::to_string(context->getOption()) + " " +
                                                std::to_string(results->getResults().size()));
                                }));
    ASSERT_TRUE(eventually([&] { return discoverer->seen().size() == 2; }));
    discovery::SubscriptionCallback notify;
    {
        std::lock_guard<std::mutex> lock(discoverer->mutex);
        notify = discoverer->subscription;
    }
    auto none = std::make_shared<discovery::DiscoveryResults>(std::vector<std::shared_ptr<discovery::DiscoveryResult>>{});
    notify(DREML_STATUS_OK, std::make_shared<discovery::SubscriptionResultContext>(0), none);
    notify(DREML_STATUS_OK, std::make_shared<discovery::SubscriptionResultContext>(0), none);
    ASSERT_EQ(DREML_STATUS_OK, client->unsubscribe("client-a", "printer"));
    ASSERT_TRUE(eventually([&] { return answers.size() == 3 && discoverer->seen().size() == 3; }));
    EXPECT_EQ(answers.values, (std::vector<std::string>{"0 1 10.0.0.7 5353 data", "notified 0 0", "notified 0 0"}));
    EXPECT_EQ(discoverer->seen(), (std::vector<std::string>{"discover client-a printer 2 3 5", "subscribe client-a printer",
                                                           "unsubscribe client-a printer"}));
}

TEST(ProtoFieldsTest, MessagesInTheProtocolBufferWireForm) {
    // A PolicyRequest for client "a" that is a client; defaults unwritten.
    const std::string policy = proto::Writer().text(1, "a").varint(2, 1).text(3, "").varint(4, 0).bytes();
    EXPECT_EQ(std::string("\x0a\x01\x61\x10\x01", 5), policy);
    EXPECT_EQ("1: \"a\"\n2: 1\n", port::testing::runProgram("/usr/bin/protoc", {"--decode_raw"}, policy, true).output);
    // A negative int32 status travels sign-extended in ten bytes.
    const std::string negative = proto::Writer().varint(1, static_cast<uint64_t>(int64_t{-3})).bytes();
    EXPECT_EQ(11u, negative.size());
    proto::Fields fields;
    ASSERT_TRUE(proto::read(negative + std::string("\x12\x02" "hi", 4), fields));
    EXPECT_EQ(-3, static_cast<int32_t>(fields.varint(1)));
    EXPECT_EQ("hi", fields.text(2));
    // Unknown fixed-size fields are skipped.
    ASSERT_TRUE(proto::read(std::string("\x1d\x01\x02\x03\x04\x21", 6) + std::string(8, '\0') + policy, fields));
    EXPECT_EQ("a", fields.text(1));

    const std::string refused[] = {
        std::string("\x0a\x05" "ab", 4),        // the text ends early
        std::string("\x10", 1),                 // no value
        std::string("\x10\xff", 2),            // the varint ends early
        std::string("\x00\x01", 2),            // field 0
        std::string("\x0b", 1),                 // a group
        std::string("\x1d\x01", 2),            // a fixed field ends early
        std::string("\x0a\x01\x61\x08\x01", 5),  // one field as text and number
        std::string(11, '\xff'),                // a varint over ten bytes
    };
    for (const auto& bytes : refused) {
        fields = {};
        fields.texts[9] = "kept";
        EXPECT_FALSE(proto::read(bytes, fields));
        EXPECT_EQ("kept", fields.text(9));
    }
}

TEST(WireTest, MalformedRequestsAreRefused) {
    const std::string good = wire::Writer(wire::SUBSCRIBE, 4).text("a").text("b").bytes();
    wire::Request request;
    ASSERT_TRUE(wire::decodeRequest(good, request));
    EXPECT_EQ("b", request.second);
    const std::string cases[] = {
        "",
        good.substr(0, good.size() - 1),
        good + "x",
        wire::Writer(wire::SUBSCRIBE, 4).i32(-1).bytes(),
        wire::Writer(wire::SUBSCRIBE, 4).i32(1 << 30).bytes(),
        wire::Writer(static_cast<wire::Kind>(77), 4).bytes(),
        wire::Writer(wire::DISCOVER, 1).text("a").text("b").i32(2).i32(1 << 29).bytes(),
        wire::Writer(wire::ADVERTISE, 1).text("p").i32(2).u8(1).i32(0).i32(1).i32(0).i32(70000).text("").bytes(),
        wire::Writer(wire::ADVERTISE, 1).text("p").i32(2).u8(1).i32(0).i32(1).i32(5).i32(80).text("").bytes(),
        wire::Writer(wire::ADVERTISE, 1).text("p").i32(2).u8(1).i32(0).i32(100000).text("").bytes(),
    };
    for (const auto& bytes : cases) {
        EXPECT_FALSE(wire::decodeRequest(bytes, request)) << bytes.size();
    }
}

}  // namespace
}  // namespace dreml
}  // namespace port
