/* The live battery condition of a device: "OK" or "LOW", published as
 * "batteryState", stored, and read again by "ReportState" through the
 * adapter. */
#ifndef TRAITKIT_BATTERY_STATE_CAPABILITY_INSTANCE_H
#define TRAITKIT_BATTERY_STATE_CAPABILITY_INSTANCE_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit/TemplateState.h"
#include "traitkit_export.h"

namespace smarthome {

// Exported: the template instantiations over it are part of the library.
enum class TRAITKIT_EXPORT BatteryState : int32_t { OK = 0, LOW = 1 };

// "OK", "LOW", or "" for a number outside the table.
TRAITKIT_EXPORT std::string toString(BatteryState state);
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& stream, BatteryState state);
// One word, compared exactly; any other word sets failbit and leaves `state`.
TRAITKIT_EXPORT std::istream& operator>>(std::istream& stream, BatteryState& state);

// Stored as its text; an empty or unknown stored text keeps the value.
template <>
struct TRAITKIT_EXPORT TemplateValue<BatteryState> {
    static constexpr CapDbRecord::FieldType kFieldType = CapDbRecord::TYPE_STRING;
    static std::string text(BatteryState value) { return toString(value); }
    static JsonValue json(BatteryState value, JsonAllocator& allocator) { return jsonString(toString(value), allocator); }
    static bool write(CapDbRecord& record, const std::string& column, BatteryState value) {
        return record.setFieldStr(column, toString(value));
    }
    static void read(const CapDbRecord& record, const std::string& column, BatteryState& value);
};

extern template class TemplateState<BatteryState>;

class TRAITKIT_EXPORT IBatteryStateCapabilityAction : public virtual IStatefulCapabilityAction<BatteryState> {};

class TRAITKIT_EXPORT BatteryStateCapabilityInstance
        : public StatefulCapabilityInstance<IBatteryStateCapabilityAction, BatteryState> {
public:
    static constexpr const char* kStateName = "batteryState";

    static const CapInfo kCapInfo;

    BatteryStateCapabilityInstance(const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
                                   const std::shared_ptr<IBatteryStateCapabilityAction>& action,
                                   const std::string& label, Capability::Protocol protocol,
                                   const std::shared_ptr<Looper>& looper, Reporting reporting,
                                   Retrievability retrievability, RestoreState restoreState);
};

}  // namespace smarthome

#endif
