// Packs compressed packets (one per chunk, with a timestamp in samples and
// the stream's codec parameters) into a container with libavformat and
// sends the container bytes on as chunks. The container is chosen from the
// first chunk's codec: a forced one for a few codecs, else the first of a
// preferred list, else the first registered muxer that can hold it.
#ifndef OXAD_MUXERDATASINK_H
#define OXAD_MUXERDATASINK_H

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <cstdint>
#include <memory>
#include <string>

#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;

namespace Oxad {

class OXA_EXPORT MuxerDataSinkImpl : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // The codec number that is always muxed as fragmented MP4.
    static constexpr int kForcedMp4CodecId = 196608;
    static constexpr int kIoBufferSize = 4096;
    static constexpr int64_t kOggPageDurationUs = 100000;

    MuxerDataSinkImpl() = default;
    // Writes the trailer of a stream still open.
    ~MuxerDataSinkImpl() override;
    const void *typeId() const override;
    static const void *elementTypeId();

    // Builds the muxer for the parameters and writes the header; the libav
    // result (negative on failure).
    int init(const AVCodecParameters *parameters);
    // The forced muxer of a codec, or null.
    static const AVOutputFormat *forceUseMuxerForCodec(AVCodecID codec);
    // Chooses a muxer (and its name); system_error 22 when none can hold it.
    const AVOutputFormat *getMuxer(AVCodecID codec);
    // The I/O write callback: each block becomes a chunk.
    int writePacket(const uint8_t *buffer, int size);

    const std::string &muxerName() const { return mMuxerName; }

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    struct ContextDeleter {
        void operator()(AVFormatContext *context) const;
    };
    void log(int level, const std::string &text);

    std::unique_ptr<AVFormatContext, ContextDeleter> mFormatContext;
    AVStream *mStream = nullptr;
    std::string mMuxerName;
};

// The descriptor the pipeline builds a muxer from.
struct MuxerDataSink {
    using Element = MuxerDataSinkImpl;
    static const void *elementTypeId() { return Element::elementTypeId(); }
    static bool reusable() { return false; }
    bool matches(const Element &) const { return true; }
    std::shared_ptr<Element> make() const { return std::make_shared<Element>(); }
};

}  // namespace Oxad

#endif
