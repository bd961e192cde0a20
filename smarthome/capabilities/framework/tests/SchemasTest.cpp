// The capability-instance schema texts and their records, and the common
// capability properties: their metadata JSON (checked with jq and against a
// JSON Schema written from their schema text), log texts and interface texts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "traitkit/CapabilitySchemas.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/SmartHomeCapCommonProperties.h"

namespace smarthome {
namespace {

using captest::jq;
using captest::matchesSchema;
using I = CapabilitySchemas::Instance;
using Orlin = OrlinCapabilityCommonProperties;
using JsonPart = CommonCapabilityProperties::JsonPart;

// The block that twelve of the thirteen texts contain after their table name; the health monitor
// does without it. EXPECTED is joined from it during static initialisation, which runs in the
// order of definition within a file, so META has to stay above EXPECTED.
const std::string META =
    "#p{metadata:metadata={interface:#s,properties:properties={proactivelyReported:#b,retrievable:#b,"
    "nonControllable:#b,supported:[supportedProperty={name:#s}]},type:#s,version:#s,#o.instance:#s,"
    "#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}";

// One row per instance, found by its instance value and not by its position. The fields do not
// follow from one another: the heartbeat row has an empty namespace, the names of EndpointHealth
// and DeviceIdentifyCapability do not match their class names, and the namespaces have several
// prefixes.
struct Expected {
    I instance;
    const char* className;
    Capability::Name name;
    const char* nameSpace;
    // Typed as a number and not computed from the text beside it, so an accidental edit of META or
    // of a row shows up. The contact sensor makes a short sum: 18 characters of table name, 253 of
    // META and 94 of properties give 365.
    size_t length;
    std::string text;
};

// The thirteen texts as the schema notation has them, written out whole.
const Expected EXPECTED[] = {
    {I::ModeController, "ModeControllerCapabilityInstance", Capability::Name::ModeControllerCapability,
     "Orlin.ModeController", 434,
     "CAP_MODE_CONTROLLER" + META +
         "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
         "#r.SetMode{mode:#s}{}#r.AdjustMode{modeDelta:#n}{}#r.ReportState{}{}"},
    {I::ContactSensor, "ContactSensorCapabilityInstance", Capability::Name::ContactSensorCapability,
     "Orlin.ContactSensor", 365,
     "CAP_CONTACT_SENSOR" + META +
         "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"},
    {I::LockController, "LockControllerCapabilityInstance", Capability::Name::LockControllerCapability,
     "Orlin.LockController", 408,
     "CAP_LOCK_CONTROLLER" + META +
         "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
         "#r.Lock{}{}#r.Unlock{}{}#r.ReportState{}{}"},
    {I::ThermostatController, "ThermostatControllerCapabilityInstance",
     Capability::Name::ThermostatControllerCapability, "Orlin.ThermostatController", 667,
     "CAP_THERMOSTAT_CONTROLLER" + META +
         "{properties:[{namespace:#s,name:#s,value:{},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n},2,4]}"
         "#r.SetThermostatMode{thermostatMode:{value:#s,#o.customName:#s}}{}"
         "#r.SetTargetTemperature{#o.targetSetpoint:{value:#n,scale:#s},#o.lowerSetpoint:{value:#n,scale:#s},"
         "#o.upperSetpoint:{value:#n,scale:#s}}{}"
         "#r.AdjustTargetTemperature{targetSetpointDelta:{value:#n,scale:#s}}{}#r.ReportState{}{}"},
    {I::RangeController, "RangeControllerCapabilityInstance", Capability::Name::RangeControllerCapability,
     "Orlin.RangeController", 459,
     "CAP_RANGE_CONTROLLER" + META +
         "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
         "#r.SetRangeValue{rangeValue:#n}{}#r.AdjustRangeValue{rangeValueDelta:#n}{}#r.ReportState{}{}"},
    {I::HeartbeatConn, "HeartbeatConnCapabilityInstance", Capability::Name::HeartbeatConnCapability, "", 479,
     "CAP_HEARTBEAT_CONN" + META +
         "#p{metadata:metadata={version:#s}}"
         "{properties:[{namespace:#s,name:#s,value:#n,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
         "#r.ConfigureHeartbeatPeriod{heartbeatPeriod:#n{0,1..100000}}{}#r.ReportState{}{}"},
    {I::HealthMonitor, "HealthMonitorCapabilityInstance", Capability::Name::HealthMonitorCapability,
     "Smarthome.HealthMonitor", 73, "#p{metadata:metadata={version:#s}}{}#r.ConnectivityCheck{endpointId:#s}{}"},
    {I::EndpointHealth, "EndpointHealthCapabilityInstance", Capability::Name::EndpointHealth,
     "Orlin.EndpointHealth", 435,
     "CAP_ENDPOINT_HEALTH" + META +
         "{properties:[{namespace:#s,name:#s,value:{},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
         "#r.ReportState{}{}#r.NotifyConnectivityChange{connectivityValue:#b}{}"},
    {I::TemperatureSensor, "TemperatureSensorCapabilityInstance", Capability::Name::TemperatureSensorCapability,
     "Orlin.TemperatureSensor", 391,
     "CAP_TEMPERATURE_SENSOR" + META +
         "{properties:[{namespace:#s,name:#s,value:{},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n},1,1]}"
         "#r.ReportState{}{}"},
    {I::BatteryLevel, "BatteryLevelCapabilityInstance", Capability::Name::BatteryLevelCapability,
     "Orlin.BatteryLevelSensor", 382,
     "CAP_BATTERY_LEVEL" + META +
         "{properties:[{namespace:#s,name:#s,value:#n,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
         "#r.ReportState{}{}"},
    {I::BatteryState, "BatteryStateCapabilityInstance", Capability::Name::BatteryStateCapability,
     "Smarthome.BatteryState", 390,
     "CAP_BATTERY_STATE" + META +
         "{properties:[{namespace:#s,name:#s,value:{value:#s},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
         "#r.ReportState{}{}"},
    {I::Identify, "IdentifyCapabilityInstance", Capability::Name::DeviceIdentifyCapability,
     "SmartCloud.DeviceIdentify", 437,
     "CAP_DEVICE_IDENTIFY" + META +
         "{properties:[{namespace:#s,name:#s,value:#b,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
         "#r.StartIdentify{#o.duration:#n}{}#r.StopIdentify{}{}#r.ReportState{}{}"},
    {I::ToggleController, "ToggleControllerCapabilityInstance", Capability::Name::ToggleControllerCapability,
     "Orlin.ToggleController", 413,
     "CAP_TOGGLE_CONTROLLER" + META +
         "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
         "#r.TurnOn{}{}#r.TurnOff{}{}#r.ReportState{}{}"},
};

TEST(CapabilitySchemasTest, TheThirteenTextsCharacterForCharacter) {
    // Checked first, since a change in META shifts the lengths of twelve rows at once and this
    // line then names the cause.
    EXPECT_EQ(META.size(), 253u);
    EXPECT_EQ(CapabilitySchemas::kCapMetadataSchema, META);
    EXPECT_EQ(CommonCapabilityProperties::getSOS(), META);
    // A new instance raises kInstanceCount and fails here until it gets a row in EXPECTED.
    ASSERT_EQ(sizeof(EXPECTED) / sizeof(EXPECTED[0]), static_cast<size_t>(CapabilitySchemas::kInstanceCount));
    for (const Expected& expected : EXPECTED) {
        const std::string& text = CapabilitySchemas::text(expected.instance);
        // The class name in the message tells which row failed; the loop goes on, so one run shows
        // all rows that differ.
        EXPECT_EQ(text, expected.text) << expected.className;
        EXPECT_EQ(text.size(), expected.length) << expected.className;

        const CapInfo info = CapabilitySchemas::capInfo(expected.instance);
        EXPECT_EQ(info.className, expected.className);
        EXPECT_EQ(info.name, expected.name) << expected.className;
        EXPECT_EQ(info.nameSpace, expected.nameSpace) << expected.className;
        // Compares parsed schemas, so the record must carry the schema of this instance as well as
        // its names.
        EXPECT_TRUE(info.schema == Schema(expected.text)) << expected.className;
    }
    // The contact sensor declares no request, not even ReportState.
    EXPECT_EQ(CapabilitySchemas::text(I::ContactSensor).find("#r."), std::string::npos);
}

// The JSON Schema of the metadata block, from its schema text: members and
// kinds as declared there. The three optional JSON parts are declared "#s"
// but hold the capability's JSON objects, so objects are accepted there too.
const std::string METADATA_SCHEMA = R"({
  "type": "object", "additionalProperties": false, "required": ["metadata"],
  "properties": {"metadata": {
    "type": "object", "additionalProperties": false,
    "required": ["interface", "properties", "type", "version"],
    "properties": {
      "interface": {"type": "string"},
      "properties": {
        "type": "object", "additionalProperties": false,
        "required": ["proactivelyReported", "retrievable", "nonControllable", "supported"],
        "properties": {
          "proactivelyReported": {"type": "boolean"},
          "retrievable": {"type": "boolean"},
          "nonControllable": {"type": "boolean"},
          "supported": {"type": "array", "items": {
            "type": "object", "additionalProperties": false, "required": ["name"],
            "properties": {"name": {"type": "string"}}}}}},
      "type": {"type": "string"},
      "version": {"type": "string"},
      "instance": {"type": "string"},
      "capabilityResources": {"type": ["string", "object"]},
      "semantics": {"type": ["string", "object"]},
      "configuration": {"type": ["string", "object"]}}}}})";

