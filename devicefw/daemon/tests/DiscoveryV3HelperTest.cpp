#include "DiscoveryV3Helper.h"

#include <gtest/gtest.h>

#include "dreml/JSONUtil.h"
#include "dreml/UUIDGenerator.h"

namespace devicefw {
namespace dreml {
namespace {

using ptypes::DREML_STATUS_EFATAL;
using ptypes::DREML_STATUS_EINVAL;
using ptypes::DREML_STATUS_OK;

class DiscoveryV3HelperTest : public ::testing::Test {
protected:
    std::chrono::system_clock::time_point now{std::chrono::milliseconds(1798000000123LL)};
    std::string serial = "G0912";
    DiscoveryV3Helper helper{[this] { return serial; }, std::make_shared<ptypes::V3Helper>("G0912"),
                             [this] { return now; }};

    orlincomm::OrlinDirective directive(const std::string& payload) {
        return orlincomm::OrlinDirective("Orlin.DREML.Discovery", "LocalServiceReport", "", "", payload, "3", "");
    }
    // One remote endpoint with the given properties inside a whole directive.
    static std::string report(const std::string& properties, const std::string& id = "peer-1") {
        return R"({"directive":{"header":{"name":"LocalServiceReport"},"endpoint":{},"payload":{"dremlEndpoints":[)"
               R"({"dremlId":")" + id + R"(","online":true,"properties":[)" + properties + "]}]}}}";
    }
    static std::string connectivity(const std::string& nameSpace, const std::string& address,
                                    const std::string& type = "IP_V4") {
        return R"({"namespace":")" + nameSpace + R"(","name":"networkInterfaces","value":{"networkInterfaces":[)"
               R"({"type":")" + type + R"(","interfaceName":"wlan0","value":")" + address + R"("}]}})";
    }
    static std::string endpoints(const std::string& nameSpace, const std::string& instance, const std::string& port) {
        return R"({"namespace":")" + nameSpace + R"(","name":"serviceEndpoints","instance":")" + instance +
               R"(","value":{"serviceEndpoints":[{"protocol":"TCP","port":)" + port + R"(,"interfaceName":"wlan0"}]}})";
    }
    static std::string data(const std::string& nameSpace, const std::string& instance, const std::string& text) {
        return R"({"namespace":")" + nameSpace + R"(","name":"serviceData","instance":")" + instance +
               R"(","value":{"value":")" + text + R"("}})";
    }
    DremlStatus extract(const std::string& text, DiscoveryResultList& results) {
        rapidjson::Document doc;
        const DremlStatus status = helper.parseLocalServiceDirective(directive(text), doc);
        return status != DREML_STATUS_OK ? status : helper.extractDiscoveryresults(doc, results);
    }
};

TEST_F(DiscoveryV3HelperTest, ServiceAddressChangeReportWritesPortsAsNumbersInOrder) {
    auto address = ptypes::ServiceAddress::getBuilder()
                       .setProtocol(ptypes::DREML_PROTOCOL_IPV4)
                       .setPort(ptypes::DREML_IP_PORT_UDP, 5353)
                       .setPort(ptypes::DREML_IP_PORT_TCP, 80)
                       .build();
    rapidjson::Document doc;
    ASSERT_EQ(DREML_STATUS_OK, helper.createLocalServiceAddressPSU("printer", address.get(), doc));
    EXPECT_EQ(R"({"namespace":"Orlin.LocalService","name":"serviceEndpoints","instance":"printer","value":)"
              R"({"serviceEndpoints":[{"protocol":"UDP","port":5353,"interfaceName":"wlan0"},)"
              R"({"protocol":"TCP","port":80,"interfaceName":"wlan0"}]},)"
              R"("timeOfSample":"2026-12-23T04:26:40.123Z","uncertaintyInMilliseconds":"0"})",
              JSONUtil::getStringForJSON(doc));
    EXPECT_EQ(DREML_STATUS_EINVAL, helper.createLocalServiceAddressPSU("", address.get(), doc));
    EXPECT_EQ(DREML_STATUS_EINVAL, helper.createLocalServiceCapability("", doc));
    EXPECT_EQ(DREML_STATUS_EINVAL, helper.createLocalServiceDataPSU("", "x", doc));
}

TEST_F(DiscoveryV3HelperTest, ConnectivityChangeReportHasOneElementPerInterface) {
    NetworkInterfaces interfaces{std::make_shared<NetworkInterfaceInfo>("IP_V4", "wlan0", "192.168.1.20"),
                                 std::make_shared<NetworkInterfaceInfo>("IP_V6", "wlan0", "fe80::1")};
    rapidjson::Document doc;
    ASSERT_EQ(DREML_STATUS_OK, helper.createEndpointConnectivityPSU(interfaces, doc));
    EXPECT_EQ(R"({"networkInterfaces":[{"type":"IP_V4","interfaceName":"wlan0","value":"192.168.1.20"},)"
              R"({"type":"IP_V6","interfaceName":"wlan0","value":"fe80::1"}]})",
              JSONUtil::getStringForJSON(doc["value"]));
}

