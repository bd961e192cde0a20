/* The colour temperature controller capability: a lamp's white tone in
 * kelvin (always within 1000..10000) with its time of sample and colour
 * mode, its common properties, bus schema (SetColorTemperature,
 * IncreaseColorTemperature, DecreaseColorTemperature, ReportState) and
 * the adapter's interfaces. */
#ifndef TRAITKIT_COLOR_TEMPERATURE_CONTROLLER_CAPABILITY_H
#define TRAITKIT_COLOR_TEMPERATURE_CONTROLLER_CAPABILITY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "palloxbus/ObjectDictionary.h"
#include "traitkit/ActionContext.h"
#include "traitkit/CapClock.h"
#include "traitkit/Capability.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ColorControllerManager.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

// Describes a lamp's white tone as data and as a contract with the adapter. A State holds one
// temperature with its sample time and mode, a Property tells which attributes are supported and
// how they are reported, and the outer class keeps one of each. Requests go out through the action
// interface that the adapter implements. Reports and outcomes come back through the callback
// interface, once a callback has been registered.
class TRAITKIT_EXPORT ColorTemperatureControllerCapability {
public:
    class TRAITKIT_EXPORT Parameter {
    public:
        // Both bounds belong to the range: 1000 and 10000 are themselves legal temperatures.
        static constexpr int32_t kColorTemperatureRangeMin = 1000;
        static constexpr int32_t kColorTemperatureRangeMax = 10000;
    };

    // Derives from BaseState so that it can be passed to CapabilityInstance::updateState(), which
    // knows only that base.
    class TRAITKIT_EXPORT State : public CapabilityInstance::BaseState {
    public:
        using ColorMode = ColorControllerManager::ColorMode;

        class TRAITKIT_EXPORT Attribute {
        public:
            // Only declared here, because Attribute is still incomplete at this point; the
            // definition has to stand outside the class.
            static const Attribute kCurrentColorTemperature;  // "colorTemperatureInKelvin"

            explicit Attribute(std::string name) : mName(std::move(name)) {}
            const std::string& getAttr() const { return mName; }

            // Returns a reference to one constant list, so a caller who wants a different
            // selection copies it first.
            static const std::vector<Attribute>& values();
            static std::vector<std::string> getStringArray(const std::vector<Attribute>& attributes);
            // Names are neither checked nor de-duplicated.
            static std::vector<Attribute> getAttributeArray(const std::vector<std::string>& names);

        private:
            std::string mName;
        };

        // Every temperature given is clamped to 1000..10000.
        State();
        // A temperature of 900 is held as 1000 and 12000 as 10000, while 2700 stays as it is. An
        // out-of-range request must therefore be caught before a State is built from it, as the
        // clamped value no longer shows the mistake.
        explicit State(int32_t kelvin);
        // Takes the mode as a plain number, since an integer does not convert to ColorMode by
        // itself. The enum does convert to an integer, so State(2700, COLOR_MODE_XY) also ends up
        // here.
        State(int32_t kelvin, int32_t colorMode);
        State(int32_t kelvin, const CapTimePoint& timeOfSample);
        State(int32_t kelvin, const CapTimePoint& timeOfSample, ColorMode colorMode);
        State(const State&) = default;
        State& operator=(const State&) = default;
        ~State() override;

        // The temperature only.
        bool operator==(const State& other) const { return colorTemperatureInKelvin == other.colorTemperatureInKelvin; }
        bool operator!=(const State& other) const { return !(*this == other); }
        // colorTemperatureInKelvin:2700,timeOfSample=<microseconds>
        std::string toString() const;

        // The clamp belongs to the constructors. Code that assigns this field directly has to keep
        // the value within 1000..10000 itself.
        int32_t colorTemperatureInKelvin;
        CapTimePoint timeOfSample;
        // Left out of the comparison, as is the time of sample: 2700 in an unknown mode equals
        // 2700 in colour-temperature mode, so a change of mode alone cannot be detected with
        // operator!=.
        ColorMode colorMode = ColorControllerManager::COLOR_MODE_UNKNOWN;
    };

    class TRAITKIT_EXPORT Property {
    public:
        // Every attribute, proactively reported and retrievable.
        Property();
        Property(const std::vector<State::Attribute>& attributes, bool proactivelyReported, bool retrievable);

        std::unique_ptr<JsonDocument> getJsonObject() const { return mCommon->getJsonObject(); }
        std::string toString() const { return mCommon->toString(); }
        const CommonCapabilityProperties::Names& getSupported() const { return mCommon->getSupported(); }
        bool getProactivelyReported() const { return mCommon->getProactivelyReported(); }
        bool getRetrievable() const { return mCommon->getRetrievable(); }
        // Hands out the shared object unprotected, so even a const Property can have its contents
        // changed through the result.
        std::shared_ptr<OrlinCapabilityCommonProperties> getCommonProperties() const { return mCommon; }

    private:
        // Copying a Property copies this pointer and not the contents, so a change made through
        // one copy shows in the others. The getters use it unchecked; it must never be null.
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommon;
    };

    ColorTemperatureControllerCapability(const std::vector<State::Attribute>& attributes, bool proactivelyReported,
                                         bool retrievable);

    static Schema getSchema();

    State state;
    Property property;
};

// What the adapter calls (any thread).
class TRAITKIT_EXPORT IColorTemperatureControllerCapabilityCb : public virtual ICapabilityCallback {
public:
    ~IColorTemperatureControllerCapabilityCb() override;
    virtual void onStateChange(const ColorTemperatureControllerCapability::State& state,
                               std::shared_ptr<pallox::outreach::ObjectDictionary> cause) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context,
                                 const ColorTemperatureControllerCapability::State& state) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What an adapter implements for its white-tone lamps; the step of an
// increase or decrease is the adapter's.
class TRAITKIT_EXPORT IColorTemperatureControllerCapabilityAction : public virtual ICapabilityAction {
public:
    // Takes a double although State holds an int32_t. The widening loses nothing, as a double
    // represents each int32_t exactly: 2700 arrives as 2700.0.
    virtual bool setColorTemperature(std::shared_ptr<CapActionContext> context, double kelvin) = 0;
    virtual bool increaseColorTemperature(std::shared_ptr<CapActionContext> context) = 0;
    virtual bool decreaseColorTemperature(std::shared_ptr<CapActionContext> context) = 0;
    // Passes a raw pointer without ownership, so the callback has to outlive the adapter's use of
    // it.
    virtual void registerColorTempControllerCapabilityCallback(IColorTemperatureControllerCapabilityCb* callback) = 0;
};

}  // namespace smarthome

#endif
