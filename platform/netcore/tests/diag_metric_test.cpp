// The buckets and metadata text of the state-change record.
#include "diag_metric.h"
#include "diag_report.h"

#include <gtest/gtest.h>

namespace {

using namespace netcore;

// A value equal to a threshold already belongs to the next bucket: a loss of 19 gives 0 and 20
// gives 1. The last bucket is open, so latencies of 100 and 5000 both give 10.
TEST(DiagMetric, BucketsAreTheFirstThresholdAboveTheValue) {
    const std::pair<uint64_t, int> latency[] = {{0, 0}, {4, 0}, {5, 1}, {14, 3}, {99, 9}, {100, 10}, {5000, 10}};
    for (const auto &c : latency) EXPECT_EQ(diagLatencyBucket(c.first), c.second) << c.first;
    const std::pair<uint64_t, int> loss[] = {{0, 0}, {19, 0}, {20, 1}, {80, 4}, {99, 4}, {100, 5}};
    for (const auto &c : loss) EXPECT_EQ(diagLossBucket(c.first), c.second) << c.first;
}

TEST(DiagMetric, MetadataByTag) {
    struct Case {
        uint32_t status, previous;
        const char *tag;
        uint64_t value, loss;
        const char *expected;
    } cases[] = {
        {kDiagGood, kDiagUnknown, "P", 12, 0, "key=G;metadata=U;metadata1=P;metadata2=3"},
        {kDiagGood, kDiagBad, "D2", 30, 40, "key=G;metadata=B;metadata1=D2;metadata2=7;metadata3=2"},
        {kDiagLocal, kDiagGood, "G", 3, 100, "key=L;metadata=G;metadata1=G;metadata2=0;metadata3=5"},
        {kDiagBad, kDiagLocal, "", 0, 0, "key=B;metadata=L;"},
        {kDiagUnknown, 9, "", 0, 0, "key=U;metadata=U;"},
    };
    // The value and loss appear as buckets: 30 becomes 7 and 40 becomes 2. Tag P leaves out the
    // loss, an empty tag ends the text after the previous status, and a previous status of 9 is
    // written as U.
    for (const Case &c : cases)
        EXPECT_EQ(diagStateChangeMetadata(c.status, c.previous, c.tag, c.value, c.loss), c.expected);
}

}  // namespace
