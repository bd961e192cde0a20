#include "vantor/connectivity/RollbackHandler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "clientsdk/Logger.h"
#include "vantorutil/FileUtil.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;
constexpr const char* kTag = "RollbackHandler";
constexpr const char* kReporterTag = "MigrationMetricsReporter";
constexpr const char* kVerifiedProperty = "persist.vantor.verify_migration";
constexpr const char* kRollbackProperty = "dzq.rollback.required";
constexpr const char* kStartProperty = "ctl.start";
constexpr const char* kRollbackService = "dzq2vtr_rollback";
constexpr const char* kSavedTimeProperty = "persist.sys.saved_time";
constexpr int64_t kFirstTenDigits = 1000000000LL;
constexpr int64_t kLastTenDigits = 9999999999LL;
constexpr int64_t kMillisecondsPerSecond = 1000;

std::string successFile() { return RollbackHandler::migrationFolder() + "migration_success.txt"; }
std::string originalFolder() { return RollbackHandler::migrationFolder() + "original"; }
std::string rollbackRequiredFile() { return originalFolder() + "/rollback_required.txt"; }
std::string rollbackCountFile() { return RollbackHandler::migrationFolder() + "rollback_count.txt"; }
std::string metricsFile() { return RollbackHandler::migrationFolder() + "migration_metrics.txt"; }
std::string backupMetricsFile() {
    return RollbackHandler::migrationFolder() + "migrated/cached_metrics/migration_metrics.txt";
}

// One record for each count: published when it goes.
void count(const char* program, const std::string& source, const std::string& name, int value) {
    util::MetricsWrapper(program, source).addCounter(name, value);
}
void countHandler(const char* name, int value) { count(util::kAppMetricsProgram, kTag, name, value); }
void countReporter(const char* name, int value) { count(MigrationMetricsReporter::PROGRAM, kReporterTag, name, value); }

bool parseInt64(const std::string& text, int64_t* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    *value = parsed;
    return true;
}

}  // namespace

std::string RollbackHandler::migrationFolder() { return util::System::dataFolder() + "dzq2vantor/"; }

std::shared_ptr<RollbackHandler> RollbackHandler::create(std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                                                         std::shared_ptr<util::ScheduledExecutor> executor) {
    if (!authInfoRetriever) {
        ocsdkError(LogEntry(kTag, "create").m("Null AuthInfoRetriever"));
        return nullptr;
    }
    if (!executor) {
        ocsdkError(LogEntry(kTag, "create").m("Null scheduledExecutor"));
        return nullptr;
    }
    return std::shared_ptr<RollbackHandler>(new RollbackHandler(std::move(authInfoRetriever), std::move(executor)));
}

RollbackHandler::RollbackHandler(std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                                 std::shared_ptr<util::ScheduledExecutor> executor)
    : m_authInfoRetriever(std::move(authInfoRetriever)), m_executor(std::move(executor)) {}

bool RollbackHandler::checkIfMigrationSuccessful() {
    ocsdkInfo(LogEntry(kTag, "checkIfMigrationSuccessful"));
    if (!std::ifstream(successFile())) {
        ocsdkInfo(LogEntry(kTag, "checkIfMigrationSuccessful").m("Success file not present"));
        return true;
    }
    ocsdkInfo(LogEntry(kTag, "checkIfMigrationSuccessful").m("Migration Success file present"));
    if (util::System::getPropertyBool(kVerifiedProperty, false)) return true;
    ocsdkInfo(LogEntry(kTag, "checkIfMigrationSuccessful").m("Verify if migration succeeded."));
    if (m_authInfoRetriever->isDeviceRegistered()) {
        ocsdkInfo(LogEntry(kTag, "checkIfMigrationSuccessful").m("Device is registered. Wait for setup complete"));
        std::weak_ptr<RollbackHandler> weak = shared_from_this();
        m_bootTimer =
            m_executor->createTask(std::chrono::duration_cast<std::chrono::milliseconds>(BOOT_TIMEOUT), [weak] {
                if (auto self = weak.lock()) self->validateMigrationSuccess();
            });
        return true;
    }
    ocsdkInfo(LogEntry(kTag, "checkIfMigrationSuccessful")
                  .m("Device is not registered after data migration. Start Rollback"));
    requestRollback();
    return true;
}

