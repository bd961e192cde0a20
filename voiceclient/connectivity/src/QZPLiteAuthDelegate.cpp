#include "vantor/connectivity/QZPLiteAuthDelegate.h"

#include <ujo_qzplite.h>

#include <cstring>

#include "clientsdk/Logger.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
constexpr const char* kBaseTag = "AuthDelegate";
constexpr const char* kTag = "QZPLiteAuthDelegate";
constexpr uint32_t kQzpModule = 2;
constexpr uint8_t kQzpGroup = 1;
constexpr uint32_t kTokenRefreshed = 4;
constexpr int kRegistered = 2;
constexpr size_t kAccountBuffer = 129;
constexpr size_t kNameBuffer = 256;

const util::MetricsWrapper::Creator& metrics() {
    // Never destroyed: the client's threads may record after the process
    // has begun to end.
    static const auto* factory = new util::MetricsWrapper::Creator(util::makeMetricsWrapperFactory(kBaseTag));
    return *factory;
}
const auto& g_metricsAtStartUp = metrics();

const char* const kStates[] = {"UNINITIALIZED", "REFRESHED", "EXPIRED", "UNRECOVERABLE_ERROR", "AUTHORIZING"};
const char* const kErrors[] = {"SUCCESS",          "UNKNOWN_ERROR",          "AUTHORIZATION_FAILED",
                               "UNAUTHORIZED_CLIENT", "SERVER_ERROR",        "INVALID_REQUEST",
                               "INVALID_VALUE",    "AUTHORIZATION_EXPIRED",  "UNSUPPORTED_GRANT_TYPE",
                               "INVALID_CODE_PAIR", "AUTHORIZATION_PENDING", "SLOW_DOWN",
                               "INTERNAL_ERROR",   "INVALID_CBL_CLIENT_ID"};
}  // namespace

const char* AuthDelegate::stateName(State state) {
    const int v = static_cast<int>(state);
    return v >= 0 && v < 5 ? kStates[v] : "Unknown AuthObserverInterface::State!: ";
}

const char* AuthDelegate::errorName(Error error) {
    const int v = static_cast<int>(error);
    return v >= 0 && v < 14 ? kErrors[v] : "Unknown AuthObserverInterface::Error!: ";
}

std::pair<AuthDelegate::State, AuthDelegate::Error> AuthDelegate::current() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return {m_state, m_error};
}

void AuthDelegate::setState(State state, Error error) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        ocsdkInfo(LogEntry(kBaseTag, "setState").d("old state", stateName(m_state)).d("new state", stateName(state)));
        ocsdkInfo(LogEntry(kBaseTag, "setState").d("old error", errorName(m_error)).d("new error", errorName(error)));
        m_state = state;
        m_error = error;
    }
    notifyObservers(&AuthObserver::onAuthStateChange, state, error);
}

void AuthDelegate::addAuthObserver(std::shared_ptr<AuthObserver> observer) {
    if (!observer) return;
    addObserver(observer);
    const auto now = current();
    notifyObservers(&AuthObserver::onAuthStateChange, now.first, now.second);
}

void AuthDelegate::removeAuthObserver(std::shared_ptr<AuthObserver> observer) { removeObserver(observer); }

void AuthDelegate::onSetupStateChange(int setupState) {
    switch (setupState) {
        case OOBE_STARTED:
        case SETUP_FAILED:
            setState(State::EXPIRED, Error::SUCCESS);
            return;
        case AWAITING_OOBE_TERMINATION:
        case SETUP_COMPLETE: {
            const bool registered = isDeviceRegistered();
            metrics()()->addCounter("authSuccess", registered ? 1 : 0);
            if (registered)
                setState(State::REFRESHED, Error::SUCCESS);
            else
                setState(State::UNINITIALIZED, Error::UNKNOWN_ERROR);
            return;
        }
        default:
            return;
    }
}

void AuthDelegate::onRegistrationStatusChanged(RegistrationStatus status) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (status != RegistrationStatus::REGISTERED || m_state != State::UNINITIALIZED || !isDeviceRegistered())
            return;
        metrics()()->addCounter("authSuccess", 1);
    }
    setState(State::REFRESHED, Error::SUCCESS);
}

