// The fetcher of a media URL's frames: files, playlists and adaptive
// streams downloaded and demultiplexed by the media sourcing library, each
// frame handed on with the codec parameters of its stream; seeks are the
// library's own.
#ifndef LYRANT_AUDIO_FETCHERS_DEMUX_AUDIO_FETCHER_H
#define LYRANT_AUDIO_FETCHERS_DEMUX_AUDIO_FETCHER_H

#include <memory>
#include <mutex>
#include <string>

#include "demuxfetch_export.h"
#include "lyrant/AudioFetcher.h"
#include "lyrant/ClientConfigDelegate.h"
#include "media/sources/MediaFetcher.h"

namespace lyrant {
namespace audioFetchers {

class MediaSession;
class SessionSlot;
class DemuxedFrames;

class DEMUXFETCH_EXPORT DemuxAudioFetcher : public ElementaryStreamFetcher {
public:
    // The arguments of HttpAudioFetcher's.
    DemuxAudioFetcher(const std::string &url, bool repeat, const std::string &sourceId, const std::string &playerName,
                      std::weak_ptr<AudioFetcherObserver> observer, Media::Sourcer::PlaybackContextHeaders headers,
                      std::shared_ptr<ClientConfigDelegate> clientConfig, int64_t startOffsetMs, int64_t endOffsetMs);
    ~DemuxAudioFetcher() override;

    std::shared_ptr<AudioFetcher> clone() override;
    void startFetch() override;
    void stopFetch() override;
    bool isLiveStream() override;
    // The network's buffering profile.
    bool prepareFetch() override { return true; }
    // The bytes are the frame source's: there are none to read here (-1),
    // and no byte position to move.
    int32_t readData(uint8_t *buffer, int32_t capacity) override;
    int64_t seekTo(int64_t offset, int32_t whence) override;
    // Restarts the fetch at the offset; the frame source handed out reads
    // the new fetch from then on.
    bool setFetchOffset(int64_t offsetMs) override;
    bool isSeekable() override;
    bool isSeekableMidPlayback() override;
    // Where the frames' times count from: the start offset, or the target
    // of the last seek.
    int64_t getStartOffsetInMs() override;
    bool getPlaybackAttributes(PlaybackAttributes &attributes) override;
    PlaybackReports getPlaybackReports(int64_t offsetMs) override;
    void updatePlaybackOffset(int64_t offsetMs) override;
    std::string getPlaylistType() override;
    void setForeground(bool foreground) override;
    uint32_t getNumBytesBuffered() override;

    // One frame source for the fetcher's life.
    std::shared_ptr<ElementaryStreamFrameSource> getFrameSource() override;
    void setTagStripDelegate(std::shared_ptr<TagStripDelegate> delegate) override;

private:
    std::shared_ptr<MediaSession> session() const;

    const std::string mUrl;
    const std::weak_ptr<AudioFetcherObserver> mObserverCopy;
    const Media::Sourcer::PlaybackContextHeaders mHeaders;
    const std::shared_ptr<ClientConfigDelegate> mClientConfig;
    const int64_t mStartOffsetMs;
    const int64_t mEndOffsetMs;
    const std::shared_ptr<SessionSlot> mSlot;
    const std::shared_ptr<DemuxedFrames> mFrames;
};

}  // namespace audioFetchers
}  // namespace lyrant

#endif
