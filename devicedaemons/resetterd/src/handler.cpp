#include "resetterd/handler.h"

#include <cutils/properties.h>
#include <ujo_factoryreset.h>
#include <ujo_netmgr.h>
#include <vantorutil/MetricsWrapper.h>
#include <vantorutil/PowerResource.h>

#include <cstring>
#include <thread>

#include "resetterd/log.h"
#include "resetterd/names.h"

namespace resetterd {
namespace {

using corvane::util::EventWrapper;
using corvane::util::MipcWrapper;
using corvane::util::PowerResourceGuard;
using corvane::util::VipcPayload;
using corvane::util::VipcWrapper;

constexpr const char *kSource = "FactoryResetHandler";
constexpr int kPropertyMaxLength = 256;
// Button states of the button daemon.
constexpr int kStateSuperLong = 7;
constexpr int kStateHoldFr = 13;
constexpr int kStateHoldDeepFr = 14;
// A to-do item: its type is a NUL-terminated string at this offset.
constexpr uint32_t kTodoTypeOffset = 5;
// Group of the messaging module's to-do events.
constexpr uint8_t kMessagingGroup = 1;

const char *nameOf(int value, const char *const *names, int count) {
    return value >= 0 && value < count ? names[value] : "UNKNOWN";
}

}  // namespace

const char *resetTypeName(int type) {
    static const char *const names[] = {"SHALLOW", "DEEP", "SUPER_DEEP"};
    return nameOf(type, names, 3);
}

const char *resetCauseName(int cause) {
    static const char *const names[] = {"BUTTON_PRESS", "DEREGISTRATION"};
    return nameOf(cause, names, 2);
}

const char *networkStateName(int state) {
    static const char *const names[] = {"NET_STATE_CONNECTING", "NET_STATE_CONNECTED", "NET_STATE_DISCONNECTING",
                                        "NET_STATE_DISCONNECTED", "NET_STATE_UNKNOWN"};
    return nameOf(state, names, 5);
}

const char *captivePortalStateName(int state) {
    static const char *const names[] = {"CAPTIVE_PORTAL_AUTHENTICATED", "CAPTIVE_PORTAL_CONNECTED",
                                        "CAPTIVE_PORTAL_FAILED"};
    return nameOf(state, names, 3);
}

bool todoItemType(const void *data, uint32_t length, std::string *type) {
    const char *bytes = static_cast<const char *>(data);
    if (bytes == nullptr || length <= kTodoTypeOffset) return false;
    const void *end = std::memchr(bytes + kTodoTypeOffset, '\0', length - kTodoTypeOffset);
    if (end == nullptr) return false;
    type->assign(bytes + kTodoTypeOffset, static_cast<const char *>(end));
    return true;
}

FactoryResetHandler::FactoryResetHandler(std::shared_ptr<MipcWrapper> mipcWrapper,
                                         std::shared_ptr<VipcWrapper> vipcWrapper, Settings settings)
    : mipcWrapper_(std::move(mipcWrapper)),
      vipcWrapper_(std::move(vipcWrapper)),
      settings_(std::move(settings)) {
    if (!settings_.clock) settings_.clock = Clock::steady();
    lastUxTime_ = settings_.clock->now() - settings_.uxWindow;
}

std::unique_ptr<FactoryResetHandler> FactoryResetHandler::create(std::shared_ptr<MipcWrapper> mipcWrapper,
                                                                 std::shared_ptr<VipcWrapper> vipcWrapper,
                                                                 Settings settings) {
    const char *f = "create";
    if (!mipcWrapper) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "mipcWrapper = nullptr");
        return nullptr;
    }
    if (!vipcWrapper) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "init failed. vipcWrapper = nullptr");
        return nullptr;
    }
    std::unique_ptr<FactoryResetHandler> handler(
        new FactoryResetHandler(std::move(mipcWrapper), std::move(vipcWrapper), std::move(settings)));
    if (!handler->init()) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "factoruyResetHandler init failed. exiting application");
        return nullptr;
    }
    return handler;
}

