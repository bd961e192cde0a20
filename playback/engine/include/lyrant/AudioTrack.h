// The stage that turns one media resource into PCM for a renderer: the
// interface every track shares, its states and its observer.
#ifndef LYRANT_AUDIO_TRACK_H
#define LYRANT_AUDIO_TRACK_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lyrant/Log.h"
#include "lyrant/Metrics.h"
#include "lyrant/PcmBuffer.h"
#include "lyrant/Token.h"
#include "lyrant/utils/LyrantError.h"
#include "lyrant_export.h"

namespace lyrant {

class AudioRenderer;
class ClientConfigDelegate;
class ElementaryStreamRenderer;
class ElementaryStreamResourceInterface;
class ResourceInterface;
class TagStripDelegate;

// Shared by a track with its demuxer, decoder and resampler.
struct LYRANT_EXPORT TrackInformation {
    TrackInformation(std::string trackName, std::string trackId);
    virtual ~TrackInformation();
    TrackInformation(const TrackInformation &) = default;
    TrackInformation &operator=(const TrackInformation &) = default;

    std::string name;  // logged as "name"
    // The token's text form, logged as "id". The owner may hand the track a
    // new token while its threads log, so the text is swapped whole.
    std::string idText() const;
    void setIdText(std::string text);
    // The time stamp later ones are taken relative to; the largest value
    // means none is set yet.
    int64_t firstTimestamp = 0;

private:
    std::shared_ptr<const std::string> mId;
};

struct LYRANT_EXPORT AudioTrackInfo : public TrackInformation {
    using TrackInformation::TrackInformation;
    ~AudioTrackInfo() override;
    AudioTrackInfo(const AudioTrackInfo &) = default;
    AudioTrackInfo &operator=(const AudioTrackInfo &) = default;

    std::string codecName;
    int32_t bitrate = -1;
    int32_t sampleRate = -1;
};

class LYRANT_EXPORT AudioTrack : public std::enable_shared_from_this<AudioTrack> {
public:
    enum State : int32_t {
        STATE_NULL = 0,
        STATE_BUFFERING = 1,
        STATE_PLAYING = 2,
        STATE_PLAYING_FORMAT_CHANGE = 3,
        STATE_PAUSED = 4,
        STATE_UNDERRUN = 5,
        STATE_FINISHED = 6,
        STATE_STOPPED = 7,
        STATE_ERROR = 8,
    };

    // How the track reads its resource, and which buffering profile of the
    // track configuration applies.
    enum ResourceType : int32_t {
        RESOURCE_TYPE_DEMUXED = 0,        // demuxed and decoded, second profile
        RESOURCE_TYPE_RAW_PCM = 1,        // raw PCM copied as it is
        RESOURCE_TYPE_DEMUXED_FIRST = 2,  // demuxed and decoded, first profile
    };

    using TimePoint = std::chrono::steady_clock::time_point;

    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void onTrackStateChange(std::shared_ptr<AudioTrack> track, State oldState, State newState,
                                        uint32_t positionMs) = 0;
        virtual void onProgressReportDelay(std::shared_ptr<AudioTrack> track, uint32_t positionMs) = 0;
        virtual void onProgressReportInterval(std::shared_ptr<AudioTrack> track, uint32_t positionMs) = 0;
        virtual void onTrackError(std::shared_ptr<AudioTrack> track, utils::LyrantError::MediaError error,
                                  const std::string &message, uint32_t positionMs) = 0;
        virtual void onMetadata(std::shared_ptr<AudioTrack> track, const std::map<std::string, std::string> &metadata,
                                uint32_t positionMs) = 0;
        virtual void onFirstAudioRendered(std::shared_ptr<AudioTrack> track, TimePoint time) = 0;
    };

    virtual ~AudioTrack();
    AudioTrack(const AudioTrack &) = delete;
    AudioTrack &operator=(const AudioTrack &) = delete;

