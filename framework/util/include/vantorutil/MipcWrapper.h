/* Object face of the D-Bus property/event IPC for the framework's daemons.
 *
 * One wrapper owns one IPC handle (one service name on the bus) and offers
 * published properties held as typed objects (with an optional validator
 * for other processes' writes and an optional on-change event), synchronous
 * reads and writes of other services' properties, events without
 * parameters, and subscriptions shared per (sender, event) and delivered to
 * any number of subscriber objects. Incoming accesses and events arrive on
 * the IPC's callback thread. Failures are logged and reported as false or
 * an empty pointer. */
#ifndef VANTORUTIL_MIPC_WRAPPER_H
#define VANTORUTIL_MIPC_WRAPPER_H

#include "vantorutil_export.h"

#include <mipc.h>
#include <ujo_log.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vantorutil/Log.h"
#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/VipcWrapper.h"  // PropertyValidator

// Tag of the EventWrapper's log lines; a subscriber may define its own
// before including this header.
#ifndef MIPC_EVENT_WRAPPER_LOG_TAG
#define MIPC_EVENT_WRAPPER_LOG_TAG "VantorUtil"
#endif

namespace corvane {
namespace util {

// Other processes' reads reach the static getters of Property, which take the value under its
// mutex; their writes reach the static setters, which pass through setFromPeer and the validator
// to the same setValue that the owning daemon calls. A changed value is stored first and then sent
// on the on-change event, if one is named. Incoming events enter at Subscription::dispatch, and an
// EventSubscriber gets them as an EventWrapper that reads the parameters in turn. Properties refer
// to the wrapper weakly and subscriptions hold it strongly, so a live subscription keeps the
// wrapper alive while a property does not.
class MipcWrapper;

// Reads the parameters of a received event in order.
class VANTORUTIL_EXPORT EventWrapper {
public:
    explicit EventWrapper(MipcEventHandleStruct* event, int next = 0) : m_event(event), m_next(next) {}

    bool getParam(int& value) { return check(MipcGetIntParam(m_event, &value)); }
    // The text is copied into the caller's string, with a null pointer read as empty. On failure
    // the caller's value is left as it was.
    bool getParam(std::string& value) {
        const char* text = nullptr;
        if (!check(MipcGetStringParam(m_event, &text))) return false;
        value = text ? text : "";
        return true;
    }
    MipcEventHandleStruct* event() const { return m_event; }

private:
    // Status 0 counts as success and moves the counter on; a failure is logged and leaves the
    // counter alone. With the default start, a failure on the third read after two good ones is
    // logged as param #2.
    bool check(int status) {
        if (status == 0) {
            ++m_next;
            return true;
        }
        const char* name = m_event ? MipcGetEventName(m_event) : nullptr;
        ::ujo_log(0, UJO_LOG_ERROR, MIPC_EVENT_WRAPPER_LOG_TAG,
                  "%.*s::%s - Could not fetch param #%d from event: %s - error: %s", 12, "EventWrapper", "getParam",
                  m_next, name ? name : "", MipcGetErrorString(status));
        return false;
    }

    MipcEventHandleStruct* m_event;
    // Serves the log text only: the reads pass just the event, so this number does not choose
    // which parameter comes next.
    int m_next;
};

class VANTORUTIL_EXPORT EventSubscriber {
public:
    virtual ~EventSubscriber() = default;
    virtual void onEvent(EventWrapper& event, const std::string& eventName) = 0;
};

class VANTORUTIL_EXPORT MipcWrapper {
public:
    template <typename T>
    class Property;

