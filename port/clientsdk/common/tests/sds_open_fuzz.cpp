// Attaching to a shared data stream in a block of arbitrary bytes, then
// reading from it as a reader would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clientsdk/SharedDataStream.h"

using orlinClientSDK::qvx_core::sds::Buffer;
using Stream = orlinClientSDK::qvxCommon::utils::sds::SharedDataStream<orlinClientSDK::qvx_core::sds::InterProcessSDSTraits>;

namespace {

// The words of the block's mutexes and condition variables. Their state
// cannot be judged from outside (a locked mutex is a legal state), so the
// input only decides the rest of the block.
constexpr size_t kPrimitiveWords[][2] = {{16, 16}, {36, 4}, {68, 8}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint64_t> storage(size / 8 + 1);
    auto* block = reinterpret_cast<uint8_t*>(storage.data());
    if (size) std::memcpy(block, data, size);
    for (const auto& range : kPrimitiveWords) {
        if (range[0] + range[1] <= size) std::memset(block + range[0], 0, range[1]);
    }
    auto stream = Stream::open(std::make_shared<Buffer>(size, block));
    if (!stream) return 0;
    auto reader = stream->createReader(Stream::ReaderPolicy::NONBLOCKING);
    if (!reader) reader = stream->createReader(0, Stream::ReaderPolicy::NONBLOCKING, false, true);
    if (!reader) return 0;
    std::vector<uint8_t> out(64 * stream->getWordSize());
    reader->read(out.data(), 64);
    reader->seek(1, Stream::Reference::BEFORE_WRITER);
    reader->read(out.data(), 64);
    return 0;
}
