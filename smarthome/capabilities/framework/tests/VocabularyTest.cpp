// The capability vocabulary's text tables, the error types and payloads,
// and the property-schema helpers (causes, RFC 3339 times, states).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectDictionary.h"
#include "port/testing/log_capture.h"
#include "traitkit/Capability.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {
namespace {

using captest::jq;
using port::testing::LogCapture;
using Name = Capability::Name;

TEST(CapabilityVocabularyTest, ProtocolsRoundTripAndUnknownTextsGiveTheDefault) {
    const std::pair<const char*, const char*> table[] = {
        {"PROT_UNKNOWN", "unknown"}, {"PROT_MOCK", "mock"},           {"PROT_ZIGBEE", "zigbee"},
        {"PROT_BLE", "ble"},         {"PROT_WIFI", "wifi"},           {"PROT_TESSEL", "tessel"},
        {"PROT_YQA", "yqa"},         {"PROT_LOCALSKILLS", "localSkills"}, {"PROT_BLE_MESH", "bleMesh"},
        {"PROT_COMPANION", "companion"}, {"PROT_CHIP", "chip"},
    };
    for (int value = 0; value <= 10; ++value) {
        const auto protocol = static_cast<Capability::Protocol>(value);
        EXPECT_EQ(Capability::toString(protocol), table[value].first);
        EXPECT_EQ(Capability::toPackageName(protocol), table[value].second);
        EXPECT_EQ(Capability::fromStringRep(table[value].first), protocol);
    }
    EXPECT_EQ(Capability::fromStringRep("prot_mock"), Capability::PROT_UNKNOWN);
    EXPECT_EQ(Capability::fromStringRep("PROT_WIFI "), Capability::PROT_UNKNOWN);
    EXPECT_EQ(Capability::fromStringRep(""), Capability::PROT_UNKNOWN);
    for (const int outside : {11, -1}) {
        EXPECT_EQ(Capability::toString(static_cast<Capability::Protocol>(outside)), "");
        EXPECT_EQ(Capability::toPackageName(static_cast<Capability::Protocol>(outside)), "");
    }
}

TEST(CapabilityVocabularyTest, DisplayCategoriesRoundTripExceptTheVoiceEnabledOne) {
    const char* texts[] = {"UNKNOWN",        "LIGHT",          "SMARTPLUG",      "SWITCH",
                           "FAN",            "BLIND",          "INTERIOR_BLIND", "CAMERA",
                           "DOOR",           "THERMOSTAT",     "TEMPERATURE_SENSOR", "SMARTLOCK",
                           "SCENE_TRIGGER",  "ACTIVITY_TRIGGER", "BINARY_SENSOR", "MOTION_SENSOR",
                           "CONTACT_SENSOR", "PRINTER",        "SOAP_DISPENSER", "ORLIN_VOICE_ENABLED",
                           "REMOTE",         "OTHER",          "ADAPTER",        "APPLICATION",
                           "CASTING_CLIENT"};
    const auto categories = Capability::getDisplayCategories();
    EXPECT_EQ(categories.size(), 24u);
    for (int value = 0; value <= 24; ++value) {
        const auto category = static_cast<Capability::DisplayCategory>(value);
        EXPECT_EQ(Capability::toString(category), texts[value]);
        const bool readsBack = value != 0 && value != 19;
        EXPECT_EQ(Capability::toDisplayCategory(texts[value]),
                  readsBack ? category : Capability::DisplayCategory::UNKNOWN)
            << texts[value];
        EXPECT_EQ(categories.count(category), value == 19 ? 0u : 1u) << texts[value];
    }
    EXPECT_EQ(Capability::toString(static_cast<Capability::DisplayCategory>(25)), "");
    EXPECT_EQ(Capability::toDisplayCategory("light"), Capability::DisplayCategory::UNKNOWN);
}

TEST(CapabilityVocabularyTest, EveryCapabilityTypeHasItsFourTexts) {
    struct Row {
        const char* className;
        const char* nameSpace;
        const char* table;
        int parsed;
    };
    const Row rows[] = {
        {"Unknown", "UNKNOWN", "", 0},
        {"AdapterCapability", "AdapterCapability", "CAP_ADAPTER", 1},
        {"BasicCapability", "BasicCapability", "CAP_BASIC_CAPABILITY", 2},
        {"PowerControllerCapability", "Orlin.PowerController", "CAP_POWER_CONTROLLER", 3},
        {"BrightnessControllerCapability", "Orlin.BrightnessController", "CAP_BRIGHTNESS_CONTROLLER", 4},
        {"ColorControllerCapability", "Orlin.ColorController", "CAP_COLOR_CONTROLLER", 5},
        {"ColorTemperatureControllerCapability", "Orlin.ColorTemperatureController",
         "CAP_COLOR_TEMPERATURE_CONTROLLER", 6},
        {"LockControllerCapability", "Orlin.LockController", "CAP_LOCK_CONTROLLER", 7},
        {"ThermostatControllerCapability", "Orlin.ThermostatController", "CAP_THERMOSTAT_CONTROLLER", 8},
        {"TemperatureSensorCapability", "Orlin.TemperatureSensor", "CAP_TEMPERATURE_SENSOR", 9},
        {"BinarySensorCapability", "Orlin.BinarySensor", "CAP_BINARY_SENSOR", 10},
        {"MotionSensorCapability", "Orlin.MotionSensor", "CAP_MOTION_SENSOR", 11},
        {"ContactSensorCapability", "Orlin.ContactSensor", "CAP_CONTACT_SENSOR", 12},
        {"ConnCapability", "ConnCapability", "CAP_CONN", 13},
        {"ReachableConnCapability", "ReachableConnCapability", "CAP_REACHABLE_CONN", 14},
        {"HeartbeatConnCapability", "HeartbeatConnCapability", "CAP_HEARTBEAT_CONN", 15},
        {"BatteryLevelCapability", "Orlin.BatteryLevelSensor", "CAP_BATTERY_LEVEL", 16},
        {"OtaCapability", "Smarthome.Ota", "CAP_OTA", 17},
        {"FactoryResetCapability", "UNKNOWN", "CAP_FACTORY_RESET", 0},
        {"DeviceIdentifyCapability", "SmartCloud.DeviceIdentify", "CAP_DEVICE_IDENTIFY", 19},
        {"EndpointHealth", "Orlin.EndpointHealth", "CAP_ENDPOINT_HEALTH", 20},
        {"BatteryStateCapability", "Smarthome.BatteryState", "CAP_BATTERY_STATE", 21},
        {"AcousticEventSensorCapability", "Orlin.AcousticEventSensor", "CAP_ACOUSTIC_EVENT_SENSOR", 22},
        {"ModeIndicatorCapability", "Orlin.ModeIndicator", "CAP_MODE_INDICATOR", 23},
        {"AEDCloudCapability", "AEDCloud", "CAP_AED_CLOUD", 24},
        {"PrinterControllerCapability", "Orlin.PrinterController", "CAP_PRINTER_CONTROLLER", 25},
        {"InventoryLevelSensorCapability", "Orlin.InventoryLevelSensor", "CAP_INVENTORY_LEVEL_SENSOR", 26},
        {"ToggleControllerCapability", "Orlin.ToggleController", "CAP_TOGGLE_CONTROLLER", 27},
        {"ModeControllerCapability", "Orlin.ModeController", "CAP_MODE_CONTROLLER", 28},
        {"RangeControllerCapability", "Orlin.RangeController", "CAP_RANGE_CONTROLLER", 29},
        {"HealthMonitorCapability", "Smarthome.HealthMonitor", "", 30},
        {"EndpointDetectorCapability", "Orlin.EndpointDetector", "CAP_ENDPOINT_DETECTOR", 31},
        {"SimpleEventSourceCapability", "Orlin.SimpleEventSource", "CAP_SIMPLE_EVENT_SOURCE", 32},
        {"CommissionableCapability", "Orlin.Commissionable", "CAP_COMMISSIONABLE", 33},
        {"ThreadNetworkManagerCapability", "Orlin.Thread.NetworkManager", "CAP_THREAD_NETWORK_MANAGER", 34},
    };
    for (int value = 0; value <= 34; ++value) {
        const auto name = static_cast<Name>(value);
        const Row& row = rows[value];
        EXPECT_EQ(Capability::toClassName(name), row.className);
        EXPECT_EQ(Capability::toNameSpace(name), row.nameSpace) << row.className;
        EXPECT_EQ(Capability::toTableName(name), row.table) << row.className;
        EXPECT_EQ(Capability::toName(row.className), static_cast<Name>(row.parsed)) << row.className;
    }
    for (const int outside : {35, -1}) {
        EXPECT_EQ(Capability::toClassName(static_cast<Name>(outside)), "Unknown");
        EXPECT_EQ(Capability::toNameSpace(static_cast<Name>(outside)), "UNKNOWN");
        EXPECT_EQ(Capability::toTableName(static_cast<Name>(outside)), "");
    }
    // A namespace is no class name, and parsing is case-sensitive.
    EXPECT_EQ(Capability::toName("Orlin.PowerController"), Name::Unknown);
    EXPECT_EQ(Capability::toName("powerControllerCapability"), Name::Unknown);
}

TEST(CapabilityVocabularyTest, OrlinNamespacesAndTheirMap) {
    const char* texts[] = {
        "Orlin.PowerController",        "Orlin.BrightnessController", "Orlin.ColorController",
        "Orlin.ColorTemperatureController", "Orlin.ThermostatController", "Orlin.TemperatureSensor",
        "Orlin.LockController",         "Orlin.BinarySensor",         "Orlin.MotionSensor",
        "Orlin.ContactSensor",          "Orlin.BatteryLevelSensor",   "Orlin.EndpointHealth",
        "Orlin.AcousticEventSensor",    "Orlin.ModeIndicator",        "Orlin.PrinterController",
        "Orlin.InventoryLevelSensor",   "Orlin.ToggleController",     "Orlin.ModeController",
        "Orlin.RangeController",        "",                           "Orlin.EndpointDetector",
        "Orlin.SimpleEventSource",      "Orlin.Matter.Commissioning", "Orlin.Matter.Commissioning",
        "Orlin.Matter.Commissioning",   "Orlin.Matter.Commissioning", "Orlin.Matter.Commissioning",
        "Orlin.Matter.Commissioning",   "Orlin.Matter.FabricManagement", "Orlin.Matter.Authentication",
        "Orlin.Matter.Authentication",  "Orlin.Commissionable",       "Orlin.Thread.NetworkManager",
    };
    const auto& map = Capability::ORLIN_NAMESPACE_MAP;
    EXPECT_EQ(map.size(), 32u);
    for (int value = 0; value <= 32; ++value) {
        const auto nameSpace = static_cast<Capability::OrlinNameSpace>(value);
        EXPECT_EQ(Capability::toString(nameSpace), texts[value]);
        const auto entry = map.find(nameSpace);
        if (value == 19) {
            EXPECT_EQ(entry, map.end());
        } else {
            ASSERT_NE(entry, map.end()) << value;
            EXPECT_EQ(entry->second, texts[value]);
        }
    }
    EXPECT_EQ(Capability::toString(static_cast<Capability::OrlinNameSpace>(33)), "");
}

TEST(CapabilityVocabularyTest, SmallEnumerationsAndTheirFallbackTexts) {
    using SH = Capability::SmarthomeNameSpace;
    EXPECT_EQ(Capability::toString(SH::OTA), "Smarthome.Ota");
    EXPECT_EQ(Capability::toString(SH::CONN), "Smarthome.CONN");
    EXPECT_EQ(Capability::toString(SH::BATTERY_STATE), "Smarthome.BatteryState");
    EXPECT_EQ(Capability::toString(SH::AED_CLOUD), "AEDCloud");
    EXPECT_EQ(Capability::toString(SH::HEALTH_MONITOR), "Smarthome.HealthMonitor");
    EXPECT_EQ(Capability::toString(static_cast<SH>(5)), "");
    EXPECT_EQ(Capability::toString(Capability::SmartCloudNameSpace::DEVICE_IDENTIFY), "SmartCloud.DeviceIdentify");
    EXPECT_EQ(Capability::toString(static_cast<Capability::SmartCloudNameSpace>(1)), "");

    EXPECT_EQ(Capability::toString(Capability::ACK_SRC_UNKNOWN), "ACK_SRC_UNKNOWN");
    EXPECT_EQ(Capability::toString(Capability::ACK_SRC_LOCAL), "ACK_SRC_LOCAL");
    EXPECT_EQ(Capability::toString(Capability::ACK_SRC_DEVICE), "ACK_SRC_DEVICE");
    EXPECT_EQ(Capability::toString(static_cast<Capability::AckSource>(3)), "");
    EXPECT_EQ(Capability::toString(Capability::CLOSE_REASON_UNSPECIFIED), "CLOSE_REASON_UNSPECIFIED");
    EXPECT_EQ(Capability::toString(Capability::CLOSE_REASON_ADAPTER_CLOSED), "CLOSE_REASON_ADAPTER_CLOSED");
    EXPECT_EQ(Capability::toString(Capability::CLOSE_REASON_CAPABILITY_DELETED), "CLOSE_REASON_CAPABILITY_DELETED");
    EXPECT_EQ(Capability::toString(static_cast<Capability::CloseReason>(-1)), "");
    EXPECT_EQ(Capability::toString(Capability::INVALIDATE_REASON_ACK_TIMEOUT), "INVALIDATE_REASON_ACK_TIMEOUT");
    EXPECT_EQ(Capability::toString(Capability::INVALIDATE_REASON_RESP_TIMEOUT), "INVALIDATE_REASON_RESP_TIMEOUT");
    EXPECT_EQ(Capability::toString(static_cast<Capability::InvalidateActionReason>(2)), "");
    EXPECT_EQ(Capability::toString(Capability::SOURCE_INTERNAL), "SOURCE_INTERNAL");
    EXPECT_EQ(Capability::toString(Capability::SOURCE_EXTERNAL), "SOURCE_EXTERNAL");
    EXPECT_EQ(Capability::toString(static_cast<Capability::Source>(2)), "");

    using PS = Capability::PowerSource;
    EXPECT_EQ(Capability::toString(PS::UNKNOWN), "UNKNOWN");
    EXPECT_EQ(Capability::toString(PS::MAINS), "MAINS");
    EXPECT_EQ(Capability::toString(PS::BATTERY), "BATTERY");
    EXPECT_EQ(Capability::toString(static_cast<PS>(3)), "");
    EXPECT_EQ(Capability::toPowerSource("MAINS"), PS::MAINS);
    EXPECT_EQ(Capability::toPowerSource("BATTERY"), PS::BATTERY);
    EXPECT_EQ(Capability::toPowerSource("UNKNOWN"), PS::UNKNOWN);
    EXPECT_EQ(Capability::toPowerSource("battery"), PS::UNKNOWN);
}

TEST(CapabilityVocabularyTest, ErrorTypesTheirTextsAndPayloads) {
    using ER = Capability::ErrorResponse;
    const char* texts[] = {"NO_ERROR",
                           "INVALID_VALUE",
                           "VALUE_OUT_OF_RANGE",
                           "TEMP_VALUE_OUT_OF_RANGE",
                           "ENDPOINT_UNREACHABLE",
                           "NO_SUCH_ENDPOINT",
                           "INVALID_DIRECTIVE",
                           "INTERNAL_ERROR",
                           "FIRMWARE_OUT_OF_DATE",
                           "HARDWARE_MALFUNCTION",
                           "RATE_LIMIT_EXCEEDED",
                           "INVALID_AUTHORIZATION_CREDENTIAL",
                           "EXPIRED_AUTHORIZATION_CREDENTIAL",
                           "ENDPOINT_BUSY",
                           "NOT_SUPPORTED_IN_CURRENT_MODE",
                           "NOT_CALIBRATED"};
    EXPECT_EQ(ER::errorIdMap.size(), 16u);
    for (int value = 0; value <= 15; ++value) {
        const auto type = static_cast<ER::Value>(value);
        EXPECT_EQ(ER::getErrorTypeString(type), texts[value]);
        EXPECT_EQ(ER::getErrorType(texts[value]), type);
    }
    EXPECT_THROW(ER::getErrorTypeString(static_cast<ER::Value>(16)), std::out_of_range);
    EXPECT_EQ(ER::getErrorType("NOERROR"), ER::INTERNAL_ERROR);
    EXPECT_EQ(ER::getErrorType(""), ER::INTERNAL_ERROR);
    EXPECT_EQ(ER::getErrorType("no_error"), ER::INTERNAL_ERROR);

    const std::string message = R"(say "hi" \ back)";
    const std::string payload = JSONUtil::getStringForJSON(*ER::getErrorPayload("VALUE_OUT_OF_RANGE", message));
    EXPECT_EQ(jq("keys_unsorted", payload), "[\"type\",\"message\"]\n");
    EXPECT_EQ(jq(".type", payload), "\"VALUE_OUT_OF_RANGE\"\n");
    EXPECT_EQ(captest::jqRaw(".message", payload), message + "\n");

    const std::string fallback = JSONUtil::getStringForJSON(*ER::getDefaultErrorResponse());
    EXPECT_EQ(fallback, R"({"type":"INTERNAL_ERROR","message":""})");
}

// The time S (seconds, maybe fractional or negative) as GNU date prints it.
std::string dateOf(const std::string& seconds) {
    const auto result = port::testing::runProgram("/usr/bin/date", {"-u", "-d", "@" + seconds, "+%Y-%m-%dT%H:%M:%S.%3NZ"},
                                                  "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output.substr(0, result.output.find('\n'));
}

CapTimePoint micros(int64_t count) {
    return CapTimePoint(std::chrono::microseconds(count));
}

TEST(OrlinPropertySchemaTest, TimestampsAreThoseDatePrints) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},
        {1714564984005000, "1714564984.005"},      // 5 ms after a whole second
        {1714564984000000, "1714564984"},          // a whole second
        {1714564984999999, "1714564984.999999"},   // truncated, not rounded
        {-1500000, "-1.5"},                        // before the epoch
        {253402300799999000, "253402300799.999"},  // the last millisecond of 9999
    };
    for (const auto& entry : cases) {
        const std::string text = OrlinPropertySchema::getRfc3339Timestamp(micros(entry.first));
        EXPECT_EQ(text, dateOf(entry.second)) << entry.second;
        EXPECT_EQ(OrlinPropertySchema::getTimestamp(micros(entry.first)), text);
    }
    EXPECT_EQ(OrlinPropertySchema::getRfc3339Timestamp(micros(1714564984005000)), "2024-05-01T12:03:04.005Z");
}

