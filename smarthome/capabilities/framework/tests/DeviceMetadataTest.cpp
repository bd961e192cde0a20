// A device's additional attributes, connections and relationships: the
// readers of their stored texts and the texts they render (checked by jq).
#include <gtest/gtest.h>

#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/Capability.h"

namespace smarthome {
namespace {

using captest::jq;
using port::testing::LogCapture;
using Attributes = Capability::AdditionalAttributes;
using Relationships = Capability::Relationships;

// Feeds stored JSON texts to the readers for additional attributes, connections and relationships,
// and checks both the values and the log lines they leave. The readers answer bad input with an
// empty value, so the log is what tells a broken text from one that holds nothing. Values go back
// to text through Capability::toString, and jq picks out the parts to compare. Several tests then
// read the rendered text again, because what is written must give the same value back.
constexpr char TAG[] = "SmartHome:Cap:Capability";

TEST(DeviceMetadataTest, TextsThatAreNotJsonGiveEmptyValuesAndOneLineQuotingThem) {
    for (const std::string& text : {std::string(), std::string("{not json")}) {
        LogCapture capture;
        EXPECT_EQ(Attributes::fromJsonStr(text), Attributes());
        EXPECT_TRUE(Capability::Connections::fromJsonStr(text).get().empty());
        EXPECT_FALSE(Relationships::fromJsonStr(text).get());
        // Three readers and one line from each: a text that fails to parse must not be reported
        // again further on.
        EXPECT_EQ(capture.count("event=parserError,reason=failedToParse,action=invalid,parseError="), 3u);
        EXPECT_EQ(capture.count(",source=" + text), 3u) << capture.dump();
    }
    // Nested past the limit: refused unparsed, the same one line.
    LogCapture capture;
    // The brackets are balanced, so only the depth is wrong; the reader has to give up at its
    // limit without following 100000 levels.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(Capability::Connections::fromJsonStr(deep).get().empty());
    EXPECT_TRUE(capture.contains("parseError=Nesting too deep."));
}

TEST(DeviceMetadataTest, AdditionalAttributes) {
    LogCapture capture;
    Attributes modelOnly = Attributes::fromJsonStr(R"({"model":"K2","manufacturer":7})");
    EXPECT_EQ(modelOnly.model, "K2");
    EXPECT_EQ(modelOnly.manufacturer, "");  // a number: left empty, not logged
    EXPECT_TRUE(modelOnly.legacyIdentifier.isEmpty());
    const auto texts = capture.texts();
    // The missing identifier gives two lines, one for the key that is no object and one for the
    // attributes as a whole; the numeric manufacturer adds none.
    ASSERT_EQ(texts.size(), 2u) << capture.dump();
    EXPECT_EQ(texts[0], "fromJson:event=parserError,reason=valueNotAnObject,action=invalid,key=legacyIdentifier");
    EXPECT_EQ(texts[1], "fromJson:LegacyIdentifierNotInAdditionalAttributesJson");
    EXPECT_EQ(capture.lines()[0].tag, TAG);

    // Dropped so that the exact comparison below sees only the lines of the next read.
    capture.clear();
    const Attributes half = Attributes::fromJsonStr(R"({"legacyIdentifier":{"deviceType":"A1"}})");
    // A device type without a serial number is no identifier: the A1 that was read is not kept
    // either.
    EXPECT_EQ(half.legacyIdentifier.deviceType, "");
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{
                  "fromJson:event=parserError,reason=valueNotAString,action=invalid,key=deviceSerialNumber",
                  "fromJson:cannotParseDeviceTypeAndDeviceSerialNumberFromJsonForLegacyIdentifier"}));

    // The quotes inside the firmware version check that rendering escapes them and reading
    // restores them.
    const Attributes full("Acme", "K2", "SN1", "fw \"1\"", "sw", "custom", {"A1", "S9"});
    const std::string text = Capability::toString(full);
    // keys_unsorted gives the keys in the order they were written, where plain keys would sort
    // them and hide a change of order.
    EXPECT_EQ(jq("keys_unsorted", text),
              R"(["manufacturer","model","serialNumber","firmwareVersion","softwareVersion","customIdentifier","legacyIdentifier"])"
              "\n");
    EXPECT_EQ(jq(".legacyIdentifier", text), R"({"deviceType":"A1","deviceSerialNumber":"S9"})" "\n");
    EXPECT_EQ(jq(".firmwareVersion", text), R"("fw \"1\"")" "\n");
    EXPECT_EQ(Attributes::fromJsonStr(text), full);