bool FactoryResetHandler::init() {
    const char *f = "init";
    executor_ = corvane::util::ScheduledExecutor::create(settings_.clock);
    uxHandler_ = FactoryResetUxHandler::create(vipcWrapper_, settings_.ux);
    if (!uxHandler_) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "factory reset ux handler is nullptr. init failed");
        return false;
    }
    if (!initNetMgr() || !subscribeNetworkEvents()) return false;
    if (!mipcWrapper_->subscribe(kButtonService, kButtonEvent, &FactoryResetHandler::onButtonEvent, this)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to subscribe to button events");
        return false;
    }
    buttonSubscribed_ = true;
    messagingWrapper_ = corvane::util::EventManagerWrapper::create(kMessagingModule, kMessagingGroup);
    if (!messagingWrapper_) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to create m_messagingEventManagerWrapper");
        return false;
    }
    if (!messagingWrapper_->subscribeEvent(&FactoryResetHandler::onTodoItem, this, kTodoItemEvent)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to subscribe to Todo item event");
        return false;
    }
    deregistrationRegistered_ = vipcWrapper_->registerServiceRequest(
        kDeregistrationRequest,
        [](std::string, VipcPayload &, void *userData) {
            static_cast<FactoryResetHandler *>(userData)->submitDeepFR();
            return true;
        },
        this);
    if (!deregistrationRegistered_) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to register deregistration service request");
        return false;
    }
    stoppedSubscribed_ = vipcWrapper_->subscribe(
        kVoiceClientService, kStoppedAllActivitiesEvent,
        [](std::string, VipcPayload &, void *userData) {
            if (userData == nullptr) {
                FR_LOG(UJO_LOG_ERROR, kSource, "operator()", "userData is nullptr, allActivitiesStoppedCallback failed");
                return;
            }
            auto *self = static_cast<FactoryResetHandler *>(userData);
            {
                std::lock_guard<std::mutex> lock(self->activitiesMutex_);
                self->activitiesStopped_ = true;
            }
            self->activitiesStoppedCv_.notify_all();
        },
        this);
    if (!stoppedSubscribed_) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to subscribe to %s", kStoppedAllActivitiesEvent);
        return false;
    }
    knoblessSubscribed_ = vipcWrapper_->subscribe(
        kVoiceClientService, kKnoblessFactoryResetEvent,
        [](std::string, VipcPayload &, void *userData) {
            if (userData == nullptr) {
                FR_LOG(UJO_LOG_ERROR, kSource, "operator()", "userData is nullptr, KnoblessFactoryResetCallback failed");
                return;
            }
            static_cast<FactoryResetHandler *>(userData)->handleKnoblessFactoryResetEvent();
        },
        this);
    if (!knoblessSubscribed_) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to subscribe to %s", kKnoblessFactoryResetEvent);
        return false;
    }
    return true;
}

bool FactoryResetHandler::initNetMgr() {
    const char *f = "init";
    for (int attempt = 1; attempt <= kNetMgrAttempts; ++attempt) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "ujoNetMgr_init attempt %d", attempt);
        const int error = ujoNetMgr_init(0);
        if (error == 0) {
            FR_LOG(UJO_LOG_INFO, kSource, f, "ujoNetMgr_init success on attempt %d", attempt);
            netMgrInitialised_ = true;
            return true;
        }
        FR_LOG(UJO_LOG_ERROR, kSource, f, "ujoNetMgr_init failed. attempt = %d. error = %d", attempt, error);
        const long delay = static_cast<long>(settings_.netMgrRetryDelay.count());
        FR_LOG(UJO_LOG_DEBUG, kSource, f, "Sleeping for %ld ms before next try", delay);
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock<std::mutex> lock(mutex);
        corvane::util::waitOnClock(*settings_.clock, never, lock, settings_.netMgrRetryDelay,
                                   [this] { return stopping_.load(); });
    }
    FR_LOG(UJO_LOG_ERROR, kSource, f, "ujoNetMgr_init faiiled in all attempts. init failed. Exiting");
    return false;
}

