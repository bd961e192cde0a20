// Loss descriptors come from the cloud: any text gives a table, and the
// injector it makes never fails on the chunks of a stream.
#include <cstdint>
#include <memory>

#include "../../pipeline/tests/StreamTestSupport.h"
#include <string>

#include "oxad/LossInjectorDataSink.h"
#include "oxad/qzf/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Oxad::LossTable table =
        Oxad::LossDescriptorJSONParser::stringToJSON(std::string(reinterpret_cast<const char *>(data), size));
    auto head = std::make_shared<qzf::Sender<Oxad::Chunk>>();
    auto injector = qzf::connect(head, std::make_shared<Oxad::LossInjectorDataSink>(table, 48000));
    auto out = qzf::connect(injector, std::make_shared<Oxad::test::Recorder>());
    for (int64_t ts : {int64_t(0), int64_t(960), int64_t(480000), int64_t(1) << 50, int64_t(-2)}) {
        head->push(Oxad::Chunk(nullptr, ts, false, Oxad::OutputAudioFormat(), false, nullptr));
    }
    return 0;
}
