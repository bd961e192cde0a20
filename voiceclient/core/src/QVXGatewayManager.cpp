#include "vantor/core/QVXGatewayManager.h"

#include <cctype>
#include <sstream>

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxGatewayManager {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
using qvxCommon::utils::logger::ocsdkWarn;
using qvxCommon::utils::metrics::DataPointCounterBuilder;
using qvxCommon::utils::metrics::DataPointDurationBuilder;
using qvxCommon::utils::metrics::MetricEventBuilder;
namespace sdk = qvxCommon::sdkInterfaces;
using Status = sdk::MessageRequestObserverInterface::Status;
using MiscStorage = sdk::storage::MiscStorageInterface;

namespace {

const char* const kManagerTag = "QVXGatewayManager";
const char* const kStorageTag = "QVXGatewayManagerStorage";
const char* const kSenderTag = "PostConnectVerifyGatewaySender";
const char* const kAuthTag = "AuthRefreshedObserver";

const char* const kComponent = "qvxGatewayManager";
const char* const kTable = "verificationState";
const char* const kKey = "state";
const char* const kUrlMember = "gatewayURL";
const char* const kVerifiedMember = "isVerified";
const char* const kConfigurationNode = "qvxGatewayManager";
const char* const kConfigurationKey = "qvxGateway";

const char* const kNamespace = "Orlin.ApiGateway";
const char* const kVerifyGateway = "VerifyGateway";
const char* const kActivity = "PostConnectVerifyGatewaySender";
const char* const kAttemptActivity = "PostConnectVerifyGatewaySender-VerifyGateway";

const char* stateName(sdk::AuthObserverInterface::State state) {
    switch (state) {
        case sdk::AuthObserverInterface::State::UNINITIALIZED: return "UNINITIALIZED";
        case sdk::AuthObserverInterface::State::REFRESHED: return "REFRESHED";
        case sdk::AuthObserverInterface::State::EXPIRED: return "EXPIRED";
        case sdk::AuthObserverInterface::State::UNRECOVERABLE_ERROR: return "UNRECOVERABLE_ERROR";
        case sdk::AuthObserverInterface::State::AUTHORIZING: return "AUTHORIZING";
    }
    return "UNKNOWN";
}

std::string errorName(sdk::AuthObserverInterface::Error error) {
    static const char* const names[] = {"SUCCESS",           "UNKNOWN_ERROR",         "AUTHORIZATION_FAILED",
                                        "UNAUTHORIZED_CLIENT", "SERVER_ERROR",        "INVALID_REQUEST",
                                        "INVALID_VALUE",     "AUTHORIZATION_EXPIRED", "UNSUPPORTED_GRANT_TYPE",
                                        "INVALID_CODE_PAIR", "AUTHORIZATION_PENDING", "SLOW_DOWN",
                                        "INTERNAL_ERROR",    "INVALID_CBL_CLIENT_ID"};
    const int value = static_cast<int>(error);
    return value >= 0 && value < static_cast<int>(sizeof(names) / sizeof(names[0])) ? names[value] : "UNKNOWN";
}

std::string address(const void* object) {
    std::ostringstream out;
    out << object;
    return out.str();
}

void logTableFailure(const char* event, const char* reason, const char* message = nullptr) {
    LogEntry entry(kStorageTag, event);
    entry.d("reason", reason).d("table", kTable).d("component", kComponent);
    if (message) entry.m(message);
    ocsdkError(entry);
}

}  // namespace

// ---- storage ------------------------------------------------------------

std::shared_ptr<QVXGatewayManagerStorage> QVXGatewayManagerStorage::create(std::shared_ptr<MiscStorage> miscStorage) {
    if (!miscStorage) {
        ocsdkError(LogEntry(kStorageTag, "createFailed").d("reason", "nullMiscStorage"));
        return nullptr;
    }
    return std::shared_ptr<QVXGatewayManagerStorage>(new QVXGatewayManagerStorage(std::move(miscStorage)));
}

bool QVXGatewayManagerStorage::initialize() {
    if (!m_miscStorage->isOpened() && !m_miscStorage->open() && !m_miscStorage->createDatabase()) {
        ocsdkError(LogEntry(kStorageTag, "initializeFailed").d("reason", "Could not create misc database."));
        return false;
    }
    bool exists = false;
    if (!m_miscStorage->tableExists(kComponent, kTable, &exists)) {
        ocsdkError(LogEntry(kStorageTag, "initializeFailed")
                       .d("reason", "Could not check state table information in misc database."));
        return false;
    }
    if (exists) return true;
    if (!m_miscStorage->createTable(kComponent, kTable, MiscStorage::KeyType::STRING_KEY,
                                    MiscStorage::ValueType::STRING_VALUE)) {
        logTableFailure("initializeFailed", "Cannot create table");
        return false;
    }
    return true;
}

bool QVXGatewayManagerStorage::loadState(GatewayVerificationState* state) {
    if (!state) return false;
    std::string value;
    if (!m_miscStorage->get(kComponent, kTable, kKey, &value)) return false;
    if (value.empty()) return true;
    GatewayVerificationState loaded;
    if (!qvxCommon::utils::json::jsonUtils::retrieveValue(value, kUrlMember, &loaded.gatewayURL)) return false;
    if (!qvxCommon::utils::json::jsonUtils::retrieveValue(value, kVerifiedMember, &loaded.isVerified)) return false;
    *state = loaded;
    return true;
}

bool QVXGatewayManagerStorage::saveState(const GatewayVerificationState& state) {
    qvxCommon::utils::json::JsonGenerator generator;
    generator.addMember(kUrlMember, state.gatewayURL);
    generator.addMember(kVerifiedMember, state.isVerified);
    if (!m_miscStorage->put(kComponent, kTable, kKey, generator.toString())) {
        logTableFailure("saveStateFailed", "Unable to update the table");
        return false;
    }
    return true;
}

void QVXGatewayManagerStorage::clear() {
    bool exists = false;
    if (!m_miscStorage->tableExists(kComponent, kTable, &exists)) {
        logTableFailure("clearFailed", "Unable to check if table exists",
                        "Please delete the table for proper future functioning.");
        return;
    }
    if (exists && !m_miscStorage->clearTable(kComponent, kTable)) {
        logTableFailure("clearFailed", "Unable to clear the table",
                        "Please clear the table for proper future functioning.");
    }
}

// ---- verification -------------------------------------------------------

const std::vector<int>& PostConnectVerifyGatewaySender::retryTable() {
    static const std::vector<int> table = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000};
    return table;
}

