/*
 * Checks how the first delay of the periodic analysis is drawn, and then the daily runs themselves
 * on a virtual clock. The second test registers a small analyzer table, schedules it and advances
 * the clock by whole days. Completions arrive in onResult, which appends to a log guarded by a
 * mutex, while the test polls the length of that log before it goes on.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lurex.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_osal.h"

using port::testing::eventually;

namespace {

std::mutex gMutex;
std::vector<std::string> gRuns;

void runPeriodic(const lurexAnalysisContext_t *context) { lurexReportCompletion("P", context); }
void runOnDemand(const lurexAnalysisContext_t *context) { lurexReportCompletion("OnDemand", context); }
const lurexAnalyzer_t kTable[] = {
    {LUREX_RESOURCE_NETWORK, "P", runPeriodic, nullptr, nullptr, nullptr, nullptr, 0},
    {LUREX_RESOURCE_NETWORK, "OnDemand", runOnDemand, nullptr, nullptr, nullptr, nullptr, 1},
};

// The user data leads each line, which shows the schedule a run belongs to.
void onResult(const char *analyzer, const lurexInference_t *, uintptr_t userData) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRuns.push_back(std::to_string(userData) + " " + analyzer);
}

size_t runs() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gRuns.size();
}

TEST(LurexPeriodic, FirstDelayBelowOnePeriodAndApartForTwoSerials) {
    uint32_t a = 0, b = 0, again = 0;
    ASSERT_EQ(lurexPeriodicDelayMs("G090XG0712345678", 1690000000, 86400, &a), 0);
    ASSERT_EQ(lurexPeriodicDelayMs("G090XG0787654321", 1690000000, 86400, &b), 0);
    ASSERT_EQ(lurexPeriodicDelayMs("G090XG0712345678", 1690000000, 86400, &again), 0);
    EXPECT_LT(a, 86400000u);
    EXPECT_LT(b, 86400000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, again);
    EXPECT_EQ(lurexPeriodicDelayMs(nullptr, 0, 1, &a), -11);
}

// On virtual time: the proactive run comes after the drawn delay, daily,
// without the on-demand analyzer; rescheduling cancels the earlier work.
TEST(LurexPeriodic, ScheduledRunsAndRescheduling) {
    port::testing::TempRoot root("lrt");
    root.writeFile("/devinfo.json", R"({"10":"G090XG0712345678"})");
    ASSERT_EQ(ujoOsal_virtualTimeEnable(1), 0);
    ASSERT_EQ(ujoDispatcher_init(), 0);
    ujoDispatcher_t dispatcher = nullptr;
    ASSERT_EQ(ujoDispatcher_create(&dispatcher, "lurex_p", 20, 2048, 0), 0);
    ASSERT_EQ(lurexModule_register(dispatcher, kTable, 2), 0);
    // Registration returns before the table is in place, so the test waits for it.
    ASSERT_TRUE(eventually([] {
        const lurexAnalyzer_t *t = nullptr;
        size_t n = 0;
        return lurexRegistry_get(&t, &n) == 0 && n == 2;
    }));
    EXPECT_EQ(lurexSchedulePeriodicAnalysis(1, 86400, nullptr, 1), -11);
    EXPECT_EQ(lurexSchedulePeriodicAnalysis(1, 86400, onResult, 0), -11);
    ASSERT_EQ(lurexSchedulePeriodicAnalysis(1, 86400, onResult, LUREX_RESOURCE_NETWORK), 0);
    // The earlier schedule is replaced: only user data 2 is ever seen.
    ASSERT_EQ(lurexSchedulePeriodicAnalysis(2, 86400, onResult, LUREX_RESOURCE_NETWORK), 0);
    // The first delay is below one period, so one day covers the first run but not the second.
    // With a delay of 30,000,000 ms the runs fall at 30,000,000 and 116,400,000 ms.
    ASSERT_EQ(ujoOsal_virtualTimeAdvance(86400000), 0);
    ASSERT_TRUE(eventually([] { return runs() == 1; }));
    // Advance only after the first run was seen, so that each day is checked for its own run.
    ASSERT_EQ(ujoOsal_virtualTimeAdvance(86400000), 0);
    ASSERT_TRUE(eventually([] { return runs() == 2; }));
    {
        std::lock_guard<std::mutex> lock(gMutex);
        EXPECT_EQ(gRuns, (std::vector<std::string>{"2 P", "2 P"}));
    }
    // Deregister first: the module still uses the dispatcher to stop.
    lurexModule_deregister();
    ujoDispatcher_destroy(dispatcher);
}

}  // namespace
