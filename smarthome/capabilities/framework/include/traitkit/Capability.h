/* The vocabulary of the capability model: protocols, display categories,
 * capability types with their class, namespace and table names, interface
 * namespaces, error types, and the device metadata a basic capability
 * carries (additional attributes, connections, relationships). The texts
 * are stored in databases and written into schemas and payloads: they are
 * part of the external format. Parsing is exact and case-sensitive; an
 * unknown text gives the enumeration's default. */
#ifndef TRAITKIT_CAPABILITY_H
#define TRAITKIT_CAPABILITY_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "hearthbase/V3Connections.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT Capability {
public:
    // The transport or adapter family that owns a device.
    enum Protocol : int32_t {
        PROT_UNKNOWN = 0,
        PROT_MOCK = 1,
        PROT_ZIGBEE = 2,
        PROT_BLE = 3,
        PROT_WIFI = 4,
        PROT_TESSEL = 5,  // the speaker itself as a device
        PROT_YQA = 6,     // accessories over the accessory protocol
        PROT_LOCALSKILLS = 7,
        PROT_BLE_MESH = 8,
        PROT_COMPANION = 9,  // another device family of the maker
        PROT_CHIP = 10,      // Matter
    };

    // How a device is presented to the user.
    enum class DisplayCategory : int32_t {
        UNKNOWN = 0,
        LIGHT,
        SMARTPLUG,
        SWITCH,
        FAN,
        BLIND,
        INTERIOR_BLIND,
        CAMERA,
        DOOR,
        THERMOSTAT,
        TEMPERATURE_SENSOR,
        SMARTLOCK,
        SCENE_TRIGGER,
        ACTIVITY_TRIGGER,
        BINARY_SENSOR,
        MOTION_SENSOR,
        CONTACT_SENSOR,
        PRINTER,
        SOAP_DISPENSER,
        ORLIN_VOICE_ENABLED,
        REMOTE,
        OTHER,
        ADAPTER,
        APPLICATION,
        CASTING_CLIENT,
    };

    // The capability type; the enumerators are the class names.
    enum class Name : int32_t {
        Unknown = 0,
        AdapterCapability,
        BasicCapability,
        PowerControllerCapability,
        BrightnessControllerCapability,
        ColorControllerCapability,
        ColorTemperatureControllerCapability,
        LockControllerCapability,
        ThermostatControllerCapability,
        TemperatureSensorCapability,
        BinarySensorCapability,
        MotionSensorCapability,
        ContactSensorCapability,
        ConnCapability,
        ReachableConnCapability,
        HeartbeatConnCapability,
        BatteryLevelCapability,
        OtaCapability,
        FactoryResetCapability,
        DeviceIdentifyCapability,
        EndpointHealth,
        BatteryStateCapability,
        AcousticEventSensorCapability,
        ModeIndicatorCapability,
        AEDCloudCapability,
        PrinterControllerCapability,
        InventoryLevelSensorCapability,
        ToggleControllerCapability,
        ModeControllerCapability,
        RangeControllerCapability,
        HealthMonitorCapability,
        EndpointDetectorCapability,
        SimpleEventSourceCapability,
        CommissionableCapability,
        ThreadNetworkManagerCapability,
    };

    // The voice service's smart-home interface namespaces. Several values
    // share a text (the Matter commissioning and authentication ones).
    enum class OrlinNameSpace : int32_t {
        POWER_CONTROLLER = 0,
        BRIGHTNESS_CONTROLLER,
        COLOR_CONTROLLER,
        COLOR_TEMPERATURE_CONTROLLER,
        THERMOSTAT_CONTROLLER,
        TEMPERATURE_SENSOR,
        LOCK_CONTROLLER,
        BINARY_SENSOR,
        MOTION_SENSOR,
        CONTACT_SENSOR,
        BATTERY_LEVEL_SENSOR,
        ENDPOINT_HEALTH,
        ACOUSTIC_EVENT_SENSOR,
        MODE_INDICATOR,
        PRINTER_CONTROLLER,
        INVENTORY_LEVEL_SENSOR,
        TOGGLE_CONTROLLER,
        MODE_CONTROLLER,
        RANGE_CONTROLLER,
        HEARTBEAT_CONN,  // no text
        ENDPOINT_DETECTOR,
        SIMPLE_EVENT_SOURCE,
        MATTER_COMMISSIONING_1,
        MATTER_COMMISSIONING_2,
        MATTER_COMMISSIONING_3,
        MATTER_COMMISSIONING_4,
        MATTER_COMMISSIONING_5,
        MATTER_COMMISSIONING_6,
        MATTER_FABRIC_MANAGEMENT,
        MATTER_AUTHENTICATION_1,
        MATTER_AUTHENTICATION_2,
        COMMISSIONABLE,
        THREAD_NETWORK_MANAGER,
    };

    // The system's own interface namespaces.
    enum class SmarthomeNameSpace : int32_t { OTA = 0, CONN, BATTERY_STATE, AED_CLOUD, HEALTH_MONITOR };
    enum class SmartCloudNameSpace : int32_t { DEVICE_IDENTIFY = 0 };

    // Who acknowledged an action.
    enum AckSource : int32_t { ACK_SRC_UNKNOWN = 0, ACK_SRC_LOCAL = 1, ACK_SRC_DEVICE = 2 };
    // Why a capability instance is closed.
    enum CloseReason : int32_t {
        CLOSE_REASON_UNSPECIFIED = 0,
        CLOSE_REASON_ADAPTER_CLOSED = 1,
        CLOSE_REASON_CAPABILITY_DELETED = 2,
    };
    // Why a pending action is dropped.
    enum InvalidateActionReason : int32_t { INVALIDATE_REASON_ACK_TIMEOUT = 0, INVALIDATE_REASON_RESP_TIMEOUT = 1 };
    // Where a property change came from.
    enum Source : int32_t { SOURCE_INTERNAL = 0, SOURCE_EXTERNAL = 1 };
    // How a device is powered.
    enum class PowerSource : int32_t { UNKNOWN = 0, MAINS, BATTERY };

    // The error types of a failed request.
    class TRAITKIT_EXPORT ErrorResponse {
    public:
        enum Value : int32_t {
            NO_ERROR = 0,
            INVALID_VALUE = 1,
            VALUE_OUT_OF_RANGE = 2,
            TEMP_VALUE_OUT_OF_RANGE = 3,
            ENDPOINT_UNREACHABLE = 4,
            NO_SUCH_ENDPOINT = 5,
            INVALID_DIRECTIVE = 6,
            INTERNAL_ERROR = 7,
            FIRMWARE_OUT_OF_DATE = 8,
            HARDWARE_MALFUNCTION = 9,
            RATE_LIMIT_EXCEEDED = 10,
            INVALID_AUTHORIZATION_CREDENTIAL = 11,
            EXPIRED_AUTHORIZATION_CREDENTIAL = 12,
            ENDPOINT_BUSY = 13,
            NOT_SUPPORTED_IN_CURRENT_MODE = 14,
            NOT_CALIBRATED = 15,
        };

        static const std::map<Value, std::string> errorIdMap;

        // Defined for the sixteen values; any other throws std::out_of_range.
        static std::string getErrorTypeString(const Value& value);
        // INTERNAL_ERROR for a text that names no error type.
        static Value getErrorType(const std::string& text);
        // {"type": type, "message": message}
        static std::unique_ptr<JsonDocument> getErrorPayload(const std::string& type, const std::string& message);
        // {"type": "INTERNAL_ERROR", "message": ""}
        static std::unique_ptr<JsonDocument> getDefaultErrorResponse();
    };

    // Identity strings of a device.
    class TRAITKIT_EXPORT AdditionalAttributes {
    public:
        // An older identity of the device; counts as empty unless both
        // strings are set.
        class TRAITKIT_EXPORT LegacyIdentifier {
        public:
            LegacyIdentifier() = default;
            LegacyIdentifier(std::string type, std::string serialNumber)
                    : deviceType(std::move(type)), deviceSerialNumber(std::move(serialNumber)) {}
            // The object member "legacyIdentifier" of `object`; empty (and
            // logged) unless both its strings are there.
            static LegacyIdentifier fromJson(const JsonValue& object);
            bool isEmpty() const { return deviceType.empty() || deviceSerialNumber.empty(); }
            bool operator==(const LegacyIdentifier& other) const {
                return deviceType == other.deviceType && deviceSerialNumber == other.deviceSerialNumber;
            }

            std::string deviceType;
            std::string deviceSerialNumber;
        };

        AdditionalAttributes() = default;
        AdditionalAttributes(std::string manufacturerName, std::string modelName, std::string serial,
                             std::string firmware, std::string software, std::string custom,
                             LegacyIdentifier legacy);
        // Never throws: a text that is not a JSON object gives empty attributes.
        static AdditionalAttributes fromJsonStr(const std::string& text);
        bool operator==(const AdditionalAttributes& other) const;

        std::string manufacturer;
        std::string model;
        std::string serialNumber;
        std::string firmwareVersion;
        std::string softwareVersion;
        std::string customIdentifier;
        LegacyIdentifier legacyIdentifier;
    };

    // How a device is reached: its connection records, in order.
    class TRAITKIT_EXPORT Connections {
    public:
        using List = std::vector<std::shared_ptr<V3API::Connection>>;

        Connections() = default;
        explicit Connections(List connections) : mConnections(std::move(connections)) {}
        // Never throws: elements that cannot be read are skipped.
        static Connections fromJsonStr(const std::string& text);

        const List& get() const { return mConnections; }

    private:
        List mConnections;
    };

    // To which other endpoint a device belongs, if any.
    class TRAITKIT_EXPORT Relationships {
    public:
        class TRAITKIT_EXPORT Relationship {
        public:
            explicit Relationship(std::string endpointId) : mEndpointId(std::move(endpointId)) {}
            virtual ~Relationship() = default;
            // The JSON text of the relationship.
            virtual std::string toString() const = 0;
            const std::string& getEndpointId() const { return mEndpointId; }

        protected:
            std::string mEndpointId;
        };

        // The device is a component of the endpoint.
        class TRAITKIT_EXPORT SmartHomeRelationship : public Relationship {
        public:
            using Relationship::Relationship;
            std::string toString() const override;
        };

        // The device is connected through the endpoint.
        class TRAITKIT_EXPORT V3Relationship : public Relationship {
        public:
            using Relationship::Relationship;
            std::string toString() const override;
        };

        Relationships() = default;
        explicit Relationships(std::shared_ptr<Relationship> relationship) : mRelationship(std::move(relationship)) {}
        // Never throws: a text that holds no readable relationship gives none.
        static Relationships fromJsonStr(const std::string& text);

        const std::shared_ptr<Relationship>& get() const { return mRelationship; }

    private:
        std::shared_ptr<Relationship> mRelationship;
    };

    // Namespace texts by value; holds the values 0 to 18 and 20 to 32.
    static const std::map<OrlinNameSpace, std::string> ORLIN_NAMESPACE_MAP;

    static std::string toString(const Protocol& protocol);
    static std::string toPackageName(const Protocol& protocol);
    // The protocols 1 to 10; every other text (PROT_UNKNOWN too) gives 0.
    static Protocol fromStringRep(const std::string& text);

    static std::string toString(const DisplayCategory& category);
    // Every category but UNKNOWN and ORLIN_VOICE_ENABLED reads back.
    static DisplayCategory toDisplayCategory(const std::string& text);
    // Every category except ORLIN_VOICE_ENABLED.
    static std::unordered_set<DisplayCategory> getDisplayCategories();

    // From a class name; FactoryResetCapability and unknown texts give Unknown.
    static Name toName(const std::string& className);
    static std::string toNameSpace(const Name& name);
    static std::string toClassName(const Name& name);
    // The database table (and schema type name); "" for types without one.
    static std::string toTableName(const Name& name);

    static std::string toString(const OrlinNameSpace& nameSpace);
    static std::string toString(const SmarthomeNameSpace& nameSpace);
    static std::string toString(const SmartCloudNameSpace& nameSpace);
    static std::string toString(const AckSource& source);
    static std::string toString(const CloseReason& reason);
    static std::string toString(const InvalidateActionReason& reason);
    static std::string toString(const Source& source);
    static std::string toString(const PowerSource& source);
    static PowerSource toPowerSource(const std::string& text);

    // JSON texts of the device metadata, as stored in the database.
    static std::string toString(const AdditionalAttributes& attributes);
    static std::string toString(const Connections& connections);
    static std::string toString(const Relationships& relationships);
};

}  // namespace smarthome

#endif
