// cued: plays earcons and LED animations for the device's other processes.
#include "Cued.h"
#include "UxEventLogSink.h"

#include "clientsdk/Logger.h"

namespace {

using orlinClientSDK::qvxCommon::utils::logger::Level;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::LoggerSinkManager;
using orlinClientSDK::qvxCommon::utils::logger::ModuleLogger;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;

constexpr const char* kTag = "CuedMain";

}  // namespace

int main() {
    ocsdkInfo(LogEntry(kTag, "main").m("uxevent daemon is starting"));
    auto sink = std::make_shared<cued::UxEventLogSink>();
    sink->setLevel(Level::INFO);
    // The sink is installed before the application is created, so that messages logged while it is
    // being built reach it.
    LoggerSinkManager::instance().initialize(sink);
    sink.reset();

    auto application = cued::Cued::create();
    if (!application) {
        ocsdkError(LogEntry(kTag, "main").m("Failed to create cued Application"));
        // A non-zero exit code tells whoever started the process that startup failed.
        return 1;
    }
    ocsdkInfo(LogEntry(kTag, "main").m("uxevent daemon application created successfully"));
    application->run();
    ocsdkInfo(LogEntry(kTag, "main").m("uxevent daemon is stopping"));
    // The application is released while the sink is still installed, so what it logs on its way
    // down is kept; only then does a plain ModuleLogger take the sink's place.
    application.reset();
    LoggerSinkManager::instance().initialize(std::make_shared<ModuleLogger>(""));
    return 0;
}
