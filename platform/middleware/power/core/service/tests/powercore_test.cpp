#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "powercore_fixture.h"
#include "ujo_pwrhal.h"
#include "ujohal_kv_storage.h"

using port::testing::eventually;

namespace powertest {
namespace {

size_t occurrences(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The held resources of the resources command's output.
std::string heldList(const std::string &out) { return out.substr(0, out.find("Remove History:")); }

std::string kvText(const char *key) {
    char buffer[128] = {};
    const int n = ujoKeyValueDsHal_get(key, buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : "";
}

TEST_F(CoreTest, RequestBeforeTheModuleIsReadyIsRefused) {
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    EXPECT_EQ(request(UJO_POWER_REQ_CURRENT_INFO, record), -25);
    start();
    EXPECT_EQ(currentPolicy(), 6);
    EXPECT_EQ(powercore::topResType(), 6);
}

TEST_F(CoreTest, BadRequestsAreRefusedAndChangeNothing) {
    start();
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    EXPECT_EQ(request(10, record), -11);
    EXPECT_EQ(request(12, record), -11);  // a vote is the core's own, never a client's
    EXPECT_EQ(acquire("audiod", 6), -11);
    EXPECT_EQ(release("nobody", 1), -8);
    EXPECT_EQ(nextTimeout("nobody", 1, 1, 5), -11);
    ASSERT_EQ(acquire("audiod", 1), 0);
    EXPECT_EQ(nextTimeout("nobody", 1, 1, 5), -8);
    EXPECT_EQ(release("audiod", 2), -8);
    // Texts filling their field without a terminating zero.
    struct Case {
        uint32_t type;
        size_t offset, length;
    };
    const Case overlong[] = {{UJO_POWER_REQ_ACQUIRE, UJO_POWER_RES_NAME, UJO_POWER_RES_NAME_LEN},
                             {UJO_POWER_REQ_RELEASE, UJO_POWER_RES_NAME, UJO_POWER_RES_NAME_LEN},
                             {UJO_POWER_REQ_SHUTDOWN, UJO_POWER_DOWN_REASON, UJO_POWER_BODY_SIZE - UJO_POWER_DOWN_REASON},
                             {UJO_POWER_REQ_COMMAND, UJO_POWER_CMD_TEXT, UJO_POWER_CMD_TEXT_LEN}};
    for (const Case &c : overlong) {
        uint8_t longText[UJO_POWER_REQUEST_SIZE] = {};
        powercore::putU32(longText + 8, 5);
        std::memset(longText + 8 + c.offset, 'a', c.length);
        EXPECT_EQ(request(c.type, longText), -11) << c.type;
    }
    EXPECT_EQ(halCalls(), (std::vector<std::string>{"init", "policy 1 0"}));
    std::string out = "untouched";
    uint8_t cmd[UJO_POWER_REQUEST_SIZE] = {};
    powercore::putU32(cmd + 8, 6);
    std::memcpy(cmd + 8 + UJO_POWER_CMD_TEXT, "keep", 5);
    EXPECT_EQ(request(UJO_POWER_REQ_COMMAND, cmd), -11);
    EXPECT_STREQ(reinterpret_cast<char *>(cmd + 8 + UJO_POWER_CMD_TEXT), "keep");
    ASSERT_EQ(command(2, &out), 0);
    EXPECT_NE(out.find("total resources = 1,"), std::string::npos) << out;
}

TEST_F(CoreTest, DuplicateAcquireAndRenewalAfterTheClientWentAway) {
    start();
    const uint64_t later = uint64_t(nowMs()) + 10000;
    ASSERT_EQ(acquire("mediad", 3, 7, later), 0);
    EXPECT_EQ(acquire("mediad", 3, 7, later), -27);
    EXPECT_EQ(acquire("mediad", 3, 8, later), 0);  // another client: another resource
    ASSERT_EQ(removeClient(7), 0);
    // The client came back before its time-out: the same acquire renews.
    EXPECT_EQ(acquire("mediad", 3, 7, 0), 0);
    advance(20000);
    std::string out;
    ASSERT_EQ(command(2, &out), 0);
    EXPECT_NE(out.find("total resources = 2,"), std::string::npos) << out;
}

TEST_F(CoreTest, VanishedClientIsReleasedAtTheVoteOrAfterItsTimeOut) {
    start();
    ASSERT_EQ(acquire("untimed", 3, 5), 0);
    ASSERT_EQ(acquire("timed", 4, 5, uint64_t(nowMs()) + 10000), 0);
    ASSERT_EQ(acquire("other", 1, 6), 0);
    ASSERT_EQ(removeClient(5), 0);
    std::string out;
    ASSERT_EQ(command(2, &out), 0);
    EXPECT_EQ(heldList(out).find(" untimed:"), std::string::npos) << out;
    EXPECT_NE(heldList(out).find(" timed:4"), std::string::npos) << out;
    advance(10004);
    ASSERT_EQ(command(2, &out), 0);
    EXPECT_NE(heldList(out).find(" timed:4"), std::string::npos) << out;
    advance(1);
    ASSERT_EQ(command(2, &out), 0);
    EXPECT_EQ(heldList(out).find(" timed:4"), std::string::npos) << out;
    EXPECT_NE(out.find("total resources = 1,"), std::string::npos) << out;
    EXPECT_EQ(currentPolicy(), 1);
}

TEST_F(CoreTest, VoteTakesTheHighestTypeUnderTheThermalCap) {
    start();
    ASSERT_EQ(acquire("a", 0), 0);
    ASSERT_EQ(acquire("b", 4), 0);
    EXPECT_EQ(currentPolicy(), 4);
    EXPECT_EQ(state(), "ACTIVE");
    // Thermal state 2 caps at 2; an unknown state leaves the cap.
    ujoEventMgr_publisherHandle_t thermal = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(9, &thermal), 0);
    for (uint32_t thermalState : {7u, 2u}) {
        uint8_t payload[12] = {};
        powercore::putU32(payload + 8, thermalState);
        ujoEventMgr_publishParams_t params = {payload, sizeof(payload)};
        ASSERT_EQ(ujoEventMgr_publish(&thermal, 1, 1, &params), 0);
    }
    ASSERT_TRUE(eventually([] { return powercore::core().maxPolicy == 2; }));
    ASSERT_EQ(acquire("c", 3), 0);  // the cap takes effect at the next vote
    EXPECT_EQ(currentPolicy(), 2);
    EXPECT_EQ(state(), "STANDBY");
    ujoEventMgr_deregisterPublisher(&thermal);
    // A lower thermal state never raises the cap again.
    powercore::setMaxPolicy(5);
    EXPECT_EQ(powercore::core().maxPolicy, 2);
    const auto calls = halCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 1], "policy 1 0");
    // Each applied policy comes back from the HAL and is published as a state.
    auto states = [&] {
        std::vector<uint32_t> out;
        for (const Published &p : events_->all())
            if (p.event <= 4) out.push_back(p.event);
        return out;
    };
    ASSERT_TRUE(eventually([&] { return states().size() == 3; }));
    EXPECT_EQ(states(), (std::vector<uint32_t>{2, 1, 2}));
}

TEST_F(CoreTest, IdleThirtySecondsAfterTheLastReleaseUnlessAcquiredAgain) {
    start();
    ASSERT_EQ(acquire("a", 3), 0);
    ASSERT_EQ(release("a", 3), 0);
    EXPECT_EQ(currentPolicy(), 6);
    advance(29999);
    EXPECT_EQ(state(), "ACTIVE");
    ASSERT_EQ(acquire("a", 3), 0);
    advance(60000);
    EXPECT_EQ(state(), "ACTIVE");
    EXPECT_EQ(events_->count(256), 0u);
    ASSERT_EQ(release("a", 3), 0);
    advance(30000);
    EXPECT_EQ(state(), "IDLE");
    ASSERT_TRUE(eventually([&] { return events_->count(256) == 1 && events_->count(4) == 1; }));
    for (const Published &p : events_->all())
        if (p.event == 256) EXPECT_EQ(p.payload, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(halCalls().back(), "policy 0 0");
}

TEST_F(CoreTest, ResourcesListShowsTheLastRenewal) {
    start(1690000000 - nowMs() / 1000);  // 2023-07-22 04:26:40 UTC
    ASSERT_EQ(acquire("fresh", 3, 1, 0, 5000), 0);
    ASSERT_EQ(acquire("renewed", 3, 1, 0, 5000), 0);
    const uint64_t acquiredMs = uint64_t(powercore::core().resources->record->acquired.seconds) * 1000;
    ASSERT_EQ(nextTimeout("fresh", 3, 1, acquiredMs + 5000), 0);
    ASSERT_EQ(nextTimeout("renewed", 3, 1, acquiredMs + 5000 + 3000), 0);
    std::string out;
    ASSERT_EQ(command(2, &out), 0);
    const size_t fresh = out.find(" fresh:3:5000:1\n"), renewed = out.find(" renewed:3:5000:1\nLast Renew: 23-7-22 4:26:43\n");
    EXPECT_NE(fresh, std::string::npos) << out;
    EXPECT_NE(renewed, std::string::npos) << out;
    EXPECT_EQ(out.find("Last Renew", fresh), renewed + std::strlen(" renewed:3:5000:1\n")) << out;
}

TEST_F(CoreTest, BypassedResourcesDoNotVote) {
    start();
    ASSERT_EQ(acquire("speakerd", 4), 0);
    ASSERT_EQ(acquire("ledd", 2), 0);
    std::string out;
    ASSERT_EQ(command(5, &out, "bypass ALL enable"), 0);
    EXPECT_EQ(out, "Bypass enable for speakerd\nBypass enable for ledd\n");
    ASSERT_EQ(command(5, &out, "bypass ALL enable"), 0);
    EXPECT_EQ(out, "Nothing Change for ALL\n");
    ASSERT_EQ(command(5, &out, "bypass ledd list"), 0);
    EXPECT_EQ(out, "ledd:4242:T\n");
    ASSERT_EQ(command(5, &out, "bypass nobody enable"), 0);
    EXPECT_EQ(out, "nobody not being acquired.\n");
    EXPECT_EQ(currentPolicy(), 6);
    advance(30000);
    EXPECT_EQ(state(), "IDLE");
    ASSERT_EQ(command(5, &out, "bypass ledd disable"), 0);
    EXPECT_EQ(out, "Bypass disable for ledd\n");
    EXPECT_EQ(currentPolicy(), 2);
}

TEST_F(CoreTest, AHundredResourcesAtMostAndNineRemovedRemembered) {
    start();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(acquire("r" + std::to_string(i), i % 6), 0) << i;
    EXPECT_EQ(acquire("r100", 1), -18);
    for (int i = 0; i < 95; ++i) ASSERT_EQ(release("r" + std::to_string(i), i % 6), 0);
    std::string out;
    ASSERT_EQ(command(2, &out), 0);
    EXPECT_NE(out.find("total resources = 5, max resources = 100"), std::string::npos);
    ASSERT_NE(out.find("Remove History:"), std::string::npos) << out;
    const std::string history = out.substr(out.find("Remove History:"));
    EXPECT_EQ(occurrences(history, "\n") - 1, 9u) << history;
    EXPECT_EQ(history.find(" r85:"), std::string::npos);
    EXPECT_NE(history.find(" r86:2"), std::string::npos);
    EXPECT_NE(history.find(" r94:4"), std::string::npos);
}

TEST_F(CoreTest, RebootComesBeforeEverythingElse) {
    start();
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    powercore::putU32(record + 8, 1);
    std::strcpy(reinterpret_cast<char *>(record + 8 + UJO_POWER_DOWN_REASON), "Remote reboot");
    ASSERT_EQ(request(UJO_POWER_REQ_REBOOT, record), 0);
    EXPECT_EQ(kvText("shutdown_reason"), "reboot, Remote reboot");
    std::memset(record, 0, sizeof(record));
    std::strcpy(reinterpret_cast<char *>(record + 8 + UJO_POWER_DOWN_REASON), "button");
    EXPECT_EQ(request(UJO_POWER_REQ_SHUTDOWN, record), 0);
    EXPECT_EQ(kvText("shutdown_reason"), "reboot, Remote reboot");
    // The vote's policy change is refused while the reboot runs.
    ASSERT_EQ(acquire("a", 4), 0);
    EXPECT_EQ(halCalls(), (std::vector<std::string>{"init", "reboot 1 Remote reboot"}));
}

TEST_F(CoreTest, RebootIsRetriedTwiceWhenTheHalReportsItUndone) {
    setenv("UJO_PWRHAL_REBOOT_FAILS", "5", 1);
    start();
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    std::strcpy(reinterpret_cast<char *>(record + 8 + UJO_POWER_DOWN_REASON), "OTA");
    ASSERT_EQ(request(UJO_POWER_REQ_REBOOT, record), 0);
    ASSERT_TRUE(eventually([&] { return halCalls().size() == 4; }));
    ASSERT_EQ(ujoPwrHal_notify(4, 0), 0);  // behind every retry's report
    EXPECT_EQ(halCalls(), (std::vector<std::string>{"init", "reboot 0 OTA", "reboot 0 OTA", "reboot 0 OTA"}));
}

TEST_F(CoreTest, AppliedPolicyIsPublishedOnceAndKeptInTheHistory) {
    start();
    ASSERT_EQ(ujoPwrHal_notify(2, 2), 0);
    ASSERT_EQ(ujoPwrHal_notify(2, 2), 0);
    ASSERT_EQ(ujoPwrHal_notify(2, 1), 0);
    ASSERT_EQ(ujoPwrHal_notify(2, 9), 0);
    ASSERT_EQ(ujoPwrHal_notify(1, 0), 0);
    ASSERT_TRUE(eventually([&] { return events_->count(256) == 1; }));
    EXPECT_EQ(events_->count(1), 1u);
    EXPECT_EQ(events_->count(2), 1u);
    for (const Published &p : events_->all())
        if (p.event == 256) EXPECT_EQ(std::string(p.payload.begin(), p.payload.end()), std::string("no data to use from hal", 24));
    std::string out;
    ASSERT_EQ(command(3, &out), 0);
    const size_t standby = out.find("STANDBY - "), active = out.find("ACTIVE - ");
    ASSERT_NE(standby, std::string::npos) << out;
    ASSERT_NE(active, std::string::npos) << out;
    EXPECT_LT(standby, active);  // newest first
}

TEST_F(CoreTest, StandbyDurationIsRecordedInWholeHours) {
    start();
    ASSERT_EQ(ujoPwrHal_notify(2, 1), 0);
    advance((2 * 60 + 59) * 60 * 1000);
    ASSERT_EQ(ujoPwrHal_notify(2, 2), 0);
    std::ifstream in(root_->at("/data/metrics/qmet.jsonl"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"source\":\"STANDBY\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\"value\":7200"), std::string::npos) << text.str();
}

TEST_F(CoreTest, StatisticsPageByKind) {
    start();
    for (const char *name : {"r1", "r2", "r3", "h1", "h2"}) ASSERT_EQ(acquire(name, 1), 0);
    for (const char *name : {"r1", "r2", "r3"}) ASSERT_EQ(release(name, 1), 0);
    struct Case {
        uint32_t kind, skip, wanted;
        int rc;
        uint32_t count;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {1, 0, 20, 0, 3, {"r3", "r2", "r1"}}, {0, 0, 20, 0, 2, {"h2", "h1"}}, {2, 1, 2, 0, 5, {"h1", "r3"}},
        {2, 0, 0, 0, 5, {}},                  {3, 0, 20, -11, 0, {}},
    };
    for (const Case &c : cases) {
        uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
        uint8_t *body = record + 8;
        powercore::putU32(body + UJO_POWER_STATS_KIND, c.kind);
        powercore::putU32(body + UJO_POWER_STATS_SKIP, c.skip);
        powercore::putU32(body + UJO_POWER_STATS_COUNT, c.wanted);
        ASSERT_EQ(request(UJO_POWER_REQ_STATISTICS, record), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(powercore::getU32(body + UJO_POWER_STATS_COUNT), c.count);
        for (size_t i = 0; i < UJO_POWER_STATS_ENTRIES; ++i) {
            const char *name = reinterpret_cast<const char *>(body + i * UJO_POWER_STATS_ENTRY_SIZE);
            EXPECT_EQ(std::string(name), i < c.names.size() ? c.names[i] : "") << c.kind << " " << i;
        }
    }
}

TEST_F(CoreTest, UsageCountsHoldsPerCaller) {
    start();
    ASSERT_EQ(acquire("mic", 1), 0);
    ASSERT_EQ(acquire("mic", 2), 0);
    advance(1500);
    ASSERT_EQ(release("mic", 1), 0);
    advance(500);
    ASSERT_EQ(release("mic", 2), 0);
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    uint8_t *body = record + 8;
    powercore::putU32(body + UJO_POWER_STATS_KIND, 2);
    powercore::putU32(body + UJO_POWER_STATS_COUNT, 20);
    ASSERT_EQ(request(UJO_POWER_REQ_STATISTICS, record), 0);
    EXPECT_EQ(powercore::getU32(body + 68), 1u);     // one acquisition: holders went 0 -> 1 once
    EXPECT_EQ(powercore::getU32(body + 72), 0u);     // released: no current hold
    EXPECT_EQ(powercore::getU32(body + 76), 2000u);  // total hold
    EXPECT_EQ(powercore::getU32(body + 80), 2000u);
    EXPECT_EQ(powercore::getU32(body + 100), 4242u);
}

TEST_F(CoreTest, SoloTimeCountsWhileAResourceIsTheOnlyOne) {
    start();
    ASSERT_EQ(acquire("alone", 1), 0);
    advance(1000);
    ASSERT_EQ(acquire("second", 1), 0);
    advance(700);
    ASSERT_EQ(release("second", 1), 0);
    advance(300);  // alone again: the open solo period is counted in the answer
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    powercore::putU32(record + 8 + UJO_POWER_STATS_KIND, 0);
    powercore::putU32(record + 8 + UJO_POWER_STATS_COUNT, 1);
    ASSERT_EQ(request(UJO_POWER_REQ_STATISTICS, record), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(record + 8), "alone");
    EXPECT_EQ(powercore::getU32(record + 8 + 96), 1300u);
    EXPECT_EQ(powercore::getU32(record + 8 + 72), 2000u);  // current hold
}

TEST_F(CoreTest, UsageListLongerThanOneBufferIsPaged) {
    start();
    const std::string pad(40, 'x');
    for (int i = 0; i < 60; ++i) ASSERT_EQ(acquire(pad + std::to_string(i), 1), 0);
    std::vector<std::string> pages;
    std::string all;
    for (int call = 0; call < 10; ++call) {
        std::string out;
        ASSERT_EQ(command(4, &out), 0);
        ASSERT_EQ(out.rfind("\nResources Usage List (size = 60, current state: STANDBY since", 0), 0u) << out;
        EXPECT_NE(out.find("Resources Metrics Period: 86400(seconds)"), std::string::npos);
        pages.push_back(out);
        all += out;
        if (out.find(pad + "0(Acq)") != std::string::npos) break;  // the oldest node is listed last
    }
    ASSERT_GE(pages.size(), 2u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(occurrences(all, " " + pad + std::to_string(i) + "(Acq)"), 1u) << i;
    std::string again;
    ASSERT_EQ(command(4, &again), 0);  // the cursor is back at the start
    EXPECT_NE(again.find(pad + "59(Acq)"), std::string::npos);
}

TEST_F(CoreTest, OldestReleasedCallerMovesToOthersBeyondAHundred) {
    start();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(acquire("c" + std::to_string(i), 1), 0);
        advance(1000);
        ASSERT_EQ(release("c" + std::to_string(i), 1), 0);
    }
    ASSERT_EQ(acquire("newcomer", 1), 0);
    EXPECT_EQ(powercore::core().usageCount, 100);
    EXPECT_EQ(powercore::usageFind("c0"), nullptr);
    ASSERT_NE(powercore::core().others, nullptr);
    EXPECT_EQ(powercore::core().others->acquisitions, 1u);
    EXPECT_EQ(powercore::core().others->totalHold, 1000.0f);
    std::string all, out;
    for (int call = 0; call < 20; ++call) {
        ASSERT_EQ(command(4, &out), 0);
        all += out;
        if (out.find("others(Rel)") != std::string::npos) break;
    }
    EXPECT_NE(all.find(" others(Rel)\t1000\t1\n"), std::string::npos);
}

TEST_F(CoreTest, UsageLogEveryHalfHourAndDailyMetricsInBatches) {
    port::testing::LogCapture log;
    start();
    for (int i = 0; i < 25; ++i) ASSERT_EQ(acquire("m" + std::to_string(i), 1), 0);
    advance(1800000);
    auto logged = [&](const std::string &needle) {
        size_t n = 0;
        for (const auto &line : log.lines()) n += line.text.find(needle) != std::string::npos;
        return n;
    };
    EXPECT_EQ(logged("Resources Usage List (size = 25"), 1u);
    EXPECT_EQ(logged("m24(Acq)"), 1u);
    auto reported = [] {
        int n = 0;
        for (powercore::UsageNode *u = powercore::core().usage; u; u = u->next) n += u->reportedAcquisitions == 1;
        return n;
    };
    // Half an hour at a time: each usage log is handled before the next.
    for (int half = 1; half < 48; ++half) advance(1800000);
    EXPECT_TRUE(eventually([&] { return logged("Resources Usage List (size = 25") == 48u; }))
        << logged("Resources Usage List (size = 25");
    EXPECT_EQ(reported(), 10);
    advance(1000);
    EXPECT_EQ(reported(), 20);
    advance(1000);
    EXPECT_EQ(reported(), 25);
    EXPECT_FALSE(powercore::core().metricsRunning);
}

TEST_F(CoreTest, ConfigurationCommands) {
    start();
    std::string out;
    ASSERT_EQ(command(0, &out), 0);
    EXPECT_EQ(out.rfind("Power Configuration:\nTimeout: 30000\n1::audiod::4::800\n2::ota::1::standby\n3::diagnostics::0\n"
                        "0::0::100\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("4::0::active\n5::0::1000\n("), std::string::npos);
    ASSERT_EQ(command(1, &out), 0);
    EXPECT_EQ(out, "Power Event Configuration:\nThermal Policy Map:state::resource0::5\n1::4\n2::2\n3::0\n");
}

TEST_F(CoreTest, CallerPolicyValueOverridesThePolicyTable) {
    start();
    ASSERT_EQ(acquire("audiod", 4), 0);
    EXPECT_EQ(*static_cast<const int32_t *>(powercore::core().policyValue), 800);
    ASSERT_EQ(acquire("other", 5), 0);
    EXPECT_EQ(*static_cast<const int32_t *>(powercore::core().policyValue), 1000);
}

TEST_F(CoreTest, ClockSettlingMovesEarlierTimes) {
    // Booted in June 2019; the clock is set to 2023 a minute later.
    const int64_t bootIn2019 = 1560000000;
    ujoTime_t wall;
    ASSERT_EQ(ujoTime_time(&wall), 0);
    start(bootIn2019 - wall.seconds);
    ASSERT_EQ(acquire("early", 3), 0);
    ASSERT_EQ(acquire("jumper", 1), 0);
    std::string out;
    ASSERT_EQ(command(3, &out), 0);
    EXPECT_NE(out.find("isTmeSettled: false"), std::string::npos) << out;
    ASSERT_EQ(command(2, &out), 0);
    EXPECT_NE(out.find("\n2019-6-8 "), std::string::npos) << out;
    advance(60000);
    const int64_t shift = 1690000000 - bootIn2019;  // July 2023
    powercore::clockShift(shift);
    // Released across the jump before the clock counts as settled: four
    // "years" of hold are not counted.
    ASSERT_EQ(release("jumper", 1), 0);
    EXPECT_EQ(powercore::usageFind("jumper")->totalHold, 0.0f);
    advance(5000);
    ASSERT_TRUE(eventually([] { return powercore::core().settled; }));
    settle();
    ASSERT_EQ(command(3, &out), 0);
    EXPECT_NE(out.find("AdjustedBootTime: 2023-"), std::string::npos) << out;
    const powercore::Core &c = powercore::core();
    // Every stored time before the setting moved by one offset less 5 s.
    const int64_t offset = c.firstSettled.seconds - c.lastUnsettled.seconds - 5;
    EXPECT_EQ(c.adjustedBootTime.seconds - c.bootTime.seconds, offset);
    EXPECT_GT(offset, shift - 10);
    ASSERT_EQ(command(2, &out), 0);
    EXPECT_NE(out.find("\n23-7-"), std::string::npos) << out;
    ASSERT_EQ(acquire("late", 2), 0);
    ASSERT_EQ(release("early", 3), 0);
    // The hold spans the setting: counted as lived, a minute and five seconds.
    EXPECT_EQ(powercore::usageFind("early")->totalHold, 65000.0f);
}

TEST_F(CoreTest, HeapAccountsEveryBlock) {
    start();
    const uint32_t before = powercore::heapTotal();
    void *a = powercore::heapAlloc(100);
    void *b = powercore::heapAlloc(28);
    powercore::heapFree(a);
    EXPECT_EQ(powercore::heapTotal() - before, 28u);
    powercore::heapFree(b);
    EXPECT_EQ(powercore::heapTotal(), before);
}

TEST_F(CoreTest, StoredTopActivitiesAndShutdownReason) {
    start();
    char buffer[128] = {};
    powercore::getTopActivities(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "top_Apps, empty");
    ASSERT_EQ(powercore::saveTopActivities(std::string(100, 'a').c_str()), 0);
    EXPECT_EQ(kvText("top_Apps"), std::string(64, 'a'));
    powercore::getShutdownDesc(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "empty");
}

}  // namespace
}  // namespace powertest
