/*
 * Puts a C++ object around one MIPC handle: construction opens it, the property and subscription
 * calls pass it to the C library and hand back that library's result code unchanged, and
 * destruction closes it. Callers that need to know whether the open worked go through create().
 */
#include "hearthbase/MipcWrapper.h"

#include <mipc.h>

namespace smarthome {

std::shared_ptr<MipcWrapper> MipcWrapper::create(const char* serviceName) {
    auto wrapper = std::make_shared<MipcWrapper>(serviceName);
    // A constructor has no return value to report a failed open, so the handle is tested here and
    // the caller gets null instead of an unusable wrapper.
    if (wrapper->getHandle() == nullptr) {
        return nullptr;
    }
    return wrapper;
}

MipcWrapper::MipcWrapper(const char* serviceName) : m_handle(MipcOpen(serviceName)) {}

MipcWrapper::MipcWrapper() = default;

MipcWrapper::~MipcWrapper() {
    if (m_handle != nullptr) {
        MipcClose(m_handle);
    }
}

int MipcWrapper::readStringProperty(const char* service, const char* property, char** value) {
    return MipcGetStringProperty(m_handle, service, property, value);
}

int MipcWrapper::readIntProperty(const char* service, const char* property, int* value) {
    return MipcGetIntProperty(m_handle, service, property, value);
}

int MipcWrapper::setStringProperty(const char* service, const char* property, const char* value) {
    return MipcSetStringProperty(m_handle, service, property, value);
}

int MipcWrapper::subscribe(const char* service, const char* event, EventCallback callback, void* data) {
    return MipcSubscribeExt(m_handle, service, event, callback, data);
}

int MipcWrapper::unsubscribe(const char* service, const char* event, void** data) {
    return MipcUnsubscribeExt(m_handle, service, event, data);
}

// Takes the address of the caller's pointer so it can be cleared after the free, leaving no
// dangling pointer behind. A null address is accepted and still reports success.
int MipcWrapper::freeString(char** value) {
    if (value != nullptr) {
        MipcFreeString(*value);
        *value = nullptr;
    }
    return mipcErrNone;
}

int MipcWrapper::GetStringParam(MipcEventHandleStruct* event, const char** value) {
    return MipcGetStringParam(event, value);
}

}  // namespace smarthome
