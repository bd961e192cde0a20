#include "traitkit/AESEventStore.h"

#include <algorithm>
#include <cctype>

#include "hearthbase/JSONUtil.h"
#include "hearthbase/MipcWrapper.h"
#include "hearthbase/StringUtils.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("AESEventStore");

constexpr int STATUS_OK = 0;
constexpr int STATUS_NO_SUCH_PROPERTY = 8;
constexpr char KEY_SEPARATOR = ' ';

// A string property of the voice client; the status of the read.
int readText(MipcWrapper& ipc, const std::string& property, std::string& value) {
    char* text = nullptr;
    const int status = ipc.readStringProperty(AESEventStore::kVantorService, property.c_str(), &text);
    if (status == STATUS_OK && text != nullptr) {
        value = text;
    }
    if (text != nullptr) {
        ipc.freeString(&text);
    }
    return status;
}

// The keys of a published list; runs of spaces give no empty keys.
std::vector<std::string> keysOf(const std::string& list) {
    std::vector<std::string> keys;
    for (auto& key : StringUtils::split(list, KEY_SEPARATOR)) {
        if (!key.empty()) {
            keys.push_back(std::move(key));
        }
    }
    return keys;
}

// Deep JSON equality: members in any order, numbers as doubles when either
// is one.
bool sameJson(const JsonValue& left, const JsonValue& right) {
    if (left.IsNumber() && right.IsNumber()) {
        if (left.IsDouble() || right.IsDouble()) {
            return left.GetDouble() == right.GetDouble();
        }
        return left.IsInt64() && right.IsInt64() ? left.GetInt64() == right.GetInt64()
                                                 : left.IsUint64() && right.IsUint64() &&
                                                       left.GetUint64() == right.GetUint64();
    }
    if (left.GetType() != right.GetType()) {
        return false;
    }
    if (left.IsString()) {
        return left.GetStringLength() == right.GetStringLength() &&
               std::equal(left.GetString(), left.GetString() + left.GetStringLength(), right.GetString());
    }
    if (left.IsArray()) {
        if (left.Size() != right.Size()) {
            return false;
        }
        for (rapidjson::SizeType index = 0; index < left.Size(); ++index) {
            if (!sameJson(left[index], right[index])) {
                return false;
            }
        }
        return true;
    }
    if (left.IsObject()) {
        if (left.MemberCount() != right.MemberCount()) {
            return false;
        }
        for (const auto& member : left.GetObject()) {
            const auto found = right.FindMember(member.name);
            if (found == right.MemberEnd() || !sameJson(member.value, found->value)) {
                return false;
            }
        }
        return true;
    }
    return true;  // true, false, null
}

}  // namespace

AESConfigValue::AESConfigValue(bool overallMode, bool cloudVerificationMode, std::string profile)
        : supportsOverallMode(overallMode),
          supportsCloudVerificationMode(cloudVerificationMode),
          detectionDescriptionProfile(std::move(profile)) {}

std::unique_ptr<JsonDocument> AESConfigValue::getJsonObject() const {
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    document->AddMember("supportsOverallMode", supportsOverallMode, allocator);
    document->AddMember("supportsCloudVerificationMode", supportsCloudVerificationMode, allocator);
    if (!detectionDescriptionProfile.empty()) {
        document->AddMember("detectionDescriptionProfile", jsonString(detectionDescriptionProfile, allocator),
                            allocator);
    }
    return document;
}

AESConfig::AESConfig(Values values) : mValues(std::move(values)) {}

std::unique_ptr<JsonDocument> AESConfig::getJsonObject() const {
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    for (const auto& entry : mValues) {
        JsonValue value(*entry.second.getJsonObject(), allocator);
        document->AddMember(jsonString(entry.first.key, allocator), value, allocator);
    }
    return document;
}

bool AESConfig::compare(const std::shared_ptr<JsonValue>& configuration) const {
    if (!configuration) {
        return mValues.empty();
    }
    return sameJson(*getJsonObject(), *configuration);
}

IAESEventStoreCallback::~IAESEventStoreCallback() = default;
IAESEventFinalizeCallback::~IAESEventFinalizeCallback() = default;

AESEvent AESEventStore::createEventByType(const std::string& type) {
    const std::string key = getEventKeyFromEventType(type);
    return AESEvent{type, key, key + kStateAttributeSuffix, ""};
}

AESEvent AESEventStore::createEventByKey(const std::string& key, const std::string& profile) {
    return AESEvent{getEventTypeFromEventKey(key), key, key + kStateAttributeSuffix, profile};
}

