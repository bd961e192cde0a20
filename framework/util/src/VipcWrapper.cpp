#include "vantorutil/VipcWrapper.h"

#include "vantorutil/MetricsWrapper.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace corvane {
namespace util {

using ujoEventMgrDefs::UjoEventMgrVantorModuleIds;
using vipcDefs::VipcServiceName;
using vipcDefs::VipcServiceUuids;

namespace {

constexpr uint32_t kMaxPayload = 16384;
constexpr int kPowerResourceType = 1;
constexpr UjoEventMgrVantorModuleIds kProbeModule = ujoEventMgrDefs::COM_UTIL_VIPCPROBE;
constexpr VipcServiceUuids kNoUuid = static_cast<VipcServiceUuids>(-1);

std::string lastComponent(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Printable bytes as they are, others as a backslash and the decimal value.
std::string renderBytes(const std::vector<unsigned char>& bytes) {
    std::string out;
    char buffer[8];
    for (unsigned char c : bytes) {
        if (std::isprint(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buffer, sizeof(buffer), "\\%02u", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out;
}

// Copies a reply over the request buffer; false when it does not fit.
bool writeReply(const VipcPayload& reply, void* data, unsigned int* length) {
    if (reply.size() > *length) return false;
    if (reply.size() > 0) std::memcpy(data, reply.data(), reply.size());
    *length = reply.size();
    return true;
}

}  // namespace

// The process-wide state is never destroyed: a connection's or the event
// manager's thread may hold the last wrapper while the process exits, and
// the wrapper's destructor, run on that thread after the static
// destructors, still uses it.
std::weak_ptr<VipcWrapper>& VipcWrapper::sInstance = *new std::weak_ptr<VipcWrapper>();
std::mutex& VipcWrapper::sMutex = *new std::mutex();
std::map<UjoEventMgrVantorModuleIds, std::shared_ptr<VipcWrapper::EventMgrSubscriber>>&
    VipcWrapper::EventMgrSubscriber::sEventMgrSubscribers =
        *new std::map<UjoEventMgrVantorModuleIds, std::shared_ptr<VipcWrapper::EventMgrSubscriber>>();
std::mutex& VipcWrapper::EventMgrSubscriber::sSubscriberMutex = *new std::mutex();

void VipcWrapper::countFailure(const char* counter, const char* reason) {
    MetricsWrapper metrics("VantorUtil", "vipcWrapper");
    metrics.addCounter(counter, 1);
    if (reason) metrics.addString("reason", reason);
}

// ---------------------------------------------------------------- creation

std::shared_ptr<VipcWrapper> VipcWrapper::getInstance(const std::string& serviceName) {
    std::lock_guard<std::mutex> lock(sMutex);
    if (auto existing = sInstance.lock()) {
        VU_LOGW("VipcWrapper already created");
        return existing;
    }
    VipcServiceUuids uuid = vipcDefs::serviceNameToUuid(serviceName);
    UjoEventMgrVantorModuleIds module = ujoEventMgrDefs::serviceNameToModuleId(serviceName);
    if (uuid == -1 || module == -1) {
        VU_LOGE("Invalid String ID for the App (%s)", serviceName.c_str());
        return nullptr;
    }
    auto wrapper = std::make_shared<VipcWrapper>(uuid, module);
    if (!wrapper->m_powerResource) {
        VU_LOGE("Error creating PowerResource for the VipcWrapper");
        return nullptr;
    }
    sInstance = wrapper;
    return wrapper;
}

std::shared_ptr<VipcWrapper> VipcWrapper::getInstance(const std::string& moduleName, const std::string& serviceName) {
    std::lock_guard<std::mutex> lock(sMutex);
    if (auto existing = sInstance.lock()) {
        VU_LOGW("VipcWrapper already created");
        return existing;
    }
    if (serviceName.empty() || serviceName.size() > 99) {
        VU_LOGE("Invalid service Name %s", serviceName.c_str());
        return nullptr;
    }
    UjoEventMgrVantorModuleIds module = ujoEventMgrDefs::serviceNameToModuleId(moduleName);
    if (module == -1) {
        VU_LOGE("Invalid String ID for the App (%s)", moduleName.c_str());
        return nullptr;
    }
    auto wrapper = std::make_shared<VipcWrapper>(serviceName, module);
    if (!wrapper->m_powerResource) {
        VU_LOGE("Error creating PowerResource for the VipcWrapper");
        return nullptr;
    }
    sInstance = wrapper;
    return wrapper;
}

VipcWrapper::VipcWrapper(VipcServiceUuids uuid, UjoEventMgrVantorModuleIds moduleId)
    : m_serviceUuid(uuid), m_moduleId(moduleId) {
    m_powerResource = PowerResourceWrapper::createWithRefCount(
        "VipcWrapper_" + lastComponent(vipcDefs::serviceUuidToName(uuid)), kPowerResourceType);
}

VipcWrapper::VipcWrapper(const std::string& serviceName, UjoEventMgrVantorModuleIds moduleId)
    : m_serviceName(serviceName), m_serviceUuid(kNoUuid), m_moduleId(moduleId) {
    m_powerResource = PowerResourceWrapper::createWithRefCount(
        "VipcWrapper_" + lastComponent(ujoEventMgrDefs::moduleIdToName(moduleId)), kPowerResourceType);
}

VipcWrapper::~VipcWrapper() {
    ServerState state;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        state = takeServerStateLocked();
    }
    stopServer(state);
    // Subscribers deregister from the event manager in their destructors,
    // which waits for callbacks in flight; those take the table lock, so the
    // subscribers are released outside it.
    std::map<UjoEventMgrVantorModuleIds, std::shared_ptr<EventMgrSubscriber>> subscribers;
    {
        std::lock_guard<std::mutex> lock(EventMgrSubscriber::sSubscriberMutex);
        subscribers.swap(EventMgrSubscriber::sEventMgrSubscribers);
    }
    subscribers.clear();
    std::map<VipcServiceUuids, int32_t> byUuid;
    std::map<VipcServiceName, int32_t> byName;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        byUuid.swap(m_connectionsByUuid);
        byName.swap(m_connectionsByName);
        m_namedPeers.clear();
    }
    for (auto& entry : byUuid) ujoVipc_disconnect(&entry.second);
    for (auto& entry : byName) ujoVipc_disconnect(&entry.second);
}

// ----------------------------------------------------------------- service

bool VipcWrapper::initServer(int count) {
    std::unique_lock<std::mutex> lock(m_mainLock);
    // A start that fails half way stops what it started, with the lock let
    // go: a handler of the service may be waiting for it.
    auto fail = [&] {
        ServerState state = takeServerStateLocked();
        lock.unlock();
        stopServer(state);
        return false;
    };
    if (m_initialised) {
        VU_LOGW("VipcWrapper already initialized");
        return true;
    }
    ujoVipc_serverConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.service_uuid = m_serviceName.empty() ? static_cast<uint16_t>(m_serviceUuid) : 0xFFFF;
    config.service_handler = &VipcWrapper::serverListener;
    config.max_payload_size = kMaxPayload;
    config.reserved2 = static_cast<uint16_t>(count);
    config.ipc_media = 0;
    config.thread_option = 1;
    if (!m_serviceName.empty()) {
        std::snprintf(config.service_name, sizeof(config.service_name), "%.99s", m_serviceName.c_str());
        config.through_proxy = UJO_VIPC_OPTION_MARKER;
    }
    if (ujoVipc_start(&m_serverHandle, &config) != 0) {
        VU_LOGE("Error starting VIPC server");
        countFailure("ERROR.Init.VipcWrapperErrorStartingVIPCServer", nullptr);
        return fail();
    }
    ujoEventMgr_publisherOptions_t options;
    std::memset(&options, 0, sizeof(options));
    int reason = ujoEventMgr_setPublishNotifications(&VipcWrapper::publishCompleteCallback, nullptr, 1, &options);
    if (reason == 0) reason = ujoEventMgr_registerPublisherEx(m_moduleId, &options, &m_publisherHandle);
    if (reason != 0) {
        VU_LOGE("Error getting EventMgr Publish Handle. Reason: %d", reason);
        countFailure("ERROR.Init.VipcWrapperRegisterPublisherFailed", nullptr);
        return fail();
    }
    auto prober = EventMgrSubscriber::getInstance(kProbeModule);
    if (!prober || !prober->subscribe(PROBE_EVENT_NAME, EventCallback(), nullptr)) {
        VU_LOGE("Error registering to PROBE Event");
        return fail();
    }
    m_initialised = true;
    return true;
}

void VipcWrapper::deInitServer() {
    // No wrapper lock is held while the service stops: a handler running
    // meanwhile (registering, sending an event, looking up a connection)
    // takes the main lock, and the stop waits for that handler.
    ServerState state;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        state = takeServerStateLocked();
    }
    stopServer(state);
}

VipcWrapper::ServerState VipcWrapper::takeServerStateLocked() {
    ServerState state;
    state.publisher = m_publisherHandle;
    state.server = m_serverHandle;
    m_publisherHandle = nullptr;
    m_serverHandle = -1;
    m_initialised = false;
    return state;
}

void VipcWrapper::stopServer(ServerState state) {
    std::shared_ptr<EventMgrSubscriber> prober;
    {
        std::lock_guard<std::mutex> lock(EventMgrSubscriber::sSubscriberMutex);
        auto it = EventMgrSubscriber::sEventMgrSubscribers.find(kProbeModule);
        if (it != EventMgrSubscriber::sEventMgrSubscribers.end()) prober = it->second;
    }
    if (!prober || !prober->unsubscribe(PROBE_EVENT_NAME))
        VU_LOGW("Attempted EventMgrSubscriber::getInstance unsubscribe FAILED");
    if (ujoEventMgr_deregisterPublisher(&state.publisher) != 0)
        VU_LOGW("Attempted ujoEventMgr_deregisterPublisher FAILED");
    if (ujoVipc_stop(&state.server) != 0) VU_LOGW("Attempted ujoVipc_stop FAILED");
}

int VipcWrapper::serverListener(ujoVipc_parameter_t* parameter) {
    if (!parameter) {
        VU_LOGE("Invalid parameters");
        countFailure("ERROR.VipcWrapperServerListenerFailure", "NullTaskPointer");
        return UJO_STATUS_BAD_PARAM;
    }
    auto self = sInstance.lock();
    if (!self) {
        VU_LOGE("VipcWrapper not initialized");
        countFailure("ERROR.VipcWrapperServerListenerFailure", "VipcNotInitialized");
        return UJO_STATUS_GENERAL_ERROR;
    }
    int status = 0;
    unsigned int* length = parameter->data_length;
    switch (parameter->type) {
    case UJO_VIPC_MSG_EVENT:
        // For the library's connection notices the service's uuid travels in
        // the client id field.
        if (parameter->event_id == SERVER_DOWN) {
            VU_LOGD("SERVER_DOWN event from %d", parameter->client_id);
            self->onServerDown(parameter->client_id);
        } else if (parameter->event_id == SERVER_UP) {
            VU_LOGD("SERVER_UP event from %d", parameter->client_id);
        } else if (parameter->event_id == UJO_VIPC_EVENT_CONNECT_RESULT) {
            self->onConnectResult(parameter->user_context, parameter->status ? *parameter->status : -1);
            return 0;
        }
        break;
    case UJO_VIPC_MSG_SYNC:
        if (!length) {
            status = UJO_STATUS_BAD_PARAM;
            break;
        }
        switch (parameter->function_id) {
        case 1: status = self->onServiceRequest(parameter->data, length); break;
        case 2: status = self->onGetIntProperty(parameter->data, length); break;
        case 3: status = self->onSetIntProperty(parameter->data, length); break;
        case 4: status = self->onGetStringProperty(parameter->data, length); break;
        case 5: status = self->onSetStringProperty(parameter->data, length); break;
        // A probe list that does not fit is reported, not answered as an
        // unchanged buffer that the prober would read as the list.
        case 6: status = self->onPropertyProbe(parameter->data, length); break;
        case 8: status = self->onGetCharArrayProperty(parameter->data, length); break;
        case 9: status = self->onSetCharArrayProperty(parameter->data, length); break;
        default:
            VU_LOGE("Unsupported function call from client %d, for function ID: %d, length = %d",
                    parameter->client_id, parameter->function_id, static_cast<int>(*length));
            countFailure("ERROR.VipcWrapperServerListenerFailure", "UnSupportedSyncFunction");
            status = UJO_STATUS_NOT_SUPPORTED;
        }
        break;
    default:
        status = UJO_STATUS_GENERAL_ERROR;
    }
    if (parameter->status) *parameter->status = status;
    return 0;
}

int VipcWrapper::onServiceRequest(void* data, unsigned int* length) {
    static const char* kCounter = "ERROR.VipcWrapperOnServiceRequestFailed";
    VipcPayload payload(static_cast<unsigned char*>(data), *length, "");
    std::string origin, request;
    if (!payload.getStringParam(origin) || !payload.getStringParam(request)) {
        VU_LOGE("Invalid Parameter for onServiceRequest");
        countFailure(kCounter, "InvalidParams");
        return UJO_STATUS_BAD_PARAM;
    }
    VU_LOGD("onServiceRequest: %s by %s", request.c_str(), origin.c_str());
    payload.setOriginName(origin);
    Entry<ServiceRequestFunc> entry;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        auto it = m_serviceRequests.find(request);
        if (it == m_serviceRequests.end()) {
            VU_LOGE("ServiceRequest %s is not implemented", request.c_str());
            countFailure(kCounter, "ServiceRequestNotImplemented");
            return UJO_STATUS_NOT_SUPPORTED;
        }
        entry = it->second;
    }
    if (!entry.function) {
        VU_LOGE("Service Request %s not implemented", request.c_str());
        countFailure(kCounter, "ServiceRequestNotImplemented");
        return UJO_STATUS_NOT_SUPPORTED;
    }
    if (!entry.function(request, payload, entry.userData)) {
        VU_LOGE("Error executing callback function for onServiceRequest(%s)", request.c_str());
        countFailure(kCounter, "CallbackFunctionFailure");
        return UJO_STATUS_GENERAL_ERROR;
    }
    return UJO_STATUS_OK;
}

namespace {

// Looks a handler up under `lock`; the copy is called without it.
template <typename F>
int lookUp(std::mutex& lock, std::map<std::string, VipcWrapper::Entry<F>>& table, const std::string& name,
           VipcWrapper::Entry<F>& entry, bool& registered) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = table.find(name);
    registered = it != table.end();
    if (registered) entry = it->second;
    return 0;
}

}  // namespace

