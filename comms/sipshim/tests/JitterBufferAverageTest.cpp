// The jitter-buffer depth a call's quality reports carry: the average of
// the sizes of every report so far, truncated.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "JitterBufferAverage.h"

namespace sipshim_test {
namespace {

using commsPackage::callCore::JitterBufferAverage;

TEST(JitterBufferAverageTest, AveragesEveryReportSoFar) {
    // (size of this report, average it carries): 10/2 = 5, 19/3 = 6.33.
    const std::vector<std::pair<uint32_t, int32_t>> reports = {{4, 4}, {6, 5}, {9, 6}, {0, 4}};
    JitterBufferAverage average;
    for (const auto &report : reports) {
        SCOPED_TRACE(report.first);
        int32_t value = -1;
        ASSERT_TRUE(average.add(report.first, value));
        EXPECT_EQ(value, report.second);
    }
}

}  // namespace
}  // namespace sipshim_test
