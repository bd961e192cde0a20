/*
 * Tests reading endpoint reports from JSON and, separately, rendering connection objects to JSON.
 * Most report tests go through read, which parses the text and passes the document to
 * ReportEndpointsPayload::create; the payload then leads to endpoints, and from there to
 * connections, credentials and identifiers. Failure is shown by mIsError on the returned object,
 * not by a null pointer, so callers must check that flag before using the endpoints. Optional
 * parts that are absent do come back as null pointers.
 */
#include <gtest/gtest.h>

#include "hearthbase/JSONUtil.h"
#include "hearthbase/V3Connections.h"
#include "hearthbase/V3ReportEndpoints.h"
#include "port/testing/log_capture.h"

namespace smarthome {
namespace V3API {
namespace {

using port::testing::LogCapture;

// The document is destroyed on return while the tests go on using the payload, so the payload must
// hold copies of its strings and not views into the document. Text that does not parse fails the
// test, so broken fixtures have to be valid JSON.
std::shared_ptr<ReportEndpointsPayload> read(const std::string& json) {
    JsonDocument document;
    document.Parse(json.c_str());
    EXPECT_FALSE(document.HasParseError()) << json;
    return ReportEndpointsPayload::create(document);
}

TEST(V3ReportEndpoints, EveryConnectionKindWithCredentialsAndIdentifiers) {
    LogCapture capture;
    auto payload = read(R"({"endpoints":[
      {"connections":[
         {"type":"TCP_IP","id":"aa:bb","version":"1","macAddress":"x"},
         {"type":"ZIGBEE","id":"z1","version":"3.0"},
         {"type":"MATTER","protocolData":{"manualPairingCode":"34970112332",
            "commissioningWindowExpirationTimestamp":"2023-05-01T10:20:30.250Z"}}],
       "credentials":{"discoveryKey":"dk","controlKey":"ck"},
       "identifiers":{"serialNumber":"","macAddress":"AA:BB"}},
      {"connections":[]}]})");
    ASSERT_FALSE(payload->mIsError) << capture.dump();
    const auto endpoints = payload->getEndpoints();
    ASSERT_EQ(endpoints.size(), 2u);
    const auto connections = endpoints[0]->getConnections();
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(connections[0]->getType(), "TCP_IP");
    EXPECT_EQ(connections[0]->getId(), "aa:bb");
    EXPECT_EQ(connections[1]->getVersion(), "3.0");
    // The cast tells the special Matter record from a plain connection. It is made when
    // protocolData is present, and its id stays empty because this entry has none.
    auto matter = std::dynamic_pointer_cast<ReportEndpointCHIPConnection>(connections[2]);
    ASSERT_TRUE(matter);
    EXPECT_EQ(matter->getType(), "MATTER");
    EXPECT_EQ(matter->getId(), "");
    EXPECT_EQ(matter->manualPairingCode, "34970112332");
    // 2023-05-01T10:20:30Z is 1682936430 s after the epoch.
    EXPECT_EQ(matter->commissioningWindowExpirationTimestamp.time_since_epoch().count(), 1682936430250000LL);
    EXPECT_TRUE(capture.contains("create:CommissioningExpirationTimestampParsed=1682936430"));
    EXPECT_EQ(*endpoints[0]->getCredentials()->getDiscoveryKey(), "dk");
    EXPECT_EQ(*endpoints[0]->getCredentials()->getControlKey(), "ck");
    const auto identifiers = endpoints[0]->getIdentifiers();
    // An absent identifier is a null pointer, while serialNumber, present but empty, is a pointer
    // to "". The non-empty macAddress is enough to make this record valid.
    EXPECT_FALSE(identifiers->getCustomIdentifier());
    EXPECT_EQ(*identifiers->getSerialNumber(), "");
    EXPECT_EQ(*identifiers->getMacAddress(), "AA:BB");
    // An empty connections array is accepted; only a missing one is an error, as the next test
    // shows.
    EXPECT_TRUE(endpoints[1]->getConnections().empty());
    EXPECT_FALSE(endpoints[1]->getCredentials());
    EXPECT_FALSE(endpoints[1]->getIdentifiers());
}

TEST(V3ReportEndpoints, BrokenPayloadsBecomeErrorRecords) {
    struct Case {
        const char* name;
        const char* json;
        const char* line;  // a line that must appear, or null
    };
    // One bad element invalidates the whole payload. In the third case the first and last
    // endpoints are well formed, yet getEndpoints must be empty. The two identifier cases show
    // that a record needs at least one non-empty identifier, since an empty serial alone is
    // refused.
    const Case cases[] = {
            {"no endpoints", R"({})", "valueNotAnArray,action=invalid,key=endpoints"},
            {"endpoints an object", R"({"endpoints":{}})", "key=endpoints"},
            {"second endpoint without connections",
             R"({"endpoints":[{"connections":[]},{},{"connections":[]}]})", "key=connections"},
            {"zigbee without version",
             R"({"endpoints":[{"connections":[{"type":"ZIGBEE","id":"z"}]}]})", nullptr},
            {"connection not an object", R"({"endpoints":[{"connections":[3]}]})", "NullOrInvalidConnectionObject"},
            {"empty identifiers", R"({"endpoints":[{"connections":[],"identifiers":{}}]})", "key=customIdentifier"},
            {"only an empty serial", R"({"endpoints":[{"connections":[],"identifiers":{"serialNumber":""}}]})",
             nullptr},
            {"endpoint not an object", R"({"endpoints":["x"]})", "key=connections"},
            {"type a number", R"({"endpoints":[{"connections":[{"type":7,"id":"a","version":"b"}]}]})", nullptr},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        auto payload = read(c.json);
        EXPECT_TRUE(payload->mIsError) << c.name;
        EXPECT_TRUE(payload->getEndpoints().empty()) << c.name;
        if (c.line != nullptr) {
            EXPECT_TRUE(capture.contains(c.line)) << c.name << "\n" << capture.dump();
        }
    }
    // The root itself may be something other than an object; this also gives an error record.
    JsonValue notObject(5);
    EXPECT_TRUE(ReportEndpointsPayload::create(notObject)->mIsError);
}

TEST(V3ReportEndpoints, LenientParts) {
    LogCapture capture;
    // Rounded down because the expiry is kept in whole microseconds. With a finer clock, an
    // unrounded start time could come out later than an expiry taken just after it.
    const auto before = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    auto payload = read(R"({"endpoints":[{"connections":[
        {"type":"MATTER","id":"m","version":"1"},
        {"type":"MATTER","protocolData":{"manualPairingCode":"123"}},
        {"type":"MATTER","protocolData":{"manualPairingCode":"456","commissioningWindowExpirationTimestamp":"soon"}},
        {"type":"BLE","id":"b","version":"1","extra":true}],
      "credentials":{}}]})");
    ASSERT_FALSE(payload->mIsError) << capture.dump();
    const auto connections = payload->getEndpoints()[0]->getConnections();
    // A MATTER entry without protocolData is not rejected: it falls back to a plain connection
    // with its own id, and the log notes that the special record could not be built.
    EXPECT_FALSE(std::dynamic_pointer_cast<ReportEndpointCHIPConnection>(connections[0]));
    EXPECT_EQ(connections[0]->getId(), "m");
    EXPECT_TRUE(capture.contains("Cannot construct ReportEndpointCHIPConnection"));
    const auto after = std::chrono::system_clock::now();
    // Entry 1 has no expiry and entry 2 has the unreadable text "soon"; both must fall between the
    // two clock readings.
    for (int i : {1, 2}) {
        auto matter = std::dynamic_pointer_cast<ReportEndpointCHIPConnection>(connections[i]);
        ASSERT_TRUE(matter);
        // No usable expiry: the time of reading.
        const auto expiry = matter->commissioningWindowExpirationTimestamp;
        EXPECT_LE(before, expiry) << i;
        EXPECT_LE(expiry, after) << i;
    }
    EXPECT_TRUE(capture.contains("InvalidCommissioningWindowExpirationTimestamp"));
    EXPECT_TRUE(capture.contains("event=FailedToParseInputTime: soon", 3));
    EXPECT_TRUE(capture.contains("unhandledKeyInJSONObject,key=extra", 3));
    // Empty credentials are valid and simply hold no keys, unlike an empty identifiers object,
    // which spoils the payload.
    const auto credentials = payload->getEndpoints()[0]->getCredentials();
    EXPECT_FALSE(credentials->mIsError);
    EXPECT_FALSE(credentials->getDiscoveryKey());

    // Fractions: at most three digits, read as milliseconds.
    for (const auto& [stamp, micros] : std::vector<std::pair<std::string, long long>>{
                 {"2023-05-01T10:20:30.5Z", 1682936430005000LL},
                 {"2023-05-01T10:20:30.123456Z", 1682936430123000LL},
                 {"2023-05-01T10:20:30", 1682936430000000LL},
                 {"2023-05-01T10:20:30.Z", 1682936430000000LL}}) {
        // The digits after the point are taken as a whole number of milliseconds, not as a decimal
        // fraction: .5 adds 5 ms, or 5000 microseconds, and .123456 is cut to 123 ms. The final Z
        // may be missing, and a point without digits adds nothing.
        auto p = read(R"({"endpoints":[{"connections":[{"type":"MATTER","protocolData":{"manualPairingCode":"1",)"
                      R"("commissioningWindowExpirationTimestamp":")" +
                      stamp + R"("}}]}]})");
        auto matter = std::dynamic_pointer_cast<ReportEndpointCHIPConnection>(p->getEndpoints()[0]->getConnections()[0]);
        ASSERT_TRUE(matter) << stamp;
        EXPECT_EQ(matter->commissioningWindowExpirationTimestamp.time_since_epoch().count(), micros) << stamp;
    }
}

