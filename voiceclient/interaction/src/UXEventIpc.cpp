// How other processes reach the arbitrator, and what it publishes.
#include "UXEventArbitratorLog.h"
#include <ujo_eventmgr.h>

#include "ujo_netmgr.h"
#include "vantor/interaction/UXEventArbitrator.h"
#include "vantorutil/EventManagerWrapper.h"
#include "vantorutil/UXEventClientLib.h"
#include "vantorutil/VipcDefs.h"

namespace corvane {
namespace vantorApp {

using namespace uxlog;

namespace {
// Subscriptions are made by sender and event name together, so changing one of these strings
// changes whose events reach the arbitrator.
constexpr const char* kOta = "com.zephan.OTAUpdate";
constexpr const char* kTesting = "com.corvane.testingFrameworkd";
constexpr const char* kSmartHome = "com.kiln42.smarthomeux";
constexpr const char* kLedd = "com.corvane.ledd";
constexpr const char* kSpeechUi = "com.corvane.speechui";
constexpr const char* kDisplayd = "com.corvane.displayd";
constexpr const char* kPlay = "playUXEvent";
constexpr const char* kClear = "clearUXEvent";
constexpr int kServerCount = 10;
constexpr uint32_t kQzpModule = 2;
constexpr uint8_t kQzpGroup = 1;
// The values are single bits, but onQzpEvent compares the whole eventId. An id of 3 would match
// neither kRegistered nor kDeregistered and would be ignored.
enum QzpEvent : uint32_t { kRegistered = 1, kDeregistered = 2, kTokenUpdated = 4, kDeviceNameUpdated = 8 };
// These names must stay in step with the comparisons in handleVipcServiceRequest. A name
// registered here without a branch there is answered with false and logged as unexpected.
const char* const kRequests[] = {"WakewordBlockRequest", "WakewordUnblockRequest", "AudioFocusRequest",
                                 "AudioFocusRelease", "RestoreUXStateRequest"};

// The publisher name is looked up from its UUID at run time, which is why this is a function
// returning a std::string and not a constant like the names above.
std::string welcomerd() { return vipcDefs::serviceUuidToName(vipcDefs::COM_CORVANE_WELCOMERD); }
}  // namespace

// Publishes the call state property, then subscribes the static callbacks with this as their
// context. The first failure ends the method with false, and what was registered before it stays
// in place until unsubscribeAll. In the return statements the comma operator logs first and then
// yields false. The property starts as "NONE", the same text that onCallStateChange publishes when
// there is no call.
bool UXEventArbitrator::initializeMipc() {
    m_mipcCallState = m_mipcWrapper->registerProperty(CALL_STATE_PROPERTY, std::string("NONE"), nullptr);
    if (!m_mipcCallState) return error("initializeMipc", "failed to register property", CALL_STATE_PROPERTY), false;
    m_mipcCallState->enableOnChangeEvent("Changed");
    struct Row {
        const char* sender;
        const char* event;
        MipcEventCallback callback;
    };
    // Two senders share the play and clear callbacks, so these callbacks cannot tell from their
    // context argument who sent the event.
    const Row rows[] = {{kOta, kPlay, &mipcPlayUXEvent},
                        {kOta, kClear, &mipcClearUXEvent},
                        {kTesting, "playTestEarconEvent", &mipcPlayTestEarcon},
                        {kSmartHome, kPlay, &mipcPlayUXEvent},
                        {kSmartHome, kClear, &mipcClearUXEvent}};
    for (const auto& row : rows) {
        if (!m_mipcWrapper->subscribe(row.sender, row.event, row.callback, this))
            return error("initializeMipc", "failed to subscribe to event", row.event), false;
        // Recorded only after success, so unsubscribeAll undoes exactly the subscriptions that
        // were made.
        m_mipcSubscriptions.emplace_back(row.sender, row.event);
    }
    return true;
}

// Brings up the VIPC side in a fixed order: server, service requests, animation events, event
// client, play and clear events, call state property. Except for displayTypeChanged, a failed step
// returns false at once and leaves the earlier steps in place, recorded for unsubscribeAll. The
// lambdas capture this, so the arbitrator has to outlive these registrations.
bool UXEventArbitrator::initializeVipc() {
    if (!m_vipcWrapper->initServer(kServerCount))
        return error("initializeVipcFailed", "Failed to Init Server"), false;
    for (const char* request : kRequests) {
        // The payload is ignored, since the request name alone selects the action. The handler's
        // bool tells whether the name was known, not whether the action succeeded.
        auto handler = [this](std::string name, util::VipcPayload&, void*) { return handleVipcServiceRequest(name); };
        if (!m_vipcWrapper->registerServiceRequest(request, handler, this))
            return error("initializeVipcFailed", "Failed to register service request", request), false;
        m_serviceRequests.emplace_back(request);
    }
    // Adapts a handler that needs only the payload to the wrapper's callback signature and
    // remembers the pair on success. The inner lambda copies handle, because it is called long
    // after this method has returned.
    auto subscribe = [this](const std::string& publisher, const char* event,
                            std::function<void(util::VipcPayload&)> handle) {
        const bool done = m_vipcWrapper->subscribe(
            publisher, event, [handle](std::string, util::VipcPayload& payload, void*) { handle(payload); }, this);
        if (done) m_vipcSubscriptions.emplace_back(publisher, event);
        return done;
    };
    auto started = [this](util::VipcPayload& payload) { animationStarted(payload); };
    auto play = [this](util::VipcPayload& payload) {
        std::string name;
        // The string parameter is itself the UX event name. This also holds for
        // displayTypeChanged, which uses the same handler, so its publisher has to send an event
        // name too.
        if (!payload.getStringParam(name)) return error("playUXEventCallback", "VipcGetStringParamFailed");
        playUXEventName(name);
    };
    auto clear = [this](util::VipcPayload& payload) {
        std::string name;
        if (!payload.getStringParam(name)) return error("clearUXEventCallback", "VipcGetStringParamFailed");
        int flag = 0;
        // The stop flag is optional: without it the clear still goes ahead, with the flag taken as
        // 0. The name has to be read first, as the parameters are fetched in sequence.
        if (!payload.getIntParam(flag)) {
            error("clearUXEventCallback", "VipcGetIntParamFailed");
            flag = 0;
        }
        clearUXEventName(name, flag != 0);
    };
    if (!subscribe(kLedd, "startedAnimation", started))
        return error("initializeVipc", "failed to subscribe to event"), false;
    if (!subscribe(kSpeechUi, "startedAnimation", started))
        return error("initializeVipc", "failed to subscribe to event", "publisher", kSpeechUi, "eventName",
                     "startedAnimation"),
               false;
    if (!subscribe(kLedd, "finishedAnimation", [this](util::VipcPayload& payload) { animationFinished(payload); }))
        return error("initializeVipc", "failed to subscribe to event"), false;
    {
        // The pointer is shared with playTestEarcon, which reads it on the main executor under the
        // same mutex. It is set before the play events are subscribed, so that the client exists
        // by the time they can arrive.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uxEventClient = util::UXEventClientLib::create(m_vipcWrapper);
    }
    if (!m_uxEventClient) return error("initializeVipcFailed", "Failed to create UXEventClientLib"), false;
    if (!subscribe(welcomerd(), kPlay, play)) return error("initializeVipc", "failed to subscribe to vipc play ux event"), false;
    if (!subscribe(welcomerd(), "playErrorUXEvent",
                   [this](util::VipcPayload& payload) { checkAndPlayUxError(&payload, false); }))
        return error("initializeVipc", "failed to subscribe to vipc play error ux event"), false;
    if (!subscribe(welcomerd(), kClear, clear))
        return error("initializeVipc", "failed to subscribe to vipc clear ux event"), false;
    // The one subscription whose failure is tolerated: it is logged as a warning and
    // initialization continues.
    if (!subscribe(kDisplayd, "displayTypeChanged", play)) warn("initializeVipc", "failed to subscribe to event");
    m_vipcCallState = m_vipcWrapper->registerProperty(CALL_STATE_PROPERTY, std::string("NONE"), nullptr);
    if (!m_vipcCallState) return error("initializeVipc", "failed to register VIPC property"), false;
    m_vipcCallState->enableOnChangeEvent("Changed");
    return true;
}

// Undoes both initialize methods from the recorded lists, so it also fits an initialization that
// stopped halfway. The lists are emptied as it goes, and a second call finds nothing left to undo.
// Resetting the property pointers makes setCallStateProperty skip them afterwards.
void UXEventArbitrator::unsubscribeAll() {
    for (const auto& subscription : m_mipcSubscriptions)
        m_mipcWrapper->unsubscribe(subscription.first, subscription.second);
    m_mipcSubscriptions.clear();
    for (const auto& subscription : m_vipcSubscriptions)
        m_vipcWrapper->unsubscribe(subscription.first, subscription.second);
    m_vipcSubscriptions.clear();
    for (const auto& request : m_serviceRequests) m_vipcWrapper->deRegisterServiceRequest(request);
    m_serviceRequests.clear();
    m_mipcCallState.reset();
    m_vipcCallState.reset();
}

// A failed connection is logged and not reported to the caller, so nothing here retries it.
void UXEventArbitrator::connectToZODudodUaemon() {
    const auto uuid = static_cast<vipcDefs::VipcServiceUuids>(util::ZODudodUaemonConstants::VIPC_SERVICE_UUID);
    if (!m_vipcWrapper->connectToService(uuid))
        error("initializeVipcFailed", "Failed to connect to uuid", vipcDefs::serviceUuidToName(uuid));
}

// Failures of the network manager calls are logged and passed over, because the event subscription
// below does not use their result. Only a missing event manager ends the method early.
void UXEventArbitrator::initializeUjoEventCallbacks() {
    int status = ujoNetMgr_init(0);
    if (status != 0) error("initializeUjoEventCallbacks", "ujoNetMgr_init_failed", "ErrorCode", status);
    status = ujoNetMgr_evaluateCaptive(0);
    if (status != 0) warn("initializeUjoEventCallbacks", "ujoNetMgr_evaluateCaptive_failed", "ErrorCode", status);
    m_eventManager = util::EventManagerWrapper::create(static_cast<ujoModules_moduleId_t>(kQzpModule), kQzpGroup);
    if (!m_eventManager) return error("initializeUjoEventCallbacks", "eventManagerFailedToCreate");
    if (!m_eventManager->subscribeEvent(&onQzpEvent, this, util::EventManagerWrapper::ALL_EVENTS))
        error("initializeUjoEventCallbacks", "event=failed to subscribe to Qzplite ujo events");
}

// Static entry point for the event manager; context is the this pointer given to subscribeEvent.
// The subscription asks for all events, hence the check of module and group before eventId is
// interpreted. Device name checks are handed to the main executor instead of being run on the
// delivering thread.
void UXEventArbitrator::onQzpEvent(ujoEventMgr_eventParams_s* params, void* context) {
    auto* self = static_cast<UXEventArbitrator*>(context);
    if (!params || !self) return error("onQzpEvent", "No params received");
    if (params->moduleId != kQzpModule || params->groupId != kQzpGroup)
        return error("onQzpEvent", "Received a non-qzp event-type:", "eventId", params->moduleId, "groupId",
                     static_cast<int>(params->groupId));
    switch (params->eventId) {
        case kRegistered:
            info("onQzpEvent", "UJO Register Event Rcvd");
            // The registered state is asked for again, since the name is only worth checking if
            // the registration is in effect by now.
            if (self->m_authInfoRetriever->isDeviceRegistered())
                self->m_mainExecutor.execute([self] { self->checkDeviceName(); });
            return;
        case kDeregistered: return info("onQzpEvent", "UJO De-Register Event Rcvd");
        case kTokenUpdated: return info("onQzpEvent", "UJO Token_updated Event Rcvd");
        case kDeviceNameUpdated:
            info("onQzpEvent", "UJO DeviceName update Event Rcvd");
            self->m_mainExecutor.execute([self] { self->checkDeviceName(); });
            return;
    }
}

// The device name only matters to the capabilities: its absence is logged.
void UXEventArbitrator::checkDeviceName() {
    if (!m_capabilitiesDelegate) return error("checkDeviceName", "null CapabilitiesDelegate");
    if (m_authInfoRetriever->getDeviceName().empty()) error("checkDeviceName", "failed to retrieve device name");
}

// Runs one of the requests registered in initializeVipc. The true in the return statements means
// that the request was recognized; a failed action is not visible in it. RestoreUXStateRequest and
// AudioFocusRequest do their work on the calling thread and can hold it while they wait for an
// answer.
bool UXEventArbitrator::handleVipcServiceRequest(const std::string& name) {
    info("handleVipcServiceRequest", "propName", name);
    if (name == "WakewordBlockRequest") return blockWakeWord(TTS_IN_EARCON), true;
    if (name == "WakewordUnblockRequest") return unblockWakeWord(TTS_IN_EARCON), true;
    if (name == "RestoreUXStateRequest") return restoreUXState(), true;
    if (name == "AudioFocusRequest") {
        // Blocks until focus is granted or given up. The requester gets true either way and learns
        // the outcome from the event sent below, which carries NONE if no focus was obtained.
        const FocusState state = requestAudioFocusInternal();
        // The state is captured by value, so the event reports the outcome of this request even if
        // focus changes before the task runs.
        m_eventExecutor.execute([this, state] {
            m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, AUDIO_FOCUS_CHG_EVENT,
                                     std::string(orlinClientSDK::qvxCommon::sdkInterfaces::focusStateToString(state)));
        });
        return true;
    }
    if (name == "AudioFocusRelease") {
        m_mainExecutor.execute([this] { releaseAudioFocus(); });
        return true;
    }
    error("handleVipcServiceRequest", "Unexpected Property Request", name);
    return false;
}

// Queues the event while holding m_mutex, which fixes its place relative to a clear pushed under
// the same mutex. The task takes m_mutex again, so the executor must not run it inline within
// execute.
void UXEventArbitrator::playUXEventName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The task sends the event itself: queueing it again from here would
    // let a clear that arrived meanwhile overtake it.
    m_mainExecutor.execute([this, name] {
        {
            // This inner scope must end before runQueued, so that the event is sent without the
            // mutex held by this task.
            std::lock_guard<std::mutex> inner(m_mutex);
            // This event also marks the end of boot: the observers are told before the event
            // itself is sent.
            if (name == "state-boot-up-oobe") {
                info("playUXEventCallback", "Booted into setup mode, unblocking button tap");
                onBootupUXCompleteLocked();
            }
        }
        if (name.empty()) return warn("pushUXEventLockedToQueue", "event name not specified");
        runQueued({name, static_cast<int>(UXIntent::SET), false, false, false});
    });
}