    // Empty members and a half identifier are not written.
    const Attributes sparse("", "K2", "", "", "", "", {"A1", ""});
    EXPECT_EQ(Capability::toString(sparse), R"({"model":"K2"})");
    EXPECT_EQ(Capability::toString(Attributes()), "{}");
}

// Reads a list that mixes good, incomplete and unusable elements; a bad one must cost only itself,
// not the list.
TEST(DeviceMetadataTest, ConnectionsOfEachTypeAndTheirRenderedRecords) {
    LogCapture capture;
    // Eleven elements: seven are kept, among them a MATTER one with nothing but its type. The
    // number 5, the BLE element without an address, the THREAD element and the one without a type
    // are dropped.
    const std::string stored =
        R"([{"type":"TCP_IP","macAddress":"aa"},{"type":"ZIGBEE","macAddress":"bb"},)"
        R"({"type":"ZWAVE","nodeId":"7"},{"type":"BLE","macAddress":"cc"},)"
        R"({"type":"BLUETOOTH_MESH","deviceUuid":"u1"},)"
        R"({"type":"MATTER","matterProductId":"32769","matterVendorId":"65521","matterDiscriminator":"3840",)"
        R"("macAddress":"dd","macNetworkInterface":"wlan0"},)"
        R"({"type":"MATTER"},5,{"type":"BLE"},{"type":"THREAD","macAddress":"ee"},{"macAddress":"ff"}])";
    const auto connections = Capability::Connections::fromJsonStr(stored);
    ASSERT_EQ(connections.get().size(), 7u) << capture.dump();
    const std::string text = Capability::toString(connections);
    EXPECT_EQ(jq("[.[].type]", text), R"(["TCP_IP","ZIGBEE","ZWAVE","BLE","BLUETOOTH_MESH","MATTER","MATTER"])" "\n");
    // The stored element had no homeId; it is still written, as an empty text.
    EXPECT_EQ(jq(".[2]", text), R"({"type":"ZWAVE","homeId":"","nodeId":"7"})" "\n");
    EXPECT_EQ(jq(".[4].deviceUuid", text), "\"u1\"\n");
    // The three Matter numbers are texts in the JSON both ways, so the comparison is with strings.
    EXPECT_EQ(jq(".[5] | [.matterProductId, .matterVendorId, .matterDiscriminator, .macNetworkInterface]", text),
              R"(["32769","65521","3840","wlan0"])" "\n");
    // The Matter record leaves out an empty address.
    EXPECT_EQ(jq(".[6]", text),
              R"({"type":"MATTER","matterProductId":"0","matterVendorId":"0","matterDiscriminator":"0",)"
              R"("macNetworkInterface":""})" "\n");
    // A BLE element without its address is dropped with one warning; an
    // unknown or missing type without any.
    EXPECT_EQ(capture.count("fromJsonStr:valueEmpty,type="), 1u);
    EXPECT_TRUE(capture.contains("fromJsonStr:valueEmpty,type=BLE"));
    // What was written reads back the same.
    EXPECT_EQ(Capability::toString(Capability::Connections::fromJsonStr(text)), text);
    // No connections still render as a list, not as an empty text.
    EXPECT_EQ(Capability::toString(Capability::Connections()), "[]");
}