// Serialises the block as a device would describe it; both the jq checks and the schema check work
// on this text.
std::string metadataOf(const CommonCapabilityProperties& properties) {
    return JSONUtil::getStringForJSON(*properties.getJsonObject());
}

JsonPart part(const std::string& text) {
    return captest::jsonPart(text);
}

TEST(CommonCapabilityPropertiesTest, DefaultAndSupportedOnlyBlocks) {
    // A default block has empty type, interface and version, while the constructor that takes
    // supported names fills in the UNKNOWN texts seen further down.
    const CommonCapabilityProperties empty;
    const std::string json = metadataOf(empty);
    // The schema allows no additional members, so an optional part written without being set under
    // a wrong name would fail here.
    EXPECT_TRUE(matchesSchema(json, METADATA_SCHEMA));
    // keys_unsorted keeps the order in which the members were written; plain keys would sort them.
    // JSON Schema does not look at order, so this line is what fixes it.
    EXPECT_EQ(jq(".metadata | keys_unsorted", json), R"(["type","interface","version","properties"])" "\n");
    EXPECT_EQ(jq(".metadata | [.type, .interface, .version]", json), R"(["","",""])" "\n");
    EXPECT_EQ(jq(".metadata.properties", json),
              R"({"supported":[],"proactivelyReported":false,"retrievable":false,"nonControllable":false})" "\n");
    // The dictionary flag is off here, but on for the Orlin blocks below.
    EXPECT_FALSE(empty.getDictionary());

    // The two flags are proactivelyReported and retrievable, in this order, as the log text below
    // shows with true and false.
    const CommonCapabilityProperties named({"powerState", "brightness"}, true, false);
    const std::string namedJson = metadataOf(named);
    EXPECT_TRUE(matchesSchema(namedJson, METADATA_SCHEMA));
    EXPECT_EQ(jq(".metadata | [.type, .interface, .version]", namedJson),
              R"(["TYPE_UNKNOWN","INTERFACE_UNKNOWN","INTERFACE_VERSION_UNKNOWN"])" "\n");
    EXPECT_EQ(jq("[.metadata.properties.supported[].name]", namedJson), R"(["powerState","brightness"])" "\n");
    // Each supported name is followed by a comma, the last one too. A configuration that was not
    // given is printed as nullptr, while instance, capabilityResources and semantics are left out
    // when absent.
    EXPECT_EQ(named.toString(),
              "type=TYPE_UNKNOWN, interface=INTERFACE_UNKNOWN, version=INTERFACE_VERSION_UNKNOWN, "
              "supported=[ powerState, brightness, ], configuration=nullptr, proactivelyReported=true, "
              "retrievable=false, nonControllable=false");
}