int VipcWrapper::onGetIntProperty(void* data, unsigned int* length) {
    static const char* kCounter = "ERROR.VipcWrapperOnGetIntPropertyFailed";
    VipcPayload request(static_cast<unsigned char*>(data), *length, "");
    std::string name;
    if (!request.getStringParam(name)) {
        VU_LOGE("Invalid Parameter for onGetIntProperty");
        countFailure(kCounter, "InvalidParam");
        return UJO_STATUS_BAD_PARAM;
    }
    VU_LOGD("onGetProperty: %s", name.c_str());
    Entry<IntGetter> entry;
    bool registered = false;
    lookUp(m_mainLock, m_intGetters, name, entry, registered);
    if (!registered || !entry.function) {
        VU_LOGE("GetProperty of %s not implemented", name.c_str());
        countFailure(kCounter, "GetPropertyNotImplemented");
        return UJO_STATUS_NOT_SUPPORTED;
    }
    int value = 0;
    if (!entry.function(value, entry.userData)) {
        VU_LOGE("Error executing callback function for onGetIntProperty(%s)", name.c_str());
        countFailure(kCounter, "CallbackFunctionFailure");
        return UJO_STATUS_GENERAL_ERROR;
    }
    VipcPayload reply("");
    if (!reply.addIntParam(value) || !writeReply(reply, data, length)) {
        VU_LOGE("Error adding the return value to the vipc buffer");
        countFailure(kCounter, "ErrorInOutputSerialization");
        return UJO_STATUS_GENERAL_ERROR;
    }
    return UJO_STATUS_OK;
}

