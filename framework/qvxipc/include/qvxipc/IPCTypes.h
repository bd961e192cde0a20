/* Values carried by the IPC router of the voice-client interfaces.
 *
 * A routed method has a version, a namespace and a name, an ordered list of
 * typed parameters and a typed result. Values are one of a few plain types;
 * each call carries its arguments as named fields. */
#ifndef QVXIPC_IPC_TYPES_H
#define QVXIPC_IPC_TYPES_H

#include "qvxipc_export.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

enum class IPCType : int { VOID = 0, BOOL = 1, INT64 = 2, UINT64 = 3, STRING = 4 };

// "VOID", "BOOL", "INT64", "UINT64", "STRING", or "UNKNOWN" for anything else.
QVXIPC_EXPORT const char* toString(IPCType type);
QVXIPC_EXPORT std::ostream& operator<<(std::ostream& stream, IPCType type);
// True for the five types above.
QVXIPC_EXPORT bool isValidIPCType(int type);

// A typed value. Only the member of its type is meaningful; the others stay
// at their empty value.
struct QVXIPC_EXPORT IPCValue {
    IPCType type = IPCType::VOID;
    bool boolValue = false;
    int64_t int64Value = 0;
    uint64_t uint64Value = 0;
    std::string stringValue;

    IPCValue() = default;
    // The empty value of a type: false, 0 or "".
    explicit IPCValue(IPCType type);
    explicit IPCValue(bool value);
    explicit IPCValue(int64_t value);
    explicit IPCValue(uint64_t value);
    explicit IPCValue(std::string value);
    explicit IPCValue(const char* value);

    // Same type and the same value of that type.
    bool operator==(const IPCValue& other) const;
    bool operator!=(const IPCValue& other) const { return !(*this == other); }
};

QVXIPC_EXPORT std::ostream& operator<<(std::ostream& stream, const IPCValue& value);

// One entry of a method's parameter list.
struct QVXIPC_EXPORT IPCParameter {
    std::string name;
    IPCType type = IPCType::VOID;

    IPCParameter() = default;
    IPCParameter(std::string name, IPCType type) : name(std::move(name)), type(type) {}
    bool operator==(const IPCParameter& other) const { return name == other.name && type == other.type; }
};

// One argument or result carried in a routed message.
struct QVXIPC_EXPORT IPCField {
    std::string name;
    IPCValue value;

    IPCField() = default;
    IPCField(std::string name, IPCValue value) : name(std::move(name)), value(std::move(value)) {}
    bool operator==(const IPCField& other) const { return name == other.name && value == other.value; }
};

// One component of the key a method is registered and addressed under.
struct QVXIPC_EXPORT IPCVersion {
    int major = 0;
    int minor = 0;

    IPCVersion() = default;
    IPCVersion(int major, int minor) : major(major), minor(minor) {}
    bool operator==(const IPCVersion& other) const { return major == other.major && minor == other.minor; }
    bool operator<(const IPCVersion& other) const {
        return major != other.major ? major < other.major : minor < other.minor;
    }
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
