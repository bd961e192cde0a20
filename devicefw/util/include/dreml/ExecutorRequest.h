/* Work passed between the framework's threads: a kind, an opaque shared
 * context and a time stamp; and the requests that are retried, either with
 * an interval doubled at every retry or with a list of intervals and a
 * jitter of up to 9.9 percent. Not synchronised: one owner at a time. */
#ifndef DREML_EXECUTOR_REQUEST_H
#define DREML_EXECUTOR_REQUEST_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

class DREMLUTIL_EXPORT ExecutorRequest {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    ExecutorRequest(int32_t type, std::shared_ptr<void> context);
    explicit ExecutorRequest(std::shared_ptr<void> context);  // type -1

    int32_t getType() const { return mType; }
    std::shared_ptr<void> getContext() const { return mContext; }
    TimePoint getTimeStamp() const { return mTimeStamp; }
    void updateSentTimeStamp(TimePoint timePoint) { mTimeStamp = timePoint; }

private:
    int32_t mType;
    TimePoint mTimeStamp;
    std::shared_ptr<void> mContext;
};

class DREMLUTIL_EXPORT RetryableRequest : public ExecutorRequest {
public:
    RetryableRequest(int32_t type, std::shared_ptr<void> context, int32_t retryInterval, uint16_t maxRetries);
    RetryableRequest(std::shared_ptr<void> context, int32_t retryInterval, uint16_t maxRetries);

    // Counts a retry and runs the action, while retries are left; an empty
    // action still uses one up (and gives false).
    bool evaluate(const std::function<void()>& action);
    uint16_t getRetryCount() const { return mRetryCount; }
    // The interval times 2 to the power of the retry count less one (0
    // before the first retry).
    std::chrono::milliseconds getRetryInterval() const;

protected:
    int32_t mRetryInterval;
    uint16_t mMaxRetries;
    uint16_t mRetryCount = 0;
};

class DREMLUTIL_EXPORT CustomizedRetryRequest : public RetryableRequest {
public:
    // One retry per interval.
    CustomizedRetryRequest(int32_t type, std::shared_ptr<void> context, std::vector<int32_t> intervals);

    // The current retry's interval lengthened by 0 to 9.9 percent; 0 before
    // the first retry.
    std::chrono::milliseconds getRetryInterval() const;

private:
    std::vector<int32_t> mRetryIntervals;
};

}  // namespace dreml
}  // namespace devicefw

#endif
