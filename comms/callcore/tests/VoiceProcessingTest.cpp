// Per-call voice-processing switches: collected from INVITE headers and
// written, one command each, to the audio service's property over the
// bus, where a small stand-in service takes them and dbus-monitor sees
// them; each outcome is counted.
#include <gtest/gtest.h>
#include <signal.h>
#include <ujo_metric_reader.h>

#include <map>
#include <mutex>

#include "AudioServiceStandIn.h"
#include "DynamicAcousticParams.h"
#include "callcore/CallingConstants.h"
#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "statpush/MetricsManager.h"
#include "talkutil/Logger.h"

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace callcore_test {
namespace {

using namespace commsPackage;
using namespace commsPackage::callCore;

class VoiceProcessingTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        Logger::setLogger(LoggerProvider::getLogger());
        qzmp::MetricsManagerInterface::getInstance()->init({&platform_}, nullptr);
    }
    void TearDown() override {
        qzmp::MetricsManagerInterface::getInstance()->shutdown();
        qzmp::MetricsManagerInterface::destroyInstance();
        Logger::setLogger(nullptr);
        PortRootTest::TearDown();
    }
    // The voice-processing counters published so far, name to value.
    std::vector<std::pair<std::string, int64_t>> counters() {
        qzmp::MetricsManagerInterface::getInstance()->shutdown();
        std::vector<std::pair<std::string, int64_t>> found;
        for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile())) {
            if (std::string((*record)["source"].GetString()) != DYNAMIC_AFE_METRIC_SOURCE) {
                continue;
            }
            for (const auto &point : (*record)["datapoints"].GetArray()) {
                if (std::string(point["type"].GetString()) == "counter") {
                    found.emplace_back(point["name"].GetString(), point["value"].GetInt64());
                }
            }
        }
        return found;
    }
    static std::vector<DynamicAcousticParam> collect(const std::vector<std::pair<std::string, std::string>> &headers) {
        std::vector<DynamicAcousticParam> params;
        for (const auto &header : headers) {
            collectDynamicAcousticParam(header.first, header.second, params);
        }
        return params;
    }

    port::testing::LogCapture log;
    qzmp::XQZMConfiguration platform_;
};

TEST_F(VoiceProcessingTest, HeadersGiveSwitchesInMessageOrderOnlyByTheirExactNames) {
    std::vector<DynamicAcousticParam> params = collect({
        {"X-Orlin-enableAEC", "false"},
        {"X-Orlin-CallId", "c1"},
        {"x-orlin-enableaec", "true"},  // not one of the six
        {"X-Orlin-enableRxNR", "true"},
        {"X-Orlin-enableTxAGC", "True"},
        {"X-Orlin-enableRES", ""},
        {"X-Orlin-enableRxNR", "1"},
        {"X-Orlin-enableRxAGC", "true"},
        {"X-Orlin-enableTxNR", "true"},
    });
    std::vector<std::string> seen;
    for (const DynamicAcousticParam &param : params) {
        seen.push_back(dynamicAcousticCommandName(param) + "=" + std::to_string(dynamicAcousticCommand(param)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1_BYPASS_1=16842752", "32_BYPASS_0=536870912", "4_BYPASS_1=67174400",
                                              "2_BYPASS_1=33619968", "32_BYPASS_1=536936448", "8_BYPASS_0=134217728",
                                              "16_BYPASS_0=268435456"}));
}

TEST_F(VoiceProcessingTest, CommandsReachTheAudioServiceAndARefusalIsCounted) {
    AudioServiceStandIn service;
    ASSERT_TRUE(service.registered);
    port::testing::Process::Options options;
    options.stderrTo = port::testing::Process::Options::Stderr::ToOutput;
    port::testing::Process monitor(
        {"/bin/sh", "-c", "exec dbus-monitor --system \"type='method_call',interface='" + VOIP_CONFIG_SERVICE + "'\""},
        options);
    ASSERT_TRUE(monitor.running());
    std::string line;
    // Monitoring has begun once the monitor's own name is announced.
    auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(std::chrono::seconds(10));
    while (line.find("NameAcquired") == std::string::npos && line.find("member=") == std::string::npos) {
        ASSERT_TRUE(monitor.readLineBefore(line, deadline)) << "dbus-monitor did not start";
    }

    std::vector<DynamicAcousticParam> params =
        collect({{"X-Orlin-enableAEC", "false"}, {"X-Orlin-enableRxNR", "true"}, {"X-Orlin-enableTxNR", "false"}});
    service.refuse = 536870912;  // the second one
    sendDynamicAcousticParams(params);
    EXPECT_EQ(service.commands(), (std::vector<int>{16842752, 536870912, 268500992}));
    EXPECT_TRUE(log.contains("Mipc command set with failure: 32_BYPASS_0"));
    EXPECT_EQ(counters(), (std::vector<std::pair<std::string, int64_t>>{
                              {"1_BYPASS_1_FAILED", 0}, {"32_BYPASS_0_FAILED", 1}, {"16_BYPASS_1_FAILED", 0}}));

    // An outside tool sees the same three writes on the bus, in order.
    std::string seen;
    for (const char *value : {"int32 16842752", "int32 536870912", "int32 268500992"}) {
        while (seen.find(value) == std::string::npos) {
            ASSERT_TRUE(monitor.readLineBefore(line, deadline)) << seen;
            seen += line + "\n";
        }
    }
    monitor.kill(SIGTERM);
}

TEST_F(VoiceProcessingTest, AnIpcThatCannotOpenSendsAndCountsNothing) {
    // The bus name is already owned by another client here: the IPC does
    // not open.
    int status = 0;
    MipcHandleStruct *other = MipcOpenEx(VOIP_CONFIG_CLIENT_NAME.c_str(), &status);
    ASSERT_NE(other, nullptr);
    AudioServiceStandIn service;
    sendDynamicAcousticParams(collect({{"X-Orlin-enableAEC", "true"}}));
    MipcClose(other);
    EXPECT_TRUE(log.contains("Failed opening mipc: ")) << log.dump();
    EXPECT_TRUE(service.commands().empty());
    EXPECT_TRUE(counters().empty());
}

}  // namespace
}  // namespace callcore_test
