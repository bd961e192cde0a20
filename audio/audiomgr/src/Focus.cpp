// Audio focus: sessions, their listeners and stream handlers, the stack
// observer, and the focus events of this process.
#include "AudioManagerMipc.h"
#include "Log.h"

#include <algorithm>
#include <cstdio>

namespace calvex {
namespace audio {
namespace framework {

namespace {
constexpr const char *kAudiod = "com.zephan.audiod";
constexpr int kStatusInvalidArgument = 12;
constexpr int kStatusNotAllowed = 13;
constexpr int kStatusNotInitialised = 257;
constexpr int kStatusFocusDelayed = 532;
constexpr size_t kListenerTextSize = 32;
constexpr size_t kRequestTextSize = 64;
constexpr uint32_t kMaxContentType = 4;
constexpr uint32_t kFirstSpecialUsage = 1024, kLastSpecialUsage = 1026;

enum FocusEvent { kGained = 0, kReleased = 1, kDucked = 3, kPaused = 4, kStopped = 5 };

int32_t mapFocusStatus(int status) {
    switch (status) {
    case 0: return 0;
    case kStatusInvalidArgument: return kAudioInvalid;
    case kStatusNotAllowed: return kAudioUnsupported;
    case kStatusNotInitialised: return kAudioNoDevice;
    case kStatusFocusDelayed: return 2;
    default: return 1;
    }
}

bool validAttributes(const AudioFocusAttributes &a) {
    const auto usage = static_cast<uint32_t>(a.getUsage());
    return static_cast<uint32_t>(a.getLifeSpan()) <= 2 && static_cast<uint32_t>(a.getRequest()) <= 1 &&
           static_cast<uint32_t>(a.getFlag()) <= 3 && static_cast<uint32_t>(a.getContentType()) <= kMaxContentType &&
           (usage <= CORVANE_AUDIO_USAGE_MAX_STATISTICS || (usage >= kFirstSpecialUsage && usage <= kLastSpecialUsage));
}
}  // namespace

std::string AudioManagerMipc::focusEventName() const { return "AUDIO_FOCUS_EVENT_CB" + std::to_string(pid); }
std::string AudioManagerMipc::stackEventName() const { return "AUDIO_FOCUS_STACK_EVENT_CB" + std::to_string(pid); }

int32_t AudioManagerMipc::allocateAudioFocusSessionId(uint32_t &id) {
    id = 0;
    if (mipcHandle == nullptr) {
        AM_LOG(4, __func__, "%s(): Error to allocate audio focus session ID, reason: no valid MIPC handle");
        return kAudioNoDevice;
    }
    int value = 0;
    const int status = getInt("AUDIO_FOCUS_ALLOCATE_SESSION_ID", &value);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): Error to allocate audio focus session ID, reason: status = %d", status);
        return kAudioUnsupported;
    }
    id = static_cast<uint32_t>(value);
    return 0;
}

int32_t AudioManagerMipc::recycleAudioFocusSessionId(uint32_t id) {
    if (mipcHandle == nullptr) {
        AM_LOG(4, __func__, "%s(): Error to recycle audio focus session ID, reason: no valid MIPC handle");
        return kAudioNoDevice;
    }
    const int status = setInt("AUDIO_FOCUS_RECYCLE_SESSION_ID", static_cast<int>(id));
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): Error to recycle audio focus session ID, reason: status = %d", status);
        return kAudioUnsupported;
    }
    return 0;
}

int32_t AudioManagerMipc::registerAudioFocusListener(uint32_t id, AudioFocusListener *listener) {
    if (listener == nullptr || listener->groupId < 0) return kAudioInvalid;
    std::unique_lock<std::mutex> lock(listenerLock);
    focusListeners[id] = listener;
    if (mipcHandle == nullptr) {
        AM_LOG(4, __func__, "%s(): Error to register Audio Focus listener, reason: no valid MIPC handle");
        focusListeners.erase(id);
        return kAudioNoDevice;
    }
    if (!focusEventSubscribed) {
        focusEventSubscribed = true;
        const int status = MipcSubscribeExt(mipcHandle, kAudiod, focusEventName().c_str(), mipcEvtCallback, this);
        if (status != 0) {
            AM_LOG(4, __func__, "%s(): Error to register event receiver, reason: status = %d", status);
            focusEventSubscribed = false;
            return kAudioNoDevice;
        }
    }
    lock.unlock();
    char text[kListenerTextSize];
    std::snprintf(text, sizeof text, "%d:%d:%u", pid, listener->groupId, id);
    const int status = setText("AUDIO_FOCUS_REGISTER_LISTENER", text);
    if (status == 0) return 0;
    AM_LOG(4, __func__, "%s(): Error to register Audio Focus listener, reason: status = %d", status);
    lock.lock();
    MipcUnsubscribeExt(mipcHandle, kAudiod, focusEventName().c_str(), nullptr);
    focusEventSubscribed = false;
    return mapFocusStatus(status);
}

