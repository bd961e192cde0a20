// Arbitrary bytes demuxed and decoded as the FFmpeg track does: every chunk
// through the PCM decoder (a decoder-side seek on the way, then a drain)
// into a queue that is emptied as it fills, and through the frame decoder;
// the same bytes also as raw PCM.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "lyrant/AVDecoderDelegate.h"
#include "lyrant/AVDecoderDelegate2.h"

namespace {

// Bounds the work for a single input, so a stream that keeps giving chunks cannot keep the run
// going.
constexpr int kMostChunks = 1500;
// The loop turn in which the decoder is told to seek, just before it decodes that turn's chunk.
constexpr int kSeekAt = 3;
// Ten minutes of queue time. One thread both fills and empties the queue, so nobody else could
// make room during a decode.
constexpr int64_t kBoundMs = 600000;

// Offers two rates, two formats and two layouts, so the conversion chosen can depend on the input.
lyrant::PlaybackConfig output() {
    lyrant::PlaybackConfig config;
    config.defaultRate = 48000;
    config.ratesSupported = {48000, 44100};
    config.preferredFormat = lyrant::AUDIO_FORMAT_S16;
    config.supportedFormats = {lyrant::AUDIO_FORMAT_S16, lyrant::AUDIO_FORMAT_FLTP};
    config.preferredLayout = lyrant::LAYOUT_STEREO;
    config.supportedLayouts = {lyrant::LAYOUT_STEREO, lyrant::LAYOUT_5POINT1};
    return config;
}

// Popped entries may be null and are skipped. Real buffers go back to the queue they came from.
void empty(lyrant::BufferQueue &queue) {
    while (queue.size() > 0) {
        auto buffer = queue.pop();
        if (buffer) queue.releaseBuffer(buffer);
    }
}

void asRawPcm(const uint8_t *data, size_t size, const std::shared_ptr<lyrant::TrackInformation> &info,
              const std::shared_ptr<lyrant::AVWrapper> &facade) {
    lyrant::BufferQueue queue(kBoundMs, 4);
    auto pcm = lyrant::AVDecoderDelegate::create(info, output(), facade);
    // A resource of its own: reading uses it up, and the demuxer later gets a fresh one over the
    // same bytes.
    auto input = std::make_shared<lyrant::fuzzing::InputResource>(data, size);
    const std::vector<uint8_t> scratch(2048);
    while (pcm->transferPcm(input, 22050, scratch, queue)) empty(queue);
}

}  // namespace

// Called by libFuzzer once for each input. The decoders, queues and track information are made
// anew in each call, so one input leaves none of them behind for the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lyrant::fuzzing::quietFFmpeg();
    auto info = std::make_shared<lyrant::TrackInformation>("fuzz", "1");
    auto facade = std::make_shared<lyrant::AVWrapper>();
    // Comes first because a null demuxer ends the run below, and these bytes should be tried as
    // PCM even when they are no known container.
    asRawPcm(data, size, info, facade);
    auto demuxer = lyrant::AVDemuxerDelegate::create(info, std::make_shared<lyrant::fuzzing::InputResource>(data, size),
                                                     facade);
    if (!demuxer) return 0;
    const lyrant::PlaybackConfig config = output();
    auto decoder = lyrant::AVDecoderDelegate::create(demuxer, info, config, facade, lyrant::AUDIO_FORMAT_NONE, 0);
    if (!decoder) return 0;
    auto descriptor = std::make_shared<lyrant::MediaDescriptor>();
    // codecpar belongs to the demuxer's stream. The demuxer is declared before the descriptor and
    // the frame decoder, so it is destroyed after them.
    descriptor->setCodecParameters(demuxer->getStream()->codecpar);
    // Has track information of its own, so the two decoders do not share state such as the first
    // time stamp. A null result is allowed: only this decoder's steps are then left out.
    auto frames = lyrant::AVDecoderDelegate2::create(descriptor, std::make_shared<lyrant::TrackInformation>("fuzz", "2"),
                                                     config, facade, lyrant::AUDIO_FORMAT_NONE, nullptr, nullptr);
    lyrant::BufferQueue queue(kBoundMs, 4);
    std::shared_ptr<lyrant::DemuxerDataChunk> chunk;
    for (int i = 0; i < kMostChunks; ++i) {
        const int32_t result = demuxer->getDemuxedChunk(chunk, false);
        if (result == lyrant::DemuxerDelegateInterface::DEMUX_END_OF_FILE ||
            result == lyrant::DemuxerDelegateInterface::DEMUX_EXIT ||
            result == lyrant::DemuxerDelegateInterface::DEMUX_ERROR) {
            break;
        }
        // Such a turn still counts towards kMostChunks. If turn kSeekAt brings no chunk, the seek
        // does not happen at all.
        if (result != lyrant::DemuxerDelegateInterface::DEMUX_CHUNK) continue;
        if (i == kSeekAt) decoder->seek(40, 10, false);
        if (frames && chunk->data) {
            // Copies the bytes, since the chunk is released further down while the frame may live
            // on.
            auto frame = std::make_shared<lyrant::MediaFrame>(
                descriptor, std::make_shared<std::vector<uint8_t>>(chunk->data, chunk->data + chunk->size));
            frame->setTimestampNs(chunk->timestampNs);
            frames->putFrame(frame);
        }
        const int decoded = decoder->decode(chunk, queue, 0);
        // Released only after both decoders have had it, and before the DECODE_DONE check, so
        // leaving the loop does not skip it.
        demuxer->releaseChunk(chunk);
        empty(queue);
        if (decoded == lyrant::DecoderDelegateInterface::DECODE_DONE) break;
    }
    // Drains however the loop ended, so samples still held in the decoder come out too. The queue
    // is emptied once more for them.
    decoder->flushBuffers(queue, true);
    empty(queue);
    if (frames) frames->flushBuffers(lyrant::DecoderDelegateInterface2::FLUSH_DRAIN);
    return 0;
}
