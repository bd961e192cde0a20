#include "vantor/app/VantorApplication.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <fstream>
#include <thread>

#include "clientsdk/Configuration.h"
#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantorutil/System.h"

using namespace corvane::vantorApp;
using corvane::util::System;
using port::testing::eventually;

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using Counters = std::vector<std::pair<std::string, int64_t>>;

std::vector<Counters> records() {
    std::vector<Counters> out;
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        Counters counters;
        for (const auto& point : (*record)["datapoints"].GetArray())
            counters.emplace_back(point["name"].GetString(), point["value"].GetInt64());
        out.push_back(counters);
    }
    return out;
}

const Counters kInitializeFailed{{"VantorAppInitialized", 0}, {"VantorAppInitializeFailed", 1}};

int busctlSetInitialized(const std::string& value) {
    return port::testing::runProgram("/usr/bin/busctl", {"--system", "call", "--", "com.corvane.vantor", "/default",
                                                         "com.corvane.vantor", "setInitializedInt", "i", value})
        .code;
}

using orlinClientSDK::qvxCommon::qvx::initialization::OrlinClientSDKInit;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;

class VantorApplicationTest : public ::testing::Test {
protected:
    // The SDK's configuration is process-wide: each test starts afresh.
    ~VantorApplicationTest() override { OrlinClientSDKInit::uninitialize(); }
    std::string writeConfig(const std::string& name, const std::string& json) {
        auto path = root.path() + "/" + name;
        std::ofstream(path) << json;
        return path;
    }
    std::vector<std::string> configs() { return {writeConfig("a.json", "{}"), writeConfig("b.json", "{}")}; }

    port::testing::TempRoot root;
    port::testing::LogCapture log;
};

// A VIPC service whose server cannot start.
class RefusingVipc : public corvane::util::VipcWrapper {
public:
    RefusingVipc() : VipcWrapper("com.corvane.vantor", corvane::ujoEventMgrDefs::COM_CORVANE_VANTOR) {}
    bool initServer(int) override { return false; }
};

struct FatalCase {
    const char* name;
    std::function<void(ApplicationParts&)> breakPart;
    bool noPaths;
    bool missingSecondPath;
    const char* secondConfig;  // none for "{}"
    const char* text;
    const char* counter;  // none for a failure without its own counter
};

void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }

class VantorApplicationFatalTest : public VantorApplicationTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(VantorApplicationFatalTest, LogsItsTextCountsAndStopsAtTheStartStage) {
    const auto& c = GetParam();
    auto parts = ApplicationParts::real();
    if (c.breakPart) c.breakPart(parts);
    std::vector<std::string> paths;
    if (!c.noPaths) paths = configs();
    if (c.missingSecondPath) paths[1] = root.path() + "/missing.json";
    if (c.secondConfig) writeConfig("b.json", c.secondConfig);

    EXPECT_FALSE(VantorApplication::create(paths, parts));

