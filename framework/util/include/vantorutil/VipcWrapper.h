/* The framework daemon's single object on the socket IPC.
 *
 * One wrapper per process (getInstance), shared by every component:
 * - serves the daemon's own service: named requests and typed properties
 *   (function ids 1 request, 2/3 integer, 4/5 string, 6 probe, 8/9 byte
 *   array), each request and reply a VipcPayload;
 * - publishes the daemon's events through the platform event manager
 *   (group 250) holding a wake lock until delivery is reported, and
 *   receives other daemons' events through one event-manager subscriber per
 *   publishing module;
 * - calls other services, connecting on demand and reconnecting once when
 *   the connection turns out dead. A connect waits for its service to appear
 *   up to the socket IPC's connect limit; once such a wait ran out, later
 *   connects to that service (by uuid) try it once without waiting, until
 *   one reaches it: no caller waits again for a service that is not there.
 * Every operation reports failure by its result (false, empty pointer or a
 * negative status), logs it and counts it in a metrics record; nothing
 * throws. */
#ifndef VANTORUTIL_VIPC_WRAPPER_H
#define VANTORUTIL_VIPC_WRAPPER_H

#include "vantorutil_export.h"

#include <ujo_eventmgr.h>
#include <ujo_status.h>
#include <ujo_vipc.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vantorutil/Log.h"
#include "vantorutil/ObserverNotifier.h"
#include "vantorutil/PowerResource.h"
#include "vantorutil/VipcDefs.h"
#include "vantorutil/VipcPayload.h"

namespace vantor {
namespace vipc {
namespace frameprotocol {
class CallContext;
class Client;
}  // namespace frameprotocol
}  // namespace vipc
}  // namespace vantor

namespace corvane {
namespace util {

enum VipcWrapperEvents : int {
    VIPC_WRAPPER_EVENT_GENERIC = 1,
    VIPC_WRAPPER_EVENT_TEST_UTILITY = 2,
    VIPC_WRAPPER_EVENT_PROBE = 4,
};

// Consulted before a peer's write of a published property.
template <typename T>
class PropertyValidator {
public:
    virtual ~PropertyValidator() = default;
    virtual bool validate(const std::string& name, T value) = 0;
};

// Receives events of a subscription: its own copy of the payload,
// positioned after the event name, and the event name.
class VANTORUTIL_EXPORT VipcWrapperEventSubscriber {
public:
    virtual ~VipcWrapperEventSubscriber() = default;
    virtual void onEvent(VipcPayload payload, const std::string& eventName) = 0;
};

class VANTORUTIL_EXPORT VipcWrapper : public std::enable_shared_from_this<VipcWrapper> {
public:
    using ServiceRequestFunc = std::function<bool(std::string, VipcPayload&, void*)>;
    using IntGetter = std::function<bool(int&, void*)>;
    using IntSetter = std::function<bool(int, void*)>;
    using StringGetter = std::function<bool(std::string&, void*)>;
    using StringSetter = std::function<bool(std::string, void*)>;
    using CharArrayGetter = std::function<bool(std::vector<unsigned char>&, void*)>;
    using CharArraySetter = std::function<bool(std::vector<unsigned char>, void*)>;
    using EventCallback = std::function<void(std::string, VipcPayload&, void*)>;
    using PublishCompleteCallback = std::function<void(std::string, void*)>;

    template <typename F>
    struct Entry {
        F function;
        void* userData = nullptr;
    };

    template <typename T>
    class Property;

    // One per publishing module: the event-manager registration through
    // which this process receives that module's events.
    class EventMgrSubscriber {
    public:
        using CallbackData = Entry<EventCallback>;

        explicit EventMgrSubscriber(ujoEventMgrDefs::UjoEventMgrVantorModuleIds moduleId);
        ~EventMgrSubscriber();
        EventMgrSubscriber(const EventMgrSubscriber&) = delete;
        EventMgrSubscriber& operator=(const EventMgrSubscriber&) = delete;