int VipcWrapper::onSetIntProperty(void* data, unsigned int* length) {
    static const char* kCounter = "ERROR.VipcWrapperOnSetIntPropertyFailed";
    VipcPayload request(static_cast<unsigned char*>(data), *length, "");
    std::string name;
    int value = 0;
    if (!request.getStringParam(name) || !request.getIntParam(value)) {
        VU_LOGE("Invalid Parameter for onSetIntProperty");
        countFailure(kCounter, "InvalidParams");
        return UJO_STATUS_BAD_PARAM;
    }
    VU_LOGD("onSetIntProperty Property Name: %s; Value: %d", name.c_str(), value);
    Entry<IntSetter> entry;
    bool registered = false;
    lookUp(m_mainLock, m_intSetters, name, entry, registered);
    if (!registered || !entry.function) {
        VU_LOGE("SetProperty of %s not implemented", name.c_str());
        countFailure(kCounter, "SetPropertyNotImplemented");
        return UJO_STATUS_NOT_SUPPORTED;
    }
    if (!entry.function(value, entry.userData)) {
        VU_LOGE("Error executing callback function for onSetIntProperty(%s)", name.c_str());
        countFailure(kCounter, "CallbackFunctionFailure");
        return UJO_STATUS_GENERAL_ERROR;
    }
    *length = 0;
    return UJO_STATUS_OK;
}

