#include "port/dreml/V3Helper.h"

#include <gtest/gtest.h>


namespace port {
namespace dreml {
namespace {

TEST(V3HelperTest, DiscoveryPayloadCarriesCapabilitiesButTheEndpointDataDoesNot) {
    V3Helper helper("G0912");
    rapidjson::Document payload;
    ASSERT_EQ(DREML_STATUS_OK, helper.createDiscoveryPayload("Discovery_", "", payload));
    std::string id, dataBefore;
    ASSERT_EQ(DREML_STATUS_OK, helper.getEndpointInfo(payload, id, dataBefore));
    EXPECT_EQ("Discovery_G0912", id);

    ASSERT_EQ(DREML_STATUS_OK, helper.addEndpointHealthCapability(payload));
    rapidjson::Document capability;
    capability.Parse(R"({"interface":"Orlin.LocalService","instance":"printer"})");
    ASSERT_EQ(DREML_STATUS_OK, helper.addCapability(payload, capability, "Orlin.LocalService"));
    EXPECT_EQ(DREML_STATUS_EINVAL, helper.addCapability(payload, capability, ""));
    const auto& capabilities = payload["endpoints"][0]["capabilities"];
    ASSERT_EQ(2u, capabilities.Size());
    EXPECT_STREQ("Orlin.EndpointHealth", capabilities[0]["interface"].GetString());
    EXPECT_STREQ("printer", capabilities[1]["instance"].GetString());

    std::string dataAfter;
    ASSERT_EQ(DREML_STATUS_OK, helper.getEndpointInfo(payload, id, dataAfter));
    EXPECT_EQ(dataBefore, dataAfter);
    EXPECT_EQ(std::string::npos, dataAfter.find("capabilities"));
}

TEST(V3HelperTest, WithoutSerialNumberNoEndpointIsDescribed) {
    V3Helper helper("");
    rapidjson::Document document;
    EXPECT_EQ(DREML_STATUS_EFATAL, helper.createDiscoveryPayload("Discovery_", "", document));
    EXPECT_EQ(DREML_STATUS_EFATAL, helper.createChangeReportPayload("Discovery_", document));
}

TEST(V3HelperTest, ChangeReportTakesPropertiesOfItsNamespaceAndTextsLeaveOutTheSampleTime) {
    V3Helper helper("G0912");
    rapidjson::Document report;
    ASSERT_EQ(DREML_STATUS_OK, helper.createChangeReportPayload("Discovery_", "PERIODIC_POLL", report));
    EXPECT_STREQ("PERIODIC_POLL", report["change"]["cause"]["type"].GetString());
    EXPECT_STREQ("Discovery_G0912", report["endpointId"].GetString());

    rapidjson::Document first, second;
    first.Parse(R"({"namespace":"Orlin.LocalService","name":"serviceData","value":{"value":"x"},)"
                R"("timeOfSample":"2026-01-01T00:00:00.000Z"})");
    second.Parse(R"({"namespace":"Orlin.LocalService","name":"serviceData","value":{"value":"x"},)"
                 R"("timeOfSample":"2026-06-01T10:00:00.000Z"})");
    EXPECT_EQ(helper.getPropertyText(first), helper.getPropertyText(second));
    EXPECT_EQ(R"({"namespace":"Orlin.LocalService","name":"serviceData","value":{"value":"x"}})",
              helper.getPropertyText(first));
    EXPECT_EQ("", helper.getPropertyText(rapidjson::Value(3)));

    EXPECT_EQ(DREML_STATUS_EINVAL, helper.addProperty(report, first, "Orlin.EndpointConnectivity"));
    ASSERT_EQ(DREML_STATUS_OK, helper.addProperty(report, first, "Orlin.LocalService"));
    ASSERT_EQ(1u, report["change"]["properties"].Size());
    EXPECT_STREQ("2026-01-01T00:00:00.000Z", report["change"]["properties"][0]["timeOfSample"].GetString());
}

TEST(V3HelperTest, TimeOfSampleIsUtcWithMilliseconds) {
    V3Helper helper("G0912");
    std::string text;
    const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798000000123LL));
    ASSERT_EQ(DREML_STATUS_OK, helper.getTimeOfSample(time, text));
    EXPECT_EQ("2026-12-23T04:26:40.123Z", text);
}

TEST(V3HelperTest, DirectiveReaders) {
    V3Helper helper("G0912");
    const std::string error =
        R"({"directive":{"header":{"namespace":"Orlin.Authn","name":"ErrorResponse","payloadVersion":"3",)"
        R"("correlationToken":"c-1"},"endpoint":{"endpointId":"Authn_G0912"},)"
        R"("payload":{"type":"INVALID_VALUE","message":"bad"}}})";
    std::string value;
    EXPECT_EQ(DREML_STATUS_OK, helper.getPayloadValue(error, "payloadVersion", value));
    EXPECT_EQ("3", value);
    EXPECT_EQ(DREML_STATUS_OK, helper.getPayloadValue(error, "message", value));
    EXPECT_EQ("bad", value);
    EXPECT_EQ(DREML_STATUS_EINVAL, helper.getPayloadValue(error, "absent", value));
    EXPECT_EQ(DREML_STATUS_EINVAL, helper.getPayloadValue("{\"header\":", "name", value));
    EXPECT_EQ(DREML_STATUS_EINVAL, helper.getPayloadValue(std::string(100000, '['), "name", value));

    std::string token, type, message, endpoint;
    ASSERT_EQ(DREML_STATUS_OK, helper.parseErrorResponse(error, token, type, message, endpoint));
    EXPECT_EQ("c-1", token);
    EXPECT_EQ("INVALID_VALUE", type);
    EXPECT_EQ("bad", message);
    EXPECT_EQ("Authn_G0912", endpoint);
    EXPECT_EQ(DREML_STATUS_EINVAL,
              helper.parseErrorResponse(R"({"header":{"name":"SetPolicy"},"payload":{"type":"x"}})", token, type,
                                        message, endpoint));
}

}  // namespace
}  // namespace dreml
}  // namespace port
