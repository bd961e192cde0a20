// Opens a resource with libavformat, picks its audio stream and hands out
// one compressed packet after another, with seeking, metadata and tag
// stripping.
#ifndef LYRANT_AV_DEMUXER_DELEGATE_H
#define LYRANT_AV_DEMUXER_DELEGATE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "lyrant/AVWrapper.h"
#include "lyrant/AudioTrack.h"
#include "lyrant/ResourceInterface.h"
#include "lyrant/TagStripDelegate.h"
#include "lyrant/TracedTimedMutex.h"
#include "lyrant_export.h"

namespace lyrant {

// Hands compressed audio from a container to a decoder one chunk at a time. A caller loops on
// getDemuxedChunk, which passes the chunk out by reference and returns a code saying whether it
// holds data, a seek moved on or the input ended; releaseChunk takes the chunk back. Seeking is
// split: seekFrame takes the target, and the seek itself is performed from getDemuxedChunk under
// the seek lock, so its outcome arrives as one of that method's results.
class LYRANT_EXPORT DemuxerDataChunk {
public:
    virtual ~DemuxerDataChunk();

    int32_t reserved = 0;
    // Needs 64 bits: a signed 32-bit count of nanoseconds would overflow after about 2.1 seconds.
    int64_t timestampNs = 0;
    // In an AVDemuxerDataChunk this mirrors the packet's own buffer, so it goes stale once the
    // packet is unreferenced or refilled.
    uint8_t *data = nullptr;
    int32_t size = 0;
};

// A chunk over an FFmpeg packet, whose data it mirrors.
class LYRANT_EXPORT AVDemuxerDataChunk : public DemuxerDataChunk {
public:
    // Takes the packet over, so callers must move it in.
    explicit AVDemuxerDataChunk(AVPacketPtr packet);
    ~AVDemuxerDataChunk() override;

    // Borrowed: the chunk still frees the packet, so don't free it or keep it longer than the
    // chunk.
    AVPacket *packet() const { return mPacket.get(); }

private:
    AVPacketPtr mPacket;
};

class LYRANT_EXPORT DemuxerDelegateInterface {
public:
    // getDemuxedChunk's results.
    enum Result : int32_t {
        // The only zero here; failures are positive too, so a test for negative values catches
        // none of them.
        DEMUX_EXIT = 0,
        DEMUX_CHUNK = 1,
        DEMUX_SKIP = 2,
        DEMUX_SEEK_STARTED = 3,
        DEMUX_SEEK_COMPLETED = 4,
        DEMUX_END_OF_FILE = 5,
        DEMUX_INVALID_DATA = 6,
        DEMUX_ERROR = 7,
        DEMUX_SEEK_FAILED = 8,
        DEMUX_CODEC_CHANGED = 9,
    };

    virtual ~DemuxerDelegateInterface();
    // A heap copy (free it with free) of the stream's codec extra data.
    virtual bool getConfigurationData(uint8_t *&data, uint32_t &size) = 0;
    // Both positions are unsigned, so find the direction by comparing them: going from 5000 to
    // 1000, target minus current wraps to 4294963296 instead of -4000.
    virtual bool seekFrame(uint32_t targetMs, uint32_t currentMs) = 0;
    virtual std::map<std::string, std::string> getMetadata() = 0;
    virtual bool updatedMetadata() = 0;
    virtual int32_t getBitrate() = 0;
    virtual int32_t getSamplerate() = 0;
    virtual int32_t getDurationMs() = 0;
    virtual std::string getUri() = 0;
    virtual std::string getCodecName() = 0;
    virtual int32_t getDemuxedChunk(std::shared_ptr<DemuxerDataChunk> &chunk, bool enableSeeking) = 0;
    virtual void releaseChunk(std::shared_ptr<DemuxerDataChunk> chunk) = 0;
    virtual void stripTags(std::shared_ptr<TagStripDelegate> delegate, std::shared_ptr<DemuxerDataChunk> chunk,
                           TagMaps &tags) = 0;
};

class LYRANT_EXPORT AbstractDemuxer : public DemuxerDelegateInterface {
public:
    ~AbstractDemuxer() override;
};

class LYRANT_EXPORT AVDemuxerDelegate : public AbstractDemuxer {
public:
    // An opened demuxer, or none (the reason logged).
    static std::shared_ptr<AVDemuxerDelegate> create(std::shared_ptr<TrackInformation> trackInformation,
                                                     std::shared_ptr<ResourceInterface> resource,
                                                     std::shared_ptr<AVWrapper> facade);
    // Must be defined where Input is complete, since the unique_ptr to it cannot delete a type
    // that is only declared.
    ~AVDemuxerDelegate() override;
    AVDemuxerDelegate(const AVDemuxerDelegate &) = delete;
    AVDemuxerDelegate &operator=(const AVDemuxerDelegate &) = delete;

    bool open(std::shared_ptr<ResourceInterface> resource);
    // The stream belongs to the format context, so the pointer must not outlive this object.
    AVStream *getStream() const;
    void dumpFormat();
    void copyMetadata(std::map<std::string, std::string> &metadata, const AVDictionary *dictionary);
    // Under the seek lock, from getDemuxedChunk.
    int performSeek();

    bool getConfigurationData(uint8_t *&data, uint32_t &size) override;
    bool seekFrame(uint32_t targetMs, uint32_t currentMs) override;
    std::map<std::string, std::string> getMetadata() override;
    bool updatedMetadata() override;
    int32_t getBitrate() override;
    int32_t getSamplerate() override;
    int32_t getDurationMs() override;
    std::string getUri() override;
    std::string getCodecName() override;
    int32_t getDemuxedChunk(std::shared_ptr<DemuxerDataChunk> &chunk, bool enableSeeking) override;
    void releaseChunk(std::shared_ptr<DemuxerDataChunk> chunk) override;
    void stripTags(std::shared_ptr<TagStripDelegate> delegate, std::shared_ptr<DemuxerDataChunk> chunk,
                   TagMaps &tags) override;

    // What the custom I/O reads through (internal).
    struct Input;

private:
    enum SeekState : int32_t { SEEK_NONE = 0, SEEK_REQUESTED = 1, SEEK_TO_PERFORM = 2 };

    AVDemuxerDelegate(std::shared_ptr<TrackInformation> trackInformation, std::shared_ptr<AVWrapper> facade);
    LogEntry entry(const std::string &event) const;
    bool openCustomIO(AVFormatContext *&context, AVDictionary *&options);
    // Works with the caller's own lock object, so a change to its state here is seen by the
    // caller.
    int32_t handleSeek(bool enableSeeking, TracedLock &lock);
    int32_t readPacket(AVDemuxerDataChunk &chunk);
    void updateSeekability();

    std::string uri;
    std::shared_ptr<TrackInformation> mTrackInformation;
    std::shared_ptr<AVWrapper> mFacade;
    std::string codecName;
    // Declared before the context, which may still read them while closing.
    std::shared_ptr<ResourceInterface> mResource;
    std::unique_ptr<Input> mInput;
    AVFormatContextPtr mFormatContext;
    // A plain field, unlike the decoder's atomic seek state, so sharing it between threads relies
    // on the lock.
    SeekState mSeekState = SEEK_NONE;
    // performSeek takes no arguments, so target and direction must be stored before it runs.
    uint32_t mSeekTargetMs = 0;
    bool mSeekForward = false;
    // FFmpeg numbers streams from 0, so -1 means none is chosen.
    int32_t mStreamIndex = -1;
    TracedTimedMutex mLocalSeekMutex;
};

}  // namespace lyrant

#endif