        static std::shared_ptr<EventMgrSubscriber> getInstance(ujoEventMgrDefs::UjoEventMgrVantorModuleIds moduleId);
        static std::shared_ptr<EventMgrSubscriber> getInstance(const std::string& name);
        static bool isPublisherRegistered(ujoEventMgrDefs::UjoEventMgrVantorModuleIds moduleId);
        static bool isPublisherRegistered(const std::string& name);

        bool subscribe(const std::string& eventName, EventCallback callback, void* userData);
        bool unsubscribe(const std::string& eventName);
        bool isSubscribed(const std::string& eventName);
        CallbackData getCallbackData(const std::string& eventName);

    private:
        friend class VipcWrapper;
        // Whether the event is subscribed and, when it is, a copy of its
        // entry, under one hold of the lock.
        bool findSubscription(const std::string& eventName, CallbackData* entry);
        std::mutex m_lock;
        ujoEventMgr_subscriberHandle_t m_handle = nullptr;
        ujoEventMgrDefs::UjoEventMgrVantorModuleIds m_moduleId;
        std::map<std::string, CallbackData> m_subscriptions;
        bool m_registered = false;
        bool m_subscribed = false;

        // Never destroyed (as sInstance and sMutex): a library thread may
        // let go of the last wrapper while the process exits.
        static std::map<ujoEventMgrDefs::UjoEventMgrVantorModuleIds, std::shared_ptr<EventMgrSubscriber>>&
            sEventMgrSubscribers;
        static std::mutex& sSubscriberMutex;
    };

    // A shared subscription to one (publisher, event); ends the subscription
    // when the last holder lets it go.
    class Subscription : public ObserverNotifier<VipcWrapperEventSubscriber> {
    public:
        Subscription(std::shared_ptr<VipcWrapper> wrapper, std::string publisher, std::string eventName);
        ~Subscription() override;
        void dispatch(const std::string& eventName, VipcPayload& payload);

    private:
        friend class VipcWrapper;
        std::shared_ptr<VipcWrapper> m_wrapper;
        std::string m_publisher;
        std::string m_eventName;
        bool m_subscribed = false;
    };

    static constexpr const char* PROBE_EVENT_NAME = "__probeEvent__";
    static constexpr const char* PROBE_REPLY_REQUEST_NAME = "__probeReply__";

    // ---- creation ----
    static std::shared_ptr<VipcWrapper> getInstance(const std::string& serviceName);
    static std::shared_ptr<VipcWrapper> getInstance(const std::string& moduleName, const std::string& serviceName);
    VipcWrapper(vipcDefs::VipcServiceUuids uuid, ujoEventMgrDefs::UjoEventMgrVantorModuleIds moduleId);
    VipcWrapper(const std::string& serviceName, ujoEventMgrDefs::UjoEventMgrVantorModuleIds moduleId);
    virtual ~VipcWrapper();
    VipcWrapper(const VipcWrapper&) = delete;
    VipcWrapper& operator=(const VipcWrapper&) = delete;

    // ---- service ----
    virtual bool initServer(int count);
    virtual void deInitServer();

    virtual bool registerPublishCompleteCallback(const std::string& eventName, PublishCompleteCallback callback,
                                                 void* userData);
    virtual bool deRegisterPublishCompleteCallback(const std::string& eventName);
    virtual bool registerServiceRequest(std::string name, ServiceRequestFunc handler, void* userData);
    virtual bool deRegisterServiceRequest(std::string name);
    virtual bool subscribe(const std::string& publisher, const std::string& eventName, EventCallback callback,
                           void* userData);
    virtual bool subscribe(const std::string& publisher, const std::string& eventName, EventCallback callback);
    virtual bool unsubscribe(const std::string& publisher, const std::string& eventName);
    virtual bool registerIntProperty(std::string name, IntGetter getter, IntSetter setter, void* userData);
    virtual bool registerStringProperty(std::string name, StringGetter getter, StringSetter setter, void* userData);
    virtual bool registerCharArrayProperty(std::string name, CharArrayGetter getter, CharArraySetter setter,
                                           void* userData);
    virtual bool deRegisterIntProperty(std::string name);
    virtual bool deRegisterStringProperty(std::string name);