void RollbackHandler::onSetupStateChange(int setupState) {
    if (setupState == APPLYING_DAY0_OTA) bootSucceeded();
}

void RollbackHandler::onConnectionStatusChanged(Status status, ChangedReason) {
    if (status == Status::CONNECTED) bootSucceeded();
}

void RollbackHandler::bootSucceeded() {
    std::lock_guard<std::mutex> lock(m_bootSuccessMutex);
    m_bootSuccess = true;
    ocsdkInfo(LogEntry(kTag, "setBootSuccess").m("Boot was completed successfully."));
    countHandler("BootSuccessAfterMigration", 1);
    countHandler("rollbackFromVantorAppDueToTimeout", 0);
    util::System::setProperty(kVerifiedProperty, "true");
}

void RollbackHandler::validateMigrationSuccess() {
    if (m_bootSuccess) return;
    ocsdkError(LogEntry(kTag, "validateMigrationSuccess")
                   .m("Boot has not completed after " + std::to_string(BOOT_TIMEOUT.count()) + " seconds"));
    countHandler("rollbackFromVantorAppDueToTimeout", 1);
    countHandler("BootSuccessAfterMigration", 0);
    requestRollback();
}

bool RollbackHandler::requestRollback() {
    std::lock_guard<std::mutex> lock(m_rollbackMutex);
    if (m_rollbackRequested) {
        ocsdkInfo(LogEntry(kTag, "rollback").m("Rollback denied, was already requested"));
        return false;
    }
    m_rollbackRequested = true;
    rollbackLocked();
    return true;
}

void RollbackHandler::rollbackLocked() {
    ocsdkInfo(LogEntry(kTag, "rollbackLocked"));
    countHandler("rollbackFromVantorApp", 1);
    ::unlink(successFile().c_str());
    ::mkdir(originalFolder().c_str(), 0777);

    int pastRollbacks = 0;
    std::ifstream countIn(rollbackCountFile());
    if (!countIn || !(countIn >> pastRollbacks)) {
        if (!countIn.is_open()) {
            ocsdkWarn(LogEntry(kTag, "rollbackLocked")
                          .m("failed to open rollback file, assuming no rollbacks so far")
                          .d("path", rollbackCountFile()));
        }
        pastRollbacks = 0;
    }
    countIn.close();
    ocsdkInfo(LogEntry(kTag, "rollbackLocked").d("past retries attempted", pastRollbacks));
    if (pastRollbacks >= MAX_ROLLBACKS) {
        countHandler("maxRollbackRetriesHit", 1);
        ocsdkError(LogEntry(kTag, "rollbackLocked").m("max amount of retries reached").d("path", rollbackCountFile()));
    }
    std::ofstream(rollbackCountFile(), std::ios::trunc) << (pastRollbacks + 1) << "\n";

    std::ofstream marker(rollbackRequiredFile());
    if (!marker.is_open()) {
        ocsdkError(LogEntry(kTag, "rollbackLocked").m("Can't write to").d("file", rollbackRequiredFile()));
        return;
    }
    marker.close();
    convertTimeToDZQ();
    util::System::setProperty(kRollbackProperty, "1");
    util::System::setProperty(kStartProperty, kRollbackService);
}

void RollbackHandler::convertTimeToDZQ() {
    const std::string saved = util::System::getProperty(kSavedTimeProperty, "");
    if (saved.empty()) return;
    int64_t value = 0;
    if (!parseInt64(saved, &value) || value <= 0) {
        ocsdkError(LogEntry(kTag, "convertTimeToDZQ").d("Cannot convert time. Invalid time", saved));
        return;
    }
    // Ten digits are seconds since the epoch; the previous generation keeps
    // milliseconds.
    if (value < kFirstTenDigits || value > kLastTenDigits) return;
    util::System::setProperty(kSavedTimeProperty, std::to_string(value * kMillisecondsPerSecond).c_str());
    countHandler("DZQ_TIME_CONVERTED", 1);
}

