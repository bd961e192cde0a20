/* The live range controller of one numeric setting of a device (one
 * instance per named setting): a whole number published as "rangeValue"
 * and stored; "SetRangeValue" and "AdjustRangeValue" take numbers with a
 * fraction, checked against the configured supported range before the
 * adapter gets them truncated toward zero; "ReportState" goes to the
 * adapter. */
#ifndef TRAITKIT_RANGE_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_RANGE_CONTROLLER_CAPABILITY_INSTANCE_H

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit/TemplateState.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT IRangeControllerCapabilityAction : public virtual IStatefulCapabilityAction<int> {
public:
    // True when the command was accepted for execution.
    virtual bool setRangeValue(std::shared_ptr<CapActionContext> context, int32_t value) = 0;
    virtual bool adjustRangeValue(std::shared_ptr<CapActionContext> context, int32_t delta) = 0;
};

class TRAITKIT_EXPORT RangeControllerCapabilityInstance
        : public StatefulCapabilityInstance<IRangeControllerCapabilityAction, int> {
public:
    static constexpr const char* kStateName = "rangeValue";

    // The template's integer state with a copy of the held value that the
    // bus thread reads while the looper writes.
    class TRAITKIT_EXPORT State : public TemplateState<int> {
    public:
        State() : TemplateState<int>(kStateName, 0) {}
        void reset() override;
        std::pair<bool, std::string> update(const int& value) override;
        void restoreValue(const CapDbRecord& record) override;
        int current() const { return mCurrent.load(); }

    private:
        std::atomic<int> mCurrent{0};
    };

    static const std::string kSchema;
    static const CapInfo kCapInfo;

    RangeControllerCapabilityInstance(const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
                                      const std::shared_ptr<IRangeControllerCapabilityAction>& action,
                                      const std::string& name, Capability::Protocol protocol,
                                      const std::shared_ptr<Looper>& looper, const std::string& instanceName,
                                      const PrimitiveInfo& primitiveInfo, Reporting reporting,
                                      Retrievability retrievability, RestoreState restoreState);

    // Sets the range from the configuration (the full 32-bit range for
    // what is missing); true when it holds a "supportedRange" object.
    bool parseConfigurationJson(const std::shared_ptr<JsonValue>& configuration);

    int32_t getMinimum() const { return mMinimum.load(); }
    int32_t getMaximum() const { return mMaximum.load(); }

private:
    bool inRange(float value) const;

    std::atomic<int32_t> mMinimum{std::numeric_limits<int32_t>::min()};
    std::atomic<int32_t> mMaximum{std::numeric_limits<int32_t>::max()};
    std::shared_ptr<State> mRangeState;
};

}  // namespace smarthome

#endif
