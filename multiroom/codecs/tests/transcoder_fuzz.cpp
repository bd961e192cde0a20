// The transcoder sink's in-memory input path: any bytes, in pieces as a
// download's chunks arrive, are probed, demuxed and decoded to PCM on the
// transcoder thread; the end of the stream and destruction always return.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <memory>

#include "../../pipeline/tests/StreamTestSupport.h"
#include "oxad/TranscoderDataSink.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace {
struct Environment {
    Environment() {
        av_log_set_level(AV_LOG_QUIET);
        pipeline = Oxad::test::TestPipeline::create(Oxad::test::TestPipeline::Settings());
    }
    Oxad::test::EngineRuntime runtime;
    std::shared_ptr<Oxad::test::TestPipeline> pipeline;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Environment environment;
    environment.runtime.os().clearLogs();
    Oxad::AudioFormat format;
    format.output.encoding = Oxad::Output::PCM;
    format.output.sampleRate = 48000;
    format.output.sampleFormat = Oxad::kSampleFormatS16;
    format.output.channelLayout = Oxad::kChannelLayoutStereo;
    auto head = std::make_shared<qzf::Sender<Oxad::Chunk>>();
    auto sink = std::make_shared<Oxad::Transcoder::TranscoderDataSink>(
        environment.pipeline->fork0(), format, true, [] { return Oxad::AudioPipeline::Fetcher; }, 0, 0, nullptr,
        nullptr, nullptr, true, nullptr);
    qzf::connect(head, sink);
    auto out = qzf::connect(sink, std::make_shared<Oxad::test::Recorder>());
    const size_t piece = size > 64 ? size / 3 + 1 : 17;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        head->push(Oxad::Chunk(Oxad::Chunk::copyOf(data + at, uint32_t(n)), -1, false, Oxad::OutputAudioFormat(), false,
                               nullptr));
    }
    head->pushEos();
    return 0;
}
