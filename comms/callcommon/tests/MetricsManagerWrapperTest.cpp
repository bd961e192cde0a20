#include "callcommon/MetricsManagerWrapper.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "statpush/MetricsManager.h"
#include "talkutil/Logger.h"

namespace {

using commsPackage::callCore::MetricsManagerWrapper;

using Published = port::metrics::QmetEvent;

// Call metrics go through the real manager and platform publisher into the
// platform metrics file, which the test reads back.
class CallMetrics : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
        auto *manager = qzmp::MetricsManagerInterface::getInstance();
        manager->init({&platform_}, nullptr);
    }
    void TearDown() override {
        qzmp::MetricsManagerInterface::destroyInstance();
        commsPackage::Logger::setLogger(nullptr);
        PortRootTest::TearDown();
    }
    // Runs the queued work and returns every event published so far.
    std::vector<Published> published() {
        qzmp::MetricsManagerInterface::getInstance()->shutdown();
        return port::metrics::readQmetEvents();
    }
    qzmp::XQZMConfiguration platform_;
};

TEST_F(CallMetrics, CallSummaryCounters) {
    struct Case {
        int error;
        int detail;
        std::map<std::string, int64_t> counters;
    };
    std::vector<Case> cases = {
        {0, 0, {{"CallFailure", 0}}},
        {908, 17, {{"CallFailure", 0}, {"CallError_908", 1}}},
        {500, 486, {{"CallFailure", 1}, {"CallError_500_cumulative", 1}, {"CallError_486", 1}}},
        {400, 402, {{"CallFailure", 0}, {"CallError_400_cumulative", 1}, {"CallError_402", 1}}},
        {480, 0, {{"CallFailure", 1}, {"CallError_480", 1}}},
        {-3, 0, {{"CallFailure", 1}, {"CallError_-3", 1}}},
    };
    for (const Case &c : cases) {
        MetricsManagerWrapper::recordCallSummary("call-" + std::to_string(c.error), c.error, "ignored",
                                                 c.error == 0 ? "" : "ORLIN_CALLING", c.detail, c.error == 0);
    }
    auto events = published();
    ASSERT_EQ(events.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(events[i].source, "CallSummary");
        EXPECT_EQ(events[i].flags, 64);  // priority 1
        EXPECT_EQ(events[i].counters, cases[i].counters) << cases[i].error;
        EXPECT_EQ(events[i].strings["callId"], "call-" + std::to_string(cases[i].error));
    }
    EXPECT_EQ(events[0].strings.count("CallProvider"), 0u);
    EXPECT_EQ(events[0].strings["TrickleIceEnabled"], "True");
    EXPECT_EQ(events[1].strings["CallProvider"], "ORLIN_CALLING");
    EXPECT_EQ(events[1].strings["TrickleIceEnabled"], "False");
    EXPECT_EQ(events[1].strings.count("DSN"), 1u);  // the manager's device metadata
}

TEST_F(CallMetrics, RegistrationSummaryCounters) {
    port::testing::LogCapture capture;
    struct Case {
        int status;
        std::string reason;
        bool newRequest;
        bool ipv6;
        std::map<std::string, int64_t> counters;
    };
    std::vector<Case> cases = {
        {0, "", true, true, {{"SipRegistrationFailure", 0}, {"SipRegistrationFailure_ipv6_failover_success", 1}}},
        {410, "", true, false, {{"SipRegistrationFailure_410", 1}}},
        {403, "", false, true, {{"SipRegistrationFailure_403_repetitive", 1}}},
        {503, "Timeout", false, true,
         {{"SipRegistrationFailure_503_cumulative_repetitive", 1},
          {"SipRegistrationFailure_503_ipv6_cumulative_repetitive", 1},
          {"SipRegistrationFailure_503_Timeout", 1},
          {"SipRegistrationFailure_503_Timeout_ipv6", 1}}},
        {503, "", true, false,
         {{"SipRegistrationFailure", 1}, {"SipRegistrationFailure_503_cumulative", 1}, {"SipRegistrationFailure_503", 1}}},
    };
    for (const Case &c : cases) {
        MetricsManagerWrapper::recordSipRegSummary(c.status, c.reason, c.newRequest, c.ipv6);
    }
    auto events = published();
    ASSERT_EQ(events.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(events[i].source, "SipRegSummary");
        EXPECT_EQ(events[i].counters, cases[i].counters) << cases[i].status;
        EXPECT_EQ(events[i].strings.count("callId"), 0u);
    }
    EXPECT_EQ(capture.count("SipRegistrationFailure metric not reported as this is not a new SIP register request"),
              2u);
}

