// Puts a WAV header, or an RF64 one, built from the first chunk's format in
// front of a PCM stream of unknown length; chunks before the first one with
// a format are dropped.
#ifndef OXAD_WAVDATASINK_H
#define OXAD_WAVDATASINK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT WAVDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    static constexpr size_t kWAVHeaderSize = 44;
    static constexpr size_t kRF64HeaderSize = 80;

    explicit WAVDataSink(bool rf64);
    ~WAVDataSink() override;

    const void *typeId() const override;
    // True when the header is out (now or before); false for a chunk
    // without format.
    bool pushHeader(const Chunk &chunk);
    // The header for a format.
    static std::vector<uint8_t> header(const OutputAudioFormat &format, bool rf64);

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }

private:
    const bool mRF64;
    bool mHeaderSent = false;
};

}  // namespace Oxad

#endif
