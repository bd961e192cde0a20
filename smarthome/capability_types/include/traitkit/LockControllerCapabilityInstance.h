/* The live smart lock of a device: "Lock", "Unlock" and "ReportState" to
 * the adapter, the lock state the adapter reports published as
 * "lockState" with its text and stored. */
#ifndef TRAITKIT_LOCK_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_LOCK_CONTROLLER_CAPABILITY_INSTANCE_H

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
enum class TRAITKIT_EXPORT LockState : int32_t { UNKNOWN = 0, UNLOCKED = 1, LOCKING = 2, LOCKED = 3, UNLOCKING = 4 };

// The table's texts; "INVALID_LOCK_STATE__<n>" for any other value.
TRAITKIT_EXPORT std::string toString(LockState state);
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& stream, LockState state);
// One word, compared exactly; any other word sets failbit and leaves `state`.
TRAITKIT_EXPORT std::istream& operator>>(std::istream& stream, LockState& state);

// Stored as its text; an empty or unknown stored text keeps the value.
template <>
struct TRAITKIT_EXPORT TemplateValue<LockState> {
    static constexpr CapDbRecord::FieldType kFieldType = CapDbRecord::TYPE_STRING;
    static std::string text(LockState value) { return toString(value); }
    static JsonValue json(LockState value, JsonAllocator& allocator) { return jsonString(toString(value), allocator); }
    static bool write(CapDbRecord& record, const std::string& column, LockState value) {
        return record.setFieldStr(column, toString(value));
    }
    static void read(const CapDbRecord& record, const std::string& column, LockState& value);
};

extern template class TemplateState<LockState>;

class TRAITKIT_EXPORT ILockControllerCapabilityAction : public IStatefulCapabilityAction<LockState> {
public:
    // True when the adapter took the request.
    virtual bool lock(std::shared_ptr<CapActionContext> context) = 0;
    virtual bool unlock(std::shared_ptr<CapActionContext> context) = 0;
};

class TRAITKIT_EXPORT LockControllerCapabilityInstance
        : public StatefulCapabilityInstance<ILockControllerCapabilityAction, LockState> {
public:
    static constexpr const char* kStateName = "lockState";

    static const std::string kSchemaStr;
    static const CapInfo kCapInfo;

    LockControllerCapabilityInstance(std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                                     std::shared_ptr<ILockControllerCapabilityAction> action, const std::string& name,
                                     Capability::Protocol protocol, std::shared_ptr<Looper> looper, Reporting reporting,
                                     Retrievability retrievability, RestoreState restoreState);
};

}  // namespace smarthome

#endif
