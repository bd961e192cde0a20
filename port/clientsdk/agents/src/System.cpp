/*
 * Implements a broadcast of startup that runs once, a repeating report of how long the user has
 * been idle, the capability entry that lists the locales, the relay of a revoked authorization,
 * and an encoder that accepts linear PCM alone. Directives come in through handleDirective, change
 * state or reach observers, and are then marked completed and removed. The idle monitor's
 * last-activity time and stop flag are shared between the report task and its other callers under
 * one mutex. The mutexes taken here are released before observers are called, so an observer can
 * call back in.
 */
#include "clientsdk/agents/System.h"

#include <algorithm>

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;
using qvxCommon::qvx::BlockingPolicy;
using qvxCommon::qvx::NamespaceAndName;

namespace ocsdkStartupManager {

// The notifier starts without observers. Those that need startup must be added before
// StartupManager::startup runs, because it broadcasts once.
std::shared_ptr<sdk::StartupNotifierInterface> StartupNotifier::createStartupNotifierInterface() {
    return std::make_shared<notifier::Notifier<sdk::RequiresStartupInterface>>();
}

std::shared_ptr<StartupManager> StartupManager::createStartupManager(std::shared_ptr<sdk::StartupNotifierInterface> notifier) {
    if (!notifier) {
        ocsdkError(LogEntry("StartupManager", "createFailed").d("reason", "nullNotifier"));
        return nullptr;
    }
    return std::shared_ptr<StartupManager>(new StartupManager(std::move(notifier)));
}

// Returns true for the one call that does the broadcast and false for later ones, even while the
// first is still notifying.
bool StartupManager::startup() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_done) return false;
        // Set before the broadcast and under the lock, so of two threads calling at once exactly
        // one goes on. The lock ends before the observers run: one that calls startup() again gets
        // false instead of blocking on a mutex its own thread holds.
        m_done = true;
    }
    m_notifier->notifyObservers([](const std::shared_ptr<sdk::RequiresStartupInterface>& observer) {
        if (observer) observer->startup();
    });
    return true;
}

}  // namespace ocsdkStartupManager

