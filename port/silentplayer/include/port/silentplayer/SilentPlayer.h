/* The playback engine's stand-in for daemons that play earcons: a media
 * player that makes no sound but keeps the promises of a real one.
 *
 * - setSource reads the stream to its end and returns a source id (0 for a
 *   null or empty stream); URL and attachment sources are not played (0).
 * - play reports started on the player's thread, then finished after the
 *   WAV header's duration (0 for anything that is not a WAV file); stop
 *   reports stopped at once, also while the play waits for its end.
 * - Outcomes can be scripted, one line per play of the process in play
 *   order, in port::path("/silentplayer/outcomes"): "finish" (the default
 *   once the lines run out), "finish=<ms>" (finished after that time),
 *   "error" (started, then an error), "silent" (started, then nothing),
 *   "nostart" (play refuses).
 * - Every play ends as one JSON line appended to
 *   port::path("/silentplayer/plays.jsonl"): "player", "source", "bytes",
 *   "sha256" of the bytes, "outcome" ("finished", "stopped", "error",
 *   "silent"), "startedUs" and "endedUs" (steady clock, microseconds: the
 *   clock every process of the machine shares).
 *
 * The speaker object of a player is a fading interface that does nothing. */
#ifndef PORT_SILENTPLAYER_SILENT_PLAYER_H
#define PORT_SILENTPLAYER_SILENT_PLAYER_H

#include <clientsdk/Metrics.h>
#include <clientsdk/Power.h>
#include <clientsdk/core/Media.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace port {
namespace silentplayer {

namespace mp = orlinClientSDK::qvxCommon::utils::mediaPlayer;
using MetricRecorder = orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface;
using PowerResourceManager = orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface;
using Speaker = orlinClientSDK::mediaPlayer::FadingInterface;

// The length of the sound in a WAV file's bytes; 0 when they are not one.
std::chrono::milliseconds wavDuration(const std::string& bytes);

class SilentPlayer : public mp::MediaPlayerInterface {
public:
    explicit SilentPlayer(std::string name);
    ~SilentPlayer() override;

    SourceId setSource(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::attachment::AttachmentReader> reader,
                       const orlinClientSDK::qvxCommon::utils::AudioFormat* format,
                       const mp::SourceConfig& config) override;
    SourceId setSource(std::shared_ptr<std::istream> stream, bool repeat, const mp::SourceConfig& config,
                       orlinClientSDK::qvxCommon::utils::MediaType format) override;
    SourceId setSource(const std::string& url, std::chrono::milliseconds offset, const mp::SourceConfig& config,
                       bool repeat, const mp::PlaybackContext& context) override;
    bool play(SourceId id) override;
    bool stop(SourceId id) override;
    bool pause(SourceId id) override { return false; }
    bool resume(SourceId id) override { return false; }
    bool seekTo(SourceId id, std::chrono::milliseconds location, bool fromStart) override;
    std::chrono::milliseconds getOffset(SourceId id) override { return std::chrono::milliseconds(0); }
    uint64_t getNumBytesBuffered() override { return 0; }
    orlinClientSDK::qvxCommon::utils::Optional<mp::MediaPlayerState> getMediaPlayerState(SourceId id) override {
        return {};
    }
    void addObserver(std::shared_ptr<mp::MediaPlayerObserverInterface> observer) override;
    void removeObserver(std::shared_ptr<mp::MediaPlayerObserverInterface> observer) override;

private:
    struct Source {
        uint64_t bytes = 0;
        std::string sha256;
        std::chrono::milliseconds duration{0};
    };
    struct Play {
        SourceId id;
        Source source;
        std::string outcome;
        bool stopped = false;
    };
    void run();
    void playOne(std::unique_lock<std::mutex>& lock, Play& play);
    void record(const Play& play, const char* outcome, std::chrono::steady_clock::time_point started);
    template <typename Call>
    void notify(std::unique_lock<std::mutex>& lock, Call call);

    const std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<SourceId, Source> m_sources;
    std::deque<Play> m_queue;
    Play* m_current = nullptr;
    std::vector<std::shared_ptr<mp::MediaPlayerObserverInterface>> m_observers;
    SourceId m_nextId = 1;
    bool m_stopping = false;
    std::thread m_worker;
};

// The two calls a daemon makes of the playback engine.
std::shared_ptr<Speaker> createSpeaker(const std::string& playerName, const std::string& speakerId);
// Empty without a recorder, a speaker or a power resource manager.
std::shared_ptr<mp::MediaPlayerInterface> createPlayer(std::shared_ptr<MetricRecorder> recorder,
                                                       const std::string& playerName, std::shared_ptr<Speaker> speaker,
                                                       std::shared_ptr<PowerResourceManager> powerResourceManager);

}  // namespace silentplayer
}  // namespace port

#endif
