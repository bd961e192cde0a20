/* The live endpoint-health capability of a device: its connectivity and
 * its battery state, each a property of its own, published, merged and
 * stored only for the parts the device supports; "ReportState" asks the
 * device side for a fresh report and "NotifyConnectivityChange" passes a
 * boolean to it. */
#ifndef TRAITKIT_ENDPOINT_HEALTH_CAPABILITY_INSTANCE_H
#define TRAITKIT_ENDPOINT_HEALTH_CAPABILITY_INSTANCE_H

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "traitkit/CapInfo.h"
#include "traitkit/EndpointHealth.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit/TemplateState.h"
#include "traitkit_export.h"

namespace smarthome {

// The plain state the template wraps each reported value in before the
// instance's own state merges it; it takes part in neither publication nor
// storage, so only its text and its equality matter.
template <>
struct TemplateValue<EndpointHealth> {
    static constexpr CapDbRecord::FieldType kFieldType = CapDbRecord::TYPE_STRING;
    static std::string text(const EndpointHealth& value) {
        std::ostringstream out;
        out << value;
        return out.str();
    }
    static JsonValue json(const EndpointHealth& value, JsonAllocator& allocator) {
        return jsonString(text(value), allocator);
    }
    static bool write(CapDbRecord& record, const std::string& column, const EndpointHealth& value) {
        return record.setFieldStr(column, text(value));
    }
    static void read(const CapDbRecord& /*record*/, const std::string& /*column*/, EndpointHealth& /*value*/) {}
};

// What the device side implements.
class TRAITKIT_EXPORT IEndpointHealthCapabilityAction : public virtual IStatefulCapabilityAction<EndpointHealth> {
public:
    virtual bool notifyConnectivityChange(std::shared_ptr<CapActionContext> context, bool connectivityValue) = 0;
};

// One EndpointHealth value of which only the supported parts are merged
// and published; both parts are stored.
class TRAITKIT_EXPORT EndpointHealthState : public ITemplateState<EndpointHealth> {
public:
    static constexpr const char* kName = "endpointHealth";

    EndpointHealthState(const EndpointHealth& defaultValue, std::vector<std::string> supported);

    void reset() override;
    const EndpointHealth& getValue() const override { return mValue; }
    // Merges the supported parts of the sample, in the supported list's order.
    std::pair<bool, std::string> update(const EndpointHealth& sample) override;
    const EndpointHealth& getDefaultValue() const override { return mDefaultValue; }
    std::string toString() const override;
    std::string getName() const override { return kName; }
    bool equals(const CapabilityInstance::BaseState& other) const override;
    // One entry per supported name, in its order; the instance name is
    // never added.
    void appendProperty(pallox::outreach::ObjectArray& array, const std::string& nameSpace,
                        const std::string& instance) const override;
    // No time of sample of its own: each part carries its times.
    void restoreTimeOfSample(const CapDbRecord& /*record*/) override {}
    bool backupTimeOfSample(CapDbRecord& /*record*/) const override { return true; }
    void addColumns(CapDbRecord::Columns& columns) const override;
    void addValue(pallox::outreach::ObjectDictionary& entry) const override;
    // An empty connectivity column reads nothing; an empty battery column
    // leaves the battery part.
    void restoreValue(const CapDbRecord& record) override;
    bool backupValue(CapDbRecord& record) const override;

    const std::vector<std::string>& getSupported() const { return mSupported; }

private:
    EndpointHealth mDefaultValue;
    EndpointHealth mValue;
    std::vector<std::string> mSupported;
};

class TRAITKIT_EXPORT EndpointHealthCapabilityInstance
        : public StatefulCapabilityInstance<IEndpointHealthCapabilityAction, EndpointHealth> {
public:
    static constexpr const char* kReportState = "ReportState";
    static constexpr const char* kNotifyConnectivityChange = "NotifyConnectivityChange";
    static constexpr const char* kConnectivityValue = "connectivityValue";

    static const CapInfo kCapInfo;

    EndpointHealthCapabilityInstance(const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
                                     const std::shared_ptr<IEndpointHealthCapabilityAction>& action,
                                     const std::string& label, Capability::Protocol protocol,
                                     const std::shared_ptr<Looper>& looper, std::vector<std::string> supported,
                                     Reporting reporting, Retrievability retrievability, RestoreState restoreState);

    std::string getLabel() const { return getDeviceLabel(); }
};

extern template class TemplateState<EndpointHealth>;
extern template class TemplateBackupRestore<EndpointHealth>;

}  // namespace smarthome

#endif
