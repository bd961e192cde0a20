/* The mode indicator capability: the security mode a device shows and
 * sets (DISABLED, HOME or AWAY) with its time of sample; its common
 * properties, its bus schema (with the "SetModes" and "ReportState"
 * requests) and the adapter's interfaces. */
#ifndef TRAITKIT_MODE_INDICATOR_CAPABILITY_H
#define TRAITKIT_MODE_INDICATOR_CAPABILITY_H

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

class TRAITKIT_EXPORT ModeIndicatorCapability {
public:
    static constexpr const char* kSetModes = "SetModes";
    static constexpr const char* kReportState = "ReportState";

    class TRAITKIT_EXPORT State : public CapabilityInstance::BaseState {
    public:
        enum SecurityState : int32_t { INVALID = 0, DISABLED = 1, HOME = 2, AWAY = 3 };

        class TRAITKIT_EXPORT Attribute {
        public:
            static const Attribute kAttrSecurityMode;  // "securityMode"

            explicit Attribute(std::string name) : mName(std::move(name)) {}
            const std::string& getAttr() const { return mName; }

            static const std::vector<Attribute>& values();
            static std::vector<std::string> getStringArray(const std::vector<Attribute>& attributes);
            // Names are not checked against values().
            static std::vector<Attribute> getAttributeArray(const std::vector<std::string>& names);

        private:
            std::string mName;
        };

        // "INVALID" for any value outside DISABLED to AWAY.
        static std::string toString(SecurityState state);
        // Exactly "DISABLED", "HOME" or "AWAY"; INVALID for any other text.
        static SecurityState stringToState(const std::string& text);

        // DISABLED, sampled now. No constructor marks the state as one to
        // apply: an action's success answers with the held state.
        State();
        explicit State(SecurityState state);
        State(SecurityState state, const CapTimePoint& timeOfSample);
        State(const State&) = default;
        State& operator=(const State&) = default;
        ~State() override;

        // The mode only; the time of sample is not compared.
        bool operator==(const State& other) const { return securityState == other.securityState; }
        bool operator!=(const State& other) const { return !(*this == other); }
        // securityMode=HOME,timeOfSample=<microseconds since the epoch>
        std::string toString() const;

        SecurityState securityState = DISABLED;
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
        std::shared_ptr<OrlinCapabilityCommonProperties> getCommonProperties() const { return mCommon; }

    private:
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommon;
    };

    ModeIndicatorCapability(const std::vector<State::Attribute>& attributes, bool proactivelyReported,
                            bool retrievable);

    static Schema getSchema();

    State state;
    Property property;
};

// What the adapter calls (any thread) with the device's mode and the
// outcome of the requests it took.
class TRAITKIT_EXPORT IModeIndicatorCapabilityCb : public virtual ICapabilityCallback {
public:
    ~IModeIndicatorCapabilityCb() override;
    virtual void onStateChange(const ModeIndicatorCapability::State& state,
                               std::shared_ptr<pallox::outreach::ObjectDictionary> cause) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context,
                                 const ModeIndicatorCapability::State& state) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What an adapter implements for its mode indicators.
class TRAITKIT_EXPORT IModeIndicatorCapabilityAction : public virtual ICapabilityAction {
public:
    // True when the adapter took the request.
    virtual bool setModes(std::shared_ptr<CapActionContext> context,
                          const ModeIndicatorCapability::State::SecurityState& state) = 0;
    virtual void registerModeIndicatorCapabilityCallback(IModeIndicatorCapabilityCb* callback) = 0;
};

// Drops the actions of a request that an adapter can no longer carry out.
class TRAITKIT_EXPORT IInvalidateAction {
public:
    virtual void invalidateAction(std::shared_ptr<CapActionContext> context,
                                  const Capability::InvalidateActionReason& reason) = 0;
    virtual ~IInvalidateAction();
};

// The action object of a capability without adapter actions: it refreshes
// nothing, refuses every state report and hands invalidations on, when it
// was given where to.
class TRAITKIT_EXPORT CapabilityWithoutICapabilityActionSupport : public ICapabilityAction {
public:
    CapabilityWithoutICapabilityActionSupport() = default;
    explicit CapabilityWithoutICapabilityActionSupport(std::shared_ptr<IInvalidateAction> invalidate)
            : mInvalidateAction(std::move(invalidate)) {}

    void invalidateAction(std::shared_ptr<CapActionContext> context,
                          const Capability::InvalidateActionReason& reason) override;
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override;

private:
    std::shared_ptr<IInvalidateAction> mInvalidateAction;
};

}  // namespace smarthome

#endif