std::string buildVerifyGatewayEvent() {
    return qvxCommon::qvx::buildJsonEventString(kNamespace, kVerifyGateway, "", "{}").second;
}

bool isSecureGatewayURL(const std::string& url) {
    static const std::string scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    const char host = url[scheme.size()];
    return host != '/' && host != ':' && host != '?' && host != '#';
}

std::shared_ptr<PostConnectVerifyGatewaySender> PostConnectVerifyGatewaySender::create(
    GatewayVerifiedCallback gatewayVerifiedCallback,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<acl::SchedulerInterface> scheduler) {
    if (!gatewayVerifiedCallback) {
        ocsdkError(LogEntry(kSenderTag, "createFailed").d("reason", "invalid gatewayVerifiedCallback"));
        return nullptr;
    }
    return std::shared_ptr<PostConnectVerifyGatewaySender>(new PostConnectVerifyGatewaySender(
        std::move(gatewayVerifiedCallback), std::move(metricRecorder), std::move(scheduler)));
}

PostConnectVerifyGatewaySender::PostConnectVerifyGatewaySender(
    GatewayVerifiedCallback callback, std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<acl::SchedulerInterface> scheduler)
        : m_gatewayVerifiedCallback(std::move(callback)),
          m_metricRecorder(std::move(metricRecorder)),
          m_wakeEvent(std::move(scheduler)) {
    ocsdkInfo(LogEntry(kSenderTag, "init").d("this", address(this)));
}

PostConnectVerifyGatewaySender::~PostConnectVerifyGatewaySender() {
    ocsdkInfo(LogEntry(kSenderTag, "destroyed").d("this", address(this)));
}

unsigned int PostConnectVerifyGatewaySender::getOperationPriority() {
    return VERIFY_GATEWAY_PRIORITY;
}