    // A shared subscription to one (sender, event); ends the IPC
    // subscription when the last holder lets it go.
    class Subscription : public ObserverNotifier<EventSubscriber> {
    public:
        // The shared owner keeps the wrapper, and with it the IPC handle, alive for as long as the
        // subscription exists. The wrapper's own table holds weak pointers, so the two do not keep
        // each other alive in a cycle.
        Subscription(std::shared_ptr<MipcWrapper> owner, std::string sender, std::string eventName)
            : m_owner(std::move(owner)), m_sender(std::move(sender)), m_eventName(std::move(eventName)) {}
        ~Subscription() override;
        // Static because the IPC takes a plain function pointer; the subscription travels as the
        // untyped last argument.
        static void dispatch(MipcHandleStruct* handle, const char* eventName, MipcEventHandleStruct* event,
                             void* subscription);

    private:
        void deliver(const char* eventName, MipcEventHandleStruct* event);
        std::shared_ptr<MipcWrapper> m_owner;
        std::string m_sender;
        std::string m_eventName;
    };

    static std::shared_ptr<MipcWrapper> create(const char* serviceName);
    static std::shared_ptr<MipcWrapper> create(MipcHandleStruct* handle);
    explicit MipcWrapper(const char* serviceName);
    explicit MipcWrapper(MipcHandleStruct* handle);
    virtual ~MipcWrapper();
    MipcWrapper(const MipcWrapper&) = delete;
    MipcWrapper& operator=(const MipcWrapper&) = delete;

    // A Property stores its validator weakly, so the caller has to keep the validator alive for as
    // long as other processes may write the property.
    std::shared_ptr<Property<int>> registerProperty(const std::string& name, int initial,
                                                    const std::shared_ptr<PropertyValidator<int>>& validator);
    std::shared_ptr<Property<std::string>> registerProperty(
        const std::string& name, std::string initial, const std::shared_ptr<PropertyValidator<std::string>>& validator);
    std::shared_ptr<Property<std::vector<char>>> registerProperty(
        const std::string& name, std::vector<char> initial,
        const std::shared_ptr<PropertyValidator<std::vector<char>>>& validator);

    bool getExternalProperty(const std::string& owner, const std::string& property, int& value);
    bool getExternalProperty(const std::string& owner, const std::string& property, std::string& value);
    bool getExternalProperty(const std::string& owner, const std::string& property, std::vector<char>& value);
    bool setExternalProperty(const std::string& owner, const std::string& property, int value);
    bool setExternalProperty(const std::string& owner, const std::string& property, std::string value);
    bool setExternalProperty(const std::string& owner, const std::string& property, const std::vector<char>& value);
    bool setExternalProperty(const std::string& owner, const std::string& property, const char* data, int length);

    bool sendEvent(const std::string& eventName);
    // An event of the caller's service with one parameter; true only when
    // the parameter was added and the event sent.
    bool sendStringEvent(const std::string& eventName, const std::string& value);
    bool sendIntEvent(const std::string& eventName, int value);
    bool subscribe(const std::string& sender, const std::string& eventName, MipcEventCallback callback, void* context);
    std::shared_ptr<Subscription> subscribe(const std::string& sender, const std::string& eventName,
                                            const std::shared_ptr<EventSubscriber>& subscriber);
    void unsubscribe(const std::string& sender, const std::string& eventName);

    static int populateMipcBuffer(const std::string& value, char* buffer, unsigned* length);

    MipcHandleStruct* handle() const { return m_handle; }

private:
    template <typename T>
    std::shared_ptr<Property<T>> makeProperty(const std::string& name, T initial,
                                              const std::shared_ptr<PropertyValidator<T>>& validator);

    // Weak because a shared pointer to itself would keep the use count above zero and the
    // destructor would not run.
    std::weak_ptr<MipcWrapper> m_self;
    MipcHandleStruct* m_handle = nullptr;
    std::mutex m_subscriptionsMutex;
    std::unordered_map<std::string, std::weak_ptr<Subscription>> m_subscriptions;
};

template <typename T>
class MipcWrapper::Property {
    // publishLocked sends whatever is neither int nor string as a character array, so a further
    // type needs a branch there as well as an entry here.
    static_assert(std::is_same<T, int>::value || std::is_same<T, std::string>::value ||
                      std::is_same<T, std::vector<char>>::value,
                  "properties hold an int, a string or a character array");

public:
    Property(std::weak_ptr<MipcWrapper> owner, std::string name, T value, std::weak_ptr<PropertyValidator<T>> validator)
        : m_owner(std::move(owner)),
          m_name(std::move(name)),
          m_value(std::move(value)),
          m_validator(std::move(validator)) {}

