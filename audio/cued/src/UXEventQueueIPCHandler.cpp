/*
 * Carries UX event requests from VIPC to the normal or the preemptive queue, and the queues'
 * focus, wake word and status messages back out. A request is parsed on the thread that delivers
 * it and pushed to its queue by a task of m_requestExecutor, which also sends most outgoing
 * messages. requestAudioFocus instead blocks its caller until vipcBroadcastEventListener reports
 * an answer through m_focusState, guarded by m_focusMutex, and hands the outcome on through
 * m_focusCallbackExecutor. Queues, requesters and VIPC callbacks are tied by weak pointers, so a
 * late task or callback finds null.
 */
#include "UXEventQueueIPCHandler.h"

#include "Release.h"

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"
#include "vantorutil/VipcDefs.h"
#include "vantorutil/VipcPayload.h"

#include <rapidjson/document.h>

#include <future>

namespace cued {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;
using Constants = corvane::util::ZODudodUaemonConstants;

constexpr const char* kTag = "UXEventQueueIPC";
constexpr const char* kVantorService = "com.corvane.vantor";
constexpr corvane::vipcDefs::VipcServiceUuids kVantorUuid = corvane::vipcDefs::COM_CORVANE_VANTOR;
constexpr const char* kFocusChanged = "AudioFocusChanged";
constexpr const char* kFocusRequest = "AudioFocusRequest";
constexpr const char* kFocusRelease = "AudioFocusRelease";
constexpr const char* kWakewordBlock = "WakewordBlockRequest";
constexpr const char* kWakewordUnblock = "WakewordUnblockRequest";
constexpr const char* kChangedSuffix = "Changed";
constexpr const char* kCustomSuffix = "customevent";

// The playing properties are flags, so a value other than 0 or 1 is refused.
class IntValidator : public corvane::util::PropertyValidator<int> {
public:
    bool validate(const std::string&, int value) override { return value == 0 || value == 1; }
};

// Refuses an empty earcon name: a queue with nothing playing is shown by the constant for no
// earcon instead.
class StringValidator : public corvane::util::PropertyValidator<std::string> {
public:
    bool validate(const std::string&, std::string value) override { return !value.empty(); }
};

// A missing member counts as false, and so does one of another type: "true" in quotes or the
// number 1 does not switch an option on.
bool boolMember(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

// The match is exact and case-sensitive; other text, such as "clear", means SET.
AttentionSystemAnimationIntent intentFromText(const std::string& text) {
    if (text == "CLEAR") return AttentionSystemAnimationIntent::CLEAR;
    if (text == "CLEAR_LAST") return AttentionSystemAnimationIntent::CLEAR_LAST;
    return AttentionSystemAnimationIntent::SET;
}

// A request that is not JSON names a library event: {"name": text}.
std::string requestJson(const std::string& request) {
    // Blanks are skipped only for this test. The text ding becomes an object with name "ding",
    // while " ding" keeps its blank in the name.
    const auto first = request.find_first_not_of(" \t\r\n");
    // Nothing but blanks is no name: left to be refused as it is.
    if (first == std::string::npos || request[first] == '{') return request;
    orlinClientSDK::qvxCommon::utils::json::JsonGenerator generator;
    generator.addMember("name", request);
    return generator.toString();
}

}  // namespace

std::shared_ptr<UXEventQueueIPCHandler> UXEventQueueIPCHandler::create(
    std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper, std::shared_ptr<UxEventQueue> normalQueue,
    std::shared_ptr<UxEventQueue> preemptiveQueue, FocusTimings timings) {
    // Only the first missing part is named, in the order normal queue, preemptive queue, wrapper.
    const char* reason = nullptr;
    if (!normalQueue)
        reason = "nullNormalQueue";
    else if (!preemptiveQueue)
        reason = "nullPreEmptiveQueue";
    else if (!vipcWrapper)
        reason = "NullVipcWrapper";
    if (reason) {
        ocsdkError(LogEntry(kTag, "createFailed").m(reason));
        return nullptr;
    }
    std::shared_ptr<UXEventQueueIPCHandler> handler(
        new UXEventQueueIPCHandler(vipcWrapper, normalQueue, preemptiveQueue, timings));
    // Must come before initializeVipc, which takes the weak pointer for its request callback from
    // m_self.
    handler->m_self = handler;
    if (!handler->initializeVipc()) {
        ocsdkError(LogEntry(kTag, "createFailed").m("VIPC initialization failed"));
        return nullptr;
    }
    if (!vipcWrapper->connectToService(kVantorUuid)) {
        ocsdkError(LogEntry(kTag, "initializeVipcFailed").d("Failed to connect to uuid", kVantorService));
        ocsdkError(LogEntry(kTag, "createFailed").m("initialization failed"));
        return nullptr;
    }
    // A strong pointer in the callback would let the subscription keep the handler alive, and its
    // destructor, which unsubscribes, might never run.
    std::weak_ptr<UXEventQueueIPCHandler> weak = handler;
    const bool subscribed = vipcWrapper->subscribe(
        kVantorService, kFocusChanged, [weak](std::string eventName, corvane::util::VipcPayload& payload, void*) {
            if (auto self = weak.lock()) self->vipcBroadcastEventListener(eventName, payload);
        });
    if (!subscribed) {
        ocsdkError(LogEntry(kTag, "initializeVipcFailed").d("Failed to subscribe to event", kFocusChanged));
        ocsdkError(LogEntry(kTag, "createFailed").m("initialization failed"));
        return nullptr;
    }
    // Tells the destructor that there is a subscription to remove; on the earlier failures the
    // flag is not yet set.
    handler->m_subscribed = true;
    // Each queue receives its own pair of properties, which initializeVipc has already registered.
    if (!normalQueue->initialize(handler, handler->m_isPlaying, handler->m_currentEarcon)) {
        ocsdkError(LogEntry(kTag, "createFailed").m("Failed to initialize Normal Queue"));
        return nullptr;
    }
    if (!preemptiveQueue->initialize(handler, handler->m_isPreemptivePlaying, handler->m_currentPreemptiveEarcon)) {
        ocsdkError(LogEntry(kTag, "createFailed").m("Failed to initialize PreEmptive Queue"));
        return nullptr;
    }
    // Observers are added only when both queues are initialized, so a failure above leaves none
    // behind.
    normalQueue->addObserver(handler);
    preemptiveQueue->addObserver(handler);
    return handler;
}

UXEventQueueIPCHandler::UXEventQueueIPCHandler(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper,
                                               std::shared_ptr<UxEventQueue> normalQueue,
                                               std::shared_ptr<UxEventQueue> preemptiveQueue, FocusTimings timings)
    : m_vipcWrapper(std::move(vipcWrapper)),
      m_intValidator(std::make_shared<IntValidator>()),
      m_stringValidator(std::make_shared<StringValidator>()),
      m_timings(timings),
      m_clock(clockOrSteady(timings.clock)),
      m_normalQueue(normalQueue),
      m_preemptiveQueue(preemptiveQueue) {}

UXEventQueueIPCHandler::~UXEventQueueIPCHandler() {
    // Unsubscribing comes first, so that broadcasts stop before the executors do. Both executors
    // are shut down here, while the members are still alive.
    if (m_subscribed) m_vipcWrapper->unsubscribe(kVantorService, kFocusChanged);
    m_focusCallbackExecutor.shutdown();
    m_requestExecutor.shutdown();
}

bool UXEventQueueIPCHandler::initializeVipc() {
    // Returns false so that each check below can log and leave in one statement.
    const auto failed = [](const char* key, const char* name) {
        ocsdkError(LogEntry(kTag, "initializeVipcFailed").d(key, name));
        return false;
    };
    const char* registerFailed = "Failed to Register Property";
    m_currentEarcon =
        m_vipcWrapper->registerProperty(Constants::PROP_NAME_CURR_NORMAL_EARCON,
                                        std::string(Constants::PROP_NAME_CONSTANT_NO_EARCON), m_stringValidator);
    if (!m_currentEarcon) return failed(registerFailed, Constants::PROP_NAME_CURR_NORMAL_EARCON);
    // Change events are switched on after registration, so each property must be known to exist
    // first.
    m_currentEarcon->enableOnChangeEvent(kChangedSuffix);
    m_isPlaying = m_vipcWrapper->registerProperty(Constants::PROP_NAME_NORMAL_QUEUE_IS_PLAYING, 0, m_intValidator);
    if (!m_isPlaying) return failed(registerFailed, Constants::PROP_NAME_NORMAL_QUEUE_IS_PLAYING);
    m_isPlaying->enableOnChangeEvent(kChangedSuffix);
    m_currentPreemptiveEarcon =
        m_vipcWrapper->registerProperty(Constants::PROP_NAME_CURR_PREEMPT_EARCON,
                                        std::string(Constants::PROP_NAME_CONSTANT_NO_EARCON), m_stringValidator);
    if (!m_currentPreemptiveEarcon) return failed(registerFailed, Constants::PROP_NAME_CURR_PREEMPT_EARCON);
    m_currentPreemptiveEarcon->enableOnChangeEvent(kChangedSuffix);
    m_isPreemptivePlaying =
        m_vipcWrapper->registerProperty(Constants::PROP_NAME_PREEMPT_QUEUE_IS_PLAYING, 0, m_intValidator);
    if (!m_isPreemptivePlaying) return failed(registerFailed, Constants::PROP_NAME_PREEMPT_QUEUE_IS_PLAYING);
    m_isPreemptivePlaying->enableOnChangeEvent(kChangedSuffix);

    std::weak_ptr<UXEventQueueIPCHandler> weak = m_self;
    auto callback = [weak](std::string name, corvane::util::VipcPayload& payload, void*) {
        // Once the handler is gone, a request is answered with false. The lock also keeps the
        // handler alive while the request is handled.
        auto self = weak.lock();
        return self && self->handleVipcServiceRequest(name, payload);
    };
    // Registered after the properties, so no request comes in before they exist. Both names take
    // the same path; whether an animation is set or cleared is decided by animationIntent in the
    // JSON.
    for (const char* request : {Constants::API_PLAY_UX_EVENT, Constants::API_CLEAR_UX_EVENT}) {
        if (!m_vipcWrapper->registerServiceRequest(request, callback, this))
            return failed("Failed to register service request", request);
    }
    return true;
}

bool UXEventQueueIPCHandler::handleVipcServiceRequest(const std::string& requestName,
                                                      corvane::util::VipcPayload& payload) {
    if (requestName != Constants::API_PLAY_UX_EVENT && requestName != Constants::API_CLEAR_UX_EVENT) return false;
    std::string json;
    // The type is looked at before the value is read, and the text must be the first parameter,
    // the stopEarcon number the second.
    if (payload.peekNextParamType() != corvane::util::VIPC_PAYLOAD_PARAM_STRING || !payload.getStringParam(json)) {
        ocsdkError(LogEntry(kTag, "handleVipcServiceRequest").m("Unable to get payload parameter"));
        return false;
    }
    int stopEarcon = 0;
    // This parameter is optional: without it the request goes on with 0. Only 1 asks for a stop,
    // so 2 counts as no.
    if (payload.peekNextParamType() != corvane::util::VIPC_PAYLOAD_PARAM_INT || !payload.getIntParam(stopEarcon)) {
        ocsdkWarn(LogEntry(kTag, "handleVipcServiceRequest").m("Unable to get payload parameter (stopEarcon)"));
        stopEarcon = 0;
    }
    // The arrival time is read here, before the request is queued, so time spent waiting for the
    // executor counts as part of its age.
    return handleUXEvent(json, nanosecondsNow(*m_clock), stopEarcon == 1);
}

bool UXEventQueueIPCHandler::handleUXEvent(const std::string& request, int64_t requestTime, bool stopEarcon) {
    const std::string json = requestJson(request);
    rapidjson::Document document;
    // The iterative parser keeps its state off the call stack, so deeply nested text cannot
    // exhaust this thread's stack.
    document.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
    if (document.HasParseError() || !document.IsObject()) {
        ocsdkError(LogEntry(kTag, "handleUXEvent").m("Failed to parse Invalid Json Request String"));
        return false;
    }
    const bool preemptive = boolMember(document, "preemptive");
    const bool custom = boolMember(document, "custom");
    auto name = document.FindMember("name");
    if (name == document.MemberEnd() || !name->value.IsString()) {
        ocsdkError(LogEntry(kTag, "handleUXEvent").m("Missing name field"));
        return false;
    }
    // Built with the length, so a name with a null character inside is not cut short.
    const std::string eventName(name->value.GetString(), name->value.GetStringLength());
    const bool suppressEarcon = boolMember(document, "suppressEarcon");
    std::string intentText = "SET";
    auto intentMember = document.FindMember("animationIntent");
    // Not an error: a bare name such as ding has no intent after requestJson, so it warns here,
    // stays SET and goes to the normal queue.
    if (intentMember == document.MemberEnd() || !intentMember->value.IsString())
        ocsdkWarn(LogEntry(kTag, "handleUXEvent").m("Missing animationIntent field"));
    else
        intentText = intentMember->value.GetString();
    const auto intent = intentFromText(intentText);
    // True for CLEAR and CLEAR_LAST alike. Only a custom event is pushed with this flag; a library
    // event gets the exact intent.
    const bool isClear = intent != AttentionSystemAnimationIntent::SET;
    auto queue = preemptive ? m_preemptiveQueue : m_normalQueue;
    // The task captures copies and a weak queue, never this handler, so it neither keeps the
    // handler alive nor touches it after its end.
    m_requestExecutor.execute(
        [queue, custom, json, isClear, stopEarcon, eventName, intent, requestTime, suppressEarcon] {
            auto target = queue.lock();
            if (!target) {
                ocsdkError(LogEntry(kTag, "operator()").m("Null Queue"));
                return;
            }
            // A custom event carries its description along, so the whole JSON is pushed; a library
            // event is pushed by name. Arrival time and suppressEarcon reach only the library
            // push.
            const int result = custom ? target->pushCustomUXEvent(json, kCustomSuffix, isClear, stopEarcon)
                                      : target->pushUXEvent(eventName, intent, requestTime, suppressEarcon, stopEarcon);
            if (result < 0)
                ocsdkError(LogEntry(kTag, "handleUXEvent")
                               .m("Unable to Push UXEvent to Queue , Internal Error")
                               .d("return code", result));
            // The queue let go meanwhile may be the last holder of this
            // handler, whose destruction joins this very thread.
            releaseElsewhere(std::move(target));
        });
    // True means that the request was understood and queued. A push that fails later is only
    // logged, and the sender does not learn of it.
    return true;
}

void UXEventQueueIPCHandler::onEventStatusChanged(const std::string& eventName, UxEventStatus status) {
    // The task holds the wrapper itself rather than this handler, and the caller does not wait for
    // the event to be sent.
    auto wrapper = m_vipcWrapper;
    m_requestExecutor.execute([wrapper, eventName, status] {
        if (!wrapper->sendEvent(corvane::util::VIPC_WRAPPER_EVENT_GENERIC, Constants::EVT_STATUS_CHG_EVENT, eventName,
                                std::string(statusName(status))))
            ocsdkError(LogEntry(kTag, "onEventStatusChanged").m("Failed to Send VIPC Event"));
    });
}

bool UXEventQueueIPCHandler::sendToVoiceClient(const char* request) {
    return m_vipcWrapper->sendRequestInternal(kVantorUuid, "", request);
}

void UXEventQueueIPCHandler::requestAudioFocus(const std::shared_ptr<FocusObserverInterface>& requester) {
    // Held from before the request is sent until the wait gives it up. The listener needs this
    // mutex to record an answer, so setting NONE after sending cannot wipe out the answer to this
    // attempt.
    std::unique_lock<std::mutex> lock(m_focusMutex);
    for (int attempt = 0; attempt < m_timings.attempts; ++attempt) {
        sendToVoiceClient(kFocusRequest);
        m_focusState = FocusState::NONE;
        // An answer that maps to NONE does not end the wait. With 3 attempts of 200 ms, a silent
        // voice client holds the caller for about 600 ms, and NONE is then reported.
        if (waitOn(*m_clock, m_focusCondition, lock, m_timings.attemptWait,
                   [this] { return m_focusState != FocusState::NONE; }))
            break;
        ocsdkError(LogEntry(kTag, "requestAudioFocus").m("Failed to acquire focus. Attempting again"));
    }
    std::weak_ptr<FocusObserverInterface> weak = requester;
    // Copied while the mutex is held, so a broadcast that comes later does not change what this
    // requester is told.
    const FocusState state = m_focusState;
    // The requester is called from another thread, not inside this call with m_focusMutex held. If
    // it is gone by then, the outcome is dropped.
    m_focusCallbackExecutor.execute([weak, state] {
        auto observer = weak.lock();
        if (!observer) return;
        observer->onFocusChanged(state);
        // The event may be the last holder of this handler.
        releaseElsewhere(std::move(observer));
    });
}

void UXEventQueueIPCHandler::vipcBroadcastEventListener(const std::string& eventName,
                                                        corvane::util::VipcPayload& payload) {
    if (eventName != kFocusChanged) return;
    std::string focus;
    if (payload.peekNextParamType() != corvane::util::VIPC_PAYLOAD_PARAM_STRING || !payload.getStringParam(focus)) {
        ocsdkError(LogEntry(kTag, "vipcBroadcastEventListener").m("Unable to get payload parameter"));
        return;
    }
    ocsdkInfo(LogEntry(kTag, "vipcBroadcastEventListener").d("eventName", eventName).d("focus", focus));
    std::lock_guard<std::mutex> lock(m_focusMutex);
    // Text other than the two known words becomes NONE, so it leaves a waiting request waiting.
    m_focusState = focus == "FOREGROUND"   ? FocusState::FOREGROUND
                   : focus == "BACKGROUND" ? FocusState::BACKGROUND
                                           : FocusState::NONE;
    // Wakes requestAudioFocus, which tests the state again. With no request waiting the state is
    // just stored, and the next attempt resets it.
    m_focusCondition.notify_all();
}

void UXEventQueueIPCHandler::releaseAudioFocus() {
    auto wrapper = m_vipcWrapper;
    // The result of the release is not looked at: a failure is neither logged nor tried again.
    m_requestExecutor.execute([wrapper] { wrapper->sendRequestInternal(kVantorUuid, "", kFocusRelease); });
}

void UXEventQueueIPCHandler::requestWakeWordBlock() {
    auto wrapper = m_vipcWrapper;
    // Block and unblock both go through m_requestExecutor, so the caller does not wait and learns
    // of a failure only from the log.
    m_requestExecutor.execute([wrapper] {
        if (!wrapper->sendRequestInternal(kVantorUuid, "", kWakewordBlock))
            ocsdkError(LogEntry(kTag, "requestWakeWordBlock").m("Failed to Send VIPC Request"));
    });
}

void UXEventQueueIPCHandler::requestWakeWordUnblock() {
    auto wrapper = m_vipcWrapper;
    m_requestExecutor.execute([wrapper] {
        if (!wrapper->sendRequestInternal(kVantorUuid, "", kWakewordUnblock))
            ocsdkError(LogEntry(kTag, "requestWakeWordUnblock").m("Failed to Send VIPC Request"));
    });
}

void UXEventQueueIPCHandler::drain() {
    // The empty task goes in behind those already queued, so waiting for it waits for them too.
    // Calling this from a task of the same executor would wait for a task queued behind the
    // caller.
    auto done = m_requestExecutor.pushFunction(orlinClientSDK::qvxCommon::utils::threading::QueuePosition::Back, [] {});
    // The future is not valid when the executor takes no more tasks; waiting on it would be
    // undefined, so drain returns at once.
    if (done.valid()) done.wait();
}

}  // namespace cued