bool PostConnectVerifyGatewaySender::isStopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_isStopping;
}

bool PostConnectVerifyGatewaySender::performOperation(const std::shared_ptr<sdk::MessageSenderInterface>& sender) {
    ocsdkInfo(LogEntry(kSenderTag, "performOperation"));
    if (!sender) {
        ocsdkError(LogEntry(kSenderTag, "performOperationFailed").d("reason", "nullPostConnectSender"));
        return false;
    }
    bool failed = true;
    DataPointDurationBuilder duration;
    if (m_metricRecorder) duration.setName("time").startDurationTimer();
    // The operation's own metric, whichever way it ends.
    struct Recorder {
        PostConnectVerifyGatewaySender* sender;
        bool& failed;
        DataPointDurationBuilder& duration;
        ~Recorder() {
            if (!sender->m_metricRecorder) return;
            auto event = MetricEventBuilder()
                             .setActivityName(kActivity)
                             .addDataPoint(DataPointCounterBuilder().setName("failure").increment(failed ? 1 : 0).build())
                             .addDataPoint(duration.stopDurationTimer().build())
                             .build();
            sender->m_metricRecorder->recordMetric(event);
        }
    } recorder{this, failed, duration};

    if (isStopping()) return false;
    // A wake before the operation began (the auth delegate tells a new
    // observer its state at once) concerns no wait of this operation.
    m_wakeEvent.reset();
    const qvxCommon::utils::RetryTimer retryTimer(retryTable());
    for (int retry = 0;; ++retry) {
        switch (attempt(sender, retry)) {
            case Outcome::FATAL:
                return false;
            case Outcome::CHANGING:
                failed = false;
                return true;
            case Outcome::VERIFIED:
                failed = false;
                m_gatewayVerifiedCallback(shared_from_this());
                return true;
            case Outcome::RETRY:
                break;
        }
        if (m_wakeEvent.wait(retryTimer.calculateTimeToRetry(retry))) m_wakeEvent.reset();
        if (isStopping()) return false;
    }
}

PostConnectVerifyGatewaySender::Outcome PostConnectVerifyGatewaySender::attempt(
    const std::shared_ptr<sdk::MessageSenderInterface>& sender, int retry) {
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> request;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_request = std::make_shared<qvxCommon::qvx::WaitableMessageRequest>(buildVerifyGatewayEvent());
        request = m_request;
    }
    DataPointDurationBuilder duration;
    if (m_metricRecorder) duration.setName(retry == 0 ? "i.time" : "r.time").startDurationTimer();
    sender->sendMessage(request);
    const Status status = request->waitForCompletion();
    Outcome outcome = Outcome::RETRY;
    switch (status) {
        case Status::SUCCESS_NO_CONTENT:
            outcome = Outcome::VERIFIED;
            break;
        case Status::SUCCESS:
            outcome = Outcome::CHANGING;
            break;
        case Status::PROTOCOL_ERROR:
        case Status::REFUSED:
        case Status::CANCELED:
        case Status::INVALID_AUTH:
        case Status::CLIENT_ERROR_BAD_REQUEST:
            outcome = Outcome::FATAL;
            break;
        default:
            break;
    }
    recordAttempt(retry, status, duration, outcome != Outcome::VERIFIED && outcome != Outcome::CHANGING);
    return outcome;
}

void PostConnectVerifyGatewaySender::recordAttempt(int retry, Status status, DataPointDurationBuilder& duration,
                                                   bool failed) {
    if (!m_metricRecorder) return;
    const std::string prefix = retry == 0 ? "i." : "r.";
    MetricEventBuilder builder;
    builder.setActivityName(kAttemptActivity);
    if (retry > 0) {
        builder.addDataPoint(DataPointCounterBuilder().setName("r.cnt").increment(static_cast<uint64_t>(retry)).build());
    }
    builder.addDataPoint(DataPointCounterBuilder().setName(prefix + "status." + sdk::statusToString(status)).increment(1).build())
        .addDataPoint(duration.stopDurationTimer().build())
        .addDataPoint(DataPointCounterBuilder().setName(prefix + "failure").increment(failed ? 1 : 0).build());
    m_metricRecorder->recordMetric(builder.build());
}

