// A media player that makes no sound, standing in for the playback engine:
// each played stream is read to its end on the player's own thread, then
// the observers hear first byte read, playback started and playback
// finished, or whatever the script under PORT_ROOT asks for instead:
//
//   port::path("/silentplayer/outcomes"): one word per play, in play order
//     (the first play of the process takes the first line): "finish" (the
//     default once the lines run out), "error" (first byte read, started,
//     error), "silent" (first byte read and started, then nothing),
//     "nostart" (play() refuses).
//   port::path("/silentplayer/plays"): one line appended per play:
//     "source=<id> bytes=<n> outcome=<word> head=<first line, at most 64
//     printable characters>".
//
// Each finished play also records one metric event, "SilentPlayer-play",
// with the string "player", the counter "bytes" and the timer "duration"
// (the offset reached, 0: nothing is rendered).
#ifndef RESETTERD_SILENT_PLAYER_H
#define RESETTERD_SILENT_PLAYER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "resetterd/playback.h"

namespace resetterd {

class SilentPlayer : public MediaPlayer {
public:
    using SourceId = MediaPlayer::SourceId;
    SilentPlayer(std::shared_ptr<MetricRecorder> recorder, std::string name);
    ~SilentPlayer() override;

    SourceId setSource(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentReader> reader,
                       const orlinClientSDK::qvxCommon::utils::AudioFormat *format,
                       const orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig &config) override;
    SourceId setSource(std::shared_ptr<std::istream> stream, bool repeat,
                       const orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig &config,
                       orlinClientSDK::qvxCommon::utils::MediaType format) override;
    SourceId setSource(const std::string &url, std::chrono::milliseconds offset,
                       const orlinClientSDK::qvxCommon::utils::mediaPlayer::SourceConfig &config, bool repeat,
                       const orlinClientSDK::qvxCommon::utils::mediaPlayer::PlaybackContext &context) override;
    bool play(SourceId id) override;
    bool stop(SourceId id) override;
    bool pause(SourceId id) override;
    bool resume(SourceId id) override;
    std::chrono::milliseconds getOffset(SourceId id) override;
    uint64_t getNumBytesBuffered() override;
    orlinClientSDK::qvxCommon::utils::Optional<MediaPlayerState> getMediaPlayerState(SourceId id) override;
    void addObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) override;
    void removeObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) override;

private:
    struct Play {
        SourceId id;
        std::shared_ptr<std::istream> stream;
        std::string outcome;
    };
    void run();
    void playOne(const Play &play);
    void notify(const std::function<void(MediaPlayerObserverInterface &)> &call);

    std::shared_ptr<MetricRecorder> recorder_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<SourceId, std::shared_ptr<std::istream>> sources_;
    std::deque<Play> queue_;
    std::vector<std::shared_ptr<MediaPlayerObserverInterface>> observers_;
    SourceId nextId_ = 1;
    bool stopping_ = false;
    std::thread worker_;
};

class SilentPlaybackEngine : public PlaybackEngine {
public:
    std::shared_ptr<Speaker> createSpeaker(const std::string &name, const std::string &busName) override;
    std::shared_ptr<MediaPlayer> createPlayer(std::shared_ptr<MetricRecorder> recorder, const std::string &playerName,
                                              std::shared_ptr<Speaker> speaker) override;
};

}  // namespace resetterd

#endif