    // ---- client ----
    virtual bool connectToService(vipcDefs::VipcServiceUuids uuid);
    virtual bool connectToService(const std::string& serviceName);
    virtual bool readIntProperty(vipcDefs::VipcServiceUuids uuid, const std::string& name, int& value);
    virtual bool readIntProperty(const std::string& serviceName, const std::string& name, int& value);
    virtual bool readStringProperty(vipcDefs::VipcServiceUuids uuid, const std::string& name, std::string& value,
                                    int maxLength);
    virtual bool readStringProperty(const std::string& serviceName, const std::string& name, std::string& value,
                                    int maxLength);
    virtual bool readCharArrayProperty(vipcDefs::VipcServiceUuids uuid, const std::string& name,
                                       std::vector<unsigned char>& value, int maxLength);
    virtual bool setIntProperty(vipcDefs::VipcServiceUuids uuid, const std::string& name, int value);
    virtual bool setIntProperty(const std::string& serviceName, const std::string& name, int value);
    virtual bool setStringProperty(vipcDefs::VipcServiceUuids uuid, const std::string& name, const std::string& value);
    virtual bool setStringProperty(const std::string& serviceName, const std::string& name, const std::string& value);
    virtual bool setCharArrayProperty(vipcDefs::VipcServiceUuids uuid, const std::string& name,
                                      const std::vector<unsigned char>& value);
    virtual bool sendEvent(VipcWrapperEvents id, const std::string& eventName, VipcPayload& payload);
    virtual bool sendRequest(vipcDefs::VipcServiceUuids uuid, const std::string& requestName, VipcPayload& payload);
    virtual bool sendRequest(const std::string& serviceName, const std::string& requestName, VipcPayload& payload);
    virtual bool sendRequestInternal(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                                     const std::string& requestName, VipcPayload& payload);

    // Typed request: the request name, then each argument (const char*,
    // std::string or int) as one parameter.
    template <typename... Args>
    bool sendRequestInternal(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                             const std::string& requestName, Args... args);
    // Typed event: the event name, then each argument as one parameter.
    template <typename... Args>
    bool sendEvent(VipcWrapperEvents id, const std::string& eventName, Args... args);

    std::shared_ptr<Subscription> subscribe(const std::string& publisher, const std::string& eventName,
                                            const std::shared_ptr<VipcWrapperEventSubscriber>& subscriber);

    bool sendProbeEvent(ujoEventMgrDefs::UjoEventMgrVantorModuleIds target);
    bool probeProperties(vipcDefs::VipcServiceUuids uuid, VipcPayload& payload);
    bool probeProperties(const std::string& serviceName, VipcPayload& payload);

    std::shared_ptr<Property<int>> registerProperty(const std::string& name, int initialValue,
                                                    const std::shared_ptr<PropertyValidator<int>>& validator);
    std::shared_ptr<Property<std::string>> registerProperty(
        const std::string& name, std::string initialValue,
        const std::shared_ptr<PropertyValidator<std::string>>& validator);

    // ---- connections ----
    bool connectIfNeededAndGetClientHdl(vipcDefs::VipcServiceUuids uuid, int& handle, const std::string& serviceName);
    bool getServiceHdl(vipcDefs::VipcServiceUuids uuid, int& handle, const std::string& serviceName);
    void disconnectFromService(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName);
    bool reconnectAndDoRpcSync(vipcDefs::VipcServiceUuids uuid, ujoVipc_rpcSyncParams_t& call,
                               const std::string& serviceName);

    // Frame-protocol client accessors: declared for the frame protocol, not
    // provided by this wrapper; they always fail.
    bool connectIfNeededAndGetClient(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                                     std::shared_ptr<::vantor::vipc::frameprotocol::Client>& client);
    bool connectIfNeededAndGetClientLocked(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                                           std::shared_ptr<::vantor::vipc::frameprotocol::Client>& client);
    bool reconnectToServiceIfNeeded(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                                    std::shared_ptr<::vantor::vipc::frameprotocol::Client>& client);