TEST_F(DiscoveryV3HelperTest, QueryPayloadAndItsToken) {
    rapidjson::Document doc;
    std::string first, second;
    EXPECT_EQ(DREML_STATUS_EINVAL, helper.createQueryPayload(0, first, doc));
    ASSERT_EQ(DREML_STATUS_OK, helper.createQueryPayload(10, first, doc));
    EXPECT_EQ(R"({"paginationContext":{"maxResults":10}})", JSONUtil::getStringForJSON(doc));
    ASSERT_EQ(DREML_STATUS_OK, helper.createQueryPayload(10, second, doc));
    EXPECT_EQ(first, second);  // the same millisecond
    EXPECT_EQ(Uuid::nameUUIDFromString("1798000000123G0912"), first);
    now += std::chrono::milliseconds(1);
    ASSERT_EQ(DREML_STATUS_OK, helper.createQueryPayload(10, second, doc));
    EXPECT_NE(first, second);
    serial.clear();
    EXPECT_EQ(DREML_STATUS_EFATAL, helper.createQueryPayload(10, second, doc));
}

TEST_F(DiscoveryV3HelperTest, DirectiveShapes) {
    struct Case {
        const char* text;
        DremlStatus status;
    } cases[] = {
        {R"({"header":{},"endpoint":{},"payload":{}})", DREML_STATUS_OK},
        {R"({"directive":{"header":{},"endpoint":{},"payload":{}}})", DREML_STATUS_OK},
        {R"({"header":{},"endpoint":{}})", DREML_STATUS_EINVAL},
        {R"({"header":{},"endpoint":[],"payload":{}})", DREML_STATUS_EINVAL},
        {R"({"header":3)", DREML_STATUS_EINVAL},
        {R"([1,2])", DREML_STATUS_EINVAL},
    };
    for (const Case& c : cases) {
        rapidjson::Document doc;
        EXPECT_EQ(c.status, helper.parseLocalServiceDirective(directive(c.text), doc)) << c.text;
    }
    rapidjson::Document doc;
    EXPECT_EQ(DREML_STATUS_EINVAL, helper.parseLocalServiceDirective(directive(std::string(100000, '[')), doc));
}

TEST_F(DiscoveryV3HelperTest, EndpointsOfACloudAnswer) {
    const std::string plain = connectivity("Orlin.EndpointConnectivity", "10.0.0.5");
    const std::string devo = connectivity("Orlin.DevoEndpointConnectivity", "10.0.0.9");
    struct Case {
        const char* what;
        std::string properties;
        DremlStatus status;
        size_t results;
        const char* address;  // of the first result
        const char* data;
    } cases[] = {
        {"plain address wins over devo", devo + "," + plain + "," + endpoints("Orlin.LocalService", "p", "\"80\"") +
                                             "," + data("Orlin.LocalService", "p", "d1"),
         DREML_STATUS_OK, 1, "10.0.0.5", "d1"},
        {"devo instance also plain gives one result",
         plain + "," + endpoints("Orlin.LocalService", "p", "\"80\"") + "," +
             endpoints("Orlin.DevoLocalService", "p", "\"81\""),
         DREML_STATUS_OK, 1, "10.0.0.5", ""},
        {"devo service alone", devo + "," + endpoints("Orlin.DevoLocalService", "q", "\"81\"") + "," +
                                   data("Orlin.DevoLocalService", "q", "dq"),
         DREML_STATUS_OK, 1, "10.0.0.9", "dq"},
        {"IPv6 only", connectivity("Orlin.EndpointConnectivity", "fe80::1", "IP_V6") + "," +
                          endpoints("Orlin.LocalService", "p", "\"80\""),
         DREML_STATUS_EFATAL, 0, nullptr, nullptr},
        {"no address", endpoints("Orlin.LocalService", "p", "\"80\""), DREML_STATUS_EFATAL, 0, nullptr, nullptr},
        {"port 80a", plain + "," + endpoints("Orlin.LocalService", "p", "\"80a\""), DREML_STATUS_EFATAL, 0, nullptr,
         nullptr},
        {"empty port", plain + "," + endpoints("Orlin.LocalService", "p", "\"\""), DREML_STATUS_EFATAL, 0, nullptr,
         nullptr},
        {"numeric port", plain + "," + endpoints("Orlin.LocalService", "p", "80"), DREML_STATUS_EFATAL, 0, nullptr,
         nullptr},
        {"port beyond 16 bits", plain + "," + endpoints("Orlin.LocalService", "p", "\"70000\""), DREML_STATUS_EFATAL,
         0, nullptr, nullptr},
        {"unknown namespace", plain + R"(,{"namespace":"Orlin.Other","name":"x"})" + "," +
                                  endpoints("Orlin.LocalService", "p", "\"80\""),
         DREML_STATUS_EFATAL, 0, nullptr, nullptr},
        {"data that is no text", plain + "," + endpoints("Orlin.LocalService", "p", "\"80\"") +
                                     R"(,{"namespace":"Orlin.LocalService","name":"serviceData","instance":"p",)"
                                     R"("value":{"value":5}})",
         DREML_STATUS_EFATAL, 0, nullptr, nullptr},
        {"numeric instance", plain + R"(,{"namespace":"Orlin.LocalService","name":"serviceEndpoints","instance":7,)"
                                     R"("value":{"serviceEndpoints":[]}})",
         DREML_STATUS_OK, 1, "10.0.0.5", ""},
    };
    for (const Case& c : cases) {
        DiscoveryResultList results;
        EXPECT_EQ(c.status, extract(report(c.properties), results)) << c.what;
        ASSERT_EQ(c.results, results.size()) << c.what;
        if (c.results > 0) {
            auto connectivity = results[0]->getServiceConnectivity();
            EXPECT_EQ(c.address, connectivity->getDeviceAddress()->getAddress()) << c.what;
            EXPECT_EQ(c.data, results[0]->getServiceData()) << c.what;
            EXPECT_EQ("peer-1", connectivity->getEndpointId());
            EXPECT_TRUE(results[0]->isOnline());
        }
    }
}

