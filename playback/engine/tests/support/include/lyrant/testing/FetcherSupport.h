// What the fetcher tests share: an observer that records every report of a
// fetcher, and a player that runs a resource through the FFmpeg track and
// the PCM renderer into a recording output.
#ifndef LYRANT_TESTING_FETCHER_SUPPORT_H
#define LYRANT_TESTING_FETCHER_SUPPORT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lyrant/AudioFetcher.h"
#include "lyrant/AudioTrack.h"
#include "lyrant/ClientConfigDelegate.h"
#include "lyrant/ResourceInterface.h"

namespace lyrant {
namespace testing {

class RecordingFetcherObserver : public AudioFetcher::AudioFetcherObserver {
public:
    enum class Kind {
        Started,
        Complete,
        Error,
        NewBitrate,
        Discontinuity,
        Seek,
        PlayDuration,
        RateChange,
        Blocked,
        Metadata
    };
    struct Event {
        Kind kind;
        std::string message;  // an error's message
        int64_t value = 0;    // an error's code, a seek's offset, a duration, the rate mode now
        bool flag = false;    // a seek's flag
        std::map<std::string, std::string> metadata;
    };

    void onFetchStarted() override;
    void onFetchComplete() override;
    void onFetchError(const std::string &message, utils::LyrantError::MediaError error) override;
    void onNewBitrateAdded() override;
    void onDiscontinuity() override;
    void onFetcherSeek(uint32_t offsetMs, bool flag) override;
    void onFetcherPlayDuration(uint32_t durationMs) override;
    void onFetcherRateChange(FetcherRateMode previous, FetcherRateMode current) override;
    void onFetcherBlocked(int64_t blockedMs) override;
    void onMetadata(const std::map<std::string, std::string> &metadata) override;

    std::vector<Event> events(Kind kind) const;
    size_t count(Kind kind) const { return events(kind).size(); }
    // Waits (bounded, scaled) until `atLeast` events of the kind came.
    bool waitFor(Kind kind, size_t atLeast = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    void add(Event event);
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<Event> mEvents;
};

// Everything a fetcher gives, read `chunk` bytes at a time, up to its end
// (a read of 0 or less).
std::string readToEnd(AudioFetcher &fetcher, int32_t chunk = 16384);

// A client configuration with a folder for temporary files.
class TempDirConfig : public ClientConfigDelegate {
public:
    explicit TempDirConfig(std::string dir) : mDir(std::move(dir)) {}
    std::string getTempDir() const override { return mDir; }
    TrackConfig getTrackConfig() const override { return tracks; }

    // The engine's profiles unless a test sets its own.
    TrackConfig tracks;

private:
    std::string mDir;
};

// Plays `resource` to its end through an FFmpeg track and a PCM renderer
// into an output of 48 kHz stereo 16-bit that takes every write at once;
// the PCM written, or "" (with the reason in `failure`) when the track
// failed or did not finish.
std::string playedPcm(std::shared_ptr<ResourceInterface> resource, AudioTrack::ResourceType type, int pcmRate,
                      std::string &failure);

}  // namespace testing
}  // namespace lyrant

#endif