std::string AESEventStore::getEventKeyFromEventType(const std::string& type) {
    std::string key;
    for (size_t index = 0; index < type.size(); ++index) {
        const unsigned char character = type[index];
        if (character == '_' && index + 1 < type.size()) {
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(type[++index])));
            continue;
        }
        key += static_cast<char>(std::tolower(character));
    }
    return key;
}

std::string AESEventStore::getEventTypeFromEventKey(const std::string& key) {
    std::string type;
    for (size_t index = 0; index < key.size(); ++index) {
        const unsigned char character = key[index];
        const bool upper = std::isupper(character) != 0;
        const bool digitStartingRun =
            std::isdigit(character) != 0 && std::isdigit(static_cast<unsigned char>(key[index - (index > 0)])) == 0;
        if (index > 0 && (upper || digitStartingRun)) {
            type += '_';
        }
        type += static_cast<char>(std::toupper(character));
    }
    return type;
}

std::string AESEventStore::toString(const AESEventSet& events) {
    std::string text;
    for (const auto& event : events) {
        text += (text.empty() ? "" : ",") + event.key;
    }
    return text;
}

void AESEventStore::aedEventListChangedHandler(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void*) {
    const char* list = nullptr;
    const int status = MipcWrapper::GetStringParam(event, &list);
    if (status != STATUS_OK || list == nullptr) {
        LOGGER.e("%s:reason=ErrorRetrievingAEDEventList, status=%d", __func__, status);
        return;
    }
    LOGGER.d("%s:event=NewEventList, eventList=%s", __func__, list);
    getInstance().setSupportedEventKeys(keysOf(list));
}

AESEventStore& AESEventStore::getInstance() {
    // Never destroyed: the IPC's thread may still call it while the process
    // exits.
    static AESEventStore* store = new AESEventStore();
    return *store;
}

std::shared_ptr<MipcWrapper> AESEventStore::storedIpc() {
    std::lock_guard<std::mutex> lock(mIpcLock);
    return mIpc;
}

void AESEventStore::startListeningToSupportedEventChangeEvents(std::shared_ptr<MipcWrapper> ipc) {
    std::lock_guard<std::mutex> refresh(mRefreshLock);
    std::shared_ptr<MipcWrapper> handle;
    {
        std::lock_guard<std::mutex> lock(mIpcLock);
        if (!mIpc) {
            mIpc = std::move(ipc);
        }
        handle = mIpc;
    }
    if (!handle) {
        LOGGER.d("%s:cannotRefreshSupportEvents, reason=NullMipcHandle", __func__);
        return;
    }
    const std::pair<const char*, const char*> sources[] = {{kVantorService, kSupportedTypesChangedEvent},
                                                           {kUtilityService, kSetEventListEvent}};
    for (const auto& source : sources) {
        const int status = handle->subscribe(source.first, source.second, aedEventListChangedHandler, nullptr);
        if (status != STATUS_OK) {
            LOGGER.e("%s:reason=failedToSubscribeToAEDEvents, event=%s, errCode=%d", __func__, source.second, status);
        }
    }
}

void AESEventStore::refreshSupportedEventTypes(const std::shared_ptr<MipcWrapper>& ipc) {
    std::lock_guard<std::mutex> refresh(mRefreshLock);
    if (!ipc) {
        LOGGER.d("%s:cannotRefreshSupportEvents, reason=NullMipcHandle", __func__);
        return;
    }
    std::lock_guard<std::mutex> set(mSetLock);
    std::string list;
    const int status = readText(*ipc, kSupportedTypesProperty, list);
    if (status != STATUS_OK) {
        LOGGER.e("%s:reason=FailedToRetrieveSupportedAEDEvents, errCode=%d", __func__, status);
        list.clear();
    }
    setSupportedEventKeysLocked(keysOf(list));
}

void AESEventStore::setSupportedEventKeys(const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> set(mSetLock);
    setSupportedEventKeysLocked(keys);
}

bool AESEventStore::listChanged(const std::vector<std::string>& keys) const {
    if (keys.size() != mSupportedEvents.size()) {
        return true;
    }
    const auto ipc = const_cast<AESEventStore*>(this)->storedIpc();
    for (const auto& key : keys) {
        const auto held = mSupportedEvents.find(createEventByKey(key, ""));
        if (held == mSupportedEvents.end()) {
            return true;
        }
        std::string profile;
        if (ipc && readText(*ipc, kProfilePropertyPrefix + key, profile) == STATUS_OK &&
            profile != held->detectionDescriptionProfile) {
            return true;
        }
    }
    return false;
}

