#include "ujo_tavira_metrics_api.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ujo_metric_reader.h"

using port::metrics::readRecords;

class Tavira : public port::testing::PortRootTest {
protected:
};

TEST_F(Tavira, RecordedEventIsOneLineWithEveryDatapoint) {
    tavira_client_s *client = ujoTavira_createClient();
    ASSERT_NE(client, nullptr);
    tavira_metric_event_s *ev = ujoTavira_createMetricEvent("grp1", "schema/2/01", 100);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ujoTavira_addStringDatapoint(ev, "MetricName", "connect \"fast\"\n"), 0);
    EXPECT_EQ(ujoTavira_addLong32Datapoint(ev, "CounterValue", -5), 0);
    EXPECT_EQ(ujoTavira_addLong64Datapoint(ev, "TimerValue", 9000000000LL), 0);
    EXPECT_EQ(ujoTavira_addDoubleDatapoint(ev, "ratio", 0.25), 0);
    EXPECT_EQ(ujoTavira_addBooleanDatapoint(ev, "ok", true), 0);
    EXPECT_EQ(ujoTavira_addTimestampDatapoint(ev, "at", time_t(1700000000)), 0);
    for (int code : {11, 0, 10, 8, 5, 12, 7, 1, 4, 9}) EXPECT_EQ(ujoTavira_addPredefined(ev, code), 0);
    ASSERT_EQ(ujoTavira_recordMetricEvent(client, ev), 0);
    ujoTavira_freeMetricEvent(ev);  // already taken over: ignored
    ujoTavira_freeMetricEvent(nullptr);
    ujoTavira_destroyClient(client);

    auto recs = readRecords(port::metrics::taviraFile());
    ASSERT_EQ(recs.size(), 1u);
    const auto &r = *recs[0];
    EXPECT_STREQ(r["kind"].GetString(), "tavira");
    EXPECT_STREQ(r["group"].GetString(), "grp1");
    EXPECT_STREQ(r["schema"].GetString(), "schema/2/01");
    EXPECT_EQ(r["sampling_rate"].GetInt(), 100);
    const auto &dp = r["datapoints"];
    ASSERT_EQ(dp.Size(), 6u);
    EXPECT_STREQ(dp[0]["value"].GetString(), "connect \"fast\"\n");
    EXPECT_STREQ(dp[1]["type"].GetString(), "long32");
    EXPECT_EQ(dp[1]["value"].GetInt(), -5);
    EXPECT_EQ(dp[2]["value"].GetInt64(), 9000000000LL);
    EXPECT_DOUBLE_EQ(dp[3]["value"].GetDouble(), 0.25);
    EXPECT_TRUE(dp[4]["value"].GetBool());
    EXPECT_STREQ(dp[5]["type"].GetString(), "timestamp");
    EXPECT_EQ(dp[5]["value"].GetInt64(), 1700000000);
    const auto &pre = r["predefined"];
    ASSERT_EQ(pre.Size(), 10u);
    EXPECT_EQ(pre[0]["code"].GetInt(), 11);
    EXPECT_STREQ(pre[0]["field"].GetString(), "UJO_TAVIRA_PREDEFINED_SOFTWARE_VERSION");
    EXPECT_EQ(pre[9]["code"].GetInt(), 9);
}

TEST_F(Tavira, RefusesBadArgumentsAndStillTakesOverRecordedEvents) {
    EXPECT_EQ(ujoTavira_createMetricEvent(nullptr, "s", 100), nullptr);
    EXPECT_EQ(ujoTavira_createMetricEvent("g", "", 100), nullptr);
    EXPECT_EQ(ujoTavira_createMetricEvent("g", "s", 101), nullptr);
    EXPECT_EQ(ujoTavira_createMetricEvent("g", "s", -1), nullptr);
    tavira_metric_event_s *ev = ujoTavira_createMetricEvent("g", "s", 0);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ujoTavira_addLong32Datapoint(nullptr, "n", 1), -9);
    EXPECT_EQ(ujoTavira_addLong32Datapoint(ev, nullptr, 1), -9);
    EXPECT_EQ(ujoTavira_addLong32Datapoint(ev, "", 1), -11);
    EXPECT_EQ(ujoTavira_addStringDatapoint(ev, "n", nullptr), -9);
    EXPECT_EQ(ujoTavira_addDoubleDatapoint(ev, "n", NAN), -11);
    EXPECT_EQ(ujoTavira_addDoubleDatapoint(ev, "n", INFINITY), -11);
    EXPECT_EQ(ujoTavira_addPredefined(ev, 14), -10);
    EXPECT_EQ(ujoTavira_addPredefined(ev, -1), -10);
    // No client: refused, but the event is gone (the caller has forgotten it).
    EXPECT_EQ(ujoTavira_recordMetricEvent(nullptr, ev), -9);
    EXPECT_EQ(ujoTavira_addLong32Datapoint(ev, "n", 1), -9);
    EXPECT_EQ(ujoTavira_recordMetricEvent(nullptr, nullptr), -9);
    ujoTavira_destroyClient(nullptr);
    // An event never recorded is freed by its owner.
    tavira_metric_event_s *unrecorded = ujoTavira_createMetricEvent("g", "s", 100);
    ASSERT_NE(unrecorded, nullptr);
    ujoTavira_freeMetricEvent(unrecorded);
    EXPECT_TRUE(readRecords(port::metrics::taviraFile()).empty());
}

TEST_F(Tavira, ConcurrentRecordersNeverInterleaveLines) {
    constexpr int kThreads = 4, kProcs = 3, kEach = 60;
    const std::string payload(6000, 'q');
    auto work = [&](int who) {
        tavira_client_s *client = ujoTavira_createClient();
        bool ok = client != nullptr;
        for (int i = 0; ok && i < kEach; ++i) {
            tavira_metric_event_s *ev = ujoTavira_createMetricEvent("g", "s", 100);
            ok = ev && ujoTavira_addStringDatapoint(ev, "payload", payload.c_str()) == 0 &&
                 ujoTavira_addLong32Datapoint(ev, "who", who) == 0;
            if (ev) ok = ujoTavira_recordMetricEvent(client, ev) == 0 && ok;
        }
        ujoTavira_destroyClient(client);
        return ok;
    };
    std::vector<port::testing::Child> children;
    for (int p = 0; p < kProcs; ++p) children.emplace_back([&, p] { return work(100 + p) ? 0 : 1; });
    std::vector<std::thread> threads;
    std::vector<char> ok(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { ok[t] = work(t); });
    for (auto &t : threads) t.join();
    for (auto &child : children) EXPECT_EQ(child.wait(std::chrono::milliseconds(60000)), 0);
    for (char c : ok) EXPECT_TRUE(c);
    auto recs = readRecords(port::metrics::taviraFile());
    ASSERT_EQ(recs.size(), size_t((kThreads + kProcs) * kEach));
    for (const auto &r : recs) EXPECT_EQ((*r)["datapoints"][0]["value"].GetStringLength(), payload.size());
}