TEST(OrlinPropertySchemaTest, TimesReadBackTruncatedToMilliseconds) {
    LogCapture capture;
    CapTimePoint time;
    const auto original = micros(1714564984123456);
    ASSERT_TRUE(OrlinPropertySchema::getTimeFromString(OrlinPropertySchema::getRfc3339Timestamp(original), time));
    EXPECT_EQ(time, micros(1714564984123000));

    ASSERT_TRUE(OrlinPropertySchema::getTimeFromString("2024-05-01T12:03:04Z", time));
    EXPECT_EQ(time, micros(1714564984000000));
    // Digits after the last '.' only, at most three of them.
    ASSERT_TRUE(OrlinPropertySchema::getTimeFromString("2024-05-01T12:03:04.0071234Z", time));
    EXPECT_EQ(time, micros(1714564984007000));
    ASSERT_TRUE(OrlinPropertySchema::getTimeFromString("2024-05-01T12:03:04.Z", time));
    EXPECT_EQ(time, micros(1714564984000000));

    const auto before = time;
    EXPECT_FALSE(OrlinPropertySchema::getTimeFromString("yesterday", time));
    EXPECT_EQ(time, before);
    EXPECT_TRUE(capture.contains("getTimeFromString:event=FailedToParseInputTime: yesterday"));
}