namespace capabilityAgents {
namespace system {

namespace {
const char* const kInactivityTag = "UserInactivityMonitor";

// One timer for every monitor, never destroyed: a report task may hold the
// last reference to its monitor, and a timer must not end on its own thread.
qvxCommon::utils::timing::MultiTimer& reportTimer() {
    // The local static is built on first use, and C++ makes that initialization thread-safe. Only
    // the pointer is static, so no destructor runs for the timer at exit.
    static auto* timer = new qvxCommon::utils::timing::MultiTimer();
    return *timer;
}
const char* const kResetUserInactivity = "ResetUserInactivity";
const char* const kUserInactivityReport = "UserInactivityReport";
const char* const kRevokeAuthorization = "RevokeAuthorization";
}  // namespace

// Builds the monitor and starts its report chain. A null sender gives a null result; an empty
// clock or schedule is allowed and replaced by a default in the constructor.
std::shared_ptr<UserInactivityMonitor> UserInactivityMonitor::create(
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionEncounteredSender,
    std::chrono::milliseconds sendPeriod, Clock clock, Schedule schedule) {
    if (!messageSender || !exceptionEncounteredSender) {
        ocsdkError(LogEntry(kInactivityTag, "createFailed")
                       .d("reason", !messageSender ? "nullMessageSender" : "nullExceptionEncounteredSender"));
        return nullptr;
    }
    std::shared_ptr<UserInactivityMonitor> monitor(new UserInactivityMonitor(
        std::move(messageSender), std::move(exceptionEncounteredSender), sendPeriod, std::move(clock), std::move(schedule)));
    // Cannot move into the constructor: shared_from_this works only once a shared_ptr owns the
    // object. The first report is due one full sendPeriod after creation.
    monitor->scheduleReport();
    return monitor;
}

UserInactivityMonitor::UserInactivityMonitor(std::shared_ptr<sdk::MessageSenderInterface> messageSender,
                                             std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
                                             std::chrono::milliseconds sendPeriod, Clock clock, Schedule schedule)
        : CapabilityAgent(NAMESPACE, std::move(exceptionSender)),
          RequiresShutdown(kInactivityTag),
          m_messageSender(std::move(messageSender)),
          m_sendPeriod(sendPeriod),
          m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
          m_schedule(std::move(schedule)) {
    // Creation counts as activity, so the first report measures from here when nobody has been
    // active. It has to follow the initialization of m_clock, which may be the caller's clock or
    // the steady one.
    m_lastActivity = m_clock();
    if (!m_schedule) {
        // The default passes the task to the shared timer. A caller's own schedule replaces this
        // and then decides when, and on which thread, reports run.
        m_schedule = [](std::chrono::milliseconds delay, std::function<void()> task) {
            reportTimer().submitTask(delay, std::move(task));
        };
    }
}

// Queues one report, whose task queues the next, so the reports form a chain and not a fixed-rate
// timer: the next delay starts only after the current report has been sent.
void UserInactivityMonitor::scheduleReport() {
    // The waiting task holds a weak pointer, so it does not keep the monitor alive. Once the last
    // owner lets go, the lock below yields null and the chain ends without queuing again.
    std::weak_ptr<UserInactivityMonitor> weak = shared_from_this();
    m_schedule(m_sendPeriod, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->sendReport();
        self->scheduleReport();
    });
}

// Sends the idle time as an event and then tells the observers. After doShutdown it returns before
// doing either.
void UserInactivityMonitor::sendReport() {
    {
        // This scope must close before timeSinceUserActivity is called, since that takes the same
        // mutex and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) return;
    }
    qvxCommon::utils::json::JsonGenerator payload;
    payload.addMember("inactiveTimeInSeconds", static_cast<int64_t>(timeSinceUserActivity().count()));
    const auto event = buildJsonEventString(kUserInactivityReport, "", payload.toString());
    m_messageSender->sendMessage(std::make_shared<qvxCommon::qvx::MessageRequest>(event.second));
    m_observers.notifyObservers([](const std::shared_ptr<sdk::UserInactivityMonitorObserverInterface>& observer) {
        observer->onUserInactivityReportSent();
    });
}

void UserInactivityMonitor::addObserver(std::shared_ptr<sdk::UserInactivityMonitorObserverInterface> observer) {
    m_observers.addObserver(observer);
}

void UserInactivityMonitor::removeObserver(std::shared_ptr<sdk::UserInactivityMonitorObserverInterface> observer) {
    m_observers.removeObserver(observer);
}

// Restarts the idle count. Both the client and the reset directive come through here.
void UserInactivityMonitor::onUserActive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastActivity = m_clock();
}

std::chrono::seconds UserInactivityMonitor::timeSinceUserActivity() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The cast drops the fraction: 1999 ms of idleness is reported as 1 second. The clock is read
    // under the lock, so no newer activity can slip in between the reading and the subtraction.
    return std::chrono::duration_cast<std::chrono::seconds>(m_clock() - m_lastActivity);
}

qvxCommon::qvx::DirectiveHandlerConfiguration UserInactivityMonitor::getConfiguration() const {
    // Uses the same constant that handleDirective compares with; a further directive needs an
    // entry here and a branch there.
    return {{NamespaceAndName(NAMESPACE, kResetUserInactivity), BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
}

void UserInactivityMonitor::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info || !info->directive) return;
    if (info->directive->getName() != kResetUserInactivity) {
        // A name other than the reset is answered with an exception and a failure, and leaves the
        // idle count as it was.
        sendExceptionEncounteredAndReportFailed(info, "unknown directive " + info->directive->getName(),
                                                sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType::UNSUPPORTED_OPERATION);
        return;
    }
    onUserActive();
    // The result may be null, in which case completion goes unreported but the directive is still
    // removed.
    if (info->result) info->result->setCompleted();
    removeCompletedDirective(info);
}

