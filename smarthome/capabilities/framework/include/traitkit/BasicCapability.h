/* The identity and descriptive data every smart-home endpoint carries: the
 * property block (what the device is) and the state block (what the user
 * or the cloud may change: friendly name, display categories, software
 * versions, cookie), with their text forms and the bus schema. */
#ifndef TRAITKIT_BASIC_CAPABILITY_H
#define TRAITKIT_BASIC_CAPABILITY_H

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "traitkit/CapClock.h"
#include "traitkit/Capability.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT BasicCapability {
public:
    using Cookie = std::map<std::string, std::string>;
    using Categories = std::vector<Capability::DisplayCategory>;
    using SoftwareVersion = std::vector<std::string>;

    class TRAITKIT_EXPORT Property {
    public:
        class TRAITKIT_EXPORT OptionalProperties {
        public:
            OptionalProperties();
            OptionalProperties(std::string model, std::string protocol, std::string hardware,
                               Capability::PowerSource power, Capability::AdditionalAttributes attributes,
                               Capability::Connections connectionList, Capability::Relationships relations);

            // The manufacturer model is set.
            bool isValid() const;
            // "%m-%d-%Y"; "" for the unset date.
            std::string getManufDateAsString() const;
            // Reads "%m-%d-%Y"; fields a text that does not match leaves
            // unread keep their values.
            void setManufDateFromString(const std::string& text);

            std::string manufacturerModel;
            std::string protocolVersion;
            std::string hwVersion;
            Capability::PowerSource powerSource;
            Capability::AdditionalAttributes additionalAttributes;
            Capability::Connections connections;
            Capability::Relationships relationships;
            std::tm manufacturedDate;  // all zero when unset
        };

        Property();
        Property(std::string typeId, std::string manufacturer, std::string text);
        // A manufacturer model, when set, is also the additional attributes' model.
        Property(std::string typeId, std::string manufacturer, std::string text, OptionalProperties optional);

        std::string endpointTypeId;
        std::string manufacturerName;
        std::string description;
        OptionalProperties optionalProperties;
    };

    class TRAITKIT_EXPORT State : public CapabilityInstance::BaseState {
    public:
        // Empty, with the time of sample now.
        State();
        State(std::string name, Categories categories, SoftwareVersion version, Cookie cookieEntries);
        State(std::string name, Categories categories, SoftwareVersion version, Cookie cookieEntries,
              CapTimePoint time);
        State(const State&) = default;
        State& operator=(const State&) = default;
        ~State() override;

        SoftwareVersion getSWVersion() const { return swVersion; }
        // Stores the list sanitised: "::" inside a component becomes "__",
        // empty components at the end go.
        void setSWVersion(const SoftwareVersion& version);
        std::string getSWVersionAsString() const;
        static std::string convertSWVersionListToString(const SoftwareVersion& version);
        static SoftwareVersion convertSWVersionStringToList(const std::string& text);
        Cookie getCookie() const { return cookie; }
        void setCookie(const Cookie& entries) { cookie = entries; }
        // The time of sample is not compared.
        bool operator==(const State& other) const;
        bool operator!=(const State& other) const { return !(*this == other); }
        std::string toString() const;

        std::string friendlyName;
        Categories displayCategories;
        CapTimePoint timeOfSample;
        Cookie cookie;
        SoftwareVersion swVersion;
    };

    BasicCapability() = default;
    BasicCapability(Property property, std::string friendlyName, Categories categories, SoftwareVersion version,
                    Cookie cookie);

    const State& getState() const { return mState; }
    State& getState() { return mState; }
    const Property& getProperty() const { return mProperty; }
    Property& getProperty() { return mProperty; }

    static std::string toString(const Property& property);
    static std::string toString(const State& state);
    static Schema getBasicCapabilitySchema();

private:
    Property mProperty;
    State mState;
};

}  // namespace smarthome

#endif