void PostConnectVerifyGatewaySender::abortOperation() {
    ocsdkInfo(LogEntry(kSenderTag, "abortOperation"));
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> request;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_isStopping) return;
        m_isStopping = true;
        request = m_request;
    }
    if (request) request->shutdown();
    m_wakeEvent.wakeUp();
}

void PostConnectVerifyGatewaySender::wakeOperation() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeEvent.wakeUp();
}

// ---- auth refresh -------------------------------------------------------

std::shared_ptr<AuthRefreshedObserver> AuthRefreshedObserver::create(std::function<void()> callback) {
    if (!callback) {
        ocsdkError(LogEntry(kAuthTag, "createFailed").d("reason", "invalid callback"));
        return nullptr;
    }
    return std::shared_ptr<AuthRefreshedObserver>(new AuthRefreshedObserver(std::move(callback)));
}

void AuthRefreshedObserver::onAuthStateChange(State newState, Error error) {
    ocsdkInfo(LogEntry(kAuthTag, "onAuthStateChange")
                  .d("this", address(this))
                  .d("newState", stateName(newState))
                  .d("error", errorName(error)));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (newState == State::REFRESHED && m_state != State::REFRESHED) m_callback();
    m_state = newState;
}

// ---- manager ------------------------------------------------------------

std::shared_ptr<QVXGatewayManager> QVXGatewayManager::create(
    std::shared_ptr<QVXGatewayManagerStorage> storage,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
    const qvxCommon::utils::configuration::ConfigurationNode& configurationRoot,
    std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<acl::SchedulerInterface> scheduler) {
    if (!storage) {
        ocsdkError(LogEntry(kManagerTag, "createFailed").d("reason", "nullQvxGatewayManagerStorage"));
        return nullptr;
    }
    std::string url;
    configurationRoot[kConfigurationNode].getString(kConfigurationKey, &url);
    if (url.empty()) url = DEFAULT_GATEWAY_URL;
    std::shared_ptr<QVXGatewayManager> manager(new QVXGatewayManager(std::move(storage), std::move(customerDataManager),
                                                                     url, std::move(authDelegate),
                                                                     std::move(metricRecorder), std::move(scheduler)));
    if (!manager->init()) {
        ocsdkError(LogEntry(kManagerTag, "createFailed").d("reason", "initializationFailed"));
        return nullptr;
    }
    return manager;
}

QVXGatewayManager::QVXGatewayManager(std::shared_ptr<QVXGatewayManagerStorage> storage,
                                     std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
                                     const std::string& configuredURL,
                                     std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
                                     std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
                                     std::shared_ptr<acl::SchedulerInterface> scheduler)
        : CustomerDataHandler(std::move(customerDataManager)),
          m_storage(std::move(storage)),
          m_metricRecorder(std::move(metricRecorder)),
          m_scheduler(scheduler ? std::move(scheduler) : acl::createTimerScheduler()),
          m_authDelegate(std::move(authDelegate)),
          m_currentState{configuredURL, false} {}

QVXGatewayManager::~QVXGatewayManager() {
    std::shared_ptr<AuthRefreshedObserver> authObserver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observers.clear();
        authObserver = std::move(m_authObserver);
    }
    if (authObserver && m_authDelegate) m_authDelegate->removeAuthObserver(authObserver);
}

bool QVXGatewayManager::init() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_storage->initialize()) {
        ocsdkError(LogEntry(kManagerTag, "initFailed").d("reason", "unable to initialize gateway storage."));
        return false;
    }
    // A row that cannot be read would fail every start: it counts as none,
    // and the next verification or change writes a good one.
    GatewayVerificationState loaded = m_currentState;
    if (!m_storage->loadState(&loaded)) {
        ocsdkError(LogEntry(kManagerTag, "initFailed")
                       .d("reason", "unable to load gateway verification state")
                       .m("Using the configured gateway, unverified."));
        return true;
    }
    m_currentState = loaded;
    return true;
}