    virtual ~Property() {
        // Only a registered property has something to withdraw. Unregistering matters because the
        // IPC's handlers work on a raw pointer to this object; if the wrapper is already gone,
        // there is no handle left to unregister through.
        if (!m_registered) return;
        if (auto owner = m_owner.lock()) MipcUnregisterProperty(owner->handle(), m_name.c_str(), nullptr);
    }
    // The address of this object is the handlers' user data, so the property must stay where it
    // was built.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    bool setValue(T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An unchanged value counts as success but sends no event, so listeners hear of changes
        // only. This holds even when the wrapper is gone, as the owner is looked up afterwards.
        if (value == m_value) {
            VANTORUTIL_LOG_AT(UJO_LOG_DEBUG, "MipcWrapper", "setValue", "%s, same value", m_name.c_str());
            return true;
        }
        auto owner = m_owner.lock();
        if (!owner) {
            VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "MipcWrapper", "setValue", "%s, MipcWrapper is null", m_name.c_str());
            return false;
        }
        // The value is stored before publishing because publishLocked sends m_value. Both happen
        // under the lock, so two concurrent setters send their events in the order their values
        // were stored. The result does not tell whether the event went out.
        m_value = std::move(value);
        publishLocked(*owner);
        return true;
    }

    bool setValueWithValidator(T value) {
        // Without a live validator every write by this route is refused, which makes the property
        // read-only for other processes while the owner can still use setValue.
        auto validator = m_validator.lock();
        if (!validator) {
            VANTORUTIL_LOG_AT(UJO_LOG_DEBUG, "MipcWrapper", "setValueWithValidator",
                              "%s, no validator, cannot set value", m_name.c_str());
            return false;
        }
        // Validation runs before setValue takes m_mutex, so the lock is not held here and the
        // value may change between the check and the store.
        if (!validator->validate(m_name, value)) {
            VANTORUTIL_LOG_AT(UJO_LOG_DEBUG, "MipcWrapper", "setValueWithValidator",
                              "%s, validation failed, cannot set value", m_name.c_str());
            return false;
        }
        return setValue(std::move(value));
    }