// The allocator supplies the memory of the JSON value, so the text is produced before it goes out
// of scope.
std::string render(Connection& connection) {
    JsonAllocator allocator;
    return JSONUtil::getStringForJSON(connection.getJsonObj(allocator));
}

TEST(V3Connections, EveryKindRendersItsMembersInOrder) {
    TCP_IP tcp("aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(render(tcp), R"({"type":"TCP_IP","macAddress":"aa:bb:cc:dd:ee:ff"})");
    ZIGBEE zigbee("00:11");
    EXPECT_EQ(render(zigbee), R"({"type":"ZIGBEE","macAddress":"00:11"})");
    ZWAVE zwave("h1", "n2");
    EXPECT_EQ(render(zwave), R"({"type":"ZWAVE","homeId":"h1","nodeId":"n2"})");
    BLE ble("m");
    EXPECT_EQ(render(ble), R"({"type":"BLE","macAddress":"m"})");
    BLUETOOTH_MESH mesh("uuid");
    EXPECT_EQ(render(mesh), R"({"type":"BLUETOOTH_MESH","deviceUuid":"uuid"})");
    LOCALSKILL skill("s", "2");
    EXPECT_EQ(render(skill), R"({"type":"LOCALSKILL","id":"s","version":"2"})");
    // An empty MAC address leaves the macAddress member out, but an empty network interface, as in
    // withMac below, is still written as "". The three numbers are rendered as strings.
    AddOrUpdateMatterConnection noMac(32768, 65521, 3840, "", "wlan0");
    EXPECT_EQ(render(noMac),
              R"({"type":"MATTER","matterProductId":"32768","matterVendorId":"65521","matterDiscriminator":"3840","macNetworkInterface":"wlan0"})");
    AddOrUpdateMatterConnection withMac(1, 2, 3, "aa", "");
    EXPECT_EQ(render(withMac),
              R"({"type":"MATTER","matterProductId":"1","matterVendorId":"2","matterDiscriminator":"3","macAddress":"aa","macNetworkInterface":""})");
    // Capturing starts only here, so the count covers this one toString call, which logs as well
    // as returning UNKNOWN.
    LogCapture capture;
    EXPECT_EQ(Connection::toString(static_cast<Connection::ConnectionType>(7)), "UNKNOWN");
    EXPECT_EQ(capture.count("toString:UNKNOWN"), 1u);
}

}  // namespace
}  // namespace V3API
}  // namespace smarthome