TEST(CommonCapabilityPropertiesTest, OrlinBlockWithEveryOptionalPart) {
    // The arguments run from type, interface and version over the supported names and three flags
    // to instance, configuration, capabilityResources and semantics. Three of the last four are
    // JSON objects, which the schema accepts beside strings.
    const Orlin properties(Orlin::TYPE_ORLIN_INTERFACE, Orlin::ORLIN_RANGE_CONTROLLER, Orlin::ORLIN_VERSION_3,
                           {"rangeValue"}, true, true, true, "Fan.Speed", part(R"({"supportedRange":{"min":1}})"),
                           part(R"({"friendlyNames":["speed"]})"), part(R"({"actionMappings":[]})"));
    const std::string json = metadataOf(properties);
    EXPECT_TRUE(matchesSchema(json, METADATA_SCHEMA));
    // The optional parts are not appended at the end: instance and capabilityResources come before
    // properties, configuration and semantics after it.
    EXPECT_EQ(jq(".metadata | keys_unsorted", json),
              R"(["type","interface","version","instance","capabilityResources","properties","configuration","semantics"])"
              "\n");
    EXPECT_EQ(jq(".metadata | [.type, .interface, .version, .instance]", json),
              R"(["OrlinInterface","Orlin.RangeController","3","Fan.Speed"])" "\n");
    // Reaching into the configuration with jq works because it is embedded as an object; a string
    // holding JSON text would make this query fail.
    EXPECT_EQ(jq(".metadata.configuration.supportedRange.min", json), "1\n");
    EXPECT_EQ(jq(".metadata.properties.nonControllable", json), "true\n");
    EXPECT_TRUE(properties.getDictionary());
    // The log text has an order of its own, with the flags last and capabilityResources behind
    // configuration. There is no space between the instance and "supported", and the comparison is
    // exact.
    EXPECT_EQ(properties.toString(),
              "type=OrlinInterface, interface=Orlin.RangeController, version=3, instance=Fan.Speed,supported=[ "
              "rangeValue, ], configuration={\"supportedRange\":{\"min\":1}}, "
              "capabilityResources={\"friendlyNames\":[\"speed\"]}, semantics={\"actionMappings\":[]}, "
              "proactivelyReported=true, retrievable=true, nonControllable=true");

    // Copies share the JSON parts.
    const Orlin copy = properties;
    // The pointers are equal, so a change made to the configuration through one object would be
    // visible in the other.
    EXPECT_EQ(copy.getConfiguration().get(), properties.getConfiguration().get());
}