int VipcWrapper::onGetStringProperty(void* data, unsigned int* length) {
    static const char* kCounter = "ERROR.VipcWrapperOnGetStringPropertyFailed";
    VipcPayload request(static_cast<unsigned char*>(data), *length, "");
    std::string name;
    if (!request.getStringParam(name)) {
        VU_LOGE("Invalid Parameter for onGetStringProperty");
        countFailure(kCounter, "InvalidParams");
        return UJO_STATUS_BAD_PARAM;
    }
    VU_LOGD("onGetProperty: %s", name.c_str());
    Entry<StringGetter> entry;
    bool registered = false;
    lookUp(m_mainLock, m_stringGetters, name, entry, registered);
    if (!registered || !entry.function) {
        VU_LOGE("GetProperty of %s not implemented", name.c_str());
        countFailure(kCounter, registered ? "GetPropertyNotImplemented" : "GetStringPropertyNotImplemented");
        return UJO_STATUS_NOT_SUPPORTED;
    }
    std::string value;
    if (!entry.function(value, entry.userData)) {
        VU_LOGE("Error executing callback function for onGetStringProperty(%s)", name.c_str());
        countFailure(kCounter, "CallbackFunctionFailure");
        return UJO_STATUS_GENERAL_ERROR;
    }
    VipcPayload reply("");
    if (!reply.addStringParam(value)) {
        VU_LOGE("Error adding retValue to vipcPayload");
        countFailure(kCounter, "ErrorInOutputSerialization");
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (!writeReply(reply, data, length)) {
        VU_LOGE("No space to copy response. Val: %s", value.c_str());
        countFailure(kCounter, "ErrorInOutputSerialization");
        return UJO_STATUS_DATA_TYPE_OVERFLOW;
    }
    return UJO_STATUS_OK;
}

int VipcWrapper::onSetStringProperty(void* data, unsigned int* length) {
    static const char* kCounter = "ERROR.VipcWrapperOnSetStringPropertyFailed";
    VipcPayload request(static_cast<unsigned char*>(data), *length, "");
    std::string name, value;
    if (!request.getStringParam(name) || !request.getStringParam(value)) {
        VU_LOGE("Invalid Parameter for onSetStringProperty");
        countFailure(kCounter, "InvalidParams");
        return UJO_STATUS_BAD_PARAM;
    }
    VU_LOGD("onSetStringProperty Property Name: %s; Value: %s", name.c_str(), value.c_str());
    Entry<StringSetter> entry;
    bool registered = false;
    lookUp(m_mainLock, m_stringSetters, name, entry, registered);
    if (!registered || !entry.function) {
        VU_LOGE("SetProperty of %s not implemented", name.c_str());
        countFailure(kCounter, "SetStringPropertyNotImplemented");
        return UJO_STATUS_NOT_SUPPORTED;
    }
    if (!entry.function(value, entry.userData)) {
        VU_LOGE("Error executing callback function for onSetStringProperty(%s)", name.c_str());
        countFailure(kCounter, "CallbackFunctionNotImplemented");
        return UJO_STATUS_GENERAL_ERROR;
    }
    *length = 0;
    return UJO_STATUS_OK;
}

int VipcWrapper::onGetCharArrayProperty(void* data, unsigned int* length) {
    static const char* kCounter = "ERROR.VipcWrapperOnGetCharArrayPropertyFailed";
    VipcPayload request(static_cast<unsigned char*>(data), *length, "");
    std::string name;
    if (!request.getStringParam(name)) {
        VU_LOGE("Invalid Parameter for onGetCharArrayProperty");
        countFailure(kCounter, "InvalidParams");
        return UJO_STATUS_BAD_PARAM;
    }
    VU_LOGD("onGetProperty: %s", name.c_str());
    Entry<CharArrayGetter> entry;
    bool registered = false;
    lookUp(m_mainLock, m_charArrayGetters, name, entry, registered);
    if (!registered || !entry.function) {
        VU_LOGE("GetProperty of %s not implemented", name.c_str());
        countFailure(kCounter, registered ? "GetPropertyNotImplemented" : "GetCharArrayPropertyNotImplemented");
        return UJO_STATUS_NOT_SUPPORTED;
    }
    std::vector<unsigned char> value;
    if (!entry.function(value, entry.userData)) {
        VU_LOGE("Error executing callback function for onGetCharArrayProperty(%s)", name.c_str());
        countFailure(kCounter, "CallbackFunctionFailure");
        return UJO_STATUS_GENERAL_ERROR;
    }
    VipcPayload reply("");
    if (!reply.addCharVectorParam(value)) {
        VU_LOGE("Error adding retValue to vipcPayload");
        countFailure(kCounter, "ErrorInOutputSerialization");
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (!writeReply(reply, data, length)) {
        VU_LOGE("No space to copy response. Val: %s", renderBytes(value).c_str());
        countFailure(kCounter, "ErrorInOutputSerialization");
        return UJO_STATUS_DATA_TYPE_OVERFLOW;
    }
    return UJO_STATUS_OK;
}

int VipcWrapper::onSetCharArrayProperty(void* data, unsigned int* length) {
    static const char* kCounter = "ERROR.VipcWrapperOnSetCharArrayPropertyFailed";
    VipcPayload request(static_cast<unsigned char*>(data), *length, "");
    std::string name;
    std::vector<unsigned char> value;
    if (!request.getStringParam(name)) {
        VU_LOGE("Invalid Parameter for onSetCharArrayProperty");
        countFailure(kCounter, "InvalidParams");
        return UJO_STATUS_BAD_PARAM;
    }
    if (!request.getCharVectorParam(value)) {
        VU_LOGE("Invalid Parameter for onSetCharVectorProperty");
        countFailure(kCounter, "InvalidParams");
        return UJO_STATUS_BAD_PARAM;
    }
    VU_LOGD("Property Name: %s; Value: %s", name.c_str(), renderBytes(value).c_str());
    Entry<CharArraySetter> entry;
    bool registered = false;
    lookUp(m_mainLock, m_charArraySetters, name, entry, registered);
    if (!registered || !entry.function) {
        VU_LOGE("SetProperty of %s not implemented", name.c_str());
        countFailure(kCounter, "SetCharArrayPropertyNotImplemented");
        return UJO_STATUS_NOT_SUPPORTED;
    }
    if (!entry.function(value, entry.userData)) {
        VU_LOGE("Error executing callback function for onSetCharArrayProperty(%s)", name.c_str());
        countFailure(kCounter, "CallbackFunctionNotImplemented");
        return UJO_STATUS_GENERAL_ERROR;
    }
    *length = 0;
    return UJO_STATUS_OK;
}

int VipcWrapper::onPropertyProbe(void* data, unsigned int* length) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    VU_LOGD("OnPropertyProbe. Payload Length: %d", static_cast<int>(*length));
    VipcPayload reply("");
    bool ok = true;
    for (const auto& getter : m_intGetters) {
        auto setter = m_intSetters.find(getter.first);
        bool writable = setter != m_intSetters.end() && setter->second.function;
        ok = ok && reply.addStringParam(getter.first) && reply.addIntParam(0) &&
             reply.addIntParam(getAccessValue(static_cast<bool>(getter.second.function), writable));
    }
    for (const auto& getter : m_stringGetters) {
        auto setter = m_stringSetters.find(getter.first);
        bool writable = setter != m_stringSetters.end() && setter->second.function;
        ok = ok && reply.addStringParam(getter.first) && reply.addIntParam(1) &&
             reply.addIntParam(getAccessValue(static_cast<bool>(getter.second.function), writable));
    }
    if (!ok || !writeReply(reply, data, length)) {
        VU_LOGE("No space to copy response. Val: %s", "property list");
        return UJO_STATUS_DATA_TYPE_OVERFLOW;
    }
    return UJO_STATUS_OK;
}

// -------------------------------------------------------- frame protocol

#define VIPC_NOT_IMPLEMENTED(signature) VU_LOGE("%s Not implemented", signature)

void VipcWrapper::getIntegerPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext>, std::string) {
    VIPC_NOT_IMPLEMENTED("void VipcWrapper::getIntegerPRMethod(std::shared_ptr<CallContext>, std::string)");
}
void VipcWrapper::getStringPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext>, std::string) {
    VIPC_NOT_IMPLEMENTED("void VipcWrapper::getStringPRMethod(std::shared_ptr<CallContext>, std::string)");
}
void VipcWrapper::getCharArrayPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext>, std::string) {
    VIPC_NOT_IMPLEMENTED("void VipcWrapper::getCharArrayPRMethod(std::shared_ptr<CallContext>, std::string)");
}
void VipcWrapper::setIntegerPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext>, std::string) {
    VIPC_NOT_IMPLEMENTED("void VipcWrapper::setIntegerPRMethod(std::shared_ptr<CallContext>, std::string)");
}
void VipcWrapper::setStringPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext>, std::string) {
    VIPC_NOT_IMPLEMENTED("void VipcWrapper::setStringPRMethod(std::shared_ptr<CallContext>, std::string)");
}
void VipcWrapper::setCharArrayPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext>, std::string) {
    VIPC_NOT_IMPLEMENTED("void VipcWrapper::setCharArrayPRMethod(std::shared_ptr<CallContext>, std::string)");
}
void VipcWrapper::probePropertyPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext>, std::string) {
    VIPC_NOT_IMPLEMENTED("void VipcWrapper::probePropertyPRMethod(std::shared_ptr<CallContext>, std::string)");
}
void VipcWrapper::serviceRequestPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext>, std::string) {
    VIPC_NOT_IMPLEMENTED("void VipcWrapper::serviceRequestPRMethod(std::shared_ptr<CallContext>, std::string)");
}
int VipcWrapper::onServiceRequest(VipcPayload&) {
    VIPC_NOT_IMPLEMENTED("int VipcWrapper::onServiceRequest(VipcPayload&)");
    return UJO_STATUS_NOT_IMPLEMENTED;
}
int VipcWrapper::onGetIntProperty(VipcPayload&, int&) {
    VIPC_NOT_IMPLEMENTED("int VipcWrapper::onGetIntProperty(VipcPayload&, int&)");
    return UJO_STATUS_NOT_IMPLEMENTED;
}
int VipcWrapper::onSetIntProperty(VipcPayload&) {
    VIPC_NOT_IMPLEMENTED("int VipcWrapper::onSetIntProperty(VipcPayload&)");
    return UJO_STATUS_NOT_IMPLEMENTED;
}
int VipcWrapper::onGetStringProperty(VipcPayload&, std::string&) {
    VIPC_NOT_IMPLEMENTED("int VipcWrapper::onGetStringProperty(VipcPayload&, std::string&)");
    return UJO_STATUS_NOT_IMPLEMENTED;
}
int VipcWrapper::onSetStringProperty(VipcPayload&) {
    VIPC_NOT_IMPLEMENTED("int VipcWrapper::onSetStringProperty(VipcPayload&)");
    return UJO_STATUS_NOT_IMPLEMENTED;
}
int VipcWrapper::onGetCharArrayProperty(VipcPayload&, std::string&) {
    VIPC_NOT_IMPLEMENTED("int VipcWrapper::onGetCharArrayProperty(VipcPayload&, std::string&)");
    return UJO_STATUS_NOT_IMPLEMENTED;
}
int VipcWrapper::onSetCharArrayProperty(VipcPayload&) {
    VIPC_NOT_IMPLEMENTED("int VipcWrapper::onSetCharArrayProperty(VipcPayload&)");
    return UJO_STATUS_NOT_IMPLEMENTED;
}
int VipcWrapper::onPropertyProbe(std::string&) {
    VIPC_NOT_IMPLEMENTED("int VipcWrapper::onPropertyProbe(std::string&)");
    return UJO_STATUS_NOT_IMPLEMENTED;
}
bool VipcWrapper::connectIfNeededAndGetClient(VipcServiceUuids, const std::string&,
                                              std::shared_ptr<::vantor::vipc::frameprotocol::Client>&) {
    VIPC_NOT_IMPLEMENTED("bool VipcWrapper::connectIfNeededAndGetClient(VipcServiceUuids, const std::string&, "
                         "std::shared_ptr<Client>&)");
    return false;
}
bool VipcWrapper::connectIfNeededAndGetClientLocked(VipcServiceUuids, const std::string&,
                                                    std::shared_ptr<::vantor::vipc::frameprotocol::Client>&) {
    VIPC_NOT_IMPLEMENTED("bool VipcWrapper::connectIfNeededAndGetClientLocked(VipcServiceUuids, const "
                         "std::string&, std::shared_ptr<Client>&)");
    return false;
}
bool VipcWrapper::reconnectToServiceIfNeeded(VipcServiceUuids, const std::string&,
                                             std::shared_ptr<::vantor::vipc::frameprotocol::Client>&) {
    VIPC_NOT_IMPLEMENTED("bool VipcWrapper::reconnectToServiceIfNeeded(VipcServiceUuids, const std::string&, "
                         "std::shared_ptr<Client>&)");
    return false;
}

