#include "vantorcommon/nanopb/NPBSerializer.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <ujo_log.h>

#include "RouterMessage.pb.h"

namespace corvane {
namespace vantor {
namespace common {
namespace nanopb {

using orlinClientSDK::qvxShared::ipc::IPCField;
using orlinClientSDK::qvxShared::ipc::IPCMessage;
using orlinClientSDK::qvxShared::ipc::IPCMessageType;
using orlinClientSDK::qvxShared::ipc::IPCParameter;
using orlinClientSDK::qvxShared::ipc::IPCType;
using orlinClientSDK::qvxShared::ipc::IPCValue;
using orlinClientSDK::qvxShared::ipc::isValidIPCType;

namespace {

constexpr const char* kTag = "NPBSerializer";

// Strings and repeated fields travel through callbacks, so that no length
// limit is compiled into the messages.
bool encodeString(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* text = static_cast<const std::string*>(*arg);
    if (text->empty()) return true;
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(text->data()), text->size());
}

bool decodeString(pb_istream_t* stream, const pb_field_t*, void** arg) {
    auto* text = static_cast<std::string*>(*arg);
    text->assign(stream->bytes_left, '\0');
    return text->empty() || pb_read(stream, reinterpret_cast<pb_byte_t*>(&(*text)[0]), text->size());
}

void setEncode(pb_callback_t* callback, const std::string& text) {
    callback->funcs.encode = encodeString;
    callback->arg = const_cast<std::string*>(&text);
}

void setDecode(pb_callback_t* callback, std::string* text) {
    callback->funcs.decode = decodeString;
    callback->arg = text;
}

void toProto(const IPCValue& value, vantorcommon_RouterValue* proto) {
    proto->type = static_cast<uint32_t>(value.type);
    switch (value.type) {
        case IPCType::BOOL: proto->bool_value = value.boolValue; break;
        case IPCType::INT64: proto->int64_value = value.int64Value; break;
        case IPCType::UINT64: proto->uint64_value = value.uint64Value; break;
        case IPCType::STRING: setEncode(&proto->string_value, value.stringValue); break;
        case IPCType::VOID: break;
    }
}

bool encodeFields(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* fields = static_cast<const std::vector<IPCField>*>(*arg);
    for (const auto& entry : *fields) {
        vantorcommon_RouterField proto = vantorcommon_RouterField_init_zero;
        setEncode(&proto.name, entry.name);
        proto.has_value = true;
        toProto(entry.value, &proto.value);
        if (!pb_encode_tag_for_field(stream, field) ||
            !pb_encode_submessage(stream, vantorcommon_RouterField_fields, &proto)) {
            return false;
        }
    }
    return true;
}

// One decoded field before its type is checked.
struct RawField {
    std::string name;
    bool hasValue = false;
    uint32_t type = 0;
    bool boolValue = false;
    int64_t int64Value = 0;
    uint64_t uint64Value = 0;
    std::string stringValue;
};

bool decodeField(pb_istream_t* stream, const pb_field_t*, void** arg) {
    auto* fields = static_cast<std::vector<RawField>*>(*arg);
    RawField raw;
    vantorcommon_RouterField proto = vantorcommon_RouterField_init_zero;
    setDecode(&proto.name, &raw.name);
    setDecode(&proto.value.string_value, &raw.stringValue);
    if (!pb_decode(stream, vantorcommon_RouterField_fields, &proto)) return false;
    raw.hasValue = proto.has_value;
    raw.type = proto.value.type;
    raw.boolValue = proto.value.bool_value;
    raw.int64Value = proto.value.int64_value;
    raw.uint64Value = proto.value.uint64_value;
    fields->push_back(std::move(raw));
    return true;
}

bool toValue(const RawField& raw, IPCValue* value) {
    if (!raw.hasValue) {
        *value = IPCValue(IPCType::VOID);
        return true;
    }
    if (raw.type > static_cast<uint32_t>(IPCType::STRING)) return false;
    const auto type = static_cast<IPCType>(raw.type);
    *value = IPCValue(type);
    switch (type) {
        case IPCType::BOOL: value->boolValue = raw.boolValue; break;
        case IPCType::INT64: value->int64Value = raw.int64Value; break;
        case IPCType::UINT64: value->uint64Value = raw.uint64Value; break;
        case IPCType::STRING: value->stringValue = raw.stringValue; break;
        case IPCType::VOID: break;
    }
    return true;
}

void fail(const char* event, const char* reason, const char* detail = "") {
    ::ujo_log(0, UJO_LOG_ERROR, kTag, "NPBSerializer:%s:reason=%s%s", event, reason, detail);
}

}  // namespace

bool NPBSerializer::serialize(const IPCMessage& message, std::vector<uint8_t>* out) {
    if (!out) {
        fail("serializeFailed", "nullOutput");
        return false;
    }
    if (message.type != IPCMessageType::REQUEST && message.type != IPCMessageType::RESPONSE) {
        fail("serializeFailed", "unknownMessageType");
        return false;
    }
    for (const auto& field : message.fields) {
        if (!isValidIPCType(static_cast<int>(field.value.type))) {
            fail("serializeFailed", "unknownValueType");
            return false;
        }
    }
    if (message.resultParameter && !isValidIPCType(static_cast<int>(message.resultParameter->type))) {
        fail("serializeFailed", "unknownValueType");
        return false;
    }
    vantorcommon_RouterMessage proto = vantorcommon_RouterMessage_init_zero;
    proto.type = static_cast<uint32_t>(message.type);
    setEncode(&proto.message_id, message.messageId);
    setEncode(&proto.response_to_id, message.responseToId);
    setEncode(&proto.origin, message.origin);
    setEncode(&proto.destination, message.destination);
    proto.version_major = message.version.major;
    proto.version_minor = message.version.minor;
    setEncode(&proto.rpc_namespace, message.rpcNamespace);
    setEncode(&proto.rpc_name, message.rpcName);
    proto.fields.funcs.encode = encodeFields;
    proto.fields.arg = const_cast<std::vector<IPCField>*>(&message.fields);
    if (message.resultParameter) {
        proto.has_result_parameter = true;
        setEncode(&proto.result_parameter.name, message.resultParameter->name);
        proto.result_parameter.type = static_cast<uint32_t>(message.resultParameter->type);
    }

    size_t size = 0;
    if (!pb_get_encoded_size(&size, vantorcommon_RouterMessage_fields, &proto)) {
        fail("serializeFailed", "encodingFailed");
        return false;
    }
    std::vector<uint8_t> bytes(size);
    pb_ostream_t stream = pb_ostream_from_buffer(bytes.data(), bytes.size());
    if (!pb_encode(&stream, vantorcommon_RouterMessage_fields, &proto) || stream.bytes_written != size) {
        fail("serializeFailed", "encodingFailed");
        return false;
    }
    *out = std::move(bytes);
    return true;
}

bool NPBSerializer::deserialize(const std::vector<uint8_t>& bytes, IPCMessage* out) {
    if (!out) {
        fail("deserializeFailed", "nullOutput");
        return false;
    }
    IPCMessage message;
    std::vector<RawField> rawFields;
    std::string resultName;
    vantorcommon_RouterMessage proto = vantorcommon_RouterMessage_init_zero;
    setDecode(&proto.message_id, &message.messageId);
    setDecode(&proto.response_to_id, &message.responseToId);
    setDecode(&proto.origin, &message.origin);
    setDecode(&proto.destination, &message.destination);
    setDecode(&proto.rpc_namespace, &message.rpcNamespace);
    setDecode(&proto.rpc_name, &message.rpcName);
    setDecode(&proto.result_parameter.name, &resultName);
    proto.fields.funcs.decode = decodeField;
    proto.fields.arg = &rawFields;

    pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
    if (!pb_decode(&stream, vantorcommon_RouterMessage_fields, &proto)) {
        std::string detail = std::string(",error=") + PB_GET_ERROR(&stream);
        fail("deserializeFailed", "malformedMessage", detail.c_str());
        return false;
    }
    if (proto.type != static_cast<uint32_t>(IPCMessageType::REQUEST) &&
        proto.type != static_cast<uint32_t>(IPCMessageType::RESPONSE)) {
        fail("deserializeFailed", "unknownMessageType");
        return false;
    }
    message.type = static_cast<IPCMessageType>(proto.type);
    if (message.messageId.empty()) {
        fail("deserializeFailed", "missingMessageId");
        return false;
    }
    if (message.type == IPCMessageType::RESPONSE && message.responseToId.empty()) {
        fail("deserializeFailed", "missingResponseToId");
        return false;
    }
    message.version.major = proto.version_major;
    message.version.minor = proto.version_minor;
    for (const auto& raw : rawFields) {
        IPCValue value;
        if (!toValue(raw, &value)) {
            fail("deserializeFailed", "unknownValueType");
            return false;
        }
        message.fields.emplace_back(raw.name, std::move(value));
    }
    if (proto.has_result_parameter) {
        if (proto.result_parameter.type > static_cast<uint32_t>(IPCType::STRING)) {
            fail("deserializeFailed", "unknownValueType");
            return false;
        }
        message.resultParameter = IPCParameter(resultName, static_cast<IPCType>(proto.result_parameter.type));
    }
    *out = std::move(message);
    return true;
}

}  // namespace nanopb
}  // namespace common
}  // namespace vantor
}  // namespace corvane
