// The bitrate extractor searches the first chunks of downloaded media for an
// MPEG audio frame header: any bytes give a bit rate or none, and pass on.
#include <cstdint>
#include <memory>

#include "../../pipeline/tests/StreamTestSupport.h"
#include "oxad/BitrateExtractorDataSink.h"
#include "oxad/testing/TestPipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)Oxad::BitrateExtractorDataSink::scanMp3Kbps(data, size);
    auto head = std::make_shared<qzf::Sender<Oxad::Chunk>>();
    auto extractor = qzf::connect(head, std::make_shared<Oxad::BitrateExtractorDataSink>(nullptr));
    auto out = qzf::connect(extractor, std::make_shared<Oxad::test::Recorder>());
    // The bytes in pieces, as chunks of a download arrive.
    for (size_t at = 0; at < size; at += 7) {
        const size_t n = size - at < 7 ? size - at : 7;
        head->push(Oxad::Chunk(Oxad::Chunk::copyOf(data + at, uint32_t(n)), -1, false, Oxad::OutputAudioFormat(), false,
                               nullptr));
    }
    head->push(Oxad::Chunk(Oxad::Chunk::copyOf(data, uint32_t(size)), -1, false, Oxad::OutputAudioFormat(), false,
                           nullptr));
    return 0;
}