bool FactoryResetHandler::subscribeNetworkEvents() {
    const char *f = "init";
    ujoEventMgr_subscriberParams_t params{};
    ujoEventMgr_setCallbackSubscribeParams(&params, &FactoryResetHandler::onNetworkEvent, this);
    int status = ujoEventMgr_registerSubscriber(UJO_NETMGR_EVENT_MODULE, &params, &netStateSubscriber_);
    if (status != 0) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "ujoEventMgr_registerSubscriber_failed status %d", status);
        netStateSubscriber_ = nullptr;
        return false;
    }
    // Every state change of the group: each state has its own event bit.
    status = ujoEventMgr_subscribe(&netStateSubscriber_, UJO_NETMGR_EVENT_GROUP_STATE, 0);
    if (status != 0) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "ujoEventMgr_subscribe_netstate_failed status %d", status);
        deregisterNetworkSubscribers();
        return false;
    }
    status = ujoEventMgr_registerSubscriber(UJO_NETMGR_EVENT_MODULE, &params, &captivePortalSubscriber_);
    if (status != 0) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "ujoEventMgr_registerSubscriber_failed status %d", status);
        captivePortalSubscriber_ = nullptr;
        deregisterNetworkSubscribers();
        return false;
    }
    status = ujoEventMgr_subscribe(&captivePortalSubscriber_, UJO_NETMGR_EVENT_GROUP_CAPTIVE_PORTAL,
                                   UJO_NETMGR_EVENT_STATE_CHANGED);
    if (status != 0) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "ujoEventMgr_subscribe_cpstate_failed status %d", status);
        deregisterNetworkSubscribers();
        return false;
    }
    return true;
}

void FactoryResetHandler::deregisterNetworkSubscribers() {
    if (netStateSubscriber_ != nullptr) ujoEventMgr_deregisterSubscriber(&netStateSubscriber_);
    if (captivePortalSubscriber_ != nullptr) ujoEventMgr_deregisterSubscriber(&captivePortalSubscriber_);
    netStateSubscriber_ = nullptr;
    captivePortalSubscriber_ = nullptr;
}

FactoryResetHandler::~FactoryResetHandler() {
    // Nothing new arrives, then every wait ends and the executor stops.
    if (knoblessSubscribed_) vipcWrapper_->unsubscribe(kVoiceClientService, kKnoblessFactoryResetEvent);
    if (stoppedSubscribed_) vipcWrapper_->unsubscribe(kVoiceClientService, kStoppedAllActivitiesEvent);
    if (deregistrationRegistered_) vipcWrapper_->deRegisterServiceRequest(kDeregistrationRequest);
    if (buttonSubscribed_) mipcWrapper_->unsubscribe(kButtonService, kButtonEvent);
    messagingWrapper_.reset();
    deregisterNetworkSubscribers();
    stopping_ = true;
    const std::pair<std::mutex *, std::condition_variable *> waits[] = {
        {&activitiesMutex_, &activitiesStoppedCv_}, {&uxDoneMutex_, &uxDoneCv_}, {&internetMutex_, &internetCv_}};
    for (const auto &wait : waits) {
        std::lock_guard<std::mutex> lock(*wait.first);
        wait.second->notify_all();
    }
    if (executor_) executor_->terminate();
    {
        std::lock_guard<std::mutex> lock(tasksMutex_);
        holdTask_.reset();
        longHoldTask_.reset();
        deepTask_.reset();
    }
    uxHandler_.reset();
    if (netMgrInitialised_) ujoNetMgr_deinit();
}

// ---- triggers ----

void FactoryResetHandler::onButtonEvent(MipcHandleStruct *, const char *, MipcEventHandleStruct *event, void *context) {
    if (context == nullptr || event == nullptr) return;
    static_cast<FactoryResetHandler *>(context)->handleButtonEvent(event);
}

void FactoryResetHandler::handleButtonEvent(MipcEventHandleStruct *event) {
    const char *f = "handleButtonEvent";
    EventWrapper params(event);
    std::string button;
    if (!params.getParam(button)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to get button event name from mipcEventHandle");
        return;
    }
    if (button != "uber" && button != "comboDeepFR") return;
    auto guard = PowerResourceGuard::getInstance(true);
    int state = 0;
    if (!params.getParam(state)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "failed to get button state from mipcEventHandle");
        corvane::util::MetricsWrapper metric(kMetricProgram, kMetricSource);
        metric.addCounter("failedToGetButtonState", 1);
        metric.addString("buttonName", button);
        return;
    }
    handleFRButtonEvent(button, state);
}

