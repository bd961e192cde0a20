#include "EventHold.h"

#include <functional>

#include "clientsdk/Threading.h"
#include "lyrantplayer/LyrantMediaPlayer.h"

namespace orlinClientSDK {
namespace mediaPlayer {

namespace {

// Set on the thread that lets go of the holds' references.
thread_local bool tReleasing = false;

void releaseElsewhere(std::function<void()> release) {
    // Never destroyed: holds may still be let go while the process exits.
    static auto *releaser = new qvxCommon::utils::threading::Executor();
    releaser->execute([release = std::move(release)] {
        tReleasing = true;
        release();
    });
}

}  // namespace

bool EventHolds::begin() {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mClosed) return false;
    mHolders.insert(std::this_thread::get_id());
    return true;
}

void EventHolds::end(std::thread::id holder) {
    std::lock_guard<std::mutex> guard(mMutex);
    const auto found = mHolders.find(holder);
    if (found != mHolders.end()) mHolders.erase(found);
    mEnded.notify_all();
}

void EventHolds::close() {
    std::lock_guard<std::mutex> guard(mMutex);
    mClosed = true;
}

void EventHolds::closeAndWait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mClosed = true;
    // From inside a callback the player lives on until it returns anyway;
    // waiting there could wait for a seek that waits for this callback.
    // The releasing thread (a player going there may shut down another)
    // would wait for its own work.
    if (tReleasing || mHolders.count(std::this_thread::get_id()) > 0) return;
    mEnded.wait(lock, [&] { return mHolders.empty(); });
}

EventHold EventHold::take(const std::weak_ptr<LyrantMediaPlayer> &player, const std::shared_ptr<EventHolds> &holds) {
    if (!holds->begin()) return {};
    auto alive = player.lock();
    if (!alive) {
        holds->end(std::this_thread::get_id());
        return {};
    }
    return EventHold(std::move(alive), holds);
}

EventHold::EventHold(std::shared_ptr<LyrantMediaPlayer> player, std::shared_ptr<EventHolds> holds)
    : mPlayer(std::move(player)), mHolds(std::move(holds)), mHolder(std::this_thread::get_id()) {}

EventHold::~EventHold() {
    if (!mPlayer) return;
    releaseElsewhere([player = std::move(mPlayer), holds = std::move(mHolds), holder = mHolder]() mutable {
        player.reset();
        holds->end(holder);
    });
}

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