void UserInactivityMonitor::doShutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Reports check this flag at their start, so one that has already passed the check still
        // goes out.
        m_stopped = true;
    }
}

std::shared_ptr<SystemCapabilityProvider> SystemCapabilityProvider::create(const std::vector<std::string>& locales) {
    qvxCommon::utils::json::JsonGenerator configuration;
    configuration.addStringArray("locales", locales);
    // The object holding the locales is turned into text first, because the additional
    // configurations map a key to a JSON string.
    const std::string json = configuration.toString();
    auto capability = std::make_shared<qvxCommon::qvx::CapabilityConfiguration>(
        qvxCommon::qvx::CapabilityConfiguration::QVX_INTERFACE_TYPE, "System", "2.1",
        qvxCommon::utils::Optional<std::string>(),
        qvxCommon::utils::Optional<qvxCommon::qvx::CapabilityConfigurationProperties>(),
        qvxCommon::qvx::CapabilityConfiguration::AdditionalConfigurations{{"configurations", json}});
    return std::shared_ptr<SystemCapabilityProvider>(new SystemCapabilityProvider(std::move(capability)));
}

std::unordered_set<std::shared_ptr<qvxCommon::qvx::CapabilityConfiguration>>
SystemCapabilityProvider::getCapabilityConfigurations() {
    // Each call builds a new set around the same shared configuration object.
    return {m_configuration};
}

std::shared_ptr<RevokeAuthorizationHandler> RevokeAuthorizationHandler::create(
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionEncounteredSender) {
    if (!exceptionEncounteredSender) {
        ocsdkError(LogEntry("RevokeAuthorizationHandler", "createFailed").d("reason", "nullExceptionEncounteredSender"));
        return nullptr;
    }
    return std::shared_ptr<RevokeAuthorizationHandler>(
        new RevokeAuthorizationHandler("System", std::move(exceptionEncounteredSender)));
}

bool RevokeAuthorizationHandler::addObserver(std::shared_ptr<sdk::RevokeAuthorizationObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Null and already registered observers are refused, so one directive calls each observer
    // once.
    if (!observer || std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return false;
    m_observers.push_back(std::move(observer));
    return true;
}

bool RevokeAuthorizationHandler::removeObserver(std::shared_ptr<sdk::RevokeAuthorizationObserverInterface> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    // An observer that is not registered, or was already removed, gives false and leaves the list
    // unchanged.
    if (it == m_observers.end()) return false;
    m_observers.erase(it);
    return true;
}

qvxCommon::qvx::DirectiveHandlerConfiguration RevokeAuthorizationHandler::getConfiguration() const {
    return {{NamespaceAndName("System", kRevokeAuthorization), BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
}

void RevokeAuthorizationHandler::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info || !info->directive) return;
    std::vector<std::shared_ptr<sdk::RevokeAuthorizationObserverInterface>> observers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy lets an observer add or remove observers from its callback without deadlock or
        // a broken iteration. It also keeps them alive: one removed during the loop can still get
        // this call.
        observers = m_observers;
    }
    for (auto& observer : observers) observer->onRevokeAuthorization();
    // Reported only after every observer in the copy has returned, so a slow observer delays the
    // completion.
    if (info->result) info->result->setCompleted();
    removeCompletedDirective(info);
}

}  // namespace system
}  // namespace capabilityAgents

namespace speechencoder {

std::shared_ptr<AudioEncoderInterface> LpcmEncoder::create() {
    return std::make_shared<LpcmEncoder>();
}

// Accepts linear PCM at whatever rate, sample size and channel count it comes in. A refused format
// leaves the one stored earlier in place.
bool LpcmEncoder::init(const qvxCommon::utils::AudioFormat& inputFormat) {
    if (inputFormat.encoding != qvxCommon::utils::AudioFormat::Encoding::LPCM) return false;
    m_format = inputFormat;
    return true;
}

}  // namespace speechencoder
}  // namespace orlinClientSDK
