#include "qvxipc/IPCTypes.h"
#include "qvxipc/IPCMessage.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

const char* toString(IPCType type) {
    switch (type) {
        case IPCType::VOID: return "VOID";
        case IPCType::BOOL: return "BOOL";
        case IPCType::INT64: return "INT64";
        case IPCType::UINT64: return "UINT64";
        case IPCType::STRING: return "STRING";
    }
    return "UNKNOWN";
}

std::ostream& operator<<(std::ostream& stream, IPCType type) { return stream << toString(type); }

bool isValidIPCType(int type) { return type >= 0 && type <= static_cast<int>(IPCType::STRING); }

IPCValue::IPCValue(IPCType type) : type(type) {}
IPCValue::IPCValue(bool value) : type(IPCType::BOOL), boolValue(value) {}
IPCValue::IPCValue(int64_t value) : type(IPCType::INT64), int64Value(value) {}
IPCValue::IPCValue(uint64_t value) : type(IPCType::UINT64), uint64Value(value) {}
IPCValue::IPCValue(std::string value) : type(IPCType::STRING), stringValue(std::move(value)) {}
IPCValue::IPCValue(const char* value) : type(IPCType::STRING), stringValue(value ? value : "") {}

bool IPCValue::operator==(const IPCValue& other) const {
    if (type != other.type) return false;
    switch (type) {
        case IPCType::VOID: return true;
        case IPCType::BOOL: return boolValue == other.boolValue;
        case IPCType::INT64: return int64Value == other.int64Value;
        case IPCType::UINT64: return uint64Value == other.uint64Value;
        case IPCType::STRING: return stringValue == other.stringValue;
    }
    return false;
}

std::ostream& operator<<(std::ostream& stream, const IPCValue& value) {
    stream << value.type;
    switch (value.type) {
        case IPCType::VOID: return stream;
        case IPCType::BOOL: return stream << '(' << (value.boolValue ? "true" : "false") << ')';
        case IPCType::INT64: return stream << '(' << value.int64Value << ')';
        case IPCType::UINT64: return stream << '(' << value.uint64Value << ')';
        case IPCType::STRING: return stream << "(\"" << value.stringValue << "\")";
    }
    return stream;
}

bool IPCMessage::operator==(const IPCMessage& other) const {
    return type == other.type && messageId == other.messageId && responseToId == other.responseToId &&
           origin == other.origin && destination == other.destination && version == other.version &&
           rpcNamespace == other.rpcNamespace && rpcName == other.rpcName && fields == other.fields &&
           resultParameter == other.resultParameter;
}

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK
