// Client half of the socket-IPC wrapper: requests to other services and
// reads and writes of their properties.
#include "vantorutil/VipcWrapper.h"

#include <algorithm>
#include <cstring>

#define LOGC(level, fmt, ...) VANTORUTIL_LOG_STEM(level, "VipcWrapper", fmt, ##__VA_ARGS__)
// The same line on behalf of the member function `function` (from lambdas,
// whose own name would be "operator()").
#define LOGC_AT(function, level, fmt, ...) VANTORUTIL_LOG_AT(level, "VipcWrapper", function, fmt, ##__VA_ARGS__)

namespace corvane {
namespace util {

using vipcDefs::VipcServiceUuids;

namespace {

constexpr VipcServiceUuids kWaitEventUuid = vipcDefs::COM_UTIL_VIPCWAITEVENT;
constexpr VipcServiceUuids kNoUuid = static_cast<VipcServiceUuids>(-1);

enum class Outcome { Ok, NoHandle, CallFailed, ReconnectFailed, ServerError };

struct Call {
    std::vector<unsigned char> bytes;
    ujoVipc_rpcSyncParams_t params;
    int rpcStatus = 0;
};

void prepare(Call& call, const VipcPayload& payload, uint16_t functionId) {
    call.bytes = payload.buffer();
    std::memset(&call.params, 0, sizeof(call.params));
    call.params.function_id = functionId;
    call.params.request = call.bytes.empty() ? nullptr : call.bytes.data();
    call.params.request_length = static_cast<uint32_t>(call.bytes.size());
}

}  // namespace

// One attempt, and one more after a reconnect when the first attempt fails
// with `reconnectStatus`, or because the library no longer knows the handle:
// a connect that landed just as the peer died has its channel released by
// the library's own server-down handling, and the handle kept here would
// fail every later call. Logs "Error sending VIPC rpcSync" at `sendLevel`
// under the calling member function's name.
static Outcome runCall(VipcWrapper& wrapper, VipcServiceUuids uuid, const std::string& serviceName, Call& call,
                       int reconnectStatus, int sendLevel, const char* caller) {
    int handle = -1;
    if (!wrapper.connectIfNeededAndGetClientHdl(uuid, handle, serviceName)) return Outcome::NoHandle;
    call.rpcStatus = ujoVipc_rpcSync(handle, &call.params);
    if (call.rpcStatus != 0) {
        VANTORUTIL_LOG_AT(sendLevel, "VipcWrapper", caller, "Error sending VIPC rpcSync. Reason: %d",
                          call.rpcStatus);
        if (call.rpcStatus != reconnectStatus && call.rpcStatus != UJO_STATUS_NOT_FOUND) return Outcome::CallFailed;
        if (!wrapper.reconnectAndDoRpcSync(uuid, call.params, serviceName)) return Outcome::ReconnectFailed;
    }
    if (call.params.response_mode != 0) return Outcome::ServerError;
    return Outcome::Ok;
}

// ---------------------------------------------------------------- requests

bool VipcWrapper::sendRequest(VipcServiceUuids uuid, const std::string& requestName, VipcPayload& payload) {
    return sendRequestInternal(uuid, "", requestName, payload);
}

bool VipcWrapper::sendRequest(const std::string& serviceName, const std::string& requestName, VipcPayload& payload) {
    return sendRequestInternal(kNoUuid, serviceName, requestName, payload);
}

bool VipcWrapper::sendRequestInternal(VipcServiceUuids uuid, const std::string& serviceName, const std::string&,
                                      VipcPayload& payload) {
    static const char* kCounter = "ERROR.VipcWrapperSendRequestFailed";
    if (!payload.addStringParam(originName(), true)) {
        countFailure(kCounter, "ErrorAddingOriginName");
        return false;
    }
    Call call;
    prepare(call, payload, 1);
    Outcome outcome = runCall(*this, uuid, serviceName, call, UJO_STATUS_OWNER_DEAD, UJO_LOG_ERROR, __func__);
    const bool quiet = uuid == kWaitEventUuid && serviceName.empty();
    switch (outcome) {
    case Outcome::Ok:
        break;
    case Outcome::NoHandle:
        if (quiet) return false;
        LOGC(UJO_LOG_ERROR, "Unable to get client HDL %d", static_cast<int>(uuid));
        countFailure(kCounter, "ErrorInReconnectAndGetClientHDL");
        return false;
    case Outcome::CallFailed:
        countFailure(kCounter, "ErrorDoingRpc");
        return false;
    case Outcome::ReconnectFailed:
        if (quiet) return false;
        countFailure(kCounter, "ErrorInConnection");
        return false;
    case Outcome::ServerError:
        LOGC(UJO_LOG_ERROR, "Error executing VIPC call. Reason: %d", call.params.response_mode);
        countFailure(kCounter, "ErrorFromServer");
        return false;
    }
    // Reply bytes, if any, go over the start of the caller's payload.
    if (call.params.request_length > 0 && call.params.request_length <= call.bytes.size()) {
        std::string bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
        std::memcpy(&bytes[0], call.bytes.data(), std::min<size_t>(call.params.request_length, bytes.size()));
        std::string origin = payload.getOriginName();
        payload.parseFromString(bytes);
        payload.setOriginName(origin);
    }
    return true;
}

// ------------------------------------------------------------- properties

bool VipcWrapper::readIntProperty(VipcServiceUuids uuid, const std::string& name, int& value) {
    return readIntPropertyInternal(uuid, "", name, value);
}

bool VipcWrapper::readIntProperty(const std::string& serviceName, const std::string& name, int& value) {
    return readIntPropertyInternal(kNoUuid, serviceName, name, value);
}

bool VipcWrapper::readStringProperty(VipcServiceUuids uuid, const std::string& name, std::string& value,
                                     int maxLength) {
    return readStringPropertyInternal(uuid, "", name, value, maxLength);
}

bool VipcWrapper::readStringProperty(const std::string& serviceName, const std::string& name, std::string& value,
                                     int maxLength) {
    return readStringPropertyInternal(kNoUuid, serviceName, name, value, maxLength);
}

bool VipcWrapper::setIntProperty(VipcServiceUuids uuid, const std::string& name, int value) {
    return setIntPropertyInternal(uuid, "", name, value);
}

bool VipcWrapper::setIntProperty(const std::string& serviceName, const std::string& name, int value) {
    return setIntPropertyInternal(kNoUuid, serviceName, name, value);
}

bool VipcWrapper::setStringProperty(VipcServiceUuids uuid, const std::string& name, const std::string& value) {
    return setStringPropertyInternal(uuid, "", name, value);
}

bool VipcWrapper::setStringProperty(const std::string& serviceName, const std::string& name,
                                    const std::string& value) {
    return setStringPropertyInternal(kNoUuid, serviceName, name, value);
}

namespace {

// Reason texts of a read's failures: (log text, metric reason).
struct ReadFailure {
    const char* log;
    const char* reason;
};

ReadFailure readFailure(Outcome outcome, bool intRead) {
    switch (outcome) {
    case Outcome::NoHandle: return {"Unable to get client HDL", "ErrorInReconnectAndGetClientHDL"};
    case Outcome::CallFailed: return {intRead ? nullptr : "Error Doing Rpc", "ErrorDoingRpc"};
    case Outcome::ReconnectFailed: return {"Error Doing Rpc", "ErrorInConnection"};
    case Outcome::ServerError: return {"Error From Server", "ErrorFromServer"};
    default: return {"Error Processing Output", "ErrorProcessingOutput"};
    }
}

}  // namespace

bool VipcWrapper::readIntPropertyInternal(VipcServiceUuids uuid, const std::string& serviceName,
                                          const std::string& name, int& value) {
    static const char* kCounter = "ERROR.VipcWrapperReadIntPropertyFailed";
    const std::string target = targetName(uuid, serviceName);
    const char* const function = __func__;
    auto fail = [&](const char* log, const char* reason) {
        if (log)
            LOGC_AT(function, UJO_LOG_ERROR, "gip:prop=%s, target=%s:FAILED to Get Int: Reason=%s", name.c_str(), target.c_str(),
                 log);
        countFailure(kCounter, reason);
        return false;
    };
    VipcPayload request("");
    if (!request.addStringParam(name)) return fail("Error Creating Payload", "ErrorCreatingPayload");
    Call call;
    prepare(call, request, 2);
    Outcome outcome = runCall(*this, uuid, serviceName, call, UJO_STATUS_OWNER_DEAD, UJO_LOG_WARNING, __func__);
    if (outcome != Outcome::Ok) {
        ReadFailure f = readFailure(outcome, true);
        return fail(f.log, f.reason);
    }
    VipcPayload reply(call.bytes.data(), call.params.request_length, "");
    int result = 0;
    if (!reply.getIntParam(result)) return fail("Error Processing Output", "ErrorProcessingOutput");
    value = result;
    LOGC(UJO_LOG_INFO, "gip:prop=%s, target=%s:Get int property succeeded: value=%d", name.c_str(), target.c_str(),
         value);
    return true;
}

bool VipcWrapper::readStringPropertyInternal(VipcServiceUuids uuid, const std::string& serviceName,
                                             const std::string& name, std::string& value, int maxLength) {
    static const char* kCounter = "ERROR.VipcWrapperReadStringPropertyFailed";
    const std::string target = targetName(uuid, serviceName);
    const char* const function = __func__;
    auto fail = [&](const char* log, const char* reason) {
        if (log)
            LOGC_AT(function, UJO_LOG_ERROR, "gsp:prop=%s, target=%s:FAILED to  Get string: Reason:%s", name.c_str(),
                 target.c_str(), log);
        countFailure(kCounter, reason);
        return false;
    };
    VipcPayload request("");
    if (!request.addStringParam(name)) return fail("Error Creating Payload", "ErrorCreatingPayload");
    const long long size = request.size();
    if (size < static_cast<long long>(maxLength) + 4) {
        long long filler = std::max<long long>(0, static_cast<long long>(maxLength) - size);
        if (!request.addStringParam(std::string(static_cast<size_t>(filler), '\0')))
            return fail("Error Creating Payload", "ErrorCreatingPayload");
    }
    Call call;
    prepare(call, request, 4);
    Outcome outcome = runCall(*this, uuid, serviceName, call, UJO_STATUS_OWNER_DEAD, UJO_LOG_WARNING, __func__);
    if (outcome != Outcome::Ok) {
        ReadFailure f = readFailure(outcome, false);
        return fail(f.log, f.reason);
    }
    VipcPayload reply(call.bytes.data(), call.params.request_length, "");
    std::string result;
    if (!reply.getStringParam(result)) return fail("Error Processing Output", "ErrorProcessingOutput");
    value = result;
    LOGC(UJO_LOG_INFO, "gsp:prop=%s, target=%s:Get string property succeeded", name.c_str(), target.c_str());
    return true;
}

bool VipcWrapper::readCharArrayProperty(VipcServiceUuids uuid, const std::string& name,
                                        std::vector<unsigned char>& value, int maxLength) {
    static const char* kCounter = "ERROR.VipcWrapperReadCharArrayPropertyFailed";
    const std::string target = targetName(uuid, "");
    const char* const function = __func__;
    auto fail = [&](const char* log, const char* reason) {
        if (log)
            LOGC_AT(function, UJO_LOG_ERROR, "gsp:prop=%s, target=%s:FAILED to  Get string: Reason:%s", name.c_str(),
                 target.c_str(), log);
        countFailure(kCounter, reason);
        return false;
    };
    VipcPayload request("");
    if (!request.addStringParam(name)) return fail("Error Creating Payload", "ErrorCreatingPayload");
    const long long size = request.size();
    if (size < static_cast<long long>(maxLength) + 4) {
        long long filler = std::max<long long>(0, static_cast<long long>(maxLength) - size);
        if (!request.addCharVectorParam(std::vector<unsigned char>(static_cast<size_t>(filler), 0)))
            return fail("Error Creating Payload", "ErrorCreatingPayload");
    }
    Call call;
    prepare(call, request, 8);
    Outcome outcome = runCall(*this, uuid, "", call, UJO_STATUS_OWNER_DEAD, UJO_LOG_WARNING, __func__);
    if (outcome != Outcome::Ok) {
        ReadFailure f = readFailure(outcome, false);
        return fail(f.log, f.reason);
    }
    VipcPayload reply(call.bytes.data(), call.params.request_length, "");
    std::vector<unsigned char> result;
    if (!reply.getCharVectorParam(result)) return fail("Error Processing Output", "ErrorProcessingOutput");
    value = std::move(result);
    LOGC(UJO_LOG_INFO, "gsp:prop=%s, target=%s:Get string property succeeded", name.c_str(), target.c_str());
    return true;
}

bool VipcWrapper::setIntPropertyInternal(VipcServiceUuids uuid, const std::string& serviceName,
                                         const std::string& name, int value) {
    static const char* kCounter = "ERROR.VipcWrapperSetIntPropertyFailed";
    const std::string target = targetName(uuid, serviceName);
    const char* const function = __func__;
    auto fail = [&](const char* log, const char* reason) {
        LOGC_AT(function, UJO_LOG_ERROR, "sip:prop=%s, target=%s:FAILED to Set int property: Reason=%s", name.c_str(),
             target.c_str(), log);
        countFailure(kCounter, reason);
        return false;
    };
    VipcPayload request("");
    if (!request.addStringParam(name) || !request.addIntParam(value))
        return fail("Error creating payload", "ErrorCreatingPayload");
    Call call;
    prepare(call, request, 3);
    // The integer write is the one operation that reconnects after a general
    // error rather than after a dead connection.
    switch (runCall(*this, uuid, serviceName, call, UJO_STATUS_GENERAL_ERROR, UJO_LOG_ERROR, __func__)) {
    case Outcome::Ok: break;
    case Outcome::NoHandle: return fail("Unable to get client HDL", "ErrorInReconnectAndGetClientHDL");
    case Outcome::CallFailed: return fail("Error Rpc Sync", "ErrorRpcSync");
    case Outcome::ReconnectFailed: return fail("Error Rpc Sync", "ErrorInConnection");
    case Outcome::ServerError: return fail("Error from Server", "ErrorFromServer");
    }
    LOGC(UJO_LOG_INFO, "ssp:prop=%s, target=%s:Set int property succeeded", name.c_str(), target.c_str());
    return true;
}

bool VipcWrapper::setStringPropertyInternal(VipcServiceUuids uuid, const std::string& serviceName,
                                            const std::string& name, const std::string& value) {
    static const char* kCounter = "ERROR.VipcWrapperSetStringPropertyFailed";
    const std::string target = targetName(uuid, serviceName);
    const char* const function = __func__;
    auto fail = [&](const char* log, const char* reason) {
        LOGC_AT(function, UJO_LOG_ERROR, "sip:prop=%s, target=%s:FAILED to Set string property: Reason=%s", name.c_str(),
             target.c_str(), log);
        countFailure(kCounter, reason);
        return false;
    };
    VipcPayload request("");
    if (!request.addStringParam(name) || !request.addStringParam(value))
        return fail("Error creating payload", "ErrorCreatingPayload");
    Call call;
    prepare(call, request, 5);
    switch (runCall(*this, uuid, serviceName, call, UJO_STATUS_OWNER_DEAD, UJO_LOG_ERROR, __func__)) {
    case Outcome::Ok: break;
    case Outcome::NoHandle: return fail("Unable to get client HDL", "ErrorInReconnectAndGetClientHDL");
    case Outcome::CallFailed: return false;
    case Outcome::ReconnectFailed: return fail("Error doing rpc sync", "ErrorDoingRpc");
    case Outcome::ServerError: return fail("Error from server", "ErrorFromServer");
    }
    LOGC(UJO_LOG_INFO, "ssp:prop=%s, target=%s:Set string property succeeded", name.c_str(), target.c_str());
    return true;
}

bool VipcWrapper::setCharArrayProperty(VipcServiceUuids uuid, const std::string& name,
                                       const std::vector<unsigned char>& value) {
    static const char* kCounter = "ERROR.VipcWrapperSetCharArrayPropertyFailed";
    const std::string target = targetName(uuid, "");
    const char* const function = __func__;
    auto fail = [&](const char* log, const char* reason) {
        LOGC_AT(function, UJO_LOG_ERROR, "sip:prop=%s, target=%s:FAILED to Set string property: Reason=%s", name.c_str(),
             target.c_str(), log);
        countFailure(kCounter, reason);
        return false;
    };
    VipcPayload request("");
    if (!request.addStringParam(name) || !request.addCharVectorParam(value))
        return fail("ErrorCreatingPayload", "ErrorCreatingPayload");
    Call call;
    prepare(call, request, 9);
    switch (runCall(*this, uuid, "", call, UJO_STATUS_OWNER_DEAD, UJO_LOG_ERROR, __func__)) {
    case Outcome::Ok: break;
    case Outcome::NoHandle: return fail("Unable to get client HDL", "ErrorInReconnectAndGetClientHDL");
    case Outcome::CallFailed: return false;
    case Outcome::ReconnectFailed: return fail("Error Doing RpcSync", "ErrorDoingRpc");
    case Outcome::ServerError: return fail("Error From Server", "ErrorFromServer");
    }
    LOGC(UJO_LOG_INFO, "ssp:prop=%s, target=%s:Set string property succeeded", name.c_str(), target.c_str());
    return true;
}

}  // namespace util
}  // namespace corvane