    // ---- dispatch of the served protocol ----
    static int serverListener(ujoVipc_parameter_t* parameter);
    int onServiceRequest(void* data, unsigned int* length);
    int onGetIntProperty(void* data, unsigned int* length);
    int onSetIntProperty(void* data, unsigned int* length);
    int onGetStringProperty(void* data, unsigned int* length);
    int onSetStringProperty(void* data, unsigned int* length);
    int onGetCharArrayProperty(void* data, unsigned int* length);
    int onSetCharArrayProperty(void* data, unsigned int* length);
    int onPropertyProbe(void* data, unsigned int* length);

    // Frame-protocol handlers and payload-only variants: declared for the
    // frame protocol, not provided by this wrapper.
    void getIntegerPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext> context, std::string data);
    void getStringPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext> context, std::string data);
    void getCharArrayPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext> context, std::string data);
    void setIntegerPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext> context, std::string data);
    void setStringPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext> context, std::string data);
    void setCharArrayPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext> context, std::string data);
    void probePropertyPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext> context, std::string data);
    void serviceRequestPRMethod(std::shared_ptr<::vantor::vipc::frameprotocol::CallContext> context, std::string data);
    int onServiceRequest(VipcPayload& payload);
    int onGetIntProperty(VipcPayload& payload, int& value);
    int onSetIntProperty(VipcPayload& payload);
    int onGetStringProperty(VipcPayload& payload, std::string& value);
    int onSetStringProperty(VipcPayload& payload);
    int onGetCharArrayProperty(VipcPayload& payload, std::string& value);
    int onSetCharArrayProperty(VipcPayload& payload);
    int onPropertyProbe(std::string& value);

    // ---- event-manager callbacks ----
    static void eventListener(ujoEventMgr_eventParams_s* params, void* userData);
    static void publishCompleteCallback(ujoEventMgr_eventParams_s* params, void* userData);

    // ---- utilities ----
    static int getAccessValue(bool readable, bool writable);
    static std::string stringJoin(const std::string& separator, const std::vector<std::string>& items);

    // The name this wrapper puts in front of its requests.
    std::string originName() const;
    // The name under which log lines name a target.
    static std::string targetName(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName);
    vipcDefs::VipcServiceUuids getServiceUuid() const { return m_serviceUuid; }
    const std::string& getServiceName() const { return m_serviceName; }
    ujoEventMgrDefs::UjoEventMgrVantorModuleIds getModuleId() const { return m_moduleId; }
    // Events of `eventName` published and not yet reported delivered.
    int wakeLockCount(const std::string& eventName);

private:
    void onHandleEvent(ujoEventMgrDefs::UjoEventMgrVantorModuleIds module, const std::string& eventName,
                       VipcPayload& payload);
    void onHandleProbe(int target, ujoEventMgrDefs::UjoEventMgrVantorModuleIds prober);
    void onPublishComplete(const std::string& eventName);
    bool sendProbeReply(vipcDefs::VipcServiceUuids uuid);
    bool probePropertiesInternal(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName, VipcPayload& payload);
    bool getServiceHdlLocked(vipcDefs::VipcServiceUuids uuid, int& handle, const std::string& serviceName);
    bool connectToServiceLocked(vipcDefs::VipcServiceUuids uuid, int& handle, const std::string& serviceName);
    bool connectToServiceInternal(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName);
    bool openConnection(vipcDefs::VipcServiceUuids uuid, int32_t& handle, const std::string& serviceName,
                        uint16_t& peerUuid);
    void storeConnectionLocked(vipcDefs::VipcServiceUuids uuid, int32_t handle, const std::string& serviceName,
                               uint16_t peerUuid);
    void onServerDown(uint16_t uuid);
    // One attempt that does not wait for the service to appear: the socket
    // IPC's asynchronous connect with the shortest limit, its result awaited.
    bool connectWithoutWaiting(vipcDefs::VipcServiceUuids uuid, int32_t& handle);
    void onConnectResult(void* attempt, int status);
    bool connectOutsideLock(vipcDefs::VipcServiceUuids uuid, int& handle, const std::string& serviceName,
                            bool reportExisting);
    bool readIntPropertyInternal(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                                 const std::string& name, int& value);
    bool readStringPropertyInternal(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                                    const std::string& name, std::string& value, int maxLength);
    bool setIntPropertyInternal(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                                const std::string& name, int value);
    bool setStringPropertyInternal(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                                   const std::string& name, const std::string& value);
    // What a running service holds, taken out under the main lock and
    // stopped with no wrapper lock held: its handlers take that lock.
    struct ServerState {
        ujoEventMgr_publisherHandle_t publisher = nullptr;
        int32_t server = 0;
    };
    ServerState takeServerStateLocked();
    static void stopServer(ServerState state);

    template <typename... Args>
    static bool encodeArgs(VipcPayload& payload, std::string& firstArg, bool& hasFirst, Args... args);

