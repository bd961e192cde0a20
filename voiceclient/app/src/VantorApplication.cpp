#include "vantor/app/VantorApplication.h"

#include <ujo_log.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "clientsdk/Configuration.h"
#include "clientsdk/core/Focus.h"
#include "vantor/app/RemoteStop.h"
#include "vantorcommon/PowerResourceManager.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

namespace {

constexpr const char* kTag = "VantorApplication";
constexpr const char* kMetricsSource = "setup";
constexpr const char* kStageProperty = "com.corvane.vantor.INITIALIZE";
constexpr const char* kStageStart = "START";
constexpr const char* kOutOfBoxSetupProperty = "com.corvane.vantor.OOBE_SETUP";
constexpr const char* kFromCrashProperty = "persist.vantor_app.from_crash";
constexpr const char* kCrashSignumProperty = "persist.vantor_app.crash_signum";
constexpr const char* kCrashPidProperty = "persist.vantor_app.crash_source_pid";
constexpr const char* kPowerResourceName = "VantorApp";
// The VIPC service's request threads.
constexpr int kVipcServerThreads = 10;

// The platform log's highest level stands for critical.
constexpr int kCritical = UJO_LOG_ERROR;

void recordCounters(std::initializer_list<std::pair<const char*, int>> counters) {
    auto metrics = util::createAppMetricsWrapper(kMetricsSource);
    for (const auto& counter : counters) metrics->addCounter(counter.first, counter.second);
}

// A fatal step: its text at critical level and its counter, one record.
bool fatal(const char* text, const char* counter) {
    ujo_log(0, kCritical, kTag, "%s", text);
    recordCounters({{counter, 1}});
    return false;
}

// Reads a restart-report property, logs it when set and empties it.
void reportRestartReason(const char* property, const char* key) {
    auto value = util::System::getProperty(property, "");
    if (value.empty()) return;
    ujo_log(0, UJO_LOG_INFO, kTag, "VantorAppRestartReason:%s=%s", key, value.c_str());
    util::System::setProperty(property, "");
}

}  // namespace

ApplicationParts ApplicationParts::real() {
    ApplicationParts parts;
    parts.createMipc = [](const char* service) { return util::MipcWrapper::create(service); };
    parts.createScheduledExecutor = [] { return util::ScheduledExecutor::create(); };
    parts.buildPowerResourceManager = [](const std::string& name) { return power::PowerResourceManagerBuilder::build(name); };
    parts.getVipc = [](const std::string& service) { return util::VipcWrapper::getInstance(service); };
    parts.clock = util::TaskClock::steady();
    return parts;
}

VantorApplication::VantorApplication(ApplicationParts parts)
    : RequiresShutdown(kName), m_parts(std::move(parts)) {
    // The loop asks the connection manager once that exists; until then
    // no step counts as connected.
    m_mainLoop = std::make_shared<MainLoop>(nullptr, m_parts.clock ? m_parts.clock : util::TaskClock::steady());
}

VantorApplication::~VantorApplication() = default;

std::shared_ptr<VantorApplication> VantorApplication::create(const std::vector<std::string>& configPaths,
                                                             ApplicationParts parts) {
    std::shared_ptr<VantorApplication> application(new VantorApplication(std::move(parts)));
    if (!application->initialize(configPaths)) {
        recordCounters({{"VantorAppInitialized", 0}, {"VantorAppInitializeFailed", 1}});
        ujo_log(0, kCritical, kTag, "Failed to initialize VantorApplication");
        return nullptr;
    }
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        recordCounters({{"VantorAppInitialized", 0}});
        ujo_log(0, kCritical, kTag, "Failed to set a signal handler for SIGPIPE");
        return nullptr;
    }
    return application;
}