void FactoryResetHandler::handleFRButtonEvent(const std::string &button, int state) {
    const char *f = "handleFRButtonEvent";
    if (button == "uber" && state == kStateHoldFr) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "button = uber, state = STATE_HOLD_FR");
        if (!evaluateFRRequest()) return;
        countAttempt(BUTTON_PRESS, SHALLOW);
        schedule(holdTask_, [this] { performPreFactoryResetOperations(SHALLOW, BUTTON_PRESS); });
    } else if (button == "uber" && state == kStateSuperLong) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "button = uber, state = STATE_SUPER_LONG");
        if (!evaluateFRRequest()) return;
        schedule(longHoldTask_, [this] { factoryResetTheDevice(SHALLOW, BUTTON_PRESS); });
    } else if (button == "comboDeepFR" && state == kStateHoldDeepFr) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "button = comboDeepFR, state = STATE_HOLD_DEEP_FR");
        if (!evaluateFRRequest()) return;
        countAttempt(BUTTON_PRESS, SUPER_DEEP);
        schedule(deepTask_, [this] {
            setResetTypeProperty(SUPER_DEEP);
            performPreFactoryResetOperations(SUPER_DEEP, BUTTON_PRESS);
            factoryResetTheDevice(SUPER_DEEP, BUTTON_PRESS);
        });
    }
}

void FactoryResetHandler::submitDeepFR() {
    auto guard = PowerResourceGuard::getInstance(true);
    FR_LOG(UJO_LOG_INFO, kSource, __func__, "device de-registered callback received");
    countAttempt(DEREGISTRATION, DEEP);
    schedule(deepTask_, [this] {
        setResetTypeProperty(DEEP);
        performPreFactoryResetOperations(DEEP, DEREGISTRATION);
        factoryResetTheDevice(DEEP, DEREGISTRATION);
    });
}

void FactoryResetHandler::handleKnoblessFactoryResetEvent() {
    FR_LOG(UJO_LOG_INFO, kSource, __func__, "vol combo fr hold ");
    if (!evaluateFRRequest()) return;
    countAttempt(BUTTON_PRESS, SHALLOW);
    schedule(deepTask_, [this] {
        performPreFactoryResetOperations(SHALLOW, BUTTON_PRESS);
        factoryResetTheDevice(SHALLOW, BUTTON_PRESS);
    });
}

void FactoryResetHandler::onTodoItem(ujoEventMgr_eventParams_s *params, void *userData) {
    if (params == nullptr || userData == nullptr) return;
    static_cast<FactoryResetHandler *>(userData)->handleDeviceDeregistration(params->payload, params->length);
}

void FactoryResetHandler::handleDeviceDeregistration(const void *data, uint32_t length) {
    const char *f = "handleDeviceDeregistration";
    std::string type;
    if (!todoItemType(data, length, &type)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "Todo item payload is malformed. length = %u", length);
        return;
    }
    if (type != "NAMS") {
        FR_LOG(UJO_LOG_INFO, kSource, f, "Todo item is of type=%s, ignoring.", type.c_str());
        return;
    }
    submitDeepFR();
}

void FactoryResetHandler::schedule(std::shared_ptr<corvane::util::ScheduledExecutor::Task> &slot,
                                   std::function<void()> work) {
    auto task = executor_->createTask(settings_.taskDelay, std::move(work));
    std::lock_guard<std::mutex> lock(tasksMutex_);
    // The slot's pending task, if it has not run yet, goes with its handle.
    slot = std::move(task);
    FR_LOG(UJO_LOG_DEBUG, kSource, "schedule", "task due in %ld ms", static_cast<long>(settings_.taskDelay.count()));
}

void FactoryResetHandler::countAttempt(int cause, int type) {
    corvane::util::MetricsWrapper metric(kMetricProgram, kMetricSource);
    metric.addCounter("factoryResetAttempted", 1);
    metric.addString("cause", resetCauseName(cause));
    metric.addString("type", resetTypeName(type));
}