// ------------------------------------------------------------ registration

bool VipcWrapper::registerServiceRequest(std::string name, ServiceRequestFunc handler, void* userData) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (m_serviceRequests.count(name)) {
        VU_LOGE("Duplicate Service Request Registration for %s", name.c_str());
        return false;
    }
    m_serviceRequests[name] = {std::move(handler), userData};
    return true;
}

bool VipcWrapper::deRegisterServiceRequest(std::string name) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (m_serviceRequests.erase(name) == 0) {
        VU_LOGE("No existing subscription found for %s", name.c_str());
        return false;
    }
    return true;
}

bool VipcWrapper::registerIntProperty(std::string name, IntGetter getter, IntSetter setter, void* userData) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (m_intGetters.count(name) || m_intSetters.count(name)) {
        VU_LOGE("Duplicate Int Property %s registration", name.c_str());
        return false;
    }
    m_intGetters[name] = {std::move(getter), userData};
    m_intSetters[name] = {std::move(setter), userData};
    return true;
}

bool VipcWrapper::registerStringProperty(std::string name, StringGetter getter, StringSetter setter,
                                         void* userData) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (m_stringGetters.count(name) || m_stringSetters.count(name)) {
        VU_LOGE("Duplicate String Property %s registration", name.c_str());
        return false;
    }
    m_stringGetters[name] = {std::move(getter), userData};
    m_stringSetters[name] = {std::move(setter), userData};
    return true;
}