std::shared_ptr<MigrationMetricsReporter> MigrationMetricsReporter::create() {
    return std::make_shared<MigrationMetricsReporter>();
}

void MigrationMetricsReporter::onTimeChanged() {
    ocsdkInfo(LogEntry(kReporterTag, "onTimeChanged").d("checkMigrationSuccessFile=", successFile()));
    if (checkMigrationSuccessFile()) submitMetrics("");
}

bool MigrationMetricsReporter::checkMigrationSuccessFile() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!util::FileUtil::exists(successFile())) {
        ocsdkWarn(LogEntry(kReporterTag, "checkMigrationSuccessFile")
                      .d("migration success file does not exist", successFile()));
        countReporter("metricsSuccessFileExists", 0);
        return false;
    }
    countReporter("metricsSuccessFileExists", 1);
    if (!std::ifstream(successFile())) {
        ocsdkWarn(LogEntry(kReporterTag, "checkMigrationSuccessFile")
                      .d("failed to open migration success file", successFile()));
        countReporter("metricsSuccessFileFailedToOpen", 1);
        return false;
    }
    countReporter("metricsSuccessFileFailedToOpen", 0);
    return true;
}

bool MigrationMetricsReporter::submitMetrics(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string file = path.empty() ? metricsFile() : path;
    ocsdkInfo(LogEntry(kReporterTag, "submitMetrics").m("submit migration metrics from vantor stack"));
    if (util::FileUtil::sizeOf(file) == 0) {
        ocsdkError(LogEntry(kReporterTag, "submitMetrics").d("metrics file doesn't exist or is empty", file));
        countReporter("metricsFileEmpty", 1);
        file = backupMetricsFile();
        if (util::FileUtil::sizeOf(file) == 0) {
            ocsdkError(
                LogEntry(kReporterTag, "submitMetrics").d("backup metrics file doesn't exist or is empty", file));
            countReporter("metricsBackupFileEmpty", 1);
            return false;
        }
    }
    countReporter("MigrationMetricsReporterStarted", 1);
    bool replayed = true;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string type, source, name, value;
        if (!(fields >> type >> source >> name >> value)) {
            ocsdkError(LogEntry(kReporterTag, "submitMetrics").d("invalid metric line", line));
            replayed = false;
            continue;
        }
        if (type == "Counter") {
            char* end = nullptr;
            errno = 0;
            const long parsed = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || errno != 0) {
                ocsdkError(LogEntry(kReporterTag, "submitMetrics").d("invalid counter value", value));
                replayed = false;
                continue;
            }
            util::MetricsWrapper(PROGRAM, source).addCounter(name, int(parsed));
        } else if (type == "Timer") {
            char* end = nullptr;
            errno = 0;
            const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || errno != 0 || value[0] == '-') {
                ocsdkError(LogEntry(kReporterTag, "submitMetrics").d("invalid timer value", value));
                replayed = false;
                continue;
            }
            util::MetricsWrapper(PROGRAM, source).addTimer(name, int64_t(parsed));
        } else {
            ocsdkError(LogEntry(kReporterTag, "submitMetrics").d("invalid metric type", type));
            replayed = false;
        }
    }
    in.close();
    ocsdkInfo(LogEntry(kReporterTag, "submitMetrics").m("Finished migrating metrics"));
    ocsdkInfo(LogEntry(kReporterTag, "cleanUpLocked").m("clean up metrics file"));
    util::FileUtil::removeAll(metricsFile());
    util::FileUtil::removeAll(backupMetricsFile());
    return replayed;
}

}  // namespace vantorApp
}  // namespace corvane