    std::string text = c.text;
    if (c.missingSecondPath) text += paths[1];
    EXPECT_TRUE(log.contains(text, UJO_LOG_ERROR)) << log.dump();
    EXPECT_TRUE(log.contains("Failed to initialize VantorApplication", UJO_LOG_ERROR));
    EXPECT_FALSE(log.contains("doShutdown"));
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "START");
    std::vector<Counters> expected;
    if (c.counter) expected.push_back({{c.counter, 1}});
    expected.push_back(kInitializeFailed);
    // The metrics service writes its records after the call returns.
    EXPECT_TRUE(eventually([&] { return records().size() >= expected.size(); }));
    EXPECT_EQ(records(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VantorApplicationFatalTest,
    ::testing::Values(
        FatalCase{"Mipc", [](ApplicationParts& p) { p.createMipc = [](const char*) { return nullptr; }; }, false,
                  false, nullptr, "Failed to initialize MIPC", "ERROR.Init.MIPC"},
        FatalCase{"NoConfigPaths", nullptr, true, false, nullptr, "initializeFailed:reason=no config paths supplied", nullptr},
        FatalCase{"PowerResourceManager",
                  [](ApplicationParts& p) { p.buildPowerResourceManager = [](const std::string&) { return nullptr; }; },
                  false, false, nullptr, "InitializeFailed:Failed to create PowerResourceManager",
                  "ERROR.Create.PowerResourceManager"},
        FatalCase{"MissingConfigFile", nullptr, false, true, nullptr, "initializeFailed:error while reading file=",
                  nullptr},
        FatalCase{"VipcCreate", [](ApplicationParts& p) { p.getVipc = [](const std::string&) { return nullptr; }; },
                  false, false, nullptr, "Failed to create VIPCWrapper", "ERROR.Init.VIPCCreate"},
        FatalCase{"VipcInit",
                  [](ApplicationParts& p) {
                      p.getVipc = [](const std::string&) { return std::make_shared<RefusingVipc>(); };
                  },
                  false, false, nullptr, "Failed to initialize VIPCWrapper", "ERROR.Init.VIPCInit"},
        FatalCase{"MalformedConfigFile", nullptr, false, false, "{\"vantorApp\":", "Failed to initialize SDK!",
                  "ERROR.Init.OrlinClientSDK"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

TEST_F(VantorApplicationTest, MergesTheConfigurationFilesInOrderWithTheInterruptModel) {
    auto first = writeConfig("first.json", R"({"vantorApp":{"a":1,"b":1,"c":1}})");
    auto second = writeConfig("second.json", R"({"vantorApp":{"b":2,"c":2}})");
    auto third = writeConfig("third.json", R"({"vantorApp":{"c":3}})");

    auto application = VantorApplication::create({first, second, third});
    ASSERT_TRUE(application);

    auto node = ConfigurationNode::getRoot()["vantorApp"];
    int a = 0, b = 0, c = 0;
    EXPECT_TRUE(node.getInt("a", &a));
    EXPECT_TRUE(node.getInt("b", &b));
    EXPECT_TRUE(node.getInt("c", &c));
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
    EXPECT_TRUE(ConfigurationNode::getRoot()["interruptModel"]);
    application->shutdown();
}

TEST_F(VantorApplicationTest, AfterACrashLogsTheRestartReasonsAndEmptiesThem) {
    System::setProperty("persist.vantor_app.from_crash", "1");
    System::setProperty("persist.vantor_app.crash_signum", "11");
    System::setProperty("persist.vantor_app.crash_source_pid", "4242");

    auto application = VantorApplication::create(configs());
    ASSERT_TRUE(application);

    EXPECT_TRUE(log.contains("VantorAppRestartReason:crash triggered by signum=11", UJO_LOG_INFO)) << log.dump();
    EXPECT_TRUE(log.contains("VantorAppRestartReason:crash source pid=4242", UJO_LOG_INFO));
    for (const char* property : {"persist.vantor_app.from_crash", "persist.vantor_app.crash_signum",
                                 "persist.vantor_app.crash_source_pid"})
        EXPECT_EQ(System::getProperty(property, ""), "") << property;
    application->shutdown();
}

TEST_F(VantorApplicationTest, WithoutACrashLogsNoRestartReason) {
    auto application = VantorApplication::create(configs());
    ASSERT_TRUE(application);
    EXPECT_FALSE(log.contains("VantorAppRestartReason"));
    EXPECT_TRUE(records().empty());
    application->shutdown();
}

TEST_F(VantorApplicationTest, WritingZeroToInitializedStopsTheRunningApplication) {
    auto application = VantorApplication::create(configs());
    ASSERT_TRUE(application);
    std::thread runner([&] { application->run(); });
    ASSERT_TRUE(eventually([&] { return application->mainLoop().looping(); }));

    EXPECT_EQ(busctlSetInitialized("5"), 0);
    EXPECT_TRUE(application->running());
    EXPECT_EQ(busctlSetInitialized("0"), 0);
    runner.join();
    EXPECT_FALSE(application->running());
    EXPECT_TRUE(log.contains("run - exit loop"));
    application->shutdown();
}

TEST_F(VantorApplicationTest, ShutdownRunsOnceTerminatesTheExecutorAndEndsTheLoop) {
    auto parts = ApplicationParts::real();
    std::shared_ptr<corvane::util::ScheduledExecutor> executor;
    parts.createScheduledExecutor = [&] { return executor = corvane::util::ScheduledExecutor::create(); };
    auto application = VantorApplication::create(configs(), parts);
    ASSERT_TRUE(application);
    ASSERT_TRUE(executor);
    std::thread runner([&] { application->run(); });
    ASSERT_TRUE(eventually([&] { return application->mainLoop().looping(); }));

    application->shutdown();
    runner.join();
    application->shutdown();

    EXPECT_EQ(log.count("doShutdown"), 1u);
    EXPECT_FALSE(executor->createTask(std::chrono::milliseconds(1), [] {}));
}

}  // namespace