TEST(CommonCapabilityPropertiesTest, NullPartsAreLeftOutAndSemanticsStandAlone) {
    // Three kinds of absence are passed: an empty instance, a configuration that points to a JSON
    // null, and a null pointer for capabilityResources. Semantics is real, so it has to appear
    // although its neighbours do not.
    const CommonCapabilityProperties properties({"x"}, "", false, true, false, part("null"), nullptr,
                                                part(R"({"s":1})"));
    const std::string json = metadataOf(properties);
    EXPECT_TRUE(matchesSchema(json, METADATA_SCHEMA));
    // The jq expression has three parts joined by commas, which give one output line each. A JSON
    // null is left out of the metadata just like a null pointer.
    EXPECT_EQ(jq(".metadata | has(\"configuration\"), has(\"capabilityResources\"), .semantics.s", json),
              "false\nfalse\n1\n");
    // The log text does tell the two apart: a JSON null prints as null, whereas a configuration
    // that was not given prints as nullptr in the block with supported names alone.
    EXPECT_EQ(properties.toString(),
              "type=TYPE_UNKNOWN, interface=INTERFACE_UNKNOWN, version=INTERFACE_VERSION_UNKNOWN, "
              "supported=[ x, ], configuration=null, semantics={\"s\":1}, proactivelyReported=false, "
              "retrievable=true, nonControllable=false");
}

