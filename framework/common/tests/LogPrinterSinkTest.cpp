// LogPrinter as the process sink of the SDK logger.
#include <gtest/gtest.h>

#include <clientsdk/Logger.h>
#include <ujo_log.h>

#include "port/testing/log_capture.h"
#include "vantorcommon/LogPrinter.h"

using corvane::vantor::common::LogPrinter;
using namespace orlinClientSDK::qvxCommon::utils::logger;
using port::testing::LogCapture;

namespace {

TEST(LogPrinterSinkTest, SdkEntriesReachThePlatformLogUnderTheTagOnceTheLevelIsSet) {
    LogCapture capture;
    auto printer = std::make_shared<LogPrinter>("Multiroomd");
    // This weak pointer doesn't keep the printer alive, so its expiry at the end proves that the
    // sink manager has dropped its own reference too.
    std::weak_ptr<LogPrinter> watch = printer;
    LoggerSinkManager::instance().initialize(printer);
    Logger::log(Level::ERROR, LogEntry("Early", "dropped"));  // level still UNKNOWN
    EXPECT_FALSE(capture.contains("Early"));

    printer->setLevel(Level::INFO);
    // Each d() pair is printed as key=value and the pairs are joined by commas, which gives
    // "Source:event:key=value,flag=true" after the moniker.
    Logger::log(Level::INFO, LogEntry("Source", "event").d("key", "value").d("flag", true));
    Logger::log(Level::WARN, LogEntry("Source", "warned").m("message"));
    Logger::log(Level::CRITICAL, LogEntry("Source", "critical"));
    Logger::log(Level::DEBUG0, LogEntry("Source", "debugDropped"));
    // The entries are logged on this same thread, so its moniker is the prefix expected on each of
    // them.
    const std::string moniker = "[" + threadMoniker() + "] ";
    EXPECT_TRUE(capture.contains(moniker + "Source:event:key=value,flag=true", UJO_LOG_INFO)) << capture.dump();
    EXPECT_TRUE(capture.contains(moniker + "Source:warned:message", UJO_LOG_WARNING));
    // CRITICAL has the same platform level as ERROR here.
    EXPECT_TRUE(capture.contains(moniker + "Source:critical", UJO_LOG_ERROR));
    EXPECT_FALSE(capture.contains("debugDropped"));
    for (const auto& line : capture.lines()) EXPECT_EQ(line.tag, "Multiroomd");

    // Replaced by a plain module logger with an empty name, the printer goes.
    printer.reset();
    LoggerSinkManager::instance().initialize(std::make_shared<ModuleLogger>(""));
    EXPECT_TRUE(watch.expired());
    // The sink manager is a singleton, so the sink left here stays in use for whatever this
    // process logs after the test.
    LoggerSinkManager::instance().initialize(std::make_shared<PlatformLogSink>("ClientSdk"));
}

}  // namespace
