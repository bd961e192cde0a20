/* Lets other processes pause, resume, stop and seek the client's current
 * media without the cloud: the events "playback" (an operation word) and
 * "seekTo" (a position in milliseconds) of "com.corvane.vantor.player" on
 * the D-Bus IPC become local operations of the playback router. */
#ifndef VANTOR_INTERACTION_LOCAL_CONTROL_MANAGER_H
#define VANTOR_INTERACTION_LOCAL_CONTROL_MANAGER_H

#include <cstdint>
#include <memory>

#include "mipc.h"

namespace corvane {
namespace util {
class MipcWrapper;
}  // namespace util

namespace vantorApp {

// What the manager needs of the playback router, which hands each call to
// the active playback handler.
class LocalPlaybackControl {
public:
    enum LocalOperation : int { STOP_PLAYBACK = 0, RESUMABLE_STOP = 1, RESUME_PLAYBACK = 2, TRANSIENT_PAUSE = 3 };
    virtual ~LocalPlaybackControl() = default;
    virtual bool localOperation(LocalOperation operation) = 0;
    virtual bool localSeekTo(int64_t positionMs, bool fromStart) = 0;
};

class LocalControlManager {
public:
    // Empty without either part or when a subscription fails.
    static std::shared_ptr<LocalControlManager> create(const std::shared_ptr<util::MipcWrapper>& mipcWrapper,
                                                       const std::shared_ptr<LocalPlaybackControl>& playbackRouter);
    // Unsubscribes both events.
    ~LocalControlManager();
    // A seek position given as text: its leading "[+-]digits" in base 10
    // (anything else ends the number), 0 without digits, a value beyond the
    // 64-bit range held at its limit.
    static int64_t positionFromText(const char* text);

    LocalControlManager(const LocalControlManager&) = delete;
    LocalControlManager& operator=(const LocalControlManager&) = delete;

private:
    LocalControlManager(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                        std::shared_ptr<LocalPlaybackControl> playbackRouter);
    bool initialize();
    static void playbackCallback(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* context);
    static void seekCallback(MipcHandleStruct*, const char*, MipcEventHandleStruct* event, void* context);

    const std::shared_ptr<util::MipcWrapper> m_mipcWrapper;
    const std::shared_ptr<LocalPlaybackControl> m_playbackRouter;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
