/*
 * Polls the metrics file until one record matches or the wait runs out, and holds a test's
 * teardown until the queued metrics are written.
 */
#include "TestSupport.h"

#include <ujo_metric_reader.h>

#include "vantorutil/MetricsQueue.h"

#include <memory>

bool vutiltest::counted(const std::string& source, const std::string& counter, const std::string& reason) {
    return port::testing::eventually([&] {
        // Another process writes to the same file; a record it is still
        // writing does not parse yet, so that look is simply repeated.
        std::vector<std::unique_ptr<rapidjson::Document>> records;
        try {
            records = port::metrics::readRecords(port::metrics::qmetFile());
        } catch (const std::exception&) {
            return false;
        }
        for (const auto& record : records) {
            const auto& r = *record;
            if (std::string(r["program"].GetString()) != "VantorUtil" || source != r["source"].GetString()) continue;
            // An empty reason counts as found from the start. Both flags begin anew for each
            // record, so a counter in one record and the reason in another do not match.
            bool hasCounter = false, hasReason = reason.empty();
            for (const auto& dp : r["datapoints"].GetArray()) {
                std::string name = dp["name"].GetString();
                // The value must be the integer 1; a record that counts 2 is passed over.
                if (name == counter && dp["value"].IsInt64() && dp["value"].GetInt64() == 1) hasCounter = true;
                if (name == "reason" && dp["value"].IsString() && reason == dp["value"].GetString()) hasReason = true;
            }
            if (hasCounter && hasReason) return true;
        }
        return false;
    });
}

void vutiltest::RootedTest::TearDown() {
    // The root is a member, destroyed after TearDown returns, so it still exists during this wait.
    EXPECT_TRUE(corvane::util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
}
