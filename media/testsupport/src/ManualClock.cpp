#include "media/testing/ManualClock.h"

namespace Media {
namespace Testing {

ManualClock::ManualClock(TimePoint start) : mNow(start) {}

ManualClock::TimePoint ManualClock::now() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mReads;
    return mNow;
}

void ManualClock::waitFor(Duration delay, const Wait &) { advance(delay); }

void ManualClock::advance(Duration delay) {
    std::lock_guard<std::mutex> lock(mMutex);
    mNow += delay;
}

int ManualClock::readCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReads;
}

}  // namespace Testing
}  // namespace Media