void AESEventStore::setSupportedEventKeysLocked(const std::vector<std::string>& keys) {
    if (keys.empty()) {
        LOGGER.i("%s:event=SupportedEventsUpdate, action=DroppingUpdate, reason=EmptyList", __func__);
        return;
    }
    if (!listChanged(keys)) {
        LOGGER.i("%s:event=SupportedEventsUpdate, action=DroppingUpdate, reason=NoChange", __func__);
        return;
    }
    const auto ipc = storedIpc();
    mSupportedEvents.clear();
    for (const auto& key : keys) {
        std::string profile;
        const std::string property = kProfilePropertyPrefix + key;
        const int status = ipc ? readText(*ipc, property, profile) : STATUS_NO_SUCH_PROPERTY;
        if (status == STATUS_OK) {
            LOGGER.i("%s:event=FoundDDP, property=%s, value=%s", __func__, property.c_str(), profile.c_str());
        } else if (status != STATUS_NO_SUCH_PROPERTY) {
            LOGGER.e("%s:reason=FailedToReadAEDTypeDDP, property=%s, errCode=%d", __func__, property.c_str(), status);
            profile.clear();
        }
        mSupportedEvents.insert(createEventByKey(key, profile));
    }
    mSupportedAttributes = {kOverallModeAttribute, kDetectionModesAttribute};
    for (const auto& event : mSupportedEvents) {
        mSupportedAttributes.push_back(event.stateAttribute);
    }
    std::lock_guard<std::mutex> callbacks(mCallbackLock);
    for (const auto& entry : mCallbacks) {
        if (const auto listener = entry.second.lock()) {
            listener->onAESEventsUpdate(mSupportedEvents);
        }
    }
    if (const auto finalizer = mFinalizer.lock()) {
        finalizer->onAESEventsFinalize();
    }
}

void AESEventStore::refreshIfEmpty() {
    bool empty = false;
    {
        std::lock_guard<std::mutex> set(mSetLock);
        empty = mSupportedEvents.empty();
    }
    if (empty) {
        refreshSupportedEventTypes(storedIpc());
    }
}

bool AESEventStore::isReady() { return !getSupportedEvents().empty(); }

AESEventSet AESEventStore::getSupportedEvents() {
    refreshIfEmpty();
    std::lock_guard<std::mutex> set(mSetLock);
    return mSupportedEvents;
}

AESEventSet AESEventStore::getSupportedEvents(const std::unordered_set<std::string>& attributeNames) {
    refreshIfEmpty();
    std::lock_guard<std::mutex> set(mSetLock);
    AESEventSet events;
    for (const auto& event : mSupportedEvents) {
        if (attributeNames.count(event.stateAttribute) != 0) {
            events.insert(event);
        }
    }
    return events;
}

bool AESEventStore::isSupportedEvent(const AESEvent& event) {
    std::lock_guard<std::mutex> set(mSetLock);
    return mSupportedEvents.count(event) != 0;
}

std::vector<std::string> AESEventStore::getSupportedAttributes() {
    refreshIfEmpty();
    std::lock_guard<std::mutex> set(mSetLock);
    auto attributes = mSupportedAttributes;
    std::sort(attributes.begin(), attributes.end());
    return attributes;
}

AESConfig AESEventStore::getConfiguration() {
    AESConfig::Values values;
    for (const auto& event : getSupportedEvents()) {
        values.emplace(event, AESConfigValue(true, true, event.detectionDescriptionProfile));
    }
    return AESConfig(std::move(values));
}

void AESEventStore::registerCallback(const std::string& name, const std::weak_ptr<IAESEventStoreCallback>& listener) {
    if (listener.expired()) {
        LOGGER.e("%s:event=FailedToRegisterCallback, reason=ExpiredCallback", __func__);
        return;
    }
    {
        std::lock_guard<std::mutex> callbacks(mCallbackLock);
        mCallbacks[name] = listener;
    }
    std::unique_lock<std::mutex> set(mSetLock);
    if (mSupportedEvents.empty()) {
        set.unlock();
        refreshSupportedEventTypes(storedIpc());
        return;
    }
    if (const auto alive = listener.lock()) {
        alive->onAESEventsUpdate(mSupportedEvents);
    }
}

void AESEventStore::unregisterCallback(const std::string& name) {
    std::lock_guard<std::mutex> callbacks(mCallbackLock);
    mCallbacks.erase(name);
}

void AESEventStore::setFinalizer(const std::weak_ptr<IAESEventFinalizeCallback>& finalizer) {
    if (finalizer.expired()) {
        LOGGER.e("%s:event=FailedToRegisterCallback, reason=ExpiredCallback", __func__);
        return;
    }
    std::lock_guard<std::mutex> callbacks(mCallbackLock);
    mFinalizer = finalizer;
}

}  // namespace smarthome