public:
    // Appends each text as a string parameter; `logged` keeps the first one
    // for the "vipc:evts" line. False when a text is null or does not fit.
    template <typename... Texts>
    static bool addStringParams(VipcPayload& payload, std::string& logged, Texts... texts) {
        bool ok = true;
        bool first = true;
        for (const char* text : {static_cast<const char*>(texts)...}) {
            ok = ok && text && payload.addStringParam(text);
            if (ok && first) logged = text;
            first = false;
        }
        return ok;
    }

private:
    static bool encodeOne(VipcPayload& payload, const char* value, std::string& text);
    static bool encodeOne(VipcPayload& payload, const std::string& value, std::string& text);
    static bool encodeOne(VipcPayload& payload, int value, std::string& text);
    static void countFailure(const char* counter, const char* reason);

    std::shared_ptr<PowerResourceWrapper> m_powerResource;
    std::string m_serviceName;
    vipcDefs::VipcServiceUuids m_serviceUuid;
    ujoEventMgrDefs::UjoEventMgrVantorModuleIds m_moduleId;
    std::mutex m_mainLock;
    std::mutex m_subscriptionLock;
    std::unordered_map<std::string, std::weak_ptr<Subscription>> m_subscriptions;
    bool m_initialised = false;
    int32_t m_serverHandle = 0;
    std::map<vipcDefs::VipcServiceUuids, int32_t> m_connectionsByUuid;
    // Services whose wait for them ran out, until one is reached again.
    std::set<vipcDefs::VipcServiceUuids> m_unreachable;
    // Connects without waiting, by attempt: (answered, status).
    std::mutex m_attemptLock;
    std::condition_variable m_attemptAnswered;
    std::map<uintptr_t, std::pair<bool, int>> m_attempts;
    uintptr_t m_nextAttempt = 1;
    std::map<vipcDefs::VipcServiceName, int32_t> m_connectionsByName;
    // The uuid the proxy gave each connection by name, and the name: the
    // socket IPC reports a named service going down under that uuid.
    std::map<vipcDefs::VipcServiceName, std::pair<uint16_t, std::string>> m_namedPeers;
    ujoEventMgr_publisherHandle_t m_publisherHandle = nullptr;
    std::map<std::string, Entry<ServiceRequestFunc>> m_serviceRequests;
    std::map<std::string, Entry<IntGetter>> m_intGetters;
    std::map<std::string, Entry<IntSetter>> m_intSetters;
    std::map<std::string, Entry<StringGetter>> m_stringGetters;
    std::map<std::string, Entry<StringSetter>> m_stringSetters;
    std::map<std::string, Entry<CharArrayGetter>> m_charArrayGetters;
    std::map<std::string, Entry<CharArraySetter>> m_charArraySetters;
    std::map<std::string, Entry<PublishCompleteCallback>> m_publishCompleteCallbacks;
    std::map<std::string, int> m_wakeLockCounts;

    static std::weak_ptr<VipcWrapper>& sInstance;
    static std::mutex& sMutex;
};

// A published property of the daemon's service: peers read it and, when a
// validator accepts, write it; a change can be published as an event.
template <typename T>
class VipcWrapper::Property {
    static_assert(std::is_same<T, int>::value || std::is_same<T, std::string>::value,
                  "properties hold an int or a string");

public:
    Property(std::weak_ptr<VipcWrapper> wrapper, std::string name, T value,
             std::weak_ptr<PropertyValidator<T>> validator)
        : m_wrapper(std::move(wrapper)),
          m_name(std::move(name)),
          m_value(std::move(value)),
          m_validator(std::move(validator)) {}

