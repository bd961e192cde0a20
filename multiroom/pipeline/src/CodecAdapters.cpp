/*
 * Converts between chunks and the frame and packet types of the FFmpeg wrapper. ChunkToFrame
 * checks a PCM chunk before it allocates a frame and copies the samples in; PacketToChunk copies a
 * packet's bytes into a chunk of its own. Both push the result on at once and keep nothing between
 * calls.
 */
#include "oxad/CodecAdapters.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace Oxad {
namespace impl {
namespace {
constexpr int kInvalidArgument = 22;
constexpr uint64_t kAcceptedLayouts[] = {0x3, 0x4, 0x7, 0x60F};
// Only the addresses matter: they tell the two element types apart although both values are 0.
constexpr char kChunkToFrameTag = 0;
constexpr char kPacketToChunkTag = 0;

[[noreturn]] void refuse(const char *text) {
    throw std::system_error(kInvalidArgument, std::generic_category(), text);
}

bool acceptedSampleFormat(int format) {
    return format == kSampleFormatS16 || format == kSampleFormatS32 || format == kSampleFormatFlt;
}
}  // namespace

ChunkToFrame::~ChunkToFrame() { disconnectAll(); }
const void *ChunkToFrame::elementTypeId() { return &kChunkToFrameTag; }

void ChunkToFrame::process(Chunk chunk) {
    // A chunk without a format is judged by the default one, which has to pass the same checks.
    const OutputAudioFormat format = chunk.hasFormat ? chunk.format : OutputAudioFormat();
    if (format.encoding != Output::PCM) refuse("ChunkToFrame: invalid format! expecting PCM chunk");
    if (chunk.timestamp == Chunk::kNoTimestamp) refuse("invalid timestamp!");
    const int64_t samples = chunk.data ? format.toSamples(chunk.data->size) : 0;
    if (std::find(std::begin(kAcceptedLayouts), std::end(kAcceptedLayouts), format.channelLayout) ==
        std::end(kAcceptedLayouts)) {
        refuse("invalid ch_layout!");
    }
    if (!acceptedSampleFormat(format.sampleFormat)) refuse("invalid format!");
    auto frame = std::make_shared<ffmpeg::Frame>(format.sampleFormat, format.channelLayout, int(format.sampleRate),
                                                 int(samples));
    if (chunk.data && frame->frame->linesize[0] > 0) {
        // The accepted sample formats are interleaved, so all channels lie in the first plane. Its
        // line size can differ from the chunk's size, and the smaller one bounds the copy.
        const size_t bytes = std::min(size_t(chunk.data->size), size_t(frame->frame->linesize[0]));
        std::memcpy(frame->frame->data[0], chunk.data->buffer, bytes);
    }
    // The position counts samples, matching the frame's time base of 1/sampleRate.
    frame->frame->pts = chunk.timestamp;
    push(frame);
}

PacketToChunk::~PacketToChunk() { disconnectAll(); }
const void *PacketToChunk::elementTypeId() { return &kPacketToChunkTag; }

void PacketToChunk::process(std::shared_ptr<ffmpeg::Packet> packet) {
    if (!packet) return;
    const AVPacket *p = packet->packet;
    OutputAudioFormat format;
    if (packet->codecParameters) format.sampleRate = uint32_t(packet->codecParameters->sample_rate);
    // Copying the bytes lets the chunk outlive the packet.
    push(Chunk(Chunk::copyOf(p->data, uint32_t(p->size)), p->pts, true, format, false, packet->codecParameters));
}

}  // namespace impl
}  // namespace Oxad