bool QVXGatewayManager::setQVXGatewayAssigner(std::shared_ptr<sdk::QVXGatewayAssignerInterface> gatewayAssigner) {
    if (!gatewayAssigner) {
        ocsdkError(LogEntry(kManagerTag, "setQVXGatewayAssignerFailed").d("reason", "nullQvxGatewayAssigner"));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gatewayAssigner = std::move(gatewayAssigner);
    m_gatewayAssigner->setQVXGateway(m_currentState.gatewayURL);
    return true;
}

std::string QVXGatewayManager::getGatewayURL() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_currentState.gatewayURL;
}

bool QVXGatewayManager::setGatewayURL(const std::string& gatewayURL) {
    if (gatewayURL.empty()) {
        ocsdkError(LogEntry(kManagerTag, "setGatewayURLFailed").d("reason", "empty qvxGatewayURL"));
        return false;
    }
    // The bearer token goes with every request to the gateway.
    if (!isSecureGatewayURL(gatewayURL)) {
        ocsdkError(LogEntry(kManagerTag, "setGatewayURLFailed").d("reason", "non-https qvxGatewayURL"));
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (gatewayURL == m_currentState.gatewayURL) {
        ocsdkError(LogEntry(kManagerTag, "setGatewayURLFailed").d("reason", "no change in URL"));
        return false;
    }
    m_currentState = {gatewayURL, false};
    // A verification still running was for the gateway before this one.
    m_currentVerifyGatewaySender.reset();
    saveStateLocked();
    const auto observers = m_observers;
    const auto assigner = m_gatewayAssigner;
    lock.unlock();
    if (assigner) {
        assigner->setQVXGateway(gatewayURL);
    } else {
        ocsdkWarn(LogEntry(kManagerTag, "setGatewayURLWARN").d("reason", "invalid QVXGatewayAssigner"));
    }
    for (const auto& observer : observers) observer->onQVXGatewayChanged(gatewayURL);
    return true;
}

void QVXGatewayManager::addObserver(std::shared_ptr<sdk::QVXGatewayObserverInterface> observer) {
    if (!observer) {
        ocsdkError(LogEntry(kManagerTag, "addObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_observers.insert(std::move(observer)).second) {
        ocsdkError(LogEntry(kManagerTag, "addObserverFailed").d("reason", "observer already added!"));
    }
}

void QVXGatewayManager::removeObserver(std::shared_ptr<sdk::QVXGatewayObserverInterface> observer) {
    if (!observer) {
        ocsdkError(LogEntry(kManagerTag, "removeObserverFailed").d("reason", "nullObserver"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_observers.erase(observer)) {
        ocsdkError(LogEntry(kManagerTag, "removeObserverFailed").d("reason", "observer not found"));
    }
}

std::shared_ptr<sdk::PostConnectOperationInterface> QVXGatewayManager::createPostConnectOperation() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_currentState.isVerified) return nullptr;
    std::weak_ptr<QVXGatewayManager> weak = shared_from_this();
    auto sender = PostConnectVerifyGatewaySender::create(
        [weak](std::shared_ptr<PostConnectVerifyGatewaySender> verified) {
            if (auto manager = weak.lock()) manager->onGatewayVerified(verified);
        },
        m_metricRecorder, m_scheduler);
    m_currentVerifyGatewaySender = sender;
    if (m_authDelegate && sender) {
        // The previous connection's observer goes: it would keep its sender
        // alive for as long as the auth delegate lives.
        if (m_authObserver) m_authDelegate->removeAuthObserver(m_authObserver);
        m_authObserver = AuthRefreshedObserver::create([sender] { sender->wakeOperation(); });
        if (m_authObserver) m_authDelegate->addAuthObserver(m_authObserver);
    }
    return sender;
}

void QVXGatewayManager::onGatewayVerified(const std::shared_ptr<PostConnectVerifyGatewaySender>& sender) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (sender != m_currentVerifyGatewaySender || m_currentState.isVerified) return;
    m_currentState.isVerified = true;
    saveStateLocked();
}

void QVXGatewayManager::saveStateLocked() {
    if (!m_storage->saveState(m_currentState)) {
        ocsdkError(LogEntry(kManagerTag, "saveStateLockedFailed").d("reason", "unable to save to database"));
    }
}

void QVXGatewayManager::clearData() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storage->clear();
}

}  // namespace qvxGatewayManager
}  // namespace orlinClientSDK
