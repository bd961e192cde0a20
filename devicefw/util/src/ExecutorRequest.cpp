#include "dreml/ExecutorRequest.h"

#include <cmath>
#include <limits>
#include <random>

namespace devicefw {
namespace dreml {

namespace {

constexpr int32_t kNoType = -1;
constexpr int kJitterSteps = 99;          // 0..99 thousandths
constexpr int64_t kJitterDivisor = 1000;  // so at most 9.9 percent

// The product saturates: intervals that large are outside what the
// framework uses, but must not overflow.
int32_t saturated(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

}  // namespace

ExecutorRequest::ExecutorRequest(int32_t type, std::shared_ptr<void> context)
        : mType(type), mTimeStamp(std::chrono::steady_clock::now()), mContext(std::move(context)) {}

ExecutorRequest::ExecutorRequest(std::shared_ptr<void> context) : ExecutorRequest(kNoType, std::move(context)) {}

RetryableRequest::RetryableRequest(int32_t type, std::shared_ptr<void> context, int32_t retryInterval,
                                   uint16_t maxRetries)
        : ExecutorRequest(type, std::move(context)), mRetryInterval(retryInterval), mMaxRetries(maxRetries) {}

RetryableRequest::RetryableRequest(std::shared_ptr<void> context, int32_t retryInterval, uint16_t maxRetries)
        : RetryableRequest(kNoType, std::move(context), retryInterval, maxRetries) {}

bool RetryableRequest::evaluate(const std::function<void()>& action) {
    if (mRetryCount >= mMaxRetries) {
        return false;
    }
    ++mRetryCount;
    if (!action) {
        return false;
    }
    action();
    return true;
}

std::chrono::milliseconds RetryableRequest::getRetryInterval() const {
    const double power = std::pow(2.0, static_cast<double>(mRetryCount) - 1.0);
    const int64_t factor = static_cast<int64_t>(std::min(power, static_cast<double>(std::numeric_limits<int32_t>::max())));
    return std::chrono::milliseconds(saturated(static_cast<int64_t>(mRetryInterval) * factor));
}

CustomizedRetryRequest::CustomizedRetryRequest(int32_t type, std::shared_ptr<void> context,
                                               std::vector<int32_t> intervals)
        : RetryableRequest(type, std::move(context), 0, static_cast<uint16_t>(intervals.size())),
          mRetryIntervals(std::move(intervals)) {}

std::chrono::milliseconds CustomizedRetryRequest::getRetryInterval() const {
    if (mRetryCount == 0 || mRetryCount > mRetryIntervals.size()) {
        return std::chrono::milliseconds(0);
    }
    const int64_t base = mRetryIntervals[mRetryCount - 1];
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    std::minstd_rand generator(static_cast<uint32_t>(static_cast<uint32_t>(nanos) % std::minstd_rand::modulus));
    std::uniform_int_distribution<int> jitter(0, kJitterSteps);
    return std::chrono::milliseconds(saturated(base + base * jitter(generator) / kJitterDivisor));
}

}  // namespace dreml
}  // namespace devicefw
