// The schema texts of the capability-instance classes, composed from fixed
// pieces: table name, metadata, one state entry, the requests.
#include "traitkit/CapabilitySchemas.h"

#include <array>
#include <vector>

namespace smarthome {

namespace {

using Name = Capability::Name;

// The property entries of the state blocks; they differ only in `value`.
constexpr char ENTRY_TEXT[] = "{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}";
constexpr char ENTRY_NUMBER[] = "{namespace:#s,name:#s,value:#n,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}";
constexpr char ENTRY_BOOL[] = "{namespace:#s,name:#s,value:#b,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}";
constexpr char ENTRY_OBJECT[] = "{namespace:#s,name:#s,value:{},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}";
constexpr char ENTRY_VALUE_TEXT[] =
    "{namespace:#s,name:#s,value:{value:#s},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}";

constexpr char CLOSE_OPEN[] = "]}";
constexpr char CLOSE_TWO_TO_FOUR[] = ",2,4]}";
constexpr char CLOSE_ONE[] = ",1,1]}";
constexpr char EMPTY_STATE[] = "{}";

struct Request {
    const char* name;
    const char* parameters;
};

struct Row {
    CapabilitySchemas::Instance instance;
    const char* className;
    Name name;
    std::vector<const char*> metadata;
    const char* entry;  // nullptr: the empty state block
    const char* closing;
    std::vector<Request> requests;
    std::string nameSpace;
};

template <typename NameSpace>
std::string nameSpaceOf(NameSpace value) {
    return Capability::toString(value);
}

const std::array<Row, CapabilitySchemas::kInstanceCount>& rows() {
    using I = CapabilitySchemas::Instance;
    using Orlin = Capability::OrlinNameSpace;
    using Smarthome = Capability::SmarthomeNameSpace;
    const char* cap = CapabilitySchemas::kCapMetadataSchema;
    const char* version = CapabilitySchemas::kVersionMetadataSchema;
    static const std::array<Row, CapabilitySchemas::kInstanceCount> table = {{
        {I::ModeController, "ModeControllerCapabilityInstance", Name::ModeControllerCapability, {cap}, ENTRY_TEXT,
         CLOSE_OPEN, {{"SetMode", "{mode:#s}"}, {"AdjustMode", "{modeDelta:#n}"}, {"ReportState", "{}"}},
         nameSpaceOf(Orlin::MODE_CONTROLLER)},
        {I::ContactSensor, "ContactSensorCapabilityInstance", Name::ContactSensorCapability, {cap}, ENTRY_TEXT,
         CLOSE_OPEN, {}, nameSpaceOf(Orlin::CONTACT_SENSOR)},
        {I::LockController, "LockControllerCapabilityInstance", Name::LockControllerCapability, {cap}, ENTRY_TEXT,
         CLOSE_OPEN, {{"Lock", "{}"}, {"Unlock", "{}"}, {"ReportState", "{}"}}, nameSpaceOf(Orlin::LOCK_CONTROLLER)},
        {I::ThermostatController, "ThermostatControllerCapabilityInstance", Name::ThermostatControllerCapability,
         {cap}, ENTRY_OBJECT, CLOSE_TWO_TO_FOUR,
         {{"SetThermostatMode", "{thermostatMode:{value:#s,#o.customName:#s}}"},
          {"SetTargetTemperature",
           "{#o.targetSetpoint:{value:#n,scale:#s},#o.lowerSetpoint:{value:#n,scale:#s},"
           "#o.upperSetpoint:{value:#n,scale:#s}}"},
          {"AdjustTargetTemperature", "{targetSetpointDelta:{value:#n,scale:#s}}"},
          {"ReportState", "{}"}},
         nameSpaceOf(Orlin::THERMOSTAT_CONTROLLER)},
        {I::RangeController, "RangeControllerCapabilityInstance", Name::RangeControllerCapability, {cap}, ENTRY_TEXT,
         CLOSE_OPEN,
         {{"SetRangeValue", "{rangeValue:#n}"}, {"AdjustRangeValue", "{rangeValueDelta:#n}"}, {"ReportState", "{}"}},
         nameSpaceOf(Orlin::RANGE_CONTROLLER)},
        {I::HeartbeatConn, "HeartbeatConnCapabilityInstance", Name::HeartbeatConnCapability, {cap, version},
         ENTRY_NUMBER, CLOSE_OPEN,
         {{"ConfigureHeartbeatPeriod", "{heartbeatPeriod:#n{0,1..100000}}"}, {"ReportState", "{}"}},
         nameSpaceOf(Orlin::HEARTBEAT_CONN)},
        {I::HealthMonitor, "HealthMonitorCapabilityInstance", Name::HealthMonitorCapability, {version}, nullptr, "",
         {{"ConnectivityCheck", "{endpointId:#s}"}}, nameSpaceOf(Smarthome::HEALTH_MONITOR)},
        {I::EndpointHealth, "EndpointHealthCapabilityInstance", Name::EndpointHealth, {cap}, ENTRY_OBJECT, CLOSE_OPEN,
         {{"ReportState", "{}"}, {"NotifyConnectivityChange", "{connectivityValue:#b}"}},
         nameSpaceOf(Orlin::ENDPOINT_HEALTH)},
        {I::TemperatureSensor, "TemperatureSensorCapabilityInstance", Name::TemperatureSensorCapability, {cap},
         ENTRY_OBJECT, CLOSE_ONE, {{"ReportState", "{}"}}, nameSpaceOf(Orlin::TEMPERATURE_SENSOR)},
        {I::BatteryLevel, "BatteryLevelCapabilityInstance", Name::BatteryLevelCapability, {cap}, ENTRY_NUMBER,
         CLOSE_OPEN, {{"ReportState", "{}"}}, nameSpaceOf(Orlin::BATTERY_LEVEL_SENSOR)},
        {I::BatteryState, "BatteryStateCapabilityInstance", Name::BatteryStateCapability, {cap}, ENTRY_VALUE_TEXT,
         CLOSE_OPEN, {{"ReportState", "{}"}}, nameSpaceOf(Smarthome::BATTERY_STATE)},
        {I::Identify, "IdentifyCapabilityInstance", Name::DeviceIdentifyCapability, {cap}, ENTRY_BOOL, CLOSE_OPEN,
         {{"StartIdentify", "{#o.duration:#n}"}, {"StopIdentify", "{}"}, {"ReportState", "{}"}},
         nameSpaceOf(Capability::SmartCloudNameSpace::DEVICE_IDENTIFY)},
        {I::ToggleController, "ToggleControllerCapabilityInstance", Name::ToggleControllerCapability, {cap},
         ENTRY_TEXT, CLOSE_OPEN, {{"TurnOn", "{}"}, {"TurnOff", "{}"}, {"ReportState", "{}"}},
         nameSpaceOf(Orlin::TOGGLE_CONTROLLER)},
    }};
    return table;
}

const Row& rowOf(CapabilitySchemas::Instance instance) {
    return rows().at(static_cast<size_t>(instance));
}

std::string compose(const Row& row) {
    std::string text = Capability::toTableName(row.name);
    for (const char* piece : row.metadata) {
        text += piece;
    }
    if (row.entry == nullptr) {
        text += EMPTY_STATE;
    } else {
        text += std::string("{") + "properties" + ":[" + row.entry + row.closing;
    }
    for (const Request& request : row.requests) {
        text += std::string("#r.") + request.name + request.parameters + "{}";
    }
    return text;
}

}  // namespace

const std::string& CapabilitySchemas::text(Instance instance) {
    static const std::array<std::string, kInstanceCount> texts = [] {
        std::array<std::string, kInstanceCount> built;
        for (const Row& row : rows()) {
            built.at(static_cast<size_t>(row.instance)) = compose(row);
        }
        return built;
    }();
    return texts.at(static_cast<size_t>(instance));
}

CapInfo CapabilitySchemas::capInfo(Instance instance) {
    const Row& row = rowOf(instance);
    return CapInfo{row.className, Schema(text(instance)), row.name, row.nameSpace};
}

}  // namespace smarthome
