/* The process-wide record of the acoustic events the speaker's detector
 * supports, learnt over the property/event IPC from the voice client
 * ("AEDSupportedTypes", "AEDSupportedTypesChanged", and each event's
 * detection description profile "AEDTypeDDP_<key>"), with the event
 * identity, the sensor attributes derived from the events, the advertised
 * configuration, and listeners told when the list changes. */
#ifndef TRAITKIT_AES_EVENT_STORE_H
#define TRAITKIT_AES_EVENT_STORE_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "traitkit_export.h"

struct MipcHandleStruct;
struct MipcEventHandleStruct;

namespace smarthome {

class MipcWrapper;

// One acoustic event; events are the same when their keys are.
struct TRAITKIT_EXPORT AESEvent {
    std::string type;                         // ABC_DEF
    std::string key;                          // abcDef
    std::string stateAttribute;               // abcDefDetectionState
    std::string detectionDescriptionProfile;  // as the detector publishes it

    bool operator==(const AESEvent& other) const { return key == other.key; }
    bool operator!=(const AESEvent& other) const { return !(*this == other); }
};

struct TRAITKIT_EXPORT AESEventHash {
    size_t operator()(const AESEvent& event) const { return std::hash<std::string>()(event.key); }
};

using AESEventSet = std::unordered_set<AESEvent, AESEventHash>;

// What the capability advertises for one event.
class TRAITKIT_EXPORT AESConfigValue {
public:
    AESConfigValue(bool supportsOverallMode, bool supportsCloudVerificationMode,
                   std::string detectionDescriptionProfile);

    // The two flags, and the profile when there is one.
    std::unique_ptr<JsonDocument> getJsonObject() const;

    bool supportsOverallMode;
    bool supportsCloudVerificationMode;
    std::string detectionDescriptionProfile;
};

// The configuration of every event, keyed by event.
class TRAITKIT_EXPORT AESConfig {
public:
    using Values = std::unordered_map<AESEvent, AESConfigValue, AESEventHash>;

    explicit AESConfig(Values values);

    // {"<key>": <value>, ...}
    std::unique_ptr<JsonDocument> getJsonObject() const;
    // Whether `configuration` describes this configuration (members in any
    // order); an empty pointer describes an empty one.
    bool compare(const std::shared_ptr<JsonValue>& configuration) const;

    const Values& values() const { return mValues; }

private:
    Values mValues;
};

class TRAITKIT_EXPORT IAESEventStoreCallback {
public:
    virtual ~IAESEventStoreCallback();
    virtual void onAESEventsUpdate(const AESEventSet& supportedEvents) = 0;
};

class TRAITKIT_EXPORT IAESEventFinalizeCallback {
public:
    virtual ~IAESEventFinalizeCallback();
    virtual void onAESEventsFinalize() = 0;
};

class TRAITKIT_EXPORT AESEventStore {
public:
    static constexpr const char* kVantorService = "com.corvane.vantor";
    static constexpr const char* kUtilityService = "com.corvane.smarthome.utility";
    static constexpr const char* kSupportedTypesProperty = "AEDSupportedTypes";
    static constexpr const char* kSupportedTypesChangedEvent = "AEDSupportedTypesChanged";
    static constexpr const char* kSetEventListEvent = "SetAEDEventList";
    static constexpr const char* kProfilePropertyPrefix = "AEDTypeDDP_";
    static constexpr const char* kStateAttributeSuffix = "DetectionState";
    static constexpr const char* kOverallModeAttribute = "overallMode";
    static constexpr const char* kDetectionModesAttribute = "detectionModes";

    static AESEvent createEventByType(const std::string& type);
    static AESEvent createEventByKey(const std::string& key, const std::string& profile);
    static std::string getEventKeyFromEventType(const std::string& type);
    static std::string getEventTypeFromEventKey(const std::string& key);
    // The keys joined by ",".
    static std::string toString(const AESEventSet& events);
    // The IPC's event callback: a new list of keys for the store.
    static void aedEventListChangedHandler(MipcHandleStruct* handle, const char* name, MipcEventHandleStruct* event,
                                           void* data);

    // Created on first use; lives until the process exits.
    static AESEventStore& getInstance();

    // Subscribes to the list's changes (the first handle given is kept).
    void startListeningToSupportedEventChangeEvents(std::shared_ptr<MipcWrapper> ipc);
    // Reads the list through the store's handle and applies it.
    void refreshSupportedEventTypes(const std::shared_ptr<MipcWrapper>& ipc);
    void setSupportedEventKeys(const std::vector<std::string>& keys);

    // Each asks the detector first while no event is known.
    bool isReady();
    AESEventSet getSupportedEvents();
    // The supported events whose state attribute is one of `attributeNames`.
    AESEventSet getSupportedEvents(const std::unordered_set<std::string>& attributeNames);
    bool isSupportedEvent(const AESEvent& event);
    // Sorted in byte order.
    std::vector<std::string> getSupportedAttributes();
    AESConfig getConfiguration();

    // Listeners are held weakly; each is told of the current list at once
    // when there is one.
    void registerCallback(const std::string& name, const std::weak_ptr<IAESEventStoreCallback>& listener);
    void unregisterCallback(const std::string& name);
    void setFinalizer(const std::weak_ptr<IAESEventFinalizeCallback>& finalizer);

private:
    AESEventStore() = default;
    // With setLock held.
    void setSupportedEventKeysLocked(const std::vector<std::string>& keys);
    bool listChanged(const std::vector<std::string>& keys) const;
    void refreshIfEmpty();
    std::shared_ptr<MipcWrapper> storedIpc();

    AESEventSet mSupportedEvents;
    std::vector<std::string> mSupportedAttributes;
    std::mutex mSetLock;
    std::mutex mRefreshLock;
    // Read by the IPC's callback thread too: its own lock, taken last.
    std::mutex mIpcLock;
    std::shared_ptr<MipcWrapper> mIpc;
    std::mutex mCallbackLock;
    std::unordered_map<std::string, std::weak_ptr<IAESEventStoreCallback>> mCallbacks;
    std::weak_ptr<IAESEventFinalizeCallback> mFinalizer;
};

}  // namespace smarthome

#endif