std::shared_ptr<QZPLiteAuthDelegate> QZPLiteAuthDelegate::create() {
    std::shared_ptr<QZPLiteAuthDelegate> delegate(new QZPLiteAuthDelegate());
    if (!delegate->initialize()) return nullptr;
    return delegate;
}

bool QZPLiteAuthDelegate::initialize() {
    m_eventManager = util::EventManagerWrapper::create(kQzpModule, kQzpGroup);
    if (!m_eventManager) {
        ocsdkError(LogEntry(kTag, "initialize").m("eventManagerFailedToCreate"));
        return false;
    }
    if (!m_eventManager->subscribeEvent(&QZPLiteAuthDelegate::onQzpEvent, this, util::EventManagerWrapper::ALL_EVENTS)) {
        ocsdkError(LogEntry(kTag, "initialize").m("event=failed to subscribe to Qzplite ujo events"));
        return false;
    }
    return true;
}

QZPLiteAuthDelegate::~QZPLiteAuthDelegate() {
    if (m_eventManager) m_eventManager->unsubscribeEvent(util::EventManagerWrapper::ALL_EVENTS);
    m_eventManager.reset();
}

std::string QZPLiteAuthDelegate::getAuthToken() {
    char buffer[TOKEN_LIMIT + 1];
    std::memset(buffer, 0, sizeof buffer);
    const int status = ujoQzplite_getAccessToken(buffer, TOKEN_LIMIT);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "getAuthToken").m("Failed to get auth token").d("code", status));
        metrics()()->addCounter("getAuthTokenFailed", 1);
        setState(State::UNINITIALIZED, Error::UNKNOWN_ERROR);
        return "";
    }
    if (buffer[TOKEN_LIMIT] != '\0') {
        ocsdkError(LogEntry(kTag, "getAuthToken").m("Unexpected token value returned"));
        auto record = metrics()();
        record->addCounter("getAuthTokenFailed", 1);
        record->addString("reason", "unexpectedValue");
        setState(State::UNINITIALIZED, Error::UNKNOWN_ERROR);
        return "";
    }
    if (current().first == State::UNINITIALIZED) setState(State::REFRESHED, Error::SUCCESS);
    return std::string(buffer);
}

void QZPLiteAuthDelegate::onAuthFailure(const std::string&) {
    // The token is a secret: it stays out of the log.
    ocsdkError(LogEntry(kTag, "onAuthFailure"));
    metrics()()->addCounter("onAuthFailure", 1);
}

bool QZPLiteAuthDelegate::isDeviceRegistered() { return ujoQzplite_getRegistrationState() == kRegistered; }

std::string QZPLiteAuthDelegate::getDeviceAccountId() {
    char buffer[kAccountBuffer] = {};
    uint32_t length = kAccountBuffer;
    const int status = ujoQzplite_getAccount(buffer, &length);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "getDeviceAccountId").d("ujoQzplite_getAccount", "Failed get accountID").d("code", status));
        return "";
    }
    return std::string(buffer, strnlen(buffer, kAccountBuffer - 1));
}

std::string QZPLiteAuthDelegate::getDeviceName() {
    char buffer[kNameBuffer] = {};
    uint32_t length = kNameBuffer;
    const int status = ujoQzplite_getDeviceName(buffer, &length);
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "unableToRetrieveDeviceName").d("status", status));
        return "";
    }
    return std::string(buffer, strnlen(buffer, kNameBuffer - 1));
}

void QZPLiteAuthDelegate::onQzpEvent(ujoEventMgr_eventParams_t* params, void* context) {
    if (!params) {
        ocsdkError(LogEntry(kTag, "No params received"));
        return;
    }
    if (params->moduleId != kQzpModule || params->groupId != kQzpGroup) {
        ocsdkError(LogEntry(kTag, "Received a non-qzp event-type:")
                       .d("eventId", params->moduleId)
                       .d("groupId", std::string(1, char(params->groupId))));
        return;
    }
    if (params->eventId == kTokenRefreshed && context)
        static_cast<QZPLiteAuthDelegate*>(context)->setState(State::REFRESHED, Error::SUCCESS);
}

}  // namespace vantorApp
}  // namespace corvane