bool VipcWrapper::registerCharArrayProperty(std::string name, CharArrayGetter getter, CharArraySetter setter,
                                            void* userData) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (m_charArrayGetters.count(name) || m_charArraySetters.count(name)) {
        VU_LOGE("Duplicate charArray Property %s registration", name.c_str());
        return false;
    }
    m_charArrayGetters[name] = {std::move(getter), userData};
    m_charArraySetters[name] = {std::move(setter), userData};
    return true;
}

bool VipcWrapper::deRegisterIntProperty(std::string name) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    size_t erased = m_intGetters.erase(name) + m_intSetters.erase(name);
    if (erased == 0) {
        VU_LOGE("Duplicate Int Property %s deRegistration", name.c_str());
        return false;
    }
    return true;
}

bool VipcWrapper::deRegisterStringProperty(std::string name) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    size_t erased = m_stringGetters.erase(name) + m_stringSetters.erase(name);
    if (erased == 0) {
        VU_LOGE("Duplicate String Property %s deRegistration", name.c_str());
        return false;
    }
    return true;
}

std::shared_ptr<VipcWrapper::Property<int>> VipcWrapper::registerProperty(
    const std::string& name, int initialValue, const std::shared_ptr<PropertyValidator<int>>& validator) {
    auto property = std::make_shared<Property<int>>(weak_from_this(), name, initialValue, validator);
    IntSetter setter;
    if (validator) setter = &Property<int>::setHandler;
    if (!registerIntProperty(name, &Property<int>::getHandler, setter, property.get())) {
        VU_LOGE("Failed to register property - name = %s, error = %d", name.c_str(), 0);
        return nullptr;
    }
    property->markRegistered();
    return property;
}

