#include "vantorutil/MipcWrapper.h"

#include <cstdlib>

namespace corvane {
namespace util {

std::shared_ptr<MipcWrapper> MipcWrapper::create(const char* serviceName) {
    auto wrapper = std::make_shared<MipcWrapper>(serviceName);
    if (!wrapper->m_handle) {
        VU_LOGE("nullHandle");
        return nullptr;
    }
    wrapper->m_self = wrapper;
    return wrapper;
}

std::shared_ptr<MipcWrapper> MipcWrapper::create(MipcHandleStruct* handle) {
    if (!handle) {
        VU_LOGE("nullHandle");
        return nullptr;
    }
    auto wrapper = std::make_shared<MipcWrapper>(handle);
    wrapper->m_self = wrapper;
    return wrapper;
}

MipcWrapper::MipcWrapper(const char* serviceName) : m_handle(serviceName ? MipcOpen(serviceName) : nullptr) {}

MipcWrapper::MipcWrapper(MipcHandleStruct* handle) : m_handle(handle) {}

MipcWrapper::~MipcWrapper() {
    if (m_handle) MipcClose(m_handle);
}

template <typename T>
std::shared_ptr<MipcWrapper::Property<T>> MipcWrapper::makeProperty(
    const std::string& name, T initial, const std::shared_ptr<PropertyValidator<T>>& validator) {
    auto property = std::make_shared<Property<T>>(m_self, name, std::move(initial), validator);
    int status;
    if constexpr (std::is_same<T, int>::value) {
        status = MipcRegisterIntProperty(m_handle, name.c_str(), &Property<T>::intGetter,
                                         validator ? &Property<T>::intSetter : nullptr, property.get());
    } else if constexpr (std::is_same<T, std::string>::value) {
        status = MipcRegisterStringProperty(m_handle, name.c_str(), &Property<T>::stringGetter,
                                            validator ? &Property<T>::stringSetter : nullptr, property.get());
    } else {
        status = MipcRegisterCharArrayProperty(m_handle, name.c_str(), &Property<T>::arrayGetter,
                                               validator ? &Property<T>::arraySetter : nullptr, nullptr,
                                               property.get());
    }
    if (status != 0) {
        VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "MipcWrapper", "registerProperty",
                          "Failed to register property - name = %s, error = %d", name.c_str(), status);
        // Not registered: its destructor leaves the name (possibly another
        // holder's) alone.
        return nullptr;
    }
    property->m_registered = true;
    return property;
}

std::shared_ptr<MipcWrapper::Property<int>> MipcWrapper::registerProperty(
    const std::string& name, int initial, const std::shared_ptr<PropertyValidator<int>>& validator) {
    return makeProperty<int>(name, initial, validator);
}

std::shared_ptr<MipcWrapper::Property<std::string>> MipcWrapper::registerProperty(
    const std::string& name, std::string initial, const std::shared_ptr<PropertyValidator<std::string>>& validator) {
    return makeProperty<std::string>(name, std::move(initial), validator);
}

std::shared_ptr<MipcWrapper::Property<std::vector<char>>> MipcWrapper::registerProperty(
    const std::string& name, std::vector<char> initial,
    const std::shared_ptr<PropertyValidator<std::vector<char>>>& validator) {
    return makeProperty<std::vector<char>>(name, std::move(initial), validator);
}

int MipcWrapper::populateMipcBuffer(const std::string& value, char* buffer, unsigned* length) {
    unsigned needed = static_cast<unsigned>(value.size() + 1);
    if (*length < needed) {
        *length = needed;
        return mipcErrBufferTooSmall;
    }
    std::memcpy(buffer, value.c_str(), needed);
    *length = needed;
    return mipcErrNone;
}

bool MipcWrapper::getExternalProperty(const std::string& owner, const std::string& property, int& value) {
    int result = 0;
    int status = MipcGetIntProperty(m_handle, owner.c_str(), property.c_str(), &result);
    if (status != 0) {
        VU_LOGE("Failed to get external int property - owner = %s, property = %s, error = %d", owner.c_str(),
                property.c_str(), status);
        return false;
    }
    value = result;
    return true;
}

bool MipcWrapper::getExternalProperty(const std::string& owner, const std::string& property, std::string& value) {
    char* text = nullptr;
    int status = MipcGetStringProperty(m_handle, owner.c_str(), property.c_str(), &text);
    if (status != 0) {
        VU_LOGE("Failed to get external string property - owner = %s, property = %s, error = %d", owner.c_str(),
                property.c_str(), status);
        return false;
    }
    value = text ? text : "";
    MipcFreeString(text);
    return true;
}

bool MipcWrapper::getExternalProperty(const std::string& owner, const std::string& property,
                                      std::vector<char>& value) {
    char* bytes = nullptr;
    unsigned int length = 0;
    int status = MipcGetCharArrayProperty(m_handle, owner.c_str(), property.c_str(), &bytes, &length);
    if (status != 0) {
        VU_LOGE("Failed to get external char array property - owner = %s, property = %s, error = %d", owner.c_str(),
                property.c_str(), status);
        return false;
    }
    value.assign(bytes, bytes + (bytes ? length : 0));
    MipcFreeCharArray(bytes);
    return true;
}

bool MipcWrapper::setExternalProperty(const std::string& owner, const std::string& property, int value) {
    int status = MipcSetIntProperty(m_handle, owner.c_str(), property.c_str(), value);
    if (status != 0) {
        VU_LOGE("Failed to set external int property - owner = %s, property = %s, error = %d", owner.c_str(),
                property.c_str(), status);
        return false;
    }
    return true;
}

bool MipcWrapper::setExternalProperty(const std::string& owner, const std::string& property, std::string value) {
    int status = MipcSetStringProperty(m_handle, owner.c_str(), property.c_str(), value.c_str());
    if (status != 0) {
        VU_LOGE("Failed to set external string property - owner = %s, property = %s, error = %d", owner.c_str(),
                property.c_str(), status);
        return false;
    }
    return true;
}

bool MipcWrapper::setExternalProperty(const std::string& owner, const std::string& property,
                                      const std::vector<char>& value) {
    return setExternalProperty(owner, property, value.data(), static_cast<int>(value.size()));
}

bool MipcWrapper::setExternalProperty(const std::string& owner, const std::string& property, const char* data,
                                      int length) {
    if (length < 0) length = 0;
    int status = MipcSetCharArrayProperty(m_handle, owner.c_str(), property.c_str(), data,
                                          static_cast<unsigned int>(length));
    if (status != 0) {
        VU_LOGE("Failed to set external char array property - owner = %s, property = %s, error = %d",
                owner.c_str(), property.c_str(), status);
        return false;
    }
    return true;
}

bool MipcWrapper::sendEvent(const std::string& eventName) {
    int status = MipcCreateAndSendEvent(m_handle, eventName.c_str());
    if (status != 0) {
        VU_LOGE("Failed to send event without params - event = %s, error = %d", eventName.c_str(), status);
        return false;
    }
    return true;
}

namespace {

// Creates the event, adds its one parameter, sends it and frees it.
template <typename Add>
bool sendWithParam(MipcHandleStruct* handle, const std::string& eventName, Add add) {
    MipcEventHandleStruct* event = MipcNewEvent(handle, eventName.c_str());
    if (!event) {
        VU_LOGE("Failed to create event - event = %s", eventName.c_str());
        return false;
    }
    int status = add(event);
    if (status == 0) status = MipcSendEvent(handle, event);
    MipcEventFree(event);
    if (status != 0) {
        VU_LOGE("Failed to send event - event = %s, error = %d", eventName.c_str(), status);
        return false;
    }
    return true;
}

}  // namespace

bool MipcWrapper::sendStringEvent(const std::string& eventName, const std::string& value) {
    return sendWithParam(m_handle, eventName,
                         [&](MipcEventHandleStruct* event) { return MipcAddStringParam(event, value.c_str()); });
}

bool MipcWrapper::sendIntEvent(const std::string& eventName, int value) {
    return sendWithParam(m_handle, eventName,
                         [&](MipcEventHandleStruct* event) { return MipcAddIntParam(event, value); });
}

bool MipcWrapper::subscribe(const std::string& sender, const std::string& eventName, MipcEventCallback callback,
                            void* context) {
    int status = MipcSubscribeExt(m_handle, sender.c_str(), eventName.c_str(), callback, context);
    if (status != 0) {
        VU_LOGE("Failed to subscribe to event - sender = %s, event = %s, error = %d", sender.c_str(),
                eventName.c_str(), status);
        return false;
    }
    return true;
}

void MipcWrapper::unsubscribe(const std::string& sender, const std::string& eventName) {
    int status = MipcUnsubscribeExt(m_handle, sender.c_str(), eventName.c_str(), nullptr);
    if (status != 0)
        VU_LOGE("Failed to unsubscribe from event - sender = %s, event = %s, error = %d", sender.c_str(),
                eventName.c_str(), status);
}

std::shared_ptr<MipcWrapper::Subscription> MipcWrapper::subscribe(const std::string& sender,
                                                                  const std::string& eventName,
                                                                  const std::shared_ptr<EventSubscriber>& subscriber) {
    if (!subscriber) return nullptr;
    auto self = m_self.lock();
    if (!self) return nullptr;
    std::lock_guard<std::mutex> lock(m_subscriptionsMutex);
    const std::string key = sender + eventName;
    auto& slot = m_subscriptions[key];
    if (auto existing = slot.lock()) {
        VU_LOGV("Found an existing subscription for %s, reusing", eventName.c_str());
        existing->addObserver(subscriber);
        return existing;
    }
    auto subscription = std::make_shared<Subscription>(self, sender, eventName);
    if (!subscribe(sender, eventName, &Subscription::dispatch, subscription.get())) {
        VU_LOGE("Failed to create a subscription for event - sender = %s, event = %s", sender.c_str(),
                eventName.c_str());
        return nullptr;
    }
    VU_LOGV("Creating new subscription for %s", eventName.c_str());
    subscription->addObserver(subscriber);
    slot = subscription;
    return subscription;
}

MipcWrapper::Subscription::~Subscription() {
    if (m_owner) m_owner->unsubscribe(m_sender, m_eventName);
}

void MipcWrapper::Subscription::dispatch(MipcHandleStruct*, const char* eventName, MipcEventHandleStruct* event,
                                         void* subscription) {
    static_cast<Subscription*>(subscription)->deliver(eventName, event);
}

namespace {

// Adapts one subscriber call: rewinds the event's parameters so that every
// subscriber reads them from the first.
struct Rewinding {
    MipcEventHandleStruct* event;
    operator EventWrapper&() const {
        if (event) MipcRewindParams(event);
        wrapper = EventWrapper(event, 0);
        return wrapper;
    }
    mutable EventWrapper wrapper{nullptr};
};

}  // namespace

void MipcWrapper::Subscription::deliver(const char* eventName, MipcEventHandleStruct* event) {
    Rewinding rewinding{event};
    notifyObservers(&EventSubscriber::onEvent, rewinding, std::string(eventName ? eventName : ""));
}

}  // namespace util
}  // namespace corvane
