// A clock of the network library that moves when the test moves it, or by
// the whole delay of a wait let pass on it (nobody wakes it early); safe
// to read from the transfer's threads while the test moves it.
#ifndef MEDIA_TESTING_MANUAL_CLOCK_H
#define MEDIA_TESTING_MANUAL_CLOCK_H

#include <chrono>
#include <mutex>

#include "media/network/BandwidthMonitor.h"

namespace Media {
namespace Testing {

class ManualClock : public Network::ClockInterface {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1000)));
    TimePoint now() override;
    void waitFor(Duration delay, const Wait &) override;
    void advance(Duration delay);
    // How often the time was read: a component that read it after the
    // test moved it has seen the new time.
    int readCount();

private:
    std::mutex mMutex;
    TimePoint mNow;
    int mReads = 0;
};

}  // namespace Testing
}  // namespace Media

#endif
