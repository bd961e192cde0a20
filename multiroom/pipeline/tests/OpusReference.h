// The source's own Opus decoded without loss, the reference a receiver's
// local player output is held against.
#ifndef OXAD_PIPELINE_TESTS_OPUSREFERENCE_H
#define OXAD_PIPELINE_TESTS_OPUSREFERENCE_H

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "oxad/OpusDecoderDataSink.h"
#include "oxad/OpusEncoderDataSink.h"
#include "StreamTestSupport.h"

namespace Oxad {
namespace test {

// The file at `path` through the source's encoder and a receiver's decoder,
// in the fetcher's pieces; `pipeline` (may be null) is the decoder's.
inline std::vector<uint8_t> referenceDecode(const std::string &path, AudioPipeline *pipeline) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto encoder = std::make_shared<OpusEncoderDataSink>(2, 20.0f);
    auto decoder = std::make_shared<OpusDecoderDataSink>(pipeline, 2, 0, OpusDecoderDataSink::kDefaultPreSkip);
    auto out = std::make_shared<Recorder>();
    qzf::connect(encoder, decoder);
    qzf::connect(decoder, out);
    constexpr size_t kPiece = 10000;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const size_t n = std::min(kPiece, bytes.size() - at);
        encoder->onData(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(bytes.data() + at), uint32_t(n)),
                              Chunk::kNoTimestamp, false, OutputAudioFormat(), false, nullptr));
    }
    encoder->onEos();
    std::vector<uint8_t> pcm;
    for (const auto &e : out->events()) {
        if (e.kind == Recorder::Event::Data && e.chunk.data) {
            pcm.insert(pcm.end(), e.chunk.data->buffer, e.chunk.data->buffer + e.chunk.data->size);
        }
    }
    return pcm;
}

}  // namespace test
}  // namespace Oxad

#endif