int32_t AudioManagerMipc::unregisterAudioFocusListener(uint32_t id, AudioFocusListener *listener) {
    {
        std::lock_guard<std::mutex> lock(listenerLock);
        const auto entry = focusListeners.find(id);
        if (entry == focusListeners.end()) {
            AM_LOG(3, __func__, "%s(), listener is not registered yet");
            return kAudioInvalid;
        }
        if (entry->second != listener) {
            AM_LOG(3, __func__, "%s(), listener is not the same with previous one");
            return kAudioInvalid;
        }
        focusListeners.erase(entry);
    }
    if (mipcHandle == nullptr) {
        AM_LOG(4, __func__, "%s(): Error to unregister Audio Focus listener, reason: no valid MIPC handle");
        return kAudioNoDevice;
    }
    char text[kListenerTextSize];
    std::snprintf(text, sizeof text, "%d:%u", pid, id);
    int status = setText("AUDIO_FOCUS_UNREGISTER_LISTENER", text);
    if (status != 0) {
        status = setInt("AUDIO_FOCUS_UNREGISTER_LISTENER", pid);
        if (status != 0) AM_LOG(4, __func__, "%s(): Error to unregister Audio Focus listener, reason: status = %d", status);
    }
    std::lock_guard<std::mutex> lock(listenerLock);
    if (focusListeners.empty()) {
        if (focusEventSubscribed) {
            MipcUnsubscribeExt(mipcHandle, kAudiod, focusEventName().c_str(), nullptr);
            focusEventSubscribed = false;
        } else {
            AM_LOG(3, __func__, "%s(): Audio focus event callback was not subscribed before");
        }
    }
    return mapFocusStatus(status);
}

int32_t AudioManagerMipc::requestAudioFocus(uint32_t id, const AudioFocusAttributes &a) {
    if (!validAttributes(a)) return kAudioInvalid;
    if (mipcHandle == nullptr) {
        AM_LOG(4, __func__, "%s(): Error to request Audio Focus, reason: no valid MIPC handle");
        return kAudioNoDevice;
    }
    char text[kRequestTextSize];
    std::snprintf(text, sizeof text, "%d:%u:%d:%d:%d:%d:%d", pid, id, a.getLifeSpan(), a.getRequest(), a.getFlag(),
                  a.getContentType(), a.getUsage());
    const int status = setText("AUDIO_FOCUS_REQUEST", text);
    if (status == 0) return 0;
    if (status == kStatusFocusDelayed) return 2;
    AM_LOG(4, __func__, "%s(): Error to request Audio Focus, reason: status = %d", mapFocusStatus(status));
    return mapFocusStatus(status);
}

int32_t AudioManagerMipc::releaseAudioFocus(uint32_t id) {
    if (mipcHandle == nullptr) {
        AM_LOG(4, __func__, "%s(): Error to release Audio Focus, reason: no valid MIPC handle");
        return kAudioNoDevice;
    }
    char text[kListenerTextSize];
    std::snprintf(text, sizeof text, "%d:%u", pid, id);
    const int status = setText("AUDIO_FOCUS_RELEASE", text);
    if (status == 0) return 0;
    AM_LOG(4, __func__, "%s(): Error to release Audio Focus, reason: status = %d", mapFocusStatus(status));
    return mapFocusStatus(status);
}

int32_t AudioManagerMipc::registerAudioFocusStackObserver(AudioFocusStackObserver *observer) {
    std::lock_guard<std::mutex> lock(observerLock);
    if (observer == nullptr) return kAudioInvalid;
    if (stackObserver != nullptr) {
        stackObserver = observer;  // the subscription stays
        return 0;
    }
    if (mipcHandle == nullptr) {
        AM_LOG(4, __func__, "%s(): Error to register Audio Focus stack observer, reason: no valid MIPC handle");
        return kAudioNoDevice;
    }
    int status = MipcSubscribeExt(mipcHandle, kAudiod, stackEventName().c_str(), mipcEvtCallback, this);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): Error to register event receiver, reason: status = %d", status);
        return mapFocusStatus(status);
    }
    status = setInt("AUDIO_FOCUS_STACK_REGISTER_OBSERVER", pid);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): Error to register Audio Focus stack observer reason: status = %d", status);
        MipcUnsubscribeExt(mipcHandle, kAudiod, stackEventName().c_str(), nullptr);
        return mapFocusStatus(status);
    }
    stackObserver = observer;
    return 0;
}

