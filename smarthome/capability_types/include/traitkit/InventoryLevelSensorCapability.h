/* The inventory-level capability: how much of a consumable is left, as a
 * level with a measurement type (percentage, weight, volume or count) and
 * a unit; the texts of both, the unit-against-type rule, the state of one
 * named instance, its common properties (with configuration and friendly
 * names), the bus schema and the adapter's interfaces. */
#ifndef TRAITKIT_INVENTORY_LEVEL_SENSOR_CAPABILITY_H
#define TRAITKIT_INVENTORY_LEVEL_SENSOR_CAPABILITY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "traitkit/ActionContext.h"
#include "traitkit/CapClock.h"
#include "traitkit/Capability.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT InventoryLevelSensorCapability {
public:
    enum MeasurementType : int32_t { Percentage = 0, Weight = 1, Volume = 2, Count = 3 };
    enum MeasurementUnit : int32_t {
        NoUnit = 0,
        Ounces = 1,
        Pounds = 2,
        Grams = 3,
        Kilograms = 4,
        Liters = 5,
        FluidOunces = 6,
    };

    // "UNKNOWN" for a type outside the table; "" for a unit outside 1..6.
    static std::string toString(const MeasurementType& type);
    static std::string toString(const MeasurementUnit& unit);
    // Exact texts; every other type text reads as Count, every other unit
    // text as no unit.
    static MeasurementType toMeasurementTypeEnum(const std::string& text);
    static MeasurementUnit toMeasurementUnitEnum(const std::string& text);

    class TRAITKIT_EXPORT Level {
    public:
        static const Level kDefaultLevel;  // {Percentage, 100, no unit}

        // Kept as given: validateUnit() judges the unit, nothing the value.
        Level(MeasurementType levelType, int32_t levelValue, MeasurementUnit levelUnit)
                : type(levelType), value(levelValue), unit(levelUnit) {}

        bool operator==(const Level& other) const {
            return type == other.type && value == other.value && unit == other.unit;
        }
        bool operator!=(const Level& other) const { return !(*this == other); }
        // Percentage and Count without a unit, Weight in oz./lbs/gms/kgs,
        // Volume in liters/fl.oz.
        bool validateUnit() const;
        // @type=Weight,value=250,unit=gms
        std::string toString() const;

        MeasurementType type;
        int32_t value;
        MeasurementUnit unit;
    };

    class TRAITKIT_EXPORT Action {
    public:
        static const std::string kSetLevel;
        static const std::string kReportState;
    };

    class TRAITKIT_EXPORT Parameter {
    public:
        static const std::string kInventoryLevel;
        static const std::string kMeasurementType;
        static const std::string kValue;
        static const std::string kMeasurementUnit;

        static bool validateLevel(const Level& level);
    };

    class TRAITKIT_EXPORT State {
    public:
        static const std::string kCurrentLevel;
        static const std::string kCurrentMeasurementType;
        static const std::string kCurrentValue;
        static const std::string kCurrentMeasurementUnit;
        static const std::string kTimeOfSample;

        class TRAITKIT_EXPORT Attribute {
        public:
            static const Attribute kAttrCurrentLevel;  // "level"

            explicit Attribute(std::string name) : mName(std::move(name)) {}
            const std::string& getAttr() const { return mName; }

            static const std::vector<Attribute>& values();
            static std::vector<std::string> getStringArray(const std::vector<Attribute>& attributes);
            // Names are neither checked nor de-duplicated.
            static std::vector<Attribute> getAttributeArray(const std::vector<std::string>& names);

        private:
            std::string mName;
        };

        // The default level of the default property's (empty) instance, now.
        State();
        // The default level, now.
        explicit State(const std::string& instanceName);
        State(const Level& level, const std::string& instanceName, const CapTimePoint& timeOfSample);

        // Level and instance; the time of sample is ignored.
        bool operator==(const State& other) const { return level == other.level && instance == other.instance; }
        bool operator!=(const State& other) const { return !(*this == other); }
        // level:<level>,instance=<name>,timeOfSample=<microseconds>
        std::string toString() const;

        // {"measurement":{"@type":"Percentage"}}, whatever the levels are.
        static std::shared_ptr<JsonValue> getConfiguration();
        // The friendly name `text` in en-US.
        static std::shared_ptr<JsonValue> getCapabilityResources(const std::string& text);

        std::string instance;
        Level level;
        CapTimePoint timeOfSample;
    };

    class TRAITKIT_EXPORT Property {
    public:
        // Every attribute, no instance name, proactively reported and retrievable.
        Property();
        Property(const std::vector<State::Attribute>& attributes, const std::string& instanceName,
                 bool proactivelyReported, bool retrievable);

        std::unique_ptr<JsonDocument> getJsonObject() const;
        std::string toString() const;
        const CommonCapabilityProperties::Names& getSupported() const { return mCommon->getSupported(); }
        std::string getInstance() const { return mCommon->getInstance(); }
        bool getProactivelyReported() const { return mCommon->getProactivelyReported(); }
        bool getRetrievable() const { return mCommon->getRetrievable(); }
        std::shared_ptr<OrlinCapabilityCommonProperties> getCommonProperties() const { return mCommon; }

    private:
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommon;
    };

    InventoryLevelSensorCapability(const std::vector<State::Attribute>& attributes, const std::string& instanceName,
                                   bool proactivelyReported, bool retrievable);

    static Schema getSchema();

    State state;
    Property property;
};

// What the adapter calls (any thread) with a consumable's level and the
// outcome of the readings it started.
class TRAITKIT_EXPORT IInventoryLevelSensorCapabilityCallback : public virtual ICapabilityCallback {
public:
    ~IInventoryLevelSensorCapabilityCallback() override;
    virtual void onStateChange(const InventoryLevelSensorCapability::State& state) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context,
                                 const InventoryLevelSensorCapability::State& state) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What an adapter implements for the supplies of its devices; reportState
// (of ICapabilityAction) starts a fresh reading.
class TRAITKIT_EXPORT IInventoryLevelSensorCapabilityAction : public virtual ICapabilityAction {
public:
    virtual void registerInventoryLevelSensorCapabilityCallback(IInventoryLevelSensorCapabilityCallback* callback) = 0;
};

}  // namespace smarthome

#endif