// Unlike playing, clearing goes through the common queue function, with stopEarcon as its last
// argument.
void UXEventArbitrator::clearUXEventName(const std::string& name, bool stopEarcon) {
    std::lock_guard<std::mutex> lock(m_mutex);
    pushUXEventLockedToQueue(name, UXIntent::CLEAR, false, false, stopEarcon);
}

// Builds a one-earcon custom record and hands it straight to the client, past the arbitrator's own
// event queue.
void UXEventArbitrator::playTestEarcon(const std::string& earcon) {
    m_mainExecutor.execute([this, earcon] {
        util::UXEventJsonUtil record("TestEarconEvent");
        record.hasEarcons = true;
        record.earcons.push_back(util::Earcon{earcon, "", 0, false});
        record.custom = true;
        std::shared_ptr<util::UXEventClientLib> client;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The copy keeps the client alive for the send, so the mutex need not be held during
            // the call to the other process. It is null until initializeVipc has created the
            // client.
            client = m_uxEventClient;
        }
        if (!client || !client->sendPlayCustomUXEvent(record.toJsonString()))
            error("playTestEarconCallback", "Send PlayCustomUXEvent Request Failed");
    });
}

void UXEventArbitrator::mipcPlayUXEvent(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* self) {
    if (!event) return error("playUXEventCallback", "Both MIPC and VIPC events are nullptr");
    const char* name = nullptr;
    const int status = MipcGetStringParam(event, &name);
    // Both checks are needed before the conversion to std::string in the call below, which must
    // not be given a null pointer.
    if (status != 0 || !name) return error("playUXEventCallback", "MipcGetStringParamFailed reason", status);
    static_cast<UXEventArbitrator*>(self)->playUXEventName(name);
}