int32_t AudioManagerMipc::unregisterAudioFocusStackObserver(AudioFocusStackObserver *observer) {
    std::lock_guard<std::mutex> lock(observerLock);
    if (observer == nullptr || observer != stackObserver) return kAudioInvalid;
    if (mipcHandle == nullptr) {
        AM_LOG(4, __func__, "%s(): Error to unregister audio focus stack observer, reason: no valid MIPC handle");
        return kAudioNoDevice;
    }
    const int status = setInt("AUDIO_FOCUS_STACK_UNREGISTER_OBSERVER", pid);
    if (status != 0) {
        AM_LOG(4, __func__, "%s(): Error to unregister Audio Focus stack observer, reason: status = %d", status);
    }
    MipcUnsubscribeExt(mipcHandle, kAudiod, stackEventName().c_str(), nullptr);
    stackObserver = nullptr;
    return mapFocusStatus(status);
}

void AudioManagerMipc::mipcEvtCallback(MipcHandleStruct *, const char *name, MipcEventHandleStruct *event,
                                       void *context) {
    auto *self = static_cast<AudioManagerMipc *>(context);
    if (self == nullptr) {
        AM_LOG(4, __func__, "%s(): Error to handle mipc callback, reason:no valid context");
        return;
    }
    const std::string eventName = name != nullptr ? name : "";
    int first = 0, second = 0;
    if (eventName == self->focusEventName()) {
        if (MipcGetIntParam(event, &first) != 0) {
            AM_LOG(4, __func__, "%s(): Error to handle mipc callback, reason:invalidFocusSessionId, ID=%d", first);
            return;
        }
        if (MipcGetIntParam(event, &second) != 0) {
            AM_LOG(4, __func__, "%s(): Error to handle mipc callback, reason:invalidFocusEvent, event=%d", second);
            return;
        }
        self->notifyAudioFocusChanged(static_cast<uint32_t>(first), second);
    } else if (eventName == self->stackEventName()) {
        int status = MipcGetIntParam(event, &first);
        if (status != 0) {
            AM_LOG(4, __func__, "%s(): Error to handle mipc callback, reason:invalidGroupId, status=%d", status);
            return;
        }
        if ((status = MipcGetIntParam(event, &second)) != 0) {
            AM_LOG(4, __func__, "%s(): Error to handle mipc callback, reason:invalidFocusEvent, status=%d", status);
            return;
        }
        self->notifyAudioFocusStackChanged(first, second);
    } else {
        AM_LOG(3, __func__, "%s(): Error to handle mipc callback, reason: unrecognized event:%s", eventName.c_str());
    }
}

void AudioManagerMipc::notifyAudioFocusChanged(uint32_t id, int32_t event) {
    std::lock_guard<std::mutex> lock(listenerLock);
    const auto entry = focusListeners.find(id);
    if (entry == focusListeners.end()) {
        AM_LOG(3, __func__, "%s(), no matched audio focus listener for session ID %d", id);
        return;
    }
    AudioFocusListener *listener = entry->second;
    switch (event) {
    case kGained:
        onAudioFocusResumed(id);
        listener->onAudioFocusGained(id);
        break;
    case kReleased:
        listener->onAudioFocusReleased(id);
        break;
    case kDucked:
        listener->onAudioFocusDucked(id);
        break;
    case kPaused:
        onAudioFocusPaused(id);
        listener->onAudioFocusPaused(id);
        break;
    case kStopped:
        onAudioFocusStopped(id);
        listener->onAudioFocusStopped(id);
        break;
    default:
        AM_LOG(4, __func__, "%s(): Invalid audio focus event %d", event);
    }
}

void AudioManagerMipc::notifyAudioFocusStackChanged(int32_t groupId, int32_t event) {
    std::lock_guard<std::mutex> lock(observerLock);
    if (stackObserver != nullptr) stackObserver->onAudioFocusStackChanged(groupId, event);
}

// ---- stream handlers (the base) ----

int32_t AudioManagerBase::registerStreamHandler(uint32_t id, IAudioStreamHandler *handler) {
    if (handler == nullptr) return kAudioInvalid;
    std::lock_guard<std::mutex> lock(streamHandlerLock);
    auto &list = streamHandlers[id];
    if (std::find(list.begin(), list.end(), handler) == list.end()) list.push_back(handler);
    return 0;
}

int32_t AudioManagerBase::unregisterStreamHandler(uint32_t id, IAudioStreamHandler *handler) {
    if (handler == nullptr) return kAudioInvalid;
    std::lock_guard<std::mutex> lock(streamHandlerLock);
    const auto entry = streamHandlers.find(id);
    if (entry == streamHandlers.end()) {
        AM_BASE_LOG(3, __func__, "%s(), no handler with focusSessionId %d is registered before", id);
        return kAudioInvalid;
    }
    const auto at = std::find(entry->second.begin(), entry->second.end(), handler);
    if (at == entry->second.end()) {
        AM_BASE_LOG(3, __func__, "%s(), stream handler is not registered before");
        return kAudioInvalid;
    }
    entry->second.erase(at);
    return 0;
}

