// Requests and their retry intervals: doubled per retry, or listed with a
// jitter of at most 9.9 percent.
#include <gtest/gtest.h>

#include "dreml/ExecutorRequest.h"

namespace devicefw {
namespace dreml {
namespace {

using std::chrono::milliseconds;

TEST(ExecutorRequestTest, TypeContextAndTimeStamp) {
    auto context = std::make_shared<int>(7);
    const auto before = std::chrono::steady_clock::now();
    ExecutorRequest request(3, context);
    EXPECT_EQ(request.getType(), 3);
    EXPECT_EQ(request.getContext(), context);
    EXPECT_GE(request.getTimeStamp(), before);
    const auto later = request.getTimeStamp() + std::chrono::seconds(5);
    request.updateSentTimeStamp(later);
    EXPECT_EQ(request.getTimeStamp(), later);
    EXPECT_EQ(ExecutorRequest(context).getType(), -1);
    EXPECT_EQ(RetryableRequest(context, 100, 1).getType(), -1);
}

TEST(ExecutorRequestTest, RetriesDoubleTheIntervalUntilTheyRunOut) {
    RetryableRequest request(1, nullptr, 250, 3);
    EXPECT_EQ(request.getRetryInterval(), milliseconds(0));  // before the first retry
    int runs = 0;
    const auto action = [&] { ++runs; };
    for (const int64_t expected : {250, 500, 1000}) {
        EXPECT_TRUE(request.evaluate(action));
        EXPECT_EQ(request.getRetryInterval(), milliseconds(expected));
    }
    EXPECT_FALSE(request.evaluate(action));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(request.getRetryCount(), 3);

    RetryableRequest none(1, nullptr, 250, 0);
    EXPECT_FALSE(none.evaluate(action));
    EXPECT_EQ(runs, 3);

    RetryableRequest empty(1, nullptr, 250, 2);
    EXPECT_FALSE(empty.evaluate(nullptr));  // counted all the same
    EXPECT_EQ(empty.getRetryCount(), 1);
    EXPECT_TRUE(empty.evaluate(action));
    EXPECT_FALSE(empty.evaluate(action));

    // Far beyond what the framework uses: saturated, not overflowed.
    RetryableRequest huge(1, nullptr, 1 << 30, 40);
    for (int i = 0; i < 40; ++i) {
        huge.evaluate(action);
    }
    EXPECT_EQ(huge.getRetryInterval(), milliseconds(INT32_MAX));
}

TEST(ExecutorRequestTest, ListedIntervalsGetAJitterOfAtMostNineAndANineTenthsPercent) {
    for (int round = 0; round < 200; ++round) {
        CustomizedRetryRequest request(2, nullptr, {1000, 5000});
        EXPECT_EQ(request.getRetryInterval(), milliseconds(0));
        ASSERT_TRUE(request.evaluate([] {}));
        const auto first = request.getRetryInterval();
        EXPECT_GE(first, milliseconds(1000));
        EXPECT_LE(first, milliseconds(1099));
        ASSERT_TRUE(request.evaluate([] {}));
        const auto second = request.getRetryInterval();
        EXPECT_GE(second, milliseconds(5000));
        EXPECT_LE(second, milliseconds(5495));
        EXPECT_FALSE(request.evaluate([] {}));
    }
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
