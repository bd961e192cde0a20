/* The motion sensor capability: one reported value, motion detected or
 * not, with its time of sample; its common properties and its bus schema.
 * The adapter reports through IMotionSensorCapabilityCb; a motion sensor
 * takes no command. */
#ifndef TRAITKIT_MOTION_SENSOR_CAPABILITY_H
#define TRAITKIT_MOTION_SENSOR_CAPABILITY_H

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

class TRAITKIT_EXPORT MotionSensorCapability {
public:
    class TRAITKIT_EXPORT State : public CapabilityInstance::BaseState {
    public:
        class TRAITKIT_EXPORT Attribute {
        public:
            static const Attribute kAttrMotionState;  // "detectionState"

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

        // NOT_DETECTED, sampled now.
        State();
        // Sampled now.
        explicit State(bool detected);
        State(bool detected, const CapTimePoint& timeOfSample);
        State(const State&) = default;
        State& operator=(const State&) = default;
        ~State() override;

        // The detection only; the time of sample is not compared.
        bool operator==(const State& other) const { return detectionState == other.detectionState; }
        bool operator!=(const State& other) const { return !(*this == other); }
        // detectionState=DETECTED,timeOfSample=<microseconds since the epoch>
        std::string toString() const;

        bool detectionState = false;
        CapTimePoint timeOfSample;
    };

    class TRAITKIT_EXPORT Property {
    public:
        // Every attribute, proactively reported, not retrievable.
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

    MotionSensorCapability(const std::vector<State::Attribute>& attributes, bool proactivelyReported,
                           bool retrievable);

    static Schema getSchema();

    State state;
    Property property;
};

// What the adapter calls (any thread) with the sensor's reports.
class TRAITKIT_EXPORT IMotionSensorCapabilityCb : public virtual ICapabilityCallback {
public:
    ~IMotionSensorCapabilityCb() override;
    // `cause`, when given, is published with the change.
    virtual void onStateChange(const MotionSensorCapability::State& state,
                               std::shared_ptr<pallox::outreach::ObjectDictionary> cause) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context,
                                 const MotionSensorCapability::State& state) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What each adapter implements for its motion sensors.
class TRAITKIT_EXPORT IMotionSensorCapabilityAction : public virtual ICapabilityAction {
public:
    virtual void registerMotionSensorCapabilityCallback(IMotionSensorCapabilityCb* callback) = 0;
};

}  // namespace smarthome

#endif