TEST_F(CallMetrics, NetworkIceAndPlainCounters) {
    MetricsManagerWrapper::recordEndOfCallNetworkMetric("c1", "P", true, 2, 3);
    MetricsManagerWrapper::recordEndOfCallNetworkMetric("c1", "P", false, 4, 5);
    MetricsManagerWrapper::recordEndOfActiveCallIceMetric("c1", "P", true, false, true);
    MetricsManagerWrapper::recordEndOfActiveCallIceMetric("c1", "P", false, false, true);
    MetricsManagerWrapper::recordCounterForCall("c2", "", "IceCandidateGenerated", 7, qzmp::MetricInterface::NORMAL);
    MetricsManagerWrapper::recordCounter("Daemon", "Started", 1, qzmp::MetricInterface::NORMAL);
    auto events = published();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].counters,
              (std::map<std::string, int64_t>{{"ActiveCallNetIfaceUpEvents", 2}, {"ActiveCallNetIfaceDownEvents", 3}}));
    EXPECT_EQ(events[1].counters, (std::map<std::string, int64_t>{{"InactiveCallNetIfaceUpEvents", 4},
                                                                  {"InactiveCallNetIfaceDownEvents", 5}}));
    EXPECT_EQ(events[2].counters, (std::map<std::string, int64_t>{
                                      {"ActiveCallEndWithAtLeastANetInterfaceEvent", 1},
                                      {"ActiveCallEndWithIceDisconnected", 1},
                                      {"ActiveCallEndWithANetIfaceEventAndIceDisconnected", 1},
                                      {"HangupWithANetIfaceEventAndNoIceConnectionEver", 0}}));
    EXPECT_EQ(events[3].counters["ActiveCallEndWithANetIfaceEventAndIceDisconnected"], 0);
    EXPECT_EQ(events[3].counters["HangupWithANetIfaceEventAndNoIceConnectionEver"], 1);
    EXPECT_EQ(events[4].source, "Call");
    EXPECT_EQ(events[4].flags, 0);
    EXPECT_EQ(events[4].counters["IceCandidateGenerated"], 7);
    EXPECT_EQ(events[5].source, "Daemon");
    EXPECT_EQ(events[5].strings.count("callId"), 0u);
}

// Every counter of every published event, by name (platform events hold
// at most 16 data points, so one metric may span several events).
std::map<std::string, int64_t> allCounters(const std::vector<Published> &events, size_t &count) {
    std::map<std::string, int64_t> counters;
    count = 0;
    for (const Published &event : events) {
        EXPECT_EQ(event.source, "CallQualityStats");
        EXPECT_EQ(event.flags, 0);
        EXPECT_EQ(event.strings.count("CallProvider"), 0u);
        for (const auto &counter : event.counters) {
            counters[counter.first] = counter.second;
            ++count;
        }
    }
    return counters;
}

TEST_F(CallMetrics, QualityStatsPeriodicAndFinal) {
    commsPackage::callCore::CallQualityMetrics audioOnly;
    audioOnly.audioMetrics = new commsPackage::callCore::BaseQualityMetrics();
    audioOnly.audioMetrics->rxJitterBufferMs = 42;
    audioOnly.audioMetrics->rtpLocalCandidateType = "host";
    audioOnly.audioMetrics->rtpRemoteCandidateType = "relay";
    MetricsManagerWrapper::recordPeriodicCallStats("q1", audioOnly);
    size_t count = 0;
    auto counters = allCounters(published(), count);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(counters["CallRxJitterBufferMs"], 42);
    EXPECT_EQ(counters["CallRxAvgJitterBufferDelayMs"], 42);
    EXPECT_EQ(counters.count("IceConnectionRtp.host-to-relay"), 0u);  // not in periodic reports
}

TEST_F(CallMetrics, QualityStatsFinalWithVideo) {
    commsPackage::callCore::CallQualityMetrics stats;
    stats.audioMetrics = new commsPackage::callCore::BaseQualityMetrics();
    stats.audioMetrics->rtpLocalCandidateType = "host";
    stats.audioMetrics->rtpRemoteCandidateType = "relay";
    stats.videoMetrics = new commsPackage::callCore::VideoQualityMetrics();
    stats.videoMetrics->txCpuLimited = true;
    stats.videoMetrics->rxPliCount = 3;
    stats.videoMetrics->rtcpLocalCandidateType = "srflx";
    stats.videoMetrics->rtcpRemoteCandidateType = "prflx";
    MetricsManagerWrapper::recordEndOfCallStats("q2", stats);
    MetricsManagerWrapper::recordPeriodicCallStats("q2", commsPackage::callCore::CallQualityMetrics{});
    size_t count = 0;
    auto counters = allCounters(published(), count);
    EXPECT_EQ(count, 15u + 1u + 42u + 1u);
    EXPECT_EQ(counters["IceConnectionRtp.host-to-relay"], 1);
    EXPECT_EQ(counters["IceConnectionRtcp.srflx-to-prflx"], 1);
    EXPECT_EQ(counters.count("IceConnectionRtcp.-to-"), 0u);
    EXPECT_EQ(counters["VideoCallTxCpuLimited"], 1);
    EXPECT_EQ(counters["VideoCallRxPlis"], 3);
    EXPECT_EQ(counters.count("CallTxAvgEncodeDelayUsec"), 0u);  // periodic only
}

}  // namespace
