// The unit of audio in the engine's pipelines: a shared payload block with
// its position, its format and a few flags. Chunks are values copied at every
// hop; copies share the payload, so bytes are never copied by passing.
#ifndef OXAD_CHUNK_H
#define OXAD_CHUNK_H

#include <cstdint>
#include <functional>
#include <memory>

#include "oxad/AudioFormat.h"
#include "oxad/qzf/Stream.h"
#include "oxaengine_export.h"

struct AVCodecParameters;

namespace Oxad {

struct OXA_EXPORT Chunk {
    // One payload block. Owned bytes (allocated with new[]) are freed with
    // the block; bytes that are not owned stay their producer's. Creation
    // and destruction are reported to the observer, which the pipeline
    // manager installs for its accounting of audio in memory.
    struct OXA_EXPORT Data {
        // Told of every block's creation and destruction, on the thread
        // that creates or frees it; must neither block nor make blocks.
        class Observer {
        public:
            virtual ~Observer() = default;
            virtual void onAudioDataCreate(Data *data) = 0;
            virtual void onAudioDataDelete(Data *data) = 0;
        };

        Data(uint8_t *buffer, uint32_t size, bool owned);
        ~Data();
        Data(const Data &) = delete;
        Data &operator=(const Data &) = delete;

        // Makes the data `newSize` bytes long by lowering its size; a larger
        // size is refused with std::runtime_error "shrinkToLargerSize" and
        // the data stays as it was.
        void shrink(uint32_t newSize);

        uint8_t *buffer;
        uint32_t size;
        bool owned;

        // Makes `observer` the one told from now on, while blocks come and
        // go on other threads. Removal happens only if `observer` is the
        // installed one, and returns once no thread still calls it, so the
        // observer may then go. Never called from an observer's callback.
        static void installObserver(Observer *observer);
        static void removeObserver(Observer *observer);
    };

    static constexpr int64_t kNoTimestamp = -1;

    Chunk() = default;
    Chunk(std::shared_ptr<Data> data, int64_t timestamp, bool hasFormat, const OutputAudioFormat &format, bool last,
          std::shared_ptr<AVCodecParameters> codecParameters);

    // An owned copy of the bytes.
    static std::shared_ptr<Data> copyOf(const uint8_t *bytes, uint32_t size);

    // No payload, or an empty one: a lost packet or a dummy chunk.
    bool empty() const { return !data || data->size == 0; }
    // Microseconds of the chunk's position; none at position 0, without a
    // timestamp, without a format or at sample rate 0.
    qzf::MediaTime mediaTime() const;

    std::shared_ptr<Data> data;
    // Position of the first sample, in samples at the format's rate.
    int64_t timestamp = kNoTimestamp;
    bool hasFormat = false;
    OutputAudioFormat format;
    bool last = false;
    // Runs once, when the last holder lets go.
    std::shared_ptr<std::function<void()>> releaseCallback;
    std::shared_ptr<AVCodecParameters> codecParameters;
};

// A release callback: the function runs when the last holder lets go.
OXA_EXPORT std::shared_ptr<std::function<void()>> makeReleaseCallback(std::function<void()> fn);

}  // namespace Oxad

namespace qzf {

// Reports that the payload now sits in stage `typeId` of pipeline `cid`
// (to the pipeline manager's accounting); a chunk without payload is not
// reported. The bytes are untouched.
OXA_EXPORT void tagData(const std::shared_ptr<Oxad::Chunk::Data> &data, int cid, const void *typeId);
OXA_EXPORT void tagData(const Oxad::Chunk &chunk, int cid, const void *typeId);

template <>
struct ItemTraits<Oxad::Chunk> {
    static MediaTime mediaTime(const Oxad::Chunk &chunk) { return chunk.mediaTime(); }
    static void tag(const Oxad::Chunk &chunk, int cid, const void *typeId) { tagData(chunk, cid, typeId); }
};

}  // namespace qzf

#endif
