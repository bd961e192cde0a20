/* The acoustic event sensor capability: its state (the overall detection
 * mode, the modes and the last detection of every supported event), the
 * state attributes derived from the supported events, the property block
 * with the advertised configuration, and the bus schema. */
#ifndef TRAITKIT_AES_CAPABILITY_H
#define TRAITKIT_AES_CAPABILITY_H

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "traitkit/AESDetection.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT AESCapability {
public:
    static constexpr const char* kSetMode = "SetMode";
    static constexpr const char* kReportState = "ReportState";

    class TRAITKIT_EXPORT State {
    public:
        class TRAITKIT_EXPORT Attribute {
        public:
            static const std::string kOverallMode;
            static const std::string kDetectionModes;

            explicit Attribute(std::string name) : mName(std::move(name)) {}
            std::string getAttr() const { return mName; }

            // "overallMode", "detectionModes", then the state attribute of
            // every event the store supports now (rebuilt on every call).
            static std::vector<Attribute> values();
            // The names, sorted in byte order.
            static std::vector<std::string> getStringArray(const std::vector<Attribute>& attributes);
            // Empty for a name values() lacks.
            static std::shared_ptr<Attribute> fromString(const std::string& name);
            // The known names, in the given order.
            static std::vector<Attribute> getAttributeList(const std::vector<std::string>& names);
            static std::unordered_set<std::string> getAttributeStringValues(const std::vector<Attribute>& attributes);

        private:
            std::string mName;
        };

        State();
        explicit State(const AESEventSet& events);

        AESUtility::Mode getOverallMode() const { return overallMode; }
        AESDetectionModes getDetectionModes() const { return detectionModes; }
        AESDetectionStates getDetectionStates() const { return detectionStates; }
        void updateSupportedEvents(const AESEventSet& events);
        // {"overallMode": <text>, "timeOfSample"?, "uncertaintyInMilliseconds"?}:
        // whether the mode changed.
        bool setOverallMode(const JsonValue& request);
        std::string toString() const;

        AESEventSet supportedEvents;
        AESDetectionModes detectionModes;
        AESDetectionStates detectionStates;
        AESUtility::Mode overallMode = AESUtility::DISABLED;
        CapTimePoint timeOfSample;
        int64_t uncertaintyInMilliseconds = 0;
    };

    class TRAITKIT_EXPORT Property {
    public:
        // Every attribute, no configuration, proactively reported and retrievable.
        Property();
        Property(const std::vector<State::Attribute>& attributes, std::shared_ptr<JsonValue> configuration,
                 bool proactivelyReported, bool retrievable);

        std::unique_ptr<JsonDocument> getJsonObject() const { return mCommon->getJsonObject(); }
        std::string toString() const { return mCommon->toString(); }
        std::shared_ptr<OrlinCapabilityCommonProperties> getCommonProperties() const { return mCommon; }

    private:
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommon;
    };

    // The state covers the supported events whose attributes are given.
    AESCapability(const std::vector<State::Attribute>& attributes, const AESConfig& config, bool proactivelyReported,
                  bool retrievable);

    State getState() const { return state; }
    static Schema getSchema();

    State state;
    Property property;
};

}  // namespace smarthome

#endif
