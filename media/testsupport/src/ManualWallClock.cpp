#include "media/testing/ManualWallClock.h"

namespace Media {
namespace Testing {

ManualWallClock::ManualWallClock(WallTime start) : mNow(start) {}

ManualWallClock::WallTime ManualWallClock::wallNow() {
    std::lock_guard<std::mutex> lock(mTimeMutex);
    return mNow;
}

std::shared_ptr<void> ManualWallClock::onWallTimeMoved(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mWakeMutex);
    const auto position = mWakes.insert(mWakes.end(), std::move(wake));
    return std::shared_ptr<void>(nullptr, [this, position](void *) {
        std::lock_guard<std::mutex> lock(mWakeMutex);
        mWakes.erase(position);
    });
}

void ManualWallClock::advance(std::chrono::system_clock::duration delay) {
    {
        std::lock_guard<std::mutex> lock(mTimeMutex);
        mNow += delay;
    }
    std::lock_guard<std::mutex> lock(mWakeMutex);
    for (const auto &wake : mWakes) wake();
}

}  // namespace Testing
}  // namespace Media