std::shared_ptr<VipcWrapper::Property<std::string>> VipcWrapper::registerProperty(
    const std::string& name, std::string initialValue,
    const std::shared_ptr<PropertyValidator<std::string>>& validator) {
    auto property = std::make_shared<Property<std::string>>(weak_from_this(), name, std::move(initialValue), validator);
    StringSetter setter;
    if (validator) setter = &Property<std::string>::setHandler;
    if (!registerStringProperty(name, &Property<std::string>::getHandler, setter, property.get())) {
        VU_LOGE("Failed to register property - name = %s, error = %d", name.c_str(), 0);
        return nullptr;
    }
    property->markRegistered();
    return property;
}

int VipcWrapper::getAccessValue(bool readable, bool writable) {
    return (readable ? 1 : 0) | (writable ? 2 : 0);
}

std::string VipcWrapper::stringJoin(const std::string& separator, const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

std::string VipcWrapper::originName() const {
    return m_serviceName.empty() ? vipcDefs::serviceUuidToName(m_serviceUuid) : m_serviceName;
}

std::string VipcWrapper::targetName(VipcServiceUuids uuid, const std::string& serviceName) {
    return serviceName.empty() ? vipcDefs::serviceUuidToName(uuid) : serviceName;
}

int VipcWrapper::wakeLockCount(const std::string& eventName) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    auto it = m_wakeLockCounts.find(eventName);
    return it == m_wakeLockCounts.end() ? 0 : it->second;
}

}  // namespace util
}  // namespace corvane