    virtual ~Property() {
        VANTORUTIL_LOG_AT(UJO_LOG_DEBUG, "VipcWrapper", "~Property", "Destroying Property %s", m_name.c_str());
        // A property whose registration was refused must not take away the
        // registration of the property that holds the name.
        if (m_registered) deRegisterProperty();
    }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    bool setValue(T value) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (value == m_value) {
            VANTORUTIL_LOG_AT(UJO_LOG_DEBUG, "VipcWrapper", "setValue", "%s, same value", m_name.c_str());
            return true;
        }
        auto wrapper = m_wrapper.lock();
        if (!wrapper) {
            VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "VipcWrapper", "setValue", "%s, VipcWrapper is null", m_name.c_str());
            return false;
        }
        m_value = value;
        if (!m_eventName.empty()) wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, m_eventName, m_value);
        return true;
    }

    bool setValueWithValidator(T value) {
        auto validator = m_validator.lock();
        if (!validator) {
            VANTORUTIL_LOG_AT(UJO_LOG_DEBUG, "VipcWrapper", "setValueWithValidator",
                              "%s, no validator, cannot set value", m_name.c_str());
            return false;
        }
        if (!validator->validate(m_name, value)) {
            VANTORUTIL_LOG_AT(UJO_LOG_DEBUG, "VipcWrapper", "setValueWithValidator",
                              "%s, validation failed, cannot set value", m_name.c_str());
            return false;
        }
        return setValue(std::move(value));
    }

    // Publishes every later change as an event of this name (empty: none).
    void setEventName(const std::string& eventName) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_eventName = eventName;
    }

    // Publishes every later change as the event named the property's name
    // followed by `suffix`.
    // Names the change event after the property and announces the current
    // value with it at once (a name already in force announces nothing).
    void enableOnChangeEvent(const std::string& suffix) {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::string eventName = m_name + suffix;
        if (eventName == m_eventName) return;
        m_eventName = eventName;
        auto wrapper = m_wrapper.lock();
        if (!wrapper) {
            VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "VipcWrapper", "enableOnChangeEvent", "%s, MipcWrapper is null",
                              m_name.c_str());
            return;
        }
        if (!m_eventName.empty()) wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, m_eventName, m_value);
    }

    T getValue() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_value;
    }
    const std::string& getName() const { return m_name; }
    void markRegistered() { m_registered = true; }

    // Handlers installed by registerProperty (user data: the property).
    static bool getHandler(T& out, void* property) {
        auto* self = static_cast<Property*>(property);
        std::lock_guard<std::mutex> lock(self->m_lock);
        out = self->m_value;
        return true;
    }
    static bool setHandler(T value, void* property) {
        return static_cast<Property*>(property)->setValueWithValidator(std::move(value));
    }

private:
    void deRegisterProperty() {
        auto wrapper = m_wrapper.lock();
        if (!wrapper) {
            VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "VipcWrapper", "deRegisterProperty",
                              "De-registering Property(%s) failed. Reason: VipcWrapper instance expired.",
                              m_name.c_str());
            return;
        }
        if (std::is_same<T, int>::value) {
            if (!wrapper->deRegisterIntProperty(m_name))
                VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "VipcWrapper", "deRegisterProperty",
                                  "Duplicate deRegisterProperty call for IntProperty");
        } else {
            if (!wrapper->deRegisterStringProperty(m_name))
                VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "VipcWrapper", "deRegisterProperty",
                                  "Duplicate deRegisterProperty call for StringProperty");
        }
    }

    std::mutex m_lock;
    std::weak_ptr<VipcWrapper> m_wrapper;
    std::string m_name;
    T m_value;
    std::weak_ptr<PropertyValidator<T>> m_validator;
    std::string m_eventName;
    bool m_registered = false;
};

inline bool VipcWrapper::encodeOne(VipcPayload& payload, const char* value, std::string& text) {
    text = value ? value : "";
    return payload.addStringParam(text);
}

