// Pipeline and seek events keep the player alive while they are handled.
// The reference a hold carries is let go on a thread of its own: were it
// the last one, the player, and with it the pipeline or executor that runs
// the event, would be destroyed under its own callback. A shutdown refuses
// new holds and waits until the others are let go, so that the player goes
// with its owner's last reference, on the owner's thread.
#ifndef LYRANTPLAYER_EVENT_HOLD_H
#define LYRANTPLAYER_EVENT_HOLD_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace orlinClientSDK {
namespace mediaPlayer {

class LyrantMediaPlayer;

class EventHolds {
public:
    // false once closed; otherwise one more hold, by this thread.
    bool begin();
    // The hold `holder` began is over (its reference let go).
    void end(std::thread::id holder);
    // Refuses later holds, then waits until none is left; from a thread
    // holding one (a shutdown from inside a callback) it does not wait.
    void closeAndWait();
    // Refuses later holds (for the player's destructor, which may run as a
    // hold lets go of the last reference).
    void close();

private:
    std::mutex mMutex;
    std::condition_variable mEnded;
    std::multiset<std::thread::id> mHolders;
    bool mClosed = false;
};

class EventHold {
public:
    EventHold() = default;
    // Empty when `holds` are closed or the player is gone.
    static EventHold take(const std::weak_ptr<LyrantMediaPlayer> &player, const std::shared_ptr<EventHolds> &holds);
    EventHold(EventHold &&other) noexcept = default;
    EventHold &operator=(EventHold &&) = delete;
    EventHold(const EventHold &) = delete;
    EventHold &operator=(const EventHold &) = delete;
    ~EventHold();

    explicit operator bool() const { return mPlayer != nullptr; }
    LyrantMediaPlayer *operator->() const { return mPlayer.get(); }

private:
    EventHold(std::shared_ptr<LyrantMediaPlayer> player, std::shared_ptr<EventHolds> holds);

    std::shared_ptr<LyrantMediaPlayer> mPlayer;
    std::shared_ptr<EventHolds> mHolds;
    std::thread::id mHolder;
};

}  // namespace mediaPlayer
}  // namespace orlinClientSDK

#endif
