// The demuxed path over any bytes: the media library's frame source reads
// them, the demuxed data source turns its frames into chunks (or its errors
// into an end of stream), and the demuxed transcoder decodes them to PCM.
extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <memory>

#include "TranscodeTestSupport.h"
#include "oxad/DemuxedDataSource.h"
#include "oxad/DemuxedTranscoderDataSink.h"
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
    Oxad::test::LibraryFrames library(std::string(reinterpret_cast<const char *>(data), size));
    auto fetcher = std::make_shared<Oxad::test::FrameSourceFetcher>(environment.pipeline->fork0(), library.frames);
    auto source = std::make_shared<Oxad::DemuxedDataSourceImpl>(1, fetcher, nullptr, nullptr, nullptr);
    Oxad::AudioFormat format;
    format.output.encoding = Oxad::Output::PCM;
    format.output.sampleRate = 44100;
    format.output.sampleFormat = Oxad::kSampleFormatS16;
    format.output.channelLayout = Oxad::kChannelLayoutStereo;
    auto sink = qzf::connect(source,
                             std::make_shared<Oxad::DemuxedTranscoderDataSink>(environment.pipeline->fork0(), format, true));
    auto out = qzf::connect(sink, std::make_shared<Oxad::test::Collector>());
    source->enable(true, true, true);
    out->waitForEnd(std::chrono::seconds(50));
    return 0;
}
