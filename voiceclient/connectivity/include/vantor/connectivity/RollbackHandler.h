/* Closes the migration from the previous device software. The rollback
 * handler gives a migrated device 600 s to boot successfully (the setup
 * flow applying its day-zero update, or the cloud connection connected) and
 * otherwise, or at once when the device is not registered, requests the
 * rollback to the previous generation: markers and a counter under the
 * data folder, two properties, init asked to start the rollback service.
 * The migration metrics reporter replays the previous generation's metric
 * lines into the metrics service once the time is known, then removes them. */
#ifndef VANTOR_CONNECTIVITY_ROLLBACK_HANDLER_H
#define VANTOR_CONNECTIVITY_ROLLBACK_HANDLER_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/ConnectionStatusObserverInterface.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantorutil/ScheduledExecutor.h"

namespace corvane {
namespace vantorApp {

class RollbackHandler : public ButtonControllerObserver,
                        public SetupStateObserverInterface,
                        public orlinClientSDK::qvxCommon::sdkInterfaces::ConnectionStatusObserverInterface,
                        public std::enable_shared_from_this<RollbackHandler> {
public:
    static constexpr std::chrono::seconds BOOT_TIMEOUT{600};
    static constexpr int MAX_ROLLBACKS = 3;

    // Empty (logged) without the retriever or the executor.
    static std::shared_ptr<RollbackHandler> create(std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                                                   std::shared_ptr<util::ScheduledExecutor> executor);

    // Always true.
    bool checkIfMigrationSuccessful();
    // True when this call made the request, false when one was made before.
    bool requestRollback();
    // The button controller's request.
    void rollback() override { requestRollback(); }
    void onSetupStateChange(int setupState) override;
    void onNewAccountRegistered() override {}
    using ConnectionStatusObserverInterface::onConnectionStatusChanged;
    void onConnectionStatusChanged(Status status, ChangedReason reason) override;

    // The previous generation's folder below the data folder.
    static std::string migrationFolder();

private:
    RollbackHandler(std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                    std::shared_ptr<util::ScheduledExecutor> executor);
    void bootSucceeded();
    void validateMigrationSuccess();
    void rollbackLocked();
    void convertTimeToDZQ();

    bool m_rollbackRequested = false;
    std::mutex m_bootSuccessMutex;
    std::mutex m_rollbackMutex;
    const std::shared_ptr<AuthInfoRetriever> m_authInfoRetriever;
    std::atomic<bool> m_bootSuccess{false};
    const std::shared_ptr<util::ScheduledExecutor> m_executor;
    std::shared_ptr<util::ScheduledExecutor::Task> m_bootTimer;
};

// Told by the time daemon's observer whenever a new time is published.
class MigrationMetricsReporter {
public:
    static constexpr const char* PROGRAM = "dzq2vantor-vantor";

    static std::shared_ptr<MigrationMetricsReporter> create();

    void onTimeChanged();
    bool checkMigrationSuccessFile();
    // An empty path is the migration's own file; false when a line was not
    // replayed or there was nothing to replay.
    bool submitMetrics(const std::string& path);

private:
    std::mutex m_mutex;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
