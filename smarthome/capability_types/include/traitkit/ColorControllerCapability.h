/* The colour controller capability: the colour a lamp shows (hue in
 * degrees, saturation and brightness as fractions) with its time of
 * sample and colour mode; its validation, common properties, bus schema
 * (with "SetColor" and "ReportState") and the adapter's interfaces. */
#ifndef TRAITKIT_COLOR_CONTROLLER_CAPABILITY_H
#define TRAITKIT_COLOR_CONTROLLER_CAPABILITY_H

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

class TRAITKIT_EXPORT ColorControllerCapability {
public:
    class TRAITKIT_EXPORT Color {
    public:
        static constexpr double kDefaultHue = 0.0;
        static constexpr double kDefaultSaturation = 0.0;
        static constexpr double kDefaultBrightness = 0.0;
        static const Color kDefaultColor;

        // Kept as given: only validateRange() judges the values.
        Color(double hueDegrees, double saturationFraction, double brightnessFraction)
                : hue(hueDegrees), saturation(saturationFraction), brightness(brightnessFraction) {}

        bool operator==(const Color& other) const {
            return hue == other.hue && saturation == other.saturation && brightness == other.brightness;
        }
        bool operator!=(const Color& other) const { return !(*this == other); }
        // Hue 0..360, saturation and brightness 0..1, bounds included; NaN fails.
        bool validateRange() const;
        // hue=120.5,saturation=1,brightness=0.25
        std::string toString() const;

        double hue;
        double saturation;
        double brightness;
    };

    class TRAITKIT_EXPORT Parameter {
    public:
        static constexpr const char* kColor = "color";
        static constexpr const char* kHue = "hue";
        static constexpr const char* kSaturation = "saturation";
        static constexpr const char* kBrightness = "brightness";
        static constexpr double kHueRangeMin = 0.0;
        static constexpr double kHueRangeMax = 360.0;
        static constexpr double kSaturationRangeMin = 0.0;
        static constexpr double kSaturationRangeMax = 1.0;
        static constexpr double kBrightnessRangeMin = 0.0;
        static constexpr double kBrightnessRangeMax = 1.0;

        static bool validateColor(const Color& color);
    };

    class TRAITKIT_EXPORT Action {
    public:
        static constexpr const char* kSetColor = "SetColor";
        static constexpr const char* kReportState = "ReportState";
    };

    class TRAITKIT_EXPORT State : public CapabilityInstance::BaseState {
    public:
        using ColorMode = ColorControllerManager::ColorMode;

        static constexpr const char* kCurrentColor = "color";
        static constexpr const char* kCurrentHue = "hue";
        static constexpr const char* kCurrentSaturation = "saturation";
        static constexpr const char* kCurrentBrightness = "brightness";
        static constexpr const char* kTimeOfSample = "timeOfSample";
        static constexpr const char* kColorMode = "colorMode";

        class TRAITKIT_EXPORT Attribute {
        public:
            static const Attribute kAttrColorState;  // "color"

            explicit Attribute(std::string name) : mName(std::move(name)) {}
            const std::string& getAttr() const { return mName; }

            static const std::vector<Attribute>& values();
            static std::vector<std::string> getStringArray(const std::vector<Attribute>& attributes);
            // Names are neither checked nor de-duplicated.
            static std::vector<Attribute> getAttributeArray(const std::vector<std::string>& names);

        private:
            std::string mName;
        };

        // The default colour, sampled now, mode unknown.
        State();
        explicit State(const Color& color);
        State(const Color& color, int32_t colorMode);
        State(const Color& color, const CapTimePoint& timeOfSample);
        State(const Color& color, const CapTimePoint& timeOfSample, ColorMode colorMode);
        State(const State&) = default;
        State& operator=(const State&) = default;
        ~State() override;

        // The colour only: time of sample and colour mode are ignored.
        bool operator==(const State& other) const { return color == other.color; }
        bool operator!=(const State& other) const { return !(*this == other); }
        // color:hue=...,saturation=...,brightness=...,timeOfSample=<microseconds>
        std::string toString() const;

        Color color;
        CapTimePoint timeOfSample;
        ColorMode colorMode = ColorControllerManager::COLOR_MODE_UNKNOWN;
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
        std::shared_ptr<OrlinCapabilityCommonProperties> getCommonProperties() const { return mCommon; }

    private:
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommon;
    };

    ColorControllerCapability(const std::vector<State::Attribute>& attributes, bool proactivelyReported,
                              bool retrievable);

    static Schema getSchema();

    State state;
    Property property;
};

// What the adapter calls (any thread) with the lamp's colour and the
// outcome of the requests it took.
class TRAITKIT_EXPORT IColorControllerCapabilityCallback : public virtual ICapabilityCallback {
public:
    ~IColorControllerCapabilityCallback() override;
    virtual void onStateChange(const ColorControllerCapability::State& state,
                               std::shared_ptr<pallox::outreach::ObjectDictionary> cause) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context,
                                 const ColorControllerCapability::State& state) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
    // The held state, owned by the instance; the looper may change it
    // while it is read.
    virtual const ColorControllerCapability::State* getCapabilityState() = 0;
};

// What an adapter implements for its colour lamps.
class TRAITKIT_EXPORT IColorControllerCapabilityAction : public virtual ICapabilityAction {
public:
    // True when the colour was sent to the device.
    virtual bool setColor(std::shared_ptr<CapActionContext> context, const ColorControllerCapability::Color& color) = 0;
    virtual void registerColorControllerCapabilityCallback(IColorControllerCapabilityCallback* callback) = 0;
};

}  // namespace smarthome

#endif