bool VantorApplication::initialize(const std::vector<std::string>& configPaths) {
    ujo_log(0, UJO_LOG_INFO, kTag, "VantorApplication::initialize");
    util::System::setProperty(kStageProperty, kStageStart);

    m_mipc = m_parts.createMipc ? m_parts.createMipc(kService) : nullptr;
    if (!m_mipc) return fatal("Failed to initialize MIPC", "ERROR.Init.MIPC");

    // Kept for the life of the process: a peer may write the property
    // while the application is going away.
    static std::shared_ptr<RemoteStop<VantorApplication>> initializedValidator;
    initializedValidator = std::make_shared<RemoteStop<VantorApplication>>(weak_from_this());
    m_initializedProperty = m_mipc->registerProperty(kInitializedProperty, 0, initializedValidator);

    m_scheduledExecutor = m_parts.createScheduledExecutor ? m_parts.createScheduledExecutor() : nullptr;
    if (m_scheduledExecutor) {
        queueShutdown([executor = m_scheduledExecutor] { executor->terminate(); });
    }

    if (configPaths.empty()) {
        ujo_log(0, kCritical, kTag, "initializeFailed:reason=no config paths supplied");
        return false;
    }

    m_powerResourceManager =
        m_parts.buildPowerResourceManager ? m_parts.buildPowerResourceManager(kPowerResourceName) : nullptr;
    if (!m_powerResourceManager) {
        ujo_log(0, kCritical, kTag, "InitializeFailed:Failed to create PowerResourceManager");
        recordCounters({{"ERROR.Create.PowerResourceManager", 1}});
        return false;
    }

    m_outOfBoxSetupEmpty = util::System::getProperty(kOutOfBoxSetupProperty, "").empty();

    m_fromCrash = !util::System::getProperty(kFromCrashProperty, "").empty();
    util::System::setProperty(kFromCrashProperty, "");
    reportRestartReason(kCrashSignumProperty, "crash triggered by signum");
    reportRestartReason(kCrashPidProperty, "crash source pid");

    if (!openConfigurationStreams(configPaths)) return false;
    if (!initializeSdk()) return false;

    m_configRoot = orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::getRoot();
    m_appConfig = m_configRoot["vantorApp"];

    if (!initializeVipc()) return false;

    // The last of initialisation: the loop may run, and peers see the
    // application as initialised.
    m_mainLoop->start();
    if (m_initializedProperty) m_initializedProperty->setValue(1);
    return true;
}

bool VantorApplication::openConfigurationStreams(const std::vector<std::string>& configPaths) {
    for (const auto& path : configPaths) {
        auto stream = std::make_shared<std::ifstream>(path);
        if (!stream->is_open()) {
            ujo_log(0, kCritical, kTag, "initializeFailed:error while reading file=%s", path.c_str());
            return false;
        }
        m_configStreams.push_back(std::move(stream));
    }
    m_configStreams.push_back(std::make_shared<std::istringstream>(
        orlinClientSDK::qvxCommon::interruptModel::InterruptModelConfiguration::configurationJsonSupportsDucking));
    return true;
}

bool VantorApplication::initializeSdk() {
    using namespace orlinClientSDK::qvxCommon::qvx::initialization;
    auto builder = InitializationParametersBuilder::create();
    if (!builder) {
        ujo_log(0, kCritical, kTag, "Failed to initialize SDK!:reason=nullParamsBuilder");
        return false;
    }
    builder->withJsonStreams(m_configStreams);
    if (!OrlinClientSDKInit::initialize(builder->build())) {
        return fatal("Failed to initialize SDK!", "ERROR.Init.OrlinClientSDK");
    }
    return true;
}

bool VantorApplication::initializeVipc() {
    m_vipc = m_parts.getVipc ? m_parts.getVipc(kService) : nullptr;
    if (!m_vipc) return fatal("Failed to create VIPCWrapper", "ERROR.Init.VIPCCreate");
    if (!m_vipc->initServer(kVipcServerThreads)) return fatal("Failed to initialize VIPCWrapper", "ERROR.Init.VIPCInit");
    return true;
}

void VantorApplication::run() {
    m_mainLoop->run();
}

void VantorApplication::stop() {
    m_mainLoop->stop();
}

bool VantorApplication::running() {
    return m_mainLoop->running();
}

void VantorApplication::doShutdown() {
    ujo_log(0, UJO_LOG_INFO, kTag, "doShutdown");
    // Newest first: the registrations are undone in reverse order before
    // any component is shut down.
    while (!m_shutdownFunctions.empty()) {
        auto undo = std::move(m_shutdownFunctions.back());
        m_shutdownFunctions.pop_back();
        undo();
    }
    m_mainLoop->stop();
}

}  // namespace vantorApp
}  // namespace corvane