void FactoryResetHandler::setResetTypeProperty(int type) {
    if (property_set(kResetTypeProperty, resetTypeName(type)) != 0) {
        FR_LOG(UJO_LOG_ERROR, kSource, "setResetTypeProperty", "failed to set %s", kResetTypeProperty);
    }
}

bool FactoryResetHandler::evaluateFRRequest() {
    const char *f = "evaluateFRRequest";
    std::string connection;
    std::string privileges;
    if (!vipcWrapper_->readStringProperty(corvane::vipcDefs::COM_CORVANE_VANTOR, kConnectionStatusProperty, connection,
                                          kPropertyMaxLength)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "unable to get %s vipc prop. allowing FR", kConnectionStatusProperty);
        return true;
    }
    if (!vipcWrapper_->readStringProperty(corvane::vipcDefs::COM_CORVANE_VANTOR, kSetupModePrivilegesProperty,
                                          privileges, kPropertyMaxLength)) {
        FR_LOG(UJO_LOG_ERROR, kSource, f, "unable to get %s vipc prop. allowing FR", kSetupModePrivilegesProperty);
        return true;
    }
    const bool accept = !(connection == "CONNECTED" && privileges == "SetupModeDisabled");
    FR_LOG(UJO_LOG_INFO, kSource, f, "orlinConnState = %s, setup-mode privilages = %s, acceptFRRequest = %s",
           connection.c_str(), privileges.c_str(), accept ? "ACCEPTED" : "REJECTED");
    return accept;
}

// ---- network ----

void FactoryResetHandler::onNetworkEvent(ujoEventMgr_eventParams_s *params, void *userData) {
    if (params == nullptr || userData == nullptr) return;
    static_cast<FactoryResetHandler *>(userData)->handleNetworkStateChange(params->groupId);
}

void FactoryResetHandler::handleNetworkStateChange(uint8_t group) {
    const char *f = "handleNetworkStateChange";
    if (group == UJO_NETMGR_EVENT_GROUP_STATE) {
        int state = UJO_NETMGR_STATE_UNKNOWN;
        if (ujoNetMgr_getNetworkState(0, &state) != 0 || state == UJO_NETMGR_STATE_UNKNOWN) return;
        FR_LOG(UJO_LOG_INFO, kSource, f, "Current active network state = %s", networkStateName(state));
        if (internet_ && state == UJO_NETMGR_STATE_CONNECTED) {
            FR_LOG(UJO_LOG_DEBUG, kSource, f, "network state keep connected");
            return;
        }
        std::lock_guard<std::mutex> lock(internetMutex_);
        internet_ = false;
        return;
    }
    if (group != UJO_NETMGR_EVENT_GROUP_CAPTIVE_PORTAL) return;
    int state = UJO_NETMGR_CAPTIVE_PORTAL_FAILED;
    if (ujoNetMgr_getCaptivePortalState(0, &state) != 0) return;
    FR_LOG(UJO_LOG_INFO, kSource, f, "captive portal state changed. received captive portal state = %s",
           captivePortalStateName(state));
    {
        std::lock_guard<std::mutex> lock(internetMutex_);
        internet_ = state == UJO_NETMGR_CAPTIVE_PORTAL_AUTHENTICATED;
    }
    if (internet_) internetCv_.notify_all();
}

// ---- the reset sequence ----

void FactoryResetHandler::performPreFactoryResetOperations(int type, int cause) {
    const char *f = "performPreFactoryResetOperations";
    FR_LOG(UJO_LOG_INFO, kSource, f, "type = %s. cause = %s", resetTypeName(type), resetCauseName(cause));
    FR_LOG(UJO_LOG_INFO, kSource, f, "sending 'factory reset started' event");
    vipcWrapper_->sendEvent(corvane::util::VIPC_WRAPPER_EVENT_GENERIC, kResetStartedEvent,
                            std::string(resetTypeName(type)));
    if (!activitiesStopped_) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "waiting for vantor app to stop all activities");
        std::unique_lock<std::mutex> lock(activitiesMutex_);
        corvane::util::waitOnClock(*settings_.clock, activitiesStoppedCv_, lock, settings_.activitiesWait,
                                   [this] { return activitiesStopped_ || stopping_; });
    }
    if (stopping_ || !evaluateUxPlayRequestAndUpdateState()) return;
    FR_LOG(UJO_LOG_INFO, kSource, f, "starting factory reset UX");
    uxHandler_->playFactoryResetUx(type);
    {
        std::lock_guard<std::mutex> lock(uxDoneMutex_);
        uxDone_ = true;
    }
    uxDoneCv_.notify_all();
}