void UXEventArbitrator::mipcClearUXEvent(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* self) {
    if (!event) return error("clearUXEventCallback", "Both MIPC and VIPC events are nullptr");
    const char* name = nullptr;
    int status = MipcGetStringParam(event, &name);
    if (status != 0 || !name) return error("clearUXEventCallback", "MipcGetStringParamFailed reason", status);
    // The pointer was handed out by the event, so the text is copied before the next parameter is
    // read from the same event.
    const std::string copy = name;
    int flag = 0;
    status = MipcGetIntParam(event, &flag);
    if (status != 0) {
        info("clearUXEventCallback", "stopEarcon flag defaulting to false", status);
        // Set again after the failed read, so whatever the call may have left in flag is not used.
        flag = 0;
    }
    static_cast<UXEventArbitrator*>(self)->clearUXEventName(copy, flag != 0);
}

void UXEventArbitrator::mipcPlayTestEarcon(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* self) {
    const char* earcon = nullptr;
    // A null event is turned into status -1, so one check covers a missing event, a failed read
    // and a null string.
    const int status = event ? MipcGetStringParam(event, &earcon) : -1;
    if (status != 0 || !earcon) return error("playTestEarconCallback", "MipcGetStringParamFailed reason", status);
    MipcGetEventSource(event);
    static_cast<UXEventArbitrator*>(self)->playTestEarcon(earcon);
}

}  // namespace vantorApp
}  // namespace corvane