namespace {
template <typename Call>
int32_t everyStream(std::mutex &lock, std::unordered_map<uint32_t, std::list<IAudioStreamHandler *>> &handlers,
                    uint32_t id, const char *operation, const char *failure, Call call) {
    std::lock_guard<std::mutex> guard(lock);
    const auto entry = handlers.find(id);
    if (entry == handlers.end()) {
        AM_BASE_LOG(3, operation, "%s(), no handler with focusSessionId %d is registered before", id);
        return kAudioInvalid;
    }
    for (IAudioStreamHandler *handler : entry->second) {
        if (call(handler) != 0) AM_BASE_LOG(4, operation, failure, id);
    }
    return 0;
}
}  // namespace

int32_t AudioManagerBase::onAudioFocusResumed(uint32_t id) {
    return everyStream(streamHandlerLock, streamHandlers, id, __func__, "%s(): Fail to resume audio stream session ID %d",
                       [](IAudioStreamHandler *h) { return h->resumeStream(); });
}

int32_t AudioManagerBase::onAudioFocusPaused(uint32_t id) {
    return everyStream(streamHandlerLock, streamHandlers, id, __func__, "%s(): Fail to pause audio stream session ID %d",
                       [](IAudioStreamHandler *h) { return h->pauseStream(); });
}

int32_t AudioManagerBase::onAudioFocusStopped(uint32_t id) {
    return everyStream(streamHandlerLock, streamHandlers, id, __func__, "%s(): Fail to stop audio stream session ID %d",
                       [](IAudioStreamHandler *h) { return h->stopStream(); });
}

// ---- sessions and the manager ----

AudioFocusSession *AudioFocusSession::m_instance = nullptr;
std::once_flag AudioFocusSession::m_instanceFlag;
AudioFocusManager *AudioFocusManager::m_instance = nullptr;
std::once_flag AudioFocusManager::m_instanceFlag;

AudioFocusSession::AudioFocusSession(int type) {
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance();
    if (type != DEFAULT_SESSION && transport != nullptr) (void)transport->allocateAudioFocusSessionId(sessionId);
}

AudioFocusSession::~AudioFocusSession() {
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance();
    if (transport != nullptr) (void)transport->recycleAudioFocusSessionId(sessionId);
}

AudioFocusSession *AudioFocusSession::getDefaultInstance() {
    std::call_once(m_instanceFlag, createInstance);
    return m_instance;
}

void AudioFocusSession::createInstance() { m_instance = new AudioFocusSession(DEFAULT_SESSION); }

int32_t AudioFocusSession::registerAudioFocusListener(AudioFocusListener *listener) {
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance();
    return transport == nullptr ? kAudioNoDevice : transport->registerAudioFocusListener(sessionId, listener);
}

int32_t AudioFocusSession::unregisterAudioFocusListener(AudioFocusListener *listener) {
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance();
    return transport == nullptr ? kAudioNoDevice : transport->unregisterAudioFocusListener(sessionId, listener);
}

int32_t AudioFocusSession::requestAudioFocus(const AudioFocusAttributes &attributes) {
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance();
    return transport == nullptr ? kAudioNoDevice : transport->requestAudioFocus(sessionId, attributes);
}

int32_t AudioFocusSession::releaseAudioFocus() {
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance();
    return transport == nullptr ? kAudioNoDevice : transport->releaseAudioFocus(sessionId);
}

AudioFocusManager *AudioFocusManager::getInstance() {
    std::call_once(m_instanceFlag, createInstance);
    return m_instance;
}

void AudioFocusManager::createInstance() {
    (void)AudioManagerIpcFactory::getInstance();
    m_instance = new AudioFocusManager;
}

AudioFocusSession *AudioFocusManager::getDefaultFocusSession() { return AudioFocusSession::getDefaultInstance(); }
AudioFocusSession *AudioFocusManager::createFocusSession() { return new AudioFocusSession(AudioFocusSession::ALLOCATED_SESSION); }
void AudioFocusManager::destroyFocusSession(AudioFocusSession *session) { delete session; }

int32_t AudioFocusManager::registerAudioFocusStackObserver(AudioFocusStackObserver *observer) {
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance();
    return transport == nullptr ? kAudioNoDevice : transport->registerAudioFocusStackObserver(observer);
}

int32_t AudioFocusManager::unregisterAudioFocusStackObserver(AudioFocusStackObserver *observer) {
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance();
    return transport == nullptr ? kAudioNoDevice : transport->unregisterAudioFocusStackObserver(observer);
}

}  // namespace framework
}  // namespace audio
}  // namespace calvex