inline bool VipcWrapper::encodeOne(VipcPayload& payload, const std::string& value, std::string& text) {
    text = value;
    return payload.addStringParam(value);
}

inline bool VipcWrapper::encodeOne(VipcPayload& payload, int value, std::string& text) {
    text = std::to_string(value);
    return payload.addIntParam(value);
}

template <typename... Args>
bool VipcWrapper::encodeArgs(VipcPayload& payload, std::string& firstArg, bool& hasFirst, Args... args) {
    bool ok = true;
    int index = 0;
    auto one = [&](auto&& value) {
        if (!ok) return;
        std::string text;
        ok = encodeOne(payload, value, text);
        if (index++ == 0) {
            firstArg = text;
            hasFirst = true;
        }
    };
    (void)one;
    (one(args), ...);
    return ok;
}

template <typename... Args>
bool VipcWrapper::sendRequestInternal(vipcDefs::VipcServiceUuids uuid, const std::string& serviceName,
                                      const std::string& requestName, Args... args) {
    VipcPayload payload("");
    std::string firstArg;
    bool hasFirst = false;
    if (!payload.addStringParam(requestName) || !encodeArgs(payload, firstArg, hasFirst, args...)) {
        countFailure("ERROR.VipcWrapperSendRequestFailed", "ErrorSerializingParams");
        return false;
    }
    const std::string target = targetName(uuid, serviceName);
    bool sent =
        serviceName.empty() ? sendRequest(uuid, requestName, payload) : sendRequest(serviceName, requestName, payload);
    if (!sent) {
        VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "VipcWrapper", "sendRequestInternal",
                          "vipc:evts:name=%s, target=%s: Request Failed", requestName.c_str(), target.c_str());
        return false;
    }
    if (hasFirst) {
        VANTORUTIL_LOG_AT(UJO_LOG_DEBUG, "VipcWrapper", "sendRequestInternal",
                          "vipc:evts:name=%s, target=%s, fparam=%s: Request sent", requestName.c_str(), target.c_str(),
                          firstArg.c_str());
    } else {
        VANTORUTIL_LOG_AT(UJO_LOG_INFO, "VipcWrapper", "sendRequestInternal",
                          "vipc:evts:name=%s, target=%s: Event sent", requestName.c_str(), target.c_str());
    }
    if (sendEvent(VIPC_WRAPPER_EVENT_TEST_UTILITY, requestName, payload)) {
        VANTORUTIL_LOG_AT(UJO_LOG_VERBOSE, "VipcWrapper", "sendRequestInternal",
                          "Sending Event %s to test utility successful", requestName.c_str());
    } else {
        countFailure("ERROR.VipcWrapperSendRequestSuccessEventFailed", nullptr);
    }
    return true;
}

template <typename... Args>
bool VipcWrapper::sendEvent(VipcWrapperEvents id, const std::string& eventName, Args... args) {
    VipcPayload payload("");
    std::string firstArg;
    bool hasFirst = false;
    if (!payload.addStringParam(eventName) || !encodeArgs(payload, firstArg, hasFirst, args...)) {
        countFailure("ERROR.VipcWrapperSendEventFailed", "ErrorSerializingParams");
        return false;
    }
    const std::string target = vipcDefs::serviceUuidToName(m_serviceUuid);
    bool sent = sendEvent(id, eventName, payload);
    if (!sent) {
        VANTORUTIL_LOG_AT(UJO_LOG_ERROR, "VipcWrapper", "sendEvent", "vipc:evts:name=%s, target=%s: Request Failed",
                          eventName.c_str(), target.c_str());
    } else if (hasFirst) {
        VANTORUTIL_LOG_AT(UJO_LOG_DEBUG, "VipcWrapper", "sendEvent",
                          "vipc:evts:name=%s, target=%s, fparam=%s: Request sent", eventName.c_str(), target.c_str(),
                          firstArg.c_str());
    } else {
        VANTORUTIL_LOG_AT(UJO_LOG_INFO, "VipcWrapper", "sendEvent", "vipc:evts:name=%s, target=%s: Event sent",
                          eventName.c_str(), target.c_str());
    }
    return sent;
}

}  // namespace util
}  // namespace corvane

#endif
