// The reset user experience: the LED controller's reset animation and the
// reset sounds in the device's language(s), played through the playback
// engine seam (playback.h).
#ifndef RESETTERD_UX_HANDLER_H
#define RESETTERD_UX_HANDLER_H

#include <vantorutil/VipcWrapper.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "resetterd/playback.h"

namespace resetterd {

// Logs the player's callbacks; finished and error call the completion
// callback with the source id.
class MediaPlayerObserver : public MediaPlayerObserverInterface {
public:
    using CompletionCallback = std::function<void(SourceId)>;
    // Empty (logged) without a callback.
    static std::shared_ptr<MediaPlayerObserver> create(CompletionCallback callback);
    explicit MediaPlayerObserver(CompletionCallback callback) : callback_(std::move(callback)) {}

    void onFirstByteRead(SourceId id, const MediaPlayerState &state) override;
    void onPlaybackStarted(SourceId id, const MediaPlayerState &state) override;
    void onPlaybackFinished(SourceId id, const MediaPlayerState &state) override;
    void onPlaybackError(SourceId id, const MediaErrorType &type, std::string error,
                         const MediaPlayerState &state) override;

private:
    CompletionCallback callback_;
};

// The clock the wait for an earcon's end counts on: the steady clock by
// default; a test puts its own in place to end a wait for a sound that never
// ends without spending the wait's real time.
class EarconClock {
public:
    virtual ~EarconClock() = default;
    // Waits on `cv` (with `lock` held) until `done` holds or `limit` has
    // passed on this clock; what `done` gives at the end.
    virtual bool waitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &cv,
                         std::chrono::milliseconds limit, const std::function<bool()> &done) = 0;
};

class FactoryResetUxHandler {
public:
    struct Settings {
        std::shared_ptr<PlaybackEngine> engine;  // empty: defaultPlaybackEngine()
        std::chrono::milliseconds earconWait{10000};
        std::shared_ptr<EarconClock> clock;  // empty: the steady clock
    };
    static constexpr const char *kDeepEarcon = "system_deep_factory_reset.mp3";
    static constexpr const char *kShallowEarcon = "system_shallow_factory_reset.mp3";

    // Empty (logged) when the wrapper is missing, the LED controller cannot
    // be reached or initialisation fails.
    static std::unique_ptr<FactoryResetUxHandler> create(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper,
                                                         Settings settings);
    static std::unique_ptr<FactoryResetUxHandler> create(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper) {
        return create(std::move(vipcWrapper), Settings());
    }
    ~FactoryResetUxHandler();
    FactoryResetUxHandler(const FactoryResetUxHandler &) = delete;
    FactoryResetUxHandler &operator=(const FactoryResetUxHandler &) = delete;

    // Animation and sounds for a reset of `type` (0 shallow, 1 deep, 2 super
    // deep); returns once the sounds have ended.
    void playFactoryResetUx(int type);
    void handleEarconsDirectoryChange(const std::string &newPath);
    std::string earconDirectory();

    // The locales a device locale stands for; empty for an unmapped "mul"
    // locale.
    static std::vector<std::string> localesToPlay(const std::string &locale);

private:
    FactoryResetUxHandler(std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper, Settings settings);
    bool init();
    static void onEarconDirectoryChanged(std::string eventName, corvane::util::VipcPayload &payload, void *userData);
    std::string getDeviceLocale();
    std::shared_ptr<std::istream> getEarconAsIStream(const std::string &earcon, const std::string &locale);
    void playEarcon(std::shared_ptr<std::istream> earcon);
    void onPlaybackComplete(MediaPlayer::SourceId id);

    std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper_;
    Settings settings_;
    bool subscribed_ = false;
    std::shared_ptr<Speaker> speaker_;
    std::shared_ptr<MediaPlayer> player_;
    std::shared_ptr<MediaPlayerObserver> observer_;
    std::mutex folderMutex_;
    std::string downloadedFolder_;
    std::mutex playbackMutex_;
    std::condition_variable playbackDone_;
    MediaPlayer::SourceId finishedSource_ = MediaPlayer::ERROR_SOURCE_ID;
};

}  // namespace resetterd

#endif
