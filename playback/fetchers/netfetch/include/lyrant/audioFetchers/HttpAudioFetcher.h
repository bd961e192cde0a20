// The fetcher of a media URL's bytes: files, playlists and adaptive streams
// downloaded by the media sourcing library and read as one byte stream, a
// format boundary (a variant switch, a discontinuity) read as an end of
// data after which the next format's bytes follow.
#ifndef LYRANT_AUDIO_FETCHERS_HTTP_AUDIO_FETCHER_H
#define LYRANT_AUDIO_FETCHERS_HTTP_AUDIO_FETCHER_H

#include <memory>
#include <mutex>
#include <string>

#include "lyrant/AudioFetcher.h"
#include "lyrant/ClientConfigDelegate.h"
#include "media/sources/MediaFetcher.h"
#include "netfetch_export.h"

namespace lyrant {
namespace audioFetchers {

class MediaSession;

class NETFETCH_EXPORT HttpAudioFetcher : public AudioFetcher {
public:
    // `headers` are sent with the requests of each kind; the client
    // configuration gives the folder for temporary files. The end offset,
    // when above 0, is where the stream ends.
    HttpAudioFetcher(const std::string &url, bool repeat, const std::string &sourceId, const std::string &playerName,
                     std::weak_ptr<AudioFetcherObserver> observer, Media::Sourcer::PlaybackContextHeaders headers,
                     std::shared_ptr<ClientConfigDelegate> clientConfig, int64_t startOffsetMs, int64_t endOffsetMs);
    ~HttpAudioFetcher() override;

    // Routes the media library's log lines and metrics into the engine's
    // log and metrics; the first call of the process does so.
    static void initializeLogging();

    std::shared_ptr<AudioFetcher> clone() override;
    void startFetch() override;
    void stopFetch() override;
    bool isLiveStream() override;
    // The network's buffering profile.
    bool prepareFetch() override { return true; }
    int32_t readData(uint8_t *buffer, int32_t capacity) override;
    int64_t seekTo(int64_t offset, int32_t whence) override;
    // Restarts the fetch at the offset (a stream of parts downloads from
    // the part holding it; a plain file's track is asked to seek to it).
    bool setFetchOffset(int64_t offsetMs) override;
    bool isSeekable() override;
    bool isSeekableMidPlayback() override;
    int64_t getStartOffsetInMs() override;
    bool getPlaybackAttributes(PlaybackAttributes &attributes) override;
    PlaybackReports getPlaybackReports(int64_t offsetMs) override;
    void updatePlaybackOffset(int64_t offsetMs) override;
    std::string getPlaylistType() override;
    void setSourceBitrate(uint32_t bitsPerSecond) override;
    void setForeground(bool foreground) override;
    uint32_t getNumBytesBuffered() override;

private:
    std::shared_ptr<MediaSession> session() const;

    const std::string mUrl;
    const std::weak_ptr<AudioFetcherObserver> mObserverCopy;
    const Media::Sourcer::PlaybackContextHeaders mHeaders;
    const std::shared_ptr<ClientConfigDelegate> mClientConfig;
    const int64_t mStartOffsetMs;
    const int64_t mEndOffsetMs;
    mutable std::mutex mSessionMutex;
    std::shared_ptr<MediaSession> mSession;
};

}  // namespace audioFetchers
}  // namespace lyrant

#endif
