/* The power controller capability: a device switched on or off, with its
 * time of sample; its common properties, bus schema (TurnOn, TurnOff,
 * ReportState) and the adapter's interfaces. */
#ifndef TRAITKIT_POWER_CONTROLLER_CAPABILITY_H
#define TRAITKIT_POWER_CONTROLLER_CAPABILITY_H

#include <memory>
#include <string>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "palloxbus/ObjectDictionary.h"
#include "traitkit/ActionContext.h"
#include "traitkit/CapClock.h"
#include "traitkit/Capability.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT PowerControllerCapability {
public:
    class TRAITKIT_EXPORT State : public CapabilityInstance::BaseState {
    public:
        class TRAITKIT_EXPORT Attribute {
        public:
            static const Attribute kAttrPowerState;  // "powerState"

            explicit Attribute(std::string name) : mName(std::move(name)) {}
            const std::string& getAttr() const { return mName; }
            bool operator==(const Attribute& other) const { return mName == other.mName; }

            // Every attribute of the capability (built once, kept to the end).
            static const std::vector<Attribute>& values();
            static std::vector<std::string> getStringArray(const std::vector<Attribute>& attributes);
            // Names are not checked against values().
            static std::vector<Attribute> getAttributeArray(const std::vector<std::string>& names);

        private:
            std::string mName;
        };

        // OFF, sampled now.
        State();
        // Sampled now.
        explicit State(bool on);
        State(bool on, const CapTimePoint& timeOfSample);
        State(const State&) = default;
        State& operator=(const State&) = default;
        ~State() override;

        // The power flag only; the time of sample is not compared.
        bool operator==(const State& other) const { return powerState == other.powerState; }
        bool operator!=(const State& other) const { return !(*this == other); }
        // powerState=ON,timeOfSample=<microseconds since the epoch>
        std::string toString() const;

        bool powerState = false;
        CapTimePoint timeOfSample;
    };

    class TRAITKIT_EXPORT Property {
    public:
        // Every attribute, proactively reported and retrievable.
        Property();
        Property(const std::vector<State::Attribute>& attributes, bool proactivelyReported, bool retrievable);

        std::unique_ptr<JsonDocument> getJsonObject() const;
        std::string toString() const;
        const CommonCapabilityProperties::Names& getSupported() const { return mCommon->getSupported(); }
        bool getProactivelyReported() const { return mCommon->getProactivelyReported(); }
        bool getRetrievable() const { return mCommon->getRetrievable(); }
        // The block the backup object writes.
        std::shared_ptr<OrlinCapabilityCommonProperties> getCommonProperties() const { return mCommon; }

    private:
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommon;
    };

    PowerControllerCapability(const std::vector<State::Attribute>& attributes, bool proactivelyReported,
                           bool retrievable);

    static Schema getSchema();

    State state;
    Property property;
};

// What the adapter calls (any thread) with the sensor's reports.
class TRAITKIT_EXPORT IPowerControllerCapabilityCb : public virtual ICapabilityCallback {
public:
    ~IPowerControllerCapabilityCb() override;
    // `cause`, when given, is published with the change.
    virtual void onStateChange(const PowerControllerCapability::State& state,
                               std::shared_ptr<pallox::outreach::ObjectDictionary> cause) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context,
                                 const PowerControllerCapability::State& state) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What each adapter implements for its switchable devices.
class TRAITKIT_EXPORT IPowerControllerCapabilityAction : public virtual ICapabilityAction {
public:
    // True when the adapter took the action; the outcome comes through the
    // callback.
    virtual bool turnOn(std::shared_ptr<CapActionContext> context) = 0;
    virtual bool turnOff(std::shared_ptr<CapActionContext> context) = 0;
    virtual void registerPowerControllerCapabilityCallback(IPowerControllerCapabilityCb* callback) = 0;
};

}  // namespace smarthome

#endif
