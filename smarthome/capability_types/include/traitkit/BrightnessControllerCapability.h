/* The brightness controller capability: a device's brightness in percent
 * with its time of sample, the checks of requested values, its common
 * properties, bus schema (SetBrightness, AdjustBrightness, ReportState)
 * and the adapter's interfaces. */
#ifndef TRAITKIT_BRIGHTNESS_CONTROLLER_CAPABILITY_H
#define TRAITKIT_BRIGHTNESS_CONTROLLER_CAPABILITY_H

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
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT BrightnessControllerCapability {
public:
    class TRAITKIT_EXPORT Parameter {
    public:
        static constexpr int32_t kMinBrightness = 0;
        static constexpr int32_t kMaxBrightness = 100;
        static constexpr int32_t kMinBrightnessDelta = -100;
        static constexpr int32_t kMaxBrightnessDelta = 100;

        static bool validateBrightness(int32_t brightness) {
            return brightness >= kMinBrightness && brightness <= kMaxBrightness;
        }
        static bool validateBrightnessDelta(int32_t delta) {
            return delta >= kMinBrightnessDelta && delta <= kMaxBrightnessDelta;
        }
    };

    class TRAITKIT_EXPORT State : public CapabilityInstance::BaseState {
    public:
        class TRAITKIT_EXPORT Attribute {
        public:
            static const Attribute kCurrentBrightness;  // "brightness"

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

        // 0, sampled now.
        State();
        // Sampled now.
        explicit State(int32_t brightness);
        State(int32_t brightness, const CapTimePoint& timeOfSample);
        int32_t getCurrentBrightness() const { return currentBrightness; }
        State(const State&) = default;
        State& operator=(const State&) = default;
        ~State() override;

        // The brightness only; the time of sample is not compared.
        bool operator==(const State& other) const { return currentBrightness == other.currentBrightness; }
        bool operator!=(const State& other) const { return !(*this == other); }
        // brightness=40,timeOfSample=<microseconds since the epoch>
        std::string toString() const;

        int32_t currentBrightness = 0;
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

    BrightnessControllerCapability(const std::vector<State::Attribute>& attributes, bool proactivelyReported,
                           bool retrievable);

    static Schema getSchema();

    State state;
    Property property;
};

// What the adapter calls (any thread) with the sensor's reports.
class TRAITKIT_EXPORT IBrightnessControllerCapabilityCb : public virtual ICapabilityCallback {
public:
    ~IBrightnessControllerCapabilityCb() override;
    // `cause`, when given, is published with the change.
    virtual void onStateChange(const BrightnessControllerCapability::State& state,
                               std::shared_ptr<pallox::outreach::ObjectDictionary> cause) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context,
                                 const BrightnessControllerCapability::State& state) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What each adapter implements for its switchable devices.
class TRAITKIT_EXPORT IBrightnessControllerCapabilityAction : public virtual ICapabilityAction {
public:
    // True when the adapter took the action; the outcome comes through the
    // callback.
    virtual bool setBrightness(std::shared_ptr<CapActionContext> context, int32_t brightness) = 0;
    virtual bool adjustBrightness(std::shared_ptr<CapActionContext> context, int32_t delta) = 0;
    virtual void registerBrightnessControllerCapabilityCallback(IBrightnessControllerCapabilityCb* callback) = 0;
};

}  // namespace smarthome

#endif