    void enableOnChangeEvent(const char* suffix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A property "volume" with suffix "Changed" sends "volumeChanged"; a null suffix leaves
        // the bare property name. Asking for the name already in use does nothing.
        std::string eventName = m_name + (suffix ? suffix : "");
        if (eventName == m_eventName) return;
        m_eventName = eventName;
        auto owner = m_owner.lock();
        if (!owner) {
            VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "MipcWrapper", "enableOnChangeEvent", "%s, MipcWrapper is null",
                              m_name.c_str());
            return;
        }
        // The current value goes out at once, so listeners need not wait for the next change to
        // learn it.
        publishLocked(*owner);
    }

    T getValue() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }

    // Handlers given to the IPC (user data: the property).
    static int intGetter(MipcHandleStruct*, const char*, int* value, void* data) {
        auto* self = static_cast<Property*>(data);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        *value = self->intValue();
        return mipcErrNone;
    }
    static int intSetter(MipcHandleStruct*, const char*, int value, void* data) {
        return static_cast<Property*>(data)->setFromPeer(value);
    }
    static int stringGetter(MipcHandleStruct*, const char*, char* buffer, unsigned int* size, void* data) {
        auto* self = static_cast<Property*>(data);
        std::string copy;
        {
            // The lock covers only the copy; filling the IPC's buffer happens after it is
            // released.
            std::lock_guard<std::mutex> lock(self->m_mutex);
            copy = self->stringValue();
        }
        return MipcWrapper::populateMipcBuffer(copy, buffer, size);
    }
    static int stringSetter(MipcHandleStruct*, const char*, const char* value, void* data) {
        return static_cast<Property*>(data)->setFromPeer(std::string(value ? value : ""));
    }
    static int arrayGetter(MipcHandleStruct*, const char*, char* buffer, unsigned int* size, void* data) {
        auto* self = static_cast<Property*>(data);
        std::vector<char> copy;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            copy = self->arrayValue();
        }
        int status = mipcErrBufferTooSmall;
        // On entry the size is the buffer's capacity, on return the value's length in either case.
        // A 10-byte value offered 4 bytes copies nothing and returns mipcErrBufferTooSmall with
        // size 10, which tells the caller how much to provide. An empty value succeeds with size
        // 0.
        if (*size >= copy.size()) {
            if (!copy.empty()) std::memcpy(buffer, copy.data(), copy.size());
            status = mipcErrNone;
        }
        *size = static_cast<unsigned int>(copy.size());
        return status;
    }
    static int arraySetter(MipcHandleStruct*, const char*, const char* bytes, unsigned int length, void* data) {
        // Copies exactly the given number of bytes, so zero bytes inside the array are kept and no
        // terminator is expected.
        return static_cast<Property*>(data)->setFromPeer(std::vector<char>(bytes, bytes + length));
    }

private:
    friend class MipcWrapper;

    // Any refusal, be it a missing validator, a failed validation or a wrapper that is gone,
    // reaches the other process as mipcErrOperationNotAllowed. Writing the present value succeeds
    // if the validator accepts it.
    template <typename V>
    int setFromPeer(V value) {
        return setValueWithValidator(T(std::move(value))) ? mipcErrNone : mipcErrOperationNotAllowed;
    }

    // Accessors valid for the matching T only (the handlers are installed
    // per type).
    int intValue() const { return get<int>(); }
    std::string stringValue() const { return get<std::string>(); }
    std::vector<char> arrayValue() const { return get<std::vector<char>>(); }
    // The compile-time test lets all three accessors compile for each T; one that does not match T
    // would give 0 or an empty value instead of converting m_value.
    template <typename V>
    V get() const {
        if constexpr (std::is_same<T, V>::value) return m_value;
        return V();
    }

    // Sends the current value on the on-change event, if there is one.
    void publishLocked(MipcWrapper& owner) {
        // An empty name means that enableOnChangeEvent has not set up an event, so the change
        // stays silent. Callers hold m_mutex, which is not recursive, so nothing called from here
        // may use getValue or setValue on this property.
        if (m_eventName.empty()) return;
        if constexpr (std::is_same<T, int>::value)
            owner.sendIntEvent(m_eventName, m_value);
        else if constexpr (std::is_same<T, std::string>::value)
            owner.sendStringEvent(m_eventName, m_value);
        else
            sendArrayEvent(owner);
    }

    void sendArrayEvent(MipcWrapper& owner) {
        MipcEventHandleStruct* event = MipcNewEvent(owner.handle(), m_eventName.c_str());
        if (!event) return;
        // The event is sent only if the array was added, but it is freed on both paths, since
        // sending does not take it over.
        if (MipcAddCharArrayParam(event, m_value.data(), static_cast<int>(m_value.size())) == 0)
            MipcSendEvent(owner.handle(), event);
        MipcEventFree(event);
    }

    // Guards m_value and m_eventName. The owner, name and validator members are not reassigned
    // after construction and are read without it.
    std::mutex m_mutex;
    std::weak_ptr<MipcWrapper> m_owner;
    std::string m_name;
    T m_value;
    std::weak_ptr<PropertyValidator<T>> m_validator;
    std::string m_eventName;
    bool m_registered = false;
};

}  // namespace util
}  // namespace corvane

#endif
