// A clock whose calendar moves only when the test moves it, so that a live
// manifest's window and its availability and refresh times are the test's
// to decide; every wait for a calendar deadline is woken on each move. Its
// steady time and its waits are the machine's: downloads and the sink run
// as they would without it.
#ifndef MEDIA_TESTING_MANUAL_WALL_CLOCK_H
#define MEDIA_TESTING_MANUAL_WALL_CLOCK_H

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "media/network/BandwidthMonitor.h"

namespace Media {
namespace Testing {

class ManualWallClock : public Network::DefaultClock {
public:
    using WallTime = std::chrono::system_clock::time_point;

    explicit ManualWallClock(WallTime start);
    WallTime wallNow() override;
    std::shared_ptr<void> onWallTimeMoved(std::function<void()> wake) override;
    // Moves the calendar, then wakes every wait on it.
    void advance(std::chrono::system_clock::duration delay);

private:
    std::mutex mTimeMutex;
    WallTime mNow;
    // Held while the wakes run: a handle dropped meanwhile waits for them,
    // so that no wake runs on a waiter that is gone.
    std::mutex mWakeMutex;
    std::list<std::function<void()>> mWakes;
};

}  // namespace Testing
}  // namespace Media

#endif