TEST(CommonCapabilityPropertiesTest, SmartCloudAndSmartHomeBlocks) {
    // This constructor has no argument for nonControllable, yet the schema requires that member,
    // so the block must write it by itself.
    const SmartCloudCapCommonProperties cloud(SmartCloudCapCommonProperties::TYPE_SMARTCLOUD_INTERFACE,
                                              SmartCloudCapCommonProperties::SMARTCLOUD_DEVICE_IDENTIFY,
                                              SmartCloudCapCommonProperties::SMARTCLOUD_VERSION_1, {"identify"},
                                              false, true);
    const std::string cloudJson = metadataOf(cloud);
    EXPECT_TRUE(matchesSchema(cloudJson, METADATA_SCHEMA));
    EXPECT_EQ(jq(".metadata | [.type, .interface, .version]", cloudJson),
              R"(["SmartCloudInterface","SmartCloud.DeviceIdentify","1"])" "\n");

    // The same shape with another set of enums; the two flags are again proactivelyReported and
    // retrievable.
    const SmartHomeCapCommonProperties home(SmartHomeCapCommonProperties::TYPE_SMARTHOME_INTERFACE,
                                            SmartHomeCapCommonProperties::SMARTHOME_CONN,
                                            SmartHomeCapCommonProperties::SMARTHOME_VERSION_1, {"isOnline"}, true,
                                            true);
    const std::string homeJson = metadataOf(home);
    EXPECT_TRUE(matchesSchema(homeJson, METADATA_SCHEMA));
    EXPECT_EQ(jq(".metadata | [.type, .interface, .version]", homeJson),
              R"(["SmartHomeInterface","Smarthome.CONN","1"])" "\n");
}

