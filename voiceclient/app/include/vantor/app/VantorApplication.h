/* The voice client's one application object: it creates the components in
 * `initialize`, blocks the main thread in `run` until stopped, and tears
 * everything down in `doShutdown` (once, through `shutdown`).
 *
 * Every registration made while initialising that must be undone appends a
 * shutdown function to a queue; `doShutdown` runs the queue newest first,
 * before any component is shut down.
 *
 * A fatal initialisation step logs its text at critical level, records its
 * counter (when it has one) and makes `create` return nothing; `doShutdown`
 * does not run then. */
#ifndef VANTOR_APP_VANTOR_APPLICATION_H
#define VANTOR_APP_VANTOR_APPLICATION_H

#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk/Configuration.h"
#include "clientsdk/Shutdown.h"
#include "vantor/app/Entry.h"
#include "vantor/app/MainLoop.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/ScheduledExecutor.h"
#include "vantorutil/TaskClock.h"
#include "vantorutil/VipcWrapper.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {
class PowerResourceManagerInterface;
}
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace corvane {
namespace vantorApp {

// How the application makes what it builds on; the defaults are the real
// ones, a test replaces one to make its step fail.
struct ApplicationParts {
    std::function<std::shared_ptr<util::MipcWrapper>(const char* service)> createMipc;
    std::function<std::shared_ptr<util::ScheduledExecutor>()> createScheduledExecutor;
    std::function<std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface>(
        const std::string& name)>
        buildPowerResourceManager;
    std::function<std::shared_ptr<util::VipcWrapper>(const std::string& service)> getVipc;
    // The main loop's clock.
    std::shared_ptr<util::TaskClock> clock;

    static ApplicationParts real();
};

class VantorApplication : public EntryApplication,
                          public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                          public std::enable_shared_from_this<VantorApplication> {
public:
    static constexpr const char* kName = "VantorApplication";
    static constexpr const char* kService = "com.corvane.vantor";

    // Empty when initialisation fails or SIGPIPE cannot be ignored.
    static std::shared_ptr<VantorApplication> create(const std::vector<std::string>& configPaths,
                                                     ApplicationParts parts = ApplicationParts::real());
    ~VantorApplication() override;

    void run() override;
    void stop() override;
    void shutdown() override { RequiresShutdown::shutdown(); }

    // Whether the main loop would keep running.
    bool running();
    // The main loop (tests move its clock and wait on it).
    MainLoop& mainLoop() { return *m_mainLoop; }

private:
    explicit VantorApplication(ApplicationParts parts);

    bool initialize(const std::vector<std::string>& configPaths);
    bool openConfigurationStreams(const std::vector<std::string>& configPaths);
    // The SDK's configuration becomes the merge of the streams in order.
    bool initializeSdk();
    bool initializeVipc();
    void doShutdown() override;
    void queueShutdown(std::function<void()> undo) { m_shutdownFunctions.push_back(std::move(undo)); }

    ApplicationParts m_parts;
    std::shared_ptr<util::MipcWrapper> m_mipc;
    std::shared_ptr<util::MipcWrapper::Property<int>> m_initializedProperty;
    std::shared_ptr<util::ScheduledExecutor> m_scheduledExecutor;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> m_powerResourceManager;
    bool m_outOfBoxSetupEmpty = false;
    bool m_fromCrash = false;
    // The configuration files in order, then the interrupt model's built-in
    // configuration: the SDK's configuration is their merge.
    std::vector<std::shared_ptr<std::istream>> m_configStreams;
    orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode m_configRoot;
    // The root's child "vantorApp".
    orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode m_appConfig;
    std::shared_ptr<util::VipcWrapper> m_vipc;
    std::deque<std::function<void()>> m_shutdownFunctions;
    std::shared_ptr<MainLoop> m_mainLoop;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