TEST_F(DiscoveryV3HelperTest, AFailingEndpointKeepsTheResultsBeforeIt) {
    const std::string good = R"({"dremlId":"a","properties":[)" + connectivity("Orlin.EndpointConnectivity", "10.0.0.1") +
                             "," + endpoints("Orlin.LocalService", "p", "\"80\"") + "]}";
    const std::string bad = R"({"dremlId":"","properties":[]})";
    const std::string text = R"({"header":{},"endpoint":{},"payload":{"dremlEndpoints":[)" + good + "," + bad + "]}}";
    DiscoveryResultList results;
    EXPECT_EQ(DREML_STATUS_EFATAL, extract(text, results));
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(80, results[0]->getServiceConnectivity()->getServiceAddress()->getPorts().at(0).number);

    rapidjson::Document doc;
    ASSERT_EQ(DREML_STATUS_OK,
              helper.parseLocalServiceDirective(directive(R"({"header":{},"endpoint":{},"payload":{}})"), doc));
    results.clear();
    EXPECT_EQ(DREML_STATUS_OK, helper.extractDiscoveryresults(doc, results));
    EXPECT_TRUE(results.empty());
}

TEST_F(DiscoveryV3HelperTest, CapabilityConfigurations) {
    rapidjson::Document doc;
    ASSERT_EQ(DREML_STATUS_OK, helper.createLocalServiceCapability("printer", doc));
    DremlStatus status = DREML_STATUS_EFATAL;
    auto config = OrlinCommUtils::createCapabilityConfig(doc, status);
    ASSERT_EQ(DREML_STATUS_OK, status);
    EXPECT_EQ("Orlin.LocalService", config->getInterface());
    EXPECT_EQ("OrlinInterface", config->getInterfaceType());
    EXPECT_EQ("printer", config->getInstance());
    EXPECT_EQ((std::vector<std::string>{"serviceEndpoints", "serviceData"}),
              config->getProperties().getSupportedProperties());
    EXPECT_TRUE(config->getProperties().isProactivelyReported());
    EXPECT_FALSE(config->getProperties().isRetrievable());

    doc.Parse(R"({"interface":"Orlin.EndpointHealth","type":"OrlinInterface","version":"3"})");
    config = OrlinCommUtils::createCapabilityConfig(doc, status);
    ASSERT_EQ(DREML_STATUS_OK, status);
    EXPECT_TRUE(config->getProperties().getSupportedProperties().empty());

    for (const char* text : {R"({"interface":"a","type":"b","version":"1","instance":4})",
                             R"({"interface":"a","version":"1"})", R"({"interface":2,"type":"b","version":"1"})"}) {
        doc.Parse(text);
        EXPECT_EQ(nullptr, OrlinCommUtils::createCapabilityConfig(doc, status)) << text;
        EXPECT_EQ(DREML_STATUS_EFATAL, status);
    }
}

TEST(OrlinCommUtilsTest, EventResultsAsStatuses) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 9}, {1, 0}, {2, 0}, {3, 0}, {4, 4}, {5, 9},
                                                 {12, 12}, {13, 9}, {14, 13}, {15, 9}, {16, 9}, {-1, 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, OrlinCommUtils::toDremlStatus(orlincomm::OrlinEventResult(c.first, false))) << c.first;
    }
    EXPECT_STREQ("BAD_REQUEST", OrlinCommUtils::resultCodeName(14));
    EXPECT_STREQ("PENDING", OrlinCommUtils::resultCodeName(0));
    EXPECT_STREQ("UNKNOWN_ERROR", OrlinCommUtils::resultCodeName(16));
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