    virtual void initialize() = 0;
    virtual uint32_t getPositionMs() const = 0;
    virtual uint32_t getDurationMs() const = 0;
    virtual void setProgressReportDelay(unsigned int ms) = 0;
    virtual void setProgressReportInterval(unsigned int ms) = 0;
    virtual bool seek(unsigned int offsetMs, bool useDecoderSeek, bool reset) = 0;
    virtual bool isSeeking() const = 0;
    virtual void setPlayDuration(unsigned int ms) = 0;
    virtual State getState() = 0;
    virtual bool play(long long commonTime) = 0;
    virtual bool pause() = 0;
    virtual bool stop() = 0;
    // A copy of the track's information.
    virtual AudioTrackInfo getTrackInfo() const;
    virtual State getNextBuffer(std::shared_ptr<PcmBuffer> &out) = 0;
    virtual void releaseBuffer(std::shared_ptr<PcmBuffer> buffer) = 0;
    virtual bool isDecodeBufferPrimed() = 0;
    virtual void onRenderError(int error) = 0;
    virtual void onFirstAudioRendered(TimePoint time) = 0;
    virtual void onRenderComplete() = 0;
    virtual void onFetchComplete() = 0;
    virtual void onNewBitrateAdded() = 0;
    virtual void onDiscontinuity() = 0;
    virtual uint32_t bufferedData() const = 0;

    // The FFmpeg track of `resource` (raw PCM of `pcmSourceSampleRate` for
    // RESOURCE_TYPE_RAW_PCM), with an FFmpeg facade of its own; the first
    // call of the process routes FFmpeg's log into the engine log. The
    // caller calls initialize().
    static std::shared_ptr<AudioTrack> create(const std::string &name, MetricsDelegate &metrics,
                                              std::shared_ptr<Token> token,
                                              std::shared_ptr<ResourceInterface> resource, int pcmSourceSampleRate,
                                              std::shared_ptr<AudioRenderer> renderer,
                                              std::shared_ptr<Observer> observer,
                                              std::shared_ptr<TagStripDelegate> tagStripDelegate,
                                              std::shared_ptr<ClientConfigDelegate> clientConfig,
                                              std::shared_ptr<MediaFramePoolInterface> framePool,
                                              ResourceType resourceType);
    // The elementary-stream track of `resource`'s frames, rendered by
    // `renderer`, with an FFmpeg facade of its own. The caller calls
    // initialize().
    static std::shared_ptr<AudioTrack> create(const std::string &name, MetricsDelegate &metrics,
                                              std::shared_ptr<Token> token,
                                              std::shared_ptr<ElementaryStreamResourceInterface> resource,
                                              int pcmSourceSampleRate,
                                              std::shared_ptr<ElementaryStreamRenderer> renderer,
                                              std::shared_ptr<Observer> observer,
                                              std::shared_ptr<TagStripDelegate> tagStripDelegate,
                                              std::shared_ptr<ClientConfigDelegate> clientConfig,
                                              std::shared_ptr<MediaFramePoolInterface> framePool,
                                              ResourceType resourceType);
    // "STATE_..." of the value; "STATE_UNKNOWN" (logged) for any other.
    static std::string stateToString(State state);
    // Installs the engine's log delegate.
    static void setLogger(std::shared_ptr<LoggingDelegate> logger);

    std::shared_ptr<Token> getToken() const;
    // Hands the track the token of another play request: its id text
    // becomes the token's (the track's threads may read both meanwhile).
    void setToken(std::shared_ptr<Token> token);
    const std::string &getResourceUri() const { return mResourceUri; }

protected:
    AudioTrack(std::shared_ptr<Token> token, std::string resourceUri, std::string name, MetricsDelegate &metrics);

    // The record handed to the demuxer and the decoder.
    std::shared_ptr<TrackInformation> trackInformation() const { return mTrackInfo; }
    // What the decoding thread learns of the stream once it is open.
    void setStreamInfo(const std::string &codecName, int32_t bitrate, int32_t sampleRate);
    MetricsDelegate &metrics() const { return mMetrics; }

private:
    mutable std::mutex mTrackInfoMutex;
    std::shared_ptr<AudioTrackInfo> mTrackInfo;
    std::shared_ptr<Token> mToken;
    std::string mResourceUri;
    MetricsDelegate &mMetrics;
};

}  // namespace lyrant

#endif