// 70000 is above 65535, the largest sixteen-bit number, and abc is no number at all; both fall
// back to 0.
TEST(DeviceMetadataTest, MatterNumbersThatAreNoSixteenBitNumbersStayZero) {
    for (const std::string& value : {std::string("70000"), std::string("abc")}) {
        LogCapture capture;
        const auto connections =
            Capability::Connections::fromJsonStr(R"([{"type":"MATTER","matterVendorId":")" + value + R"(","x":"1"}])");
        // The element stays in the list although its vendor id could not be read.
        ASSERT_EQ(connections.get().size(), 1u);
        EXPECT_EQ(jq(".[0].matterVendorId", Capability::toString(connections)), "\"0\"\n");
        EXPECT_TRUE(capture.contains("fromJsonStr:event=FailedToParseVendorIdFromStringToUint16: stringValue: " +
                                     value + ", action=UsingDefaultValue0"));
        // The same element carries a key the reader does not know; it is logged by name and
        // otherwise ignored.
        EXPECT_TRUE(capture.contains("fromJsonStr:unhandledKeyInJSONObject,key=x"));
    }
}

// Goes both ways for each kind and checks the class at run time, since the endpoint id alone does
// not say which kind was built.
TEST(DeviceMetadataTest, RelationshipsOfBothKinds) {
    // Both keys are present: isComponentOf wins, and the rendered text below no longer holds the
    // bridge.
    const auto component = Relationships::fromJsonStr(
        R"({"isComponentOf":{"endpointId":"hub-1","source":"QVX"},"isConnectedBy":{"endpointId":"bridge"}})");
    ASSERT_TRUE(component.get());
    // The first get() gives the shared pointer, the second the raw one the cast needs.
    EXPECT_NE(dynamic_cast<Relationships::SmartHomeRelationship*>(component.get().get()), nullptr);
    EXPECT_EQ(component.get()->getEndpointId(), "hub-1");
    const std::string componentText = Capability::toString(component);
    EXPECT_EQ(jq(".", componentText), R"({"isComponentOf":{"endpointId":"hub-1","source":"QVX"}})" "\n");
    const auto again = Relationships::fromJsonStr(componentText);
    EXPECT_NE(dynamic_cast<Relationships::SmartHomeRelationship*>(again.get().get()), nullptr);

    // The quotes in the id would break the rendered JSON if they were not escaped.
    const Relationships connected(std::make_shared<Relationships::V3Relationship>("bridge \"2\""));
    const std::string connectedText = Capability::toString(connected);
    EXPECT_EQ(jq(".", connectedText), R"({"isConnectedBy":{"endpointId":"bridge \"2\""}})" "\n");
    const auto back = Relationships::fromJsonStr(connectedText);
    ASSERT_NE(dynamic_cast<Relationships::V3Relationship*>(back.get().get()), nullptr);
    EXPECT_EQ(back.get()->getEndpointId(), "bridge \"2\"");

    EXPECT_EQ(Capability::toString(Relationships()), "{}");
    // Valid JSON, but it holds no relationship, so the result is as empty as for a text that does
    // not parse.
    EXPECT_FALSE(Relationships::fromJsonStr("null").get());
}

TEST(DeviceMetadataTest, RelationshipTextsThatHoldNone) {
    // A text and the complete log it must leave, in order; a line too many fails the case as well.
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // The two kinds differ on a value that is no object: isComponentOf goes on to look for the
    // endpointId and logs a second line, isConnectedBy stops after the first. A text with neither
    // key is quoted whole.
    const Case cases[] = {
        {"{}", {"fromJsonStr:InvalidRelationshipsObject:{}"}},
        {R"({"isComponentOf":5})",
         {"fromJsonStr:event=parserError,reason=valueNotAnObject,action=invalid,key=isComponentOf",
          "fromJsonStr:event=parserError,reason=valueNotAString,action=invalid,key=endpointId"}},
        {R"({"isComponentOf":{"endpointId":3}})",
         {"fromJsonStr:event=parserError,reason=valueNotAString,action=invalid,key=endpointId"}},
        {R"({"isConnectedBy":[]})",
         {"fromJsonStr:event=parserError,reason=valueNotAnObject,action=invalid,key=isConnectedBy"}},
        {R"({"isConnectedBy":{}})",
         {"fromJsonStr:event=parserError,reason=valueNotAString,action=invalid,key=endpointId"}},
        {"[1]", {"fromJsonStr:InvalidRelationshipsObject:[1]"}},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        EXPECT_FALSE(Relationships::fromJsonStr(c.text).get()) << c.text;
        EXPECT_EQ(capture.texts(), c.lines) << c.text;
    }
}

}  // namespace
}  // namespace smarthome
