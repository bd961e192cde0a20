// The steps that carry chunks into and out of the codec layer, so that an
// encoder runs inside a chunk chain:
//   chunks | ChunkToFrame | ffmpeg::Encoder{name} | PacketToChunk | MuxerDataSink
// Invalid input is thrown, and so travels downstream as a stream error.
#ifndef OXAD_CODECADAPTERS_H
#define OXAD_CODECADAPTERS_H

#include <memory>

#include "ffmpeg/Ffmpeg.h"
#include "ffmpeg/Frame.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {
namespace impl {

// A PCM chunk with a timestamp becomes a frame of its samples (packed
// 16-bit, 32-bit or float; mono, stereo, 3.0 or 5.1 side).
class OXA_EXPORT ChunkToFrame : public qzf::SyncFilter<Chunk, std::shared_ptr<ffmpeg::Frame>> {
public:
    ~ChunkToFrame() override;
    const void *typeId() const override { return elementTypeId(); }
    static const void *elementTypeId();

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }
};

// A packet becomes a chunk of a copy of its bytes, at its pts, sharing its
// codec parameters.
class OXA_EXPORT PacketToChunk : public qzf::SyncFilter<std::shared_ptr<ffmpeg::Packet>, Chunk> {
public:
    ~PacketToChunk() override;
    const void *typeId() const override { return elementTypeId(); }
    static const void *elementTypeId();

protected:
    void process(std::shared_ptr<ffmpeg::Packet> packet) override;
    void eos() override { pushEos(); }
};

}  // namespace impl

struct ChunkToFrame {
    using Element = impl::ChunkToFrame;
    static const void *elementTypeId() { return Element::elementTypeId(); }
    static bool reusable() { return false; }
    bool matches(const Element &) const { return true; }
    std::shared_ptr<Element> make() const { return std::make_shared<Element>(); }
};

struct PacketToChunk {
    using Element = impl::PacketToChunk;
    static const void *elementTypeId() { return Element::elementTypeId(); }
    static bool reusable() { return false; }
    bool matches(const Element &) const { return true; }
    std::shared_ptr<Element> make() const { return std::make_shared<Element>(); }
};

}  // namespace Oxad

#endif
