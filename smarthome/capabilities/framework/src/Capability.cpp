// The text tables of the capability vocabulary.
#include "traitkit/Capability.h"

namespace smarthome {

namespace {

// The text of `value` in a table indexed by value; "" outside it.
template <typename Enum, size_t N>
const char* textAt(const char* const (&table)[N], Enum value) {
    // The value is widened to a signed type so that a negative one is caught before the conversion
    // to size_t. With the 11 protocol texts, 10 gives the last text and 11 gives the empty one.
    const auto index = static_cast<int64_t>(value);
    return index >= 0 && static_cast<size_t>(index) < N ? table[index] : "";
}

// The first index in [first, N) whose text is `text`, or 0.
template <size_t N>
int32_t parseFrom(const char* const (&table)[N], const std::string& text, size_t first) {
    // Zero doubles as the answer for "not found", which works because the tables parsed this way
    // keep their unknown entry at index 0. The callers start behind that entry, so its own text
    // also ends at 0. The comparison is exact, including case.
    for (size_t i = first; i < N; ++i) {
        if (text == table[i]) {
            return static_cast<int32_t>(i);
        }
    }
    return 0;
}

// Indexed by the protocol's value, so the order here must follow the enum. A new protocol needs an
// entry at the same position in PACKAGE_WORDS too. fromStringRep searches this table: "PROT_BLE"
// stands at index 3 and comes back as the protocol with value 3.
constexpr const char* PROTOCOL_TEXTS[] = {
    "PROT_UNKNOWN", "PROT_MOCK", "PROT_ZIGBEE",     "PROT_BLE",      "PROT_WIFI",      "PROT_TESSEL",
    "PROT_YQA",     "PROT_LOCALSKILLS", "PROT_BLE_MESH", "PROT_COMPANION", "PROT_CHIP",
};

// The same order as PROTOCOL_TEXTS, in the spelling toPackageName hands out. Nothing here parses
// these words back.
constexpr const char* PACKAGE_WORDS[] = {
    "unknown", "mock", "zigbee", "ble", "wifi", "tessel", "yqa", "localSkills", "bleMesh", "companion", "chip",
};

// The position is the category's value. Both the parser and the set of categories are derived from
// this table, so an entry added here shows up in each of them.
constexpr const char* DISPLAY_CATEGORY_TEXTS[] = {
    "UNKNOWN",          "LIGHT",          "SMARTPLUG",      "SWITCH",        "FAN",
    "BLIND",            "INTERIOR_BLIND", "CAMERA",         "DOOR",          "THERMOSTAT",
    "TEMPERATURE_SENSOR", "SMARTLOCK",    "SCENE_TRIGGER",  "ACTIVITY_TRIGGER", "BINARY_SENSOR",
    "MOTION_SENSOR",    "CONTACT_SENSOR", "PRINTER",        "SOAP_DISPENSER", "ORLIN_VOICE_ENABLED",
    "REMOTE",           "OTHER",          "ADAPTER",        "APPLICATION",   "CASTING_CLIENT",
};
// This category can be turned into text but is left out on the way back: toDisplayCategory answers
// UNKNOWN for it and getDisplayCategories omits it.
constexpr auto VOICE_ENABLED = Capability::DisplayCategory::ORLIN_VOICE_ENABLED;

// One row per capability type, indexed by its value.
struct NameRow {
    // Also the table name that databases below version 1 used for the capabilities that the first
    // migration step renames.
    const char* className;
    const char* nameSpace;
    // Empty for a type without a table of its own; the migration steps skip such a type.
    const char* tableName;
    bool parsesBack;  // whether toName of the class name gives the row back
};

// Shared by the rows that have no namespace, so toNameSpace gives this word and not an empty text.
constexpr char NO_NAMESPACE[] = "UNKNOWN";

// A row's position is the enum value, and toName returns the position it found, so a row inserted
// out of order would shift every type behind it. Row 3, for example, links
// "PowerControllerCapability", "Orlin.PowerController" and "CAP_POWER_CONTROLLER". The table names
// are also used in SQL by the migration, so changing one here does not rename the table in an
// existing database.
constexpr NameRow NAME_ROWS[] = {
    {"Unknown", NO_NAMESPACE, "", false},
    {"AdapterCapability", "AdapterCapability", "CAP_ADAPTER", true},
    {"BasicCapability", "BasicCapability", "CAP_BASIC_CAPABILITY", true},
    {"PowerControllerCapability", "Orlin.PowerController", "CAP_POWER_CONTROLLER", true},
    {"BrightnessControllerCapability", "Orlin.BrightnessController", "CAP_BRIGHTNESS_CONTROLLER", true},
    {"ColorControllerCapability", "Orlin.ColorController", "CAP_COLOR_CONTROLLER", true},
    {"ColorTemperatureControllerCapability", "Orlin.ColorTemperatureController", "CAP_COLOR_TEMPERATURE_CONTROLLER",
     true},
    {"LockControllerCapability", "Orlin.LockController", "CAP_LOCK_CONTROLLER", true},
    {"ThermostatControllerCapability", "Orlin.ThermostatController", "CAP_THERMOSTAT_CONTROLLER", true},
    {"TemperatureSensorCapability", "Orlin.TemperatureSensor", "CAP_TEMPERATURE_SENSOR", true},
    {"BinarySensorCapability", "Orlin.BinarySensor", "CAP_BINARY_SENSOR", true},
    {"MotionSensorCapability", "Orlin.MotionSensor", "CAP_MOTION_SENSOR", true},
    {"ContactSensorCapability", "Orlin.ContactSensor", "CAP_CONTACT_SENSOR", true},
    {"ConnCapability", "ConnCapability", "CAP_CONN", true},
    {"ReachableConnCapability", "ReachableConnCapability", "CAP_REACHABLE_CONN", true},
    {"HeartbeatConnCapability", "HeartbeatConnCapability", "CAP_HEARTBEAT_CONN", true},
    {"BatteryLevelCapability", "Orlin.BatteryLevelSensor", "CAP_BATTERY_LEVEL", true},
    {"OtaCapability", "Smarthome.Ota", "CAP_OTA", true},
    {"FactoryResetCapability", NO_NAMESPACE, "CAP_FACTORY_RESET", false},
    {"DeviceIdentifyCapability", "SmartCloud.DeviceIdentify", "CAP_DEVICE_IDENTIFY", true},
    {"EndpointHealth", "Orlin.EndpointHealth", "CAP_ENDPOINT_HEALTH", true},
    {"BatteryStateCapability", "Smarthome.BatteryState", "CAP_BATTERY_STATE", true},
    {"AcousticEventSensorCapability", "Orlin.AcousticEventSensor", "CAP_ACOUSTIC_EVENT_SENSOR", true},
    {"ModeIndicatorCapability", "Orlin.ModeIndicator", "CAP_MODE_INDICATOR", true},
    {"AEDCloudCapability", "AEDCloud", "CAP_AED_CLOUD", true},
    {"PrinterControllerCapability", "Orlin.PrinterController", "CAP_PRINTER_CONTROLLER", true},
    {"InventoryLevelSensorCapability", "Orlin.InventoryLevelSensor", "CAP_INVENTORY_LEVEL_SENSOR", true},
    {"ToggleControllerCapability", "Orlin.ToggleController", "CAP_TOGGLE_CONTROLLER", true},
    {"ModeControllerCapability", "Orlin.ModeController", "CAP_MODE_CONTROLLER", true},
    {"RangeControllerCapability", "Orlin.RangeController", "CAP_RANGE_CONTROLLER", true},
    {"HealthMonitorCapability", "Smarthome.HealthMonitor", "", true},
    {"EndpointDetectorCapability", "Orlin.EndpointDetector", "CAP_ENDPOINT_DETECTOR", true},
    {"SimpleEventSourceCapability", "Orlin.SimpleEventSource", "CAP_SIMPLE_EVENT_SOURCE", true},
    {"CommissionableCapability", "Orlin.Commissionable", "CAP_COMMISSIONABLE", true},
    {"ThreadNetworkManagerCapability", "Orlin.Thread.NetworkManager", "CAP_THREAD_NETWORK_MANAGER", true},
};
// Stands in for values outside the table. It equals row 0, so an invalid value and Unknown give
// the same texts.
constexpr NameRow UNKNOWN_NAME_ROW = {"Unknown", NO_NAMESPACE, "", false};

// Returns a reference to constant data with static lifetime, so it stays valid and callers can
// read the fields without a null check.
const NameRow& nameRow(Capability::Name name) {
    const auto index = static_cast<int64_t>(name);
    constexpr auto rows = static_cast<int64_t>(sizeof(NAME_ROWS) / sizeof(NAME_ROWS[0]));
    return index >= 0 && index < rows ? NAME_ROWS[index] : UNKNOWN_NAME_ROW;
}

// Several namespace values share this text, and the next one too, so a text from the table below
// does not identify one enum value.
constexpr char MATTER_COMMISSIONING[] = "Orlin.Matter.Commissioning";
constexpr char MATTER_AUTHENTICATION[] = "Orlin.Matter.Authentication";

// Indexed by the namespace's value. The empty entry has to stay in place: it holds index 19 so
// that the entries from "Orlin.EndpointDetector" at 20 onwards keep their positions.
constexpr const char* ORLIN_NAMESPACE_TEXTS[] = {
    "Orlin.PowerController",
    "Orlin.BrightnessController",
    "Orlin.ColorController",
    "Orlin.ColorTemperatureController",
    "Orlin.ThermostatController",
    "Orlin.TemperatureSensor",
    "Orlin.LockController",
    "Orlin.BinarySensor",
    "Orlin.MotionSensor",
    "Orlin.ContactSensor",
    "Orlin.BatteryLevelSensor",
    "Orlin.EndpointHealth",
    "Orlin.AcousticEventSensor",
    "Orlin.ModeIndicator",
    "Orlin.PrinterController",
    "Orlin.InventoryLevelSensor",
    "Orlin.ToggleController",
    "Orlin.ModeController",
    "Orlin.RangeController",
    "",  // the heartbeat connectivity has no namespace of its own
    "Orlin.EndpointDetector",
    "Orlin.SimpleEventSource",
    MATTER_COMMISSIONING,
    MATTER_COMMISSIONING,
    MATTER_COMMISSIONING,
    MATTER_COMMISSIONING,
    MATTER_COMMISSIONING,
    MATTER_COMMISSIONING,
    "Orlin.Matter.FabricManagement",
    MATTER_AUTHENTICATION,
    MATTER_AUTHENTICATION,
    "Orlin.Commissionable",
    "Orlin.Thread.NetworkManager",
};

// These texts are also indexed by enum value, but the prefix is not uniform: "AEDCloud" at index 3
// carries none.
constexpr const char* SMARTHOME_NAMESPACE_TEXTS[] = {
    "Smarthome.Ota", "Smarthome.CONN", "Smarthome.BatteryState", "AEDCloud", "Smarthome.HealthMonitor",
};
constexpr const char* SMARTCLOUD_NAMESPACE_TEXTS[] = {"SmartCloud.DeviceIdentify"};
constexpr const char* ACK_SOURCE_TEXTS[] = {"ACK_SRC_UNKNOWN", "ACK_SRC_LOCAL", "ACK_SRC_DEVICE"};
constexpr const char* CLOSE_REASON_TEXTS[] = {
    "CLOSE_REASON_UNSPECIFIED", "CLOSE_REASON_ADAPTER_CLOSED", "CLOSE_REASON_CAPABILITY_DELETED",
};
constexpr const char* INVALIDATE_REASON_TEXTS[] = {"INVALIDATE_REASON_ACK_TIMEOUT", "INVALIDATE_REASON_RESP_TIMEOUT"};
constexpr const char* SOURCE_TEXTS[] = {"SOURCE_INTERNAL", "SOURCE_EXTERNAL"};
constexpr const char* POWER_SOURCE_TEXTS[] = {"UNKNOWN", "MAINS", "BATTERY"};

std::map<Capability::OrlinNameSpace, std::string> orlinNamespaceMap() {
    std::map<Capability::OrlinNameSpace, std::string> map;
    for (size_t i = 0; i < sizeof(ORLIN_NAMESPACE_TEXTS) / sizeof(ORLIN_NAMESPACE_TEXTS[0]); ++i) {
        // The empty placeholder gets no map entry, so 33 table positions make 32 entries. A lookup
        // of that value in the map finds nothing, while toString gives an empty text for it.
        if (ORLIN_NAMESPACE_TEXTS[i][0] != '\0') {
            map.emplace(static_cast<Capability::OrlinNameSpace>(i), ORLIN_NAMESPACE_TEXTS[i]);
        }
    }
    return map;
}

}  // namespace

// Built during static initialization. The table it reads is constexpr and therefore already
// filled, whatever the order of initialization.
const std::map<Capability::OrlinNameSpace, std::string> Capability::ORLIN_NAMESPACE_MAP = orlinNamespaceMap();

std::string Capability::toString(const Protocol& protocol) {
    return textAt(PROTOCOL_TEXTS, protocol);
}

std::string Capability::toPackageName(const Protocol& protocol) {
    return textAt(PACKAGE_WORDS, protocol);
}

// The search begins at PROT_MOCK, and a text that is not in the table gives the protocol with
// value 0. The package spelling, such as "zigbee", is not recognized here.
Capability::Protocol Capability::fromStringRep(const std::string& text) {
    return static_cast<Protocol>(parseFrom(PROTOCOL_TEXTS, text, PROT_MOCK));
}

std::string Capability::toString(const DisplayCategory& category) {
    return textAt(DISPLAY_CATEGORY_TEXTS, category);
}

Capability::DisplayCategory Capability::toDisplayCategory(const std::string& text) {
    // Starts behind the unknown entry. The voice category is found like the others and then turned
    // into UNKNOWN, which keeps its text from being accepted as input.
    const auto category = static_cast<DisplayCategory>(parseFrom(DISPLAY_CATEGORY_TEXTS, text, 1));
    return category == VOICE_ENABLED ? DisplayCategory::UNKNOWN : category;
}

std::unordered_set<Capability::DisplayCategory> Capability::getDisplayCategories() {
    std::unordered_set<DisplayCategory> categories;
    // Index 0 is included, so the set holds UNKNOWN as well; of the 25 texts, the voice category
    // is the one dropped.
    for (size_t i = 0; i < sizeof(DISPLAY_CATEGORY_TEXTS) / sizeof(DISPLAY_CATEGORY_TEXTS[0]); ++i) {
        const auto category = static_cast<DisplayCategory>(i);
        if (category != VOICE_ENABLED) {
            categories.insert(category);
        }
    }
    return categories;
}

// Looks up the class name, not the namespace or the table name. Rows marked as not parsing back
// are passed over, so "FactoryResetCapability" gives Unknown although toClassName produces that
// very text.
Capability::Name Capability::toName(const std::string& className) {
    for (size_t i = 0; i < sizeof(NAME_ROWS) / sizeof(NAME_ROWS[0]); ++i) {
        if (NAME_ROWS[i].parsesBack && className == NAME_ROWS[i].className) {
            return static_cast<Name>(i);
        }
    }
    return Name::Unknown;
}

std::string Capability::toNameSpace(const Name& name) {
    return nameRow(name).nameSpace;
}

std::string Capability::toClassName(const Name& name) {
    return nameRow(name).className;
}

std::string Capability::toTableName(const Name& name) {
    return nameRow(name).tableName;
}

std::string Capability::toString(const OrlinNameSpace& nameSpace) {
    return textAt(ORLIN_NAMESPACE_TEXTS, nameSpace);
}

std::string Capability::toString(const SmarthomeNameSpace& nameSpace) {
    return textAt(SMARTHOME_NAMESPACE_TEXTS, nameSpace);
}

std::string Capability::toString(const SmartCloudNameSpace& nameSpace) {
    return textAt(SMARTCLOUD_NAMESPACE_TEXTS, nameSpace);
}

std::string Capability::toString(const AckSource& source) {
    return textAt(ACK_SOURCE_TEXTS, source);
}

std::string Capability::toString(const CloseReason& reason) {
    return textAt(CLOSE_REASON_TEXTS, reason);
}

std::string Capability::toString(const InvalidateActionReason& reason) {
    return textAt(INVALIDATE_REASON_TEXTS, reason);
}

std::string Capability::toString(const Source& source) {
    return textAt(SOURCE_TEXTS, source);
}

std::string Capability::toString(const PowerSource& source) {
    return textAt(POWER_SOURCE_TEXTS, source);
}

Capability::PowerSource Capability::toPowerSource(const std::string& text) {
    // "MAINS" gives the source with value 1 and "BATTERY" 2; any other text, the empty one
    // included, falls to 0.
    return static_cast<PowerSource>(parseFrom(POWER_SOURCE_TEXTS, text, 1));
}

// Serves both directions: by key for the text of an error, and by a linear search for the error of
// a text. The texts must stay distinct, as the search stops at the first match.
const std::map<Capability::ErrorResponse::Value, std::string> Capability::ErrorResponse::errorIdMap = {
    {NO_ERROR, "NO_ERROR"},
    {INVALID_VALUE, "INVALID_VALUE"},
    {VALUE_OUT_OF_RANGE, "VALUE_OUT_OF_RANGE"},
    {TEMP_VALUE_OUT_OF_RANGE, "TEMP_VALUE_OUT_OF_RANGE"},
    {ENDPOINT_UNREACHABLE, "ENDPOINT_UNREACHABLE"},
    {NO_SUCH_ENDPOINT, "NO_SUCH_ENDPOINT"},
    {INVALID_DIRECTIVE, "INVALID_DIRECTIVE"},
    {INTERNAL_ERROR, "INTERNAL_ERROR"},
    {FIRMWARE_OUT_OF_DATE, "FIRMWARE_OUT_OF_DATE"},
    {HARDWARE_MALFUNCTION, "HARDWARE_MALFUNCTION"},
    {RATE_LIMIT_EXCEEDED, "RATE_LIMIT_EXCEEDED"},
    {INVALID_AUTHORIZATION_CREDENTIAL, "INVALID_AUTHORIZATION_CREDENTIAL"},
    {EXPIRED_AUTHORIZATION_CREDENTIAL, "EXPIRED_AUTHORIZATION_CREDENTIAL"},
    {ENDPOINT_BUSY, "ENDPOINT_BUSY"},
    {NOT_SUPPORTED_IN_CURRENT_MODE, "NOT_SUPPORTED_IN_CURRENT_MODE"},
    {NOT_CALIBRATED, "NOT_CALIBRATED"},
};

std::string Capability::ErrorResponse::getErrorTypeString(const Value& value) {
    // Throws std::out_of_range for a value that is missing from the map, so a new error value
    // needs its entry there.
    return errorIdMap.at(value);
}

Capability::ErrorResponse::Value Capability::ErrorResponse::getErrorType(const std::string& text) {
    for (const auto& entry : errorIdMap) {
        if (entry.second == text) {
            return entry.first;
        }
    }
    // An unrecognized text is treated as an internal error and is not reported to the caller as a
    // failed lookup.
    return INTERNAL_ERROR;
}

// Builds an object with the two string members "type" and "message" and hands its ownership to the
// caller. The type is written as given, without a check against the known errors.
std::unique_ptr<JsonDocument> Capability::ErrorResponse::getErrorPayload(const std::string& type,
                                                                        const std::string& message) {
    auto payload = std::make_unique<JsonDocument>();
    payload->SetObject();
    // The strings are built with the document's own allocator, so their memory lives as long as
    // the returned document does.
    auto& allocator = payload->GetAllocator();
    payload->AddMember("type", jsonString(type, allocator), allocator);
    payload->AddMember("message", jsonString(message, allocator), allocator);
    return payload;
}

std::unique_ptr<JsonDocument> Capability::ErrorResponse::getDefaultErrorResponse() {
    // Gives type "INTERNAL_ERROR" with an empty message; the message member is still present.
    return getErrorPayload(getErrorTypeString(INTERNAL_ERROR), "");
}

}  // namespace smarthome