bool FactoryResetHandler::evaluateUxPlayRequestAndUpdateState() {
    const char *f = "evaluateUxPlayRequestAndUpdateState";
    std::lock_guard<std::mutex> lock(uxTimeMutex_);
    const Clock::TimePoint now = settings_.clock->now();
    if (now - lastUxTime_ < settings_.uxWindow) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "factory reset UX recently played. rejecting this request");
        return false;
    }
    FR_LOG(UJO_LOG_INFO, kSource, f, "accepting current UX play request");
    lastUxTime_ = now;
    return true;
}

void FactoryResetHandler::factoryResetTheDevice(int type, int cause) {
    const char *f = "factoryResetTheDevice";
    std::lock_guard<std::mutex> resetLock(resetMutex_);
    FR_LOG(UJO_LOG_INFO, kSource, f, "type = %s cause = %s", resetTypeName(type), resetCauseName(cause));
    if (uxDone_) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "earcon playback completed");
    } else {
        FR_LOG(UJO_LOG_INFO, kSource, f, "waiting for earcon playback to complete");
        std::unique_lock<std::mutex> lock(uxDoneMutex_);
        corvane::util::waitOnClock(*settings_.clock, uxDoneCv_, lock, settings_.uxWait,
                                   [this] { return uxDone_ || stopping_; });
    }
    if (internet_) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "device has valid internet");
    } else {
        FR_LOG(UJO_LOG_INFO, kSource, f, "waiting for device to have internet");
        std::unique_lock<std::mutex> lock(internetMutex_);
        corvane::util::waitOnClock(*settings_.clock, internetCv_, lock, settings_.internetWait,
                                   [this] { return internet_ || stopping_; });
    }
    // A daemon told to stop resets nothing it was only waiting for.
    if (stopping_) return;
    const int result = ujoFactoryReset_reset(type != SHALLOW);
    if (result == UJO_FACTORYRESET_OK) {
        FR_LOG(UJO_LOG_INFO, kSource, f, "factory reset request - OK");
        corvane::util::MetricsWrapper metric(kMetricProgram, kMetricSource);
        metric.addCounter("factoryResetSucceeded", 1);
        metric.addString("cause", resetCauseName(cause));
        metric.addString("type", resetTypeName(type));
        return;
    }
    sendResetFailed();
    const char *reason = nullptr;
    switch (result) {
        case UJO_FACTORYRESET_CANCELED:
            FR_LOG(UJO_LOG_ERROR, kSource, f, "factory reset request - CANCELED");
            reason = "UJO_STATUS_CANCELED";
            break;
        case UJO_FACTORYRESET_BAD_PARAM:
            FR_LOG(UJO_LOG_ERROR, kSource, f, "factory reset request - BAD_PARAM");
            reason = "UJO_STATUS_BAD_PARAM";
            break;
        case UJO_FACTORYRESET_GENERAL_ERROR:
            FR_LOG(UJO_LOG_ERROR, kSource, f, "factory reset request - GENERAL_ERROR");
            reason = "UJO_STATUS_GENERAL_ERROR";
            break;
        default:
            FR_LOG(UJO_LOG_ERROR, kSource, f, "facroty reset request - %d", result);
            return;
    }
    corvane::util::MetricsWrapper metric(kMetricProgram, kMetricSource);
    metric.addCounter("factoryResetFailed", 1);
    metric.addString("cause", resetCauseName(cause));
    metric.addString("type", resetTypeName(type));
    metric.addString("reason", reason);
}

void FactoryResetHandler::sendResetFailed() {
    FR_LOG(UJO_LOG_INFO, kSource, "factoryResetTheDevice", "sending 'FactoryResetFailed' event");
    vipcWrapper_->sendEvent(corvane::util::VIPC_WRAPPER_EVENT_GENERIC, kResetFailedEvent);
}

}  // namespace resetterd