TEST(CommonCapabilityPropertiesTest, InterfaceTextsAndRestoredBlocks) {
    // The position in this array is the numeric value of the enum, from 0 for
    // Orlin.PowerController to 23 for Orlin.Unknown. Reordering the enum or inserting a value in
    // the middle breaks the loop below, so a new value needs its text at the matching place.
    const char* orlin[] = {"Orlin.PowerController",     "Orlin.BrightnessController", "Orlin.ColorController",
                           "Orlin.ColorTemperatureController", "Orlin.LockController", "Orlin.ThermostatController",
                           "Orlin.TemperatureSensor",   "Orlin.BinarySensor",         "Orlin.MotionSensor",
                           "Orlin.ContactSensor",       "Orlin.BatteryLevelSensor",   "Orlin.EndpointHealth",
                           "Orlin.AcousticEventSensor", "Orlin.ModeIndicator",        "Orlin.PrinterController",
                           "Orlin.InventoryLevelSensor", "Orlin.ToggleController",    "Orlin.ModeController",
                           "Orlin.RangeController",     "Orlin.HeartbeatConn",        "Orlin.SimpleEventSource",
                           "Orlin.Commissionable",      "Orlin.Thread.NetworkManager", "Orlin.Unknown"};
    for (int value = 0; value <= 23; ++value) {
        EXPECT_EQ(Orlin::toString(static_cast<Orlin::OrlinInterface>(value)), orlin[value]);
    }
    // 24 is the first number past the table. An unknown value throws and does not fall back to
    // Orlin.Unknown, so a caller with a number from outside has to check it first.
    EXPECT_THROW(Orlin::toString(static_cast<Orlin::OrlinInterface>(24)), std::out_of_range);
    EXPECT_EQ(Orlin::toString(Orlin::ORLIN_VERSION_1), "1");
    // Versions 1 and 1.0 are separate values with separate texts and must not be merged.
    EXPECT_EQ(Orlin::toString(Orlin::ORLIN_VERSION_1_0), "1.0");
    EXPECT_EQ(Orlin::toString(Orlin::ORLIN_VERSION_3), "3");
    EXPECT_EQ(SmartCloudCapCommonProperties::toString(SmartCloudCapCommonProperties::SMARTCLOUD_UNKNOWN),
              "SmartCloud.Unknown");
    const char* home[] = {"Smarthome.Ota", "Smarthome.CONN", "Smarthome.BatteryState", "Smarthome.AEDCloud",
                          "Smarthome.Unknown"};
    for (int value = 0; value <= 4; ++value) {
        const auto interfaceName = static_cast<SmartHomeCapCommonProperties::SmartHomeInterface>(value);
        EXPECT_EQ(SmartHomeCapCommonProperties::toString(interfaceName), home[value]);
        // The map can be used directly as well as through toString, and both have to give the same
        // text.
        EXPECT_EQ(SmartHomeInterfaceEnumStringMap.at(interfaceName), home[value]);
    }
    EXPECT_EQ(SmartHomeCapCommonProperties::toString(SmartHomeCapCommonProperties::SMARTHOME_VERSION_1), "1");
    // A second version would need an entry here and a check of its text above.
    EXPECT_EQ(SmartHomeInterfaceVersionEnumStringMap.size(), 1u);
    EXPECT_THROW(SmartHomeCapCommonProperties::toString(static_cast<SmartHomeCapCommonProperties::SmartHomeInterface>(5)),
                 std::out_of_range);

    // restore takes no interface, type or version: the type is fixed by the class, the version is
    // 3 and the interface stays Orlin.Unknown until setInterface supplies it. Code that restores a
    // block has to make that call, or the unknown name ends up in the metadata.
    auto orlinRestored = Orlin::restore({"a"}, part(R"({"c":1})"), "i", nullptr, true, false, true, nullptr);
    EXPECT_EQ(orlinRestored->getType(), "OrlinInterface");
    EXPECT_EQ(orlinRestored->getInterface(), "Orlin.Unknown");
    EXPECT_EQ(orlinRestored->getVersion(), "3");
    EXPECT_TRUE(orlinRestored->getDictionary());
    orlinRestored->setInterface("Orlin.ToggleController");
    EXPECT_EQ(orlinRestored->getInterface(), "Orlin.ToggleController");

    // Here the version is 1, and the dictionary flag is off, unlike in a restored Orlin block.
    auto cloudRestored = SmartCloudCapCommonProperties::restore({"b"}, false, true);
    EXPECT_EQ(cloudRestored->getInterface(), "SmartCloud.Unknown");
    EXPECT_EQ(cloudRestored->getVersion(), "1");
    EXPECT_FALSE(cloudRestored->getDictionary());

    auto homeRestored = SmartHomeCapCommonProperties::restore({"c"}, true, true);
    EXPECT_EQ(homeRestored->getType(), "SmartHomeInterface");
    EXPECT_EQ(homeRestored->getInterface(), "Smarthome.Unknown");
    EXPECT_EQ(homeRestored->getVersion(), "1");
    // The result is used through a pointer, and the cast shows that the object behind it has the
    // derived type and is not a plain block with the same texts.
    EXPECT_NE(dynamic_cast<SmartHomeCapCommonProperties*>(homeRestored.get()), nullptr);
}

}  // namespace
}  // namespace smarthome