TEST(OrlinPropertySchemaTest, TimesAreReadAsUtcWhateverTheLocalZone) {
    const char* previous = getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);  // daylight saving in May
    tzset();
    CapTimePoint time;
    const bool read = OrlinPropertySchema::getTimeFromString("2024-05-01T12:03:04.005Z", time);
    const std::string written = OrlinPropertySchema::getRfc3339Timestamp(micros(1714564984005000));
    if (previous != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    ASSERT_TRUE(read);
    EXPECT_EQ(time, micros(1714564984005000));
    EXPECT_EQ(written, "2024-05-01T12:03:04.005Z");
}

TEST(OrlinPropertySchemaTest, CausesAndTheirTexts) {
    const char* texts[] = {"ORLIN_INTERACTION", "PHYSICAL_INTERACTION", "APP_INTERACTION",
                           "RULE_TRIGGER",      "PERIODIC_POLL",        "STATE_CHANGE_NON_PSU_LEADER:"};
    for (int value = 0; value <= 5; ++value) {
        const auto cause = OrlinPropertySchema::getCause(static_cast<OrlinPropertySchema::Cause>(value));
        ASSERT_TRUE(cause) << value;
        EXPECT_EQ(cause->toString(), std::string(R"({"type":")") + texts[value] + "\"}");
    }
    EXPECT_FALSE(OrlinPropertySchema::getCause(static_cast<OrlinPropertySchema::Cause>(6)));
    EXPECT_FALSE(OrlinPropertySchema::getCause(static_cast<OrlinPropertySchema::Cause>(-1)));
    std::ostringstream out;
    out << static_cast<OrlinPropertySchema::Cause>(9) << OrlinPropertySchema::RULE_TRIGGER;
    EXPECT_EQ(out.str(), "RULE_TRIGGER");
}

std::string stateOf(const std::string& input) {
    JsonDocument document;
    document.Parse(input.c_str());
    return JSONUtil::getStringForJSON(*OrlinPropertySchema::getStateFromProperties(document));
}

TEST(OrlinPropertySchemaTest, ReportedPropertiesFoldIntoAState) {
    EXPECT_EQ(stateOf(R"({"properties":[{"name":"powerState","value":"ON"},{"name":"brightness","value":{"value":40}}]})"),
              R"({"powerState":"ON","brightness":40})");
    // An object without "value" is kept whole.
    EXPECT_EQ(stateOf(R"({"properties":[{"name":"color","value":{"hue":1,"saturation":0.5}}]})"),
              R"({"color":{"hue":1,"saturation":0.5}})");
    LogCapture capture;
    EXPECT_EQ(stateOf(R"({"properties":[{"name":"a","value":1},{"name":2,"value":2},{"name":"c","value":3}]})"),
              R"({"a":1})");
    EXPECT_TRUE(capture.contains("getStateFromProperties:Error coverting properties to state."));
    EXPECT_EQ(stateOf(R"({"properties":{"name":"a"}})"), "{}");
    EXPECT_EQ(stateOf("[1,2]"), "{}");
}

}  // namespace
}  // namespace smarthome
