// Demuxing of one media item with libavformat: a byte resource with read
// and seek callbacks in, timestamped compressed frames of the best audio
// stream out, seeks carried out on the reading thread.
#ifndef MEDIA_DEMUX_DEMUXER_H
#define MEDIA_DEMUX_DEMUXER_H

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lyrant_media_export.h"
#include "media/common/TrackedLock.h"

// Declared here only by name, so that users of this header need not include the libavformat
// headers.
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace Media {
namespace Demuxer {

// Where a demuxer gets its bytes. readData returns the number of bytes read, 0 at the end of the
// input or a negative error code. With an empty getUri() AVDemuxer reads through these methods;
// otherwise libavformat opens the URI itself.
class LYRANT_MEDIA_EXPORT DemuxerResourceInterface {
public:
    virtual ~DemuxerResourceInterface() = default;
    virtual int readData(unsigned char *buffer, int size) = 0;
    virtual long long seekTo(long long offset, int whence) = 0;
    virtual std::string getUri() const = 0;
    virtual bool isSeekable() const = 0;

    static std::shared_ptr<DemuxerResourceInterface> create(std::function<int(unsigned char *, int)> read,
                                                            std::function<long long(long long, int)> seek,
                                                            std::function<bool()> isSeekable);
};

// Builds a resource from three functions, any of which may be empty: reading then reports the end
// of the input, seeking fails with -1 and the resource counts as not seekable.
class LYRANT_MEDIA_EXPORT CustomDemuxerResource : public DemuxerResourceInterface {
public:
    CustomDemuxerResource(std::function<int(unsigned char *, int)> read, std::function<long long(long long, int)> seek,
                          std::function<bool()> isSeekable);
    int readData(unsigned char *buffer, int size) override { return mRead ? mRead(buffer, size) : 0; }
    long long seekTo(long long offset, int whence) override { return mSeek ? mSeek(offset, whence) : -1; }
    std::string getUri() const override { return ""; }
    bool isSeekable() const override { return mIsSeekable ? mIsSeekable() : false; }

private:
    std::function<int(unsigned char *, int)> mRead;
    std::function<long long(long long, int)> mSeek;
    std::function<bool()> mIsSeekable;
};

class LYRANT_MEDIA_EXPORT DemuxerInterface {
public:
    class DemuxerDataChunk {
    public:
        virtual ~DemuxerDataChunk() = default;
        virtual int getSize() = 0;
        virtual void setSize(int size) = 0;
        virtual unsigned char *getData() = 0;
        // AVDemuxer gives the time and the duration in nanoseconds, or -1 for both when the packet
        // has no timestamp.
        virtual long long getPts() = 0;
        virtual void setPts(long long pts) = 0;
        virtual long long getDuration() = 0;
        virtual void setDuration(long long duration) = 0;
    };
    using DemuxerDataChunkPtr = std::shared_ptr<DemuxerDataChunk>;

    enum DemuxResult : int {
        DEMUX_EXIT = 0,
        DEMUX_OK = 1,
        DEMUX_AGAIN = 2,
        // A seek takes two calls of getDemuxedChunk: the first returns this value, the next one
        // moves the position and returns DEMUX_SEEK_DONE or DEMUX_SEEK_FAILED. Neither delivers a
        // frame.
        DEMUX_SEEK_PENDING = 3,
        DEMUX_SEEK_DONE = 4,
        DEMUX_END_OF_STREAM = 5,
        DEMUX_INVALID_DATA = 6,
        DEMUX_ERROR = 7,
        DEMUX_SEEK_FAILED = 8,
        // The chunk returned with this value already holds the packet of the other codec.
        DEMUX_CODEC_CHANGE = 9,
    };

    virtual ~DemuxerInterface() = default;
    // On success AVDemuxer hands out a copy made with malloc, which the caller must free.
    virtual bool getConfigurationData(void *&data, unsigned int &size) = 0;
    virtual bool seekFrame(long long offsetMs, long long unused) = 0;
    virtual std::map<std::string, std::string> getMetadata() = 0;
    virtual bool updatedMetadata() = 0;
    virtual unsigned int getBitrate() = 0;
    virtual int getSamplerate() = 0;
    virtual long long getDurationMs() = 0;
    virtual std::string getUri() = 0;
    virtual std::string getCodecName() = 0;
    virtual void *getOpaqueFormatDescriptor() = 0;
    // A null chunk is replaced by a new one and an existing one is refilled, so data pointers
    // taken from it earlier become invalid. Results that carry no frame may leave a reused chunk
    // empty.
    virtual DemuxResult getDemuxedChunk(DemuxerDataChunkPtr &chunk, bool seekingEnabled) = 0;

    // An open demuxer, or null when the input cannot be opened.
    static std::shared_ptr<DemuxerInterface> create(const std::string &id, const std::string &name,
                                                    std::shared_ptr<DemuxerResourceInterface> resource);
};

// The text of a libavutil error code.
LYRANT_MEDIA_EXPORT std::string avstrerror(int code);

// Owns one packet and frees it on destruction, unless takePacket has moved it out.
class LYRANT_MEDIA_EXPORT AVDemuxerDataChunk : public DemuxerInterface::DemuxerDataChunk {
public:
    AVDemuxerDataChunk(AVPacket *packet, long long duration, long long pts);
    ~AVDemuxerDataChunk() override;
    int getSize() override;
    void setSize(int size) override;
    unsigned char *getData() override;
    long long getPts() override { return mPts; }
    void setPts(long long pts) override { mPts = pts; }
    long long getDuration() override { return mDuration; }
    void setDuration(long long duration) override { mDuration = duration; }

    AVPacket *takePacket();
    void givePacket(AVPacket *packet, long long duration, long long pts);

private:
    AVPacket *mPacket;
    long long mDuration;
    long long mPts;
};

// Call open() once and go on only if it succeeded, since getDemuxedChunk uses the context
// unchecked. One thread reads the frames; seekFrame only leaves a request under mLocalSeekMutex,
// which the reading thread carries out.
class LYRANT_MEDIA_EXPORT AVDemuxer : public DemuxerInterface {
public:
    AVDemuxer(std::string id, std::string name);
    ~AVDemuxer() override;

    bool open(std::shared_ptr<DemuxerResourceInterface> resource);
    bool getConfigurationData(void *&data, unsigned int &size) override;
    bool seekFrame(long long offsetMs, long long unused) override;
    std::map<std::string, std::string> getMetadata() override;
    bool updatedMetadata() override;
    unsigned int getBitrate() override;
    int getSamplerate() override;
    long long getDurationMs() override;
    std::string getUri() override { return mUri; }
    std::string getCodecName() override { return mCodecName; }
    void *getOpaqueFormatDescriptor() override;
    DemuxResult getDemuxedChunk(DemuxerDataChunkPtr &chunk, bool seekingEnabled) override;

    // The stream belongs to the format context; null before a successful open.
    AVStream *getStream() const;
    void dumpFormat();

private:
    int performSeek();
    bool usesCallbacks() const;

    std::string mId;
    std::string mName;
    std::string mUri;
    std::string mCodecName;
    std::shared_ptr<AVFormatContext> mFormatContext;
    // Must outlive mFormatContext, whose byte I/O holds only a raw pointer to it.
    std::shared_ptr<DemuxerResourceInterface> mResource;
    // 0 means no seek, 1 requested, 2 announced to the reader and due on its next call. Guarded by
    // mLocalSeekMutex, as is the offset.
    int mSeekState = 0;
    uint32_t mSeekOffsetMs = 0;
    int mStreamIndex = -1;
    // The last non-audio codec that was warned about, kept so that a run of its packets logs one
    // warning.
    int mSkippedCodecId = -1;
    Common::TrackedMutex mLocalSeekMutex{"mLocalSeekMutex"};
};

}  // namespace Demuxer
}  // namespace Media

#endif
